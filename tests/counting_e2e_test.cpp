// End-to-end counting through the exported functions on synthetic footage:
// people walk across a fence at known times, and the totals, directions and
// the frames on which each crossing is counted are checked.
//
// When is a crossing counted? A person leaves a blob in the spatio-temporal
// map whose newest column is the last frame t on which one of its fence
// points showed moving foreground; the blob is counted once its newest
// column is MIN_X_MARGIN + 1 = 11 frames old, on frame t + 11. The scene
// gives L, the last frame on which the body covers the fence. t is L or
// L + 1: on frame L + 1 the background model may still mark the strip that
// the body has just vacated as moving foreground (it differs from the
// previous frame), unless that strip is too thin to survive the model's
// clean-up. So a walker is counted on frame L + 11 or L + 12; a person who
// stops on the fence is counted 11 frames after the frame it stopped on.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "fencecount/fencecount.h"
#include "support/process_params.h"
#include "support/scene_feed.h"
#include "support/settings_file.h"
#include "support/synthetic_scene.h"

namespace fencecount {
namespace {

using testing::CountEvent;
using testing::FeedOptions;
using testing::FeedResult;
using testing::FrameSpan;
using testing::SceneFence;
using testing::SceneLayout;
using testing::ScopedSettingsFile;
using testing::SyntheticPerson;
using testing::SyntheticScene;

constexpr int kCountDelay = 11;  // MIN_X_MARGIN + 1 with the default settings
constexpr int kDelaySlack = 1;
constexpr int kTrainingFrames = 40;  // empty scene before anyone walks in
constexpr double kSpeed = 4.0;       // working pixels per frame

// Horizontal, 200 working pixels long: a 44-pixel-wide person covers 22 %
// of it (132 of the 600 map rows, one person), two side by side 44 %.
const SceneFence kFence{{76, 144}, {276, 144}};

// One expected count: `persons` into total `type`, on frame lastOnFence + 11
// or lastOnFence + 12.
struct ExpectedCount {
    int lastOnFence;
    int type;
    int persons;
};

void expectCounts(const FeedResult& result, const std::vector<ExpectedCount>& expected) {
    ASSERT_EQ(result.events.size(), expected.size()) << "counted: " << testing::describe(result.events);
    for (size_t i = 0; i < expected.size(); ++i) {
        const CountEvent& got = result.events[i];
        SCOPED_TRACE("count " + std::to_string(i) + ", counted: " + testing::describe(result.events));
        EXPECT_EQ(got.type, expected[i].type);
        EXPECT_EQ(got.persons, expected[i].persons);
        EXPECT_GE(got.frame, expected[i].lastOnFence + kCountDelay);
        EXPECT_LE(got.frame, expected[i].lastOnFence + kCountDelay + kDelaySlack);
    }
}

int lastFrameOnFence(const SyntheticPerson& person, const SceneFence& fence) {
    const FrameSpan span = testing::framesOnFence(person, fence);
    EXPECT_GE(span.last, 0) << "the person never reaches the fence";
    return span.last;
}

class CountingEndToEnd : public ::testing::Test {
protected:
    // No settings file: every setting at its default.
    ScopedSettingsFile settings_{""};
};

// ------------------------------------------------------------ one each way

class OnePersonEachWay : public CountingEndToEnd, public ::testing::WithParamInterface<cv::Size> {};

TEST_P(OnePersonEachWay, CountsEachCrossingOnceIntoItsDirection) {
    SceneLayout layout;
    layout.frameSize = GetParam();
    layout.seed = 11;
    // Down the picture (towards larger y): type 2. Then up: type 1.
    layout.persons.push_back(testing::walkingPerson({130, 64}, {130, 224}, kTrainingFrames, kSpeed, 1));
    layout.persons.push_back(testing::walkingPerson({220, 224}, {220, 64}, 100, kSpeed, 2));
    const SyntheticScene scene = testing::makeScene(layout);

    const int frames = testing::lastPersonFrame(layout) + 20;
    const FeedResult result = testing::feedScene(scene, kFence, frames);

    // Sampled by columns: one fence pixel per working-image column between
    // the ends as the library scales them (truncating).
    const cv::Point a = testing::toFramePixels(layout, kFence.a), b = testing::toFramePixels(layout, kFence.b);
    EXPECT_EQ(result.fenceCount, int(b.x / double(float(layout.frameSize.width)) * 352.0) -
                                     int(a.x / double(float(layout.frameSize.width)) * 352.0));
    expectCounts(result, {{lastFrameOnFence(layout.persons[0], kFence), 2, 1},
                          {lastFrameOnFence(layout.persons[1], kFence), 1, 1}});
    EXPECT_EQ(result.total1.back(), 1);
    EXPECT_EQ(result.total2.back(), 1);
}

INSTANTIATE_TEST_SUITE_P(FrameSizes, OnePersonEachWay,
                         ::testing::Values(cv::Size(352, 288), cv::Size(704, 576), cv::Size(768, 576)),
                         [](const ::testing::TestParamInfo<cv::Size>& testInfo) {
                             return std::to_string(testInfo.param.width) + "x" + std::to_string(testInfo.param.height);
                         });

// ------------------------------------------------------------ side by side

SceneLayout sideBySideScene() {
    SceneLayout layout;
    layout.seed = 21;
    // Touching shoulders: together 88 of the fence's 200 pixels, 264 map rows.
    layout.persons.push_back(testing::walkingPerson({154, 224}, {154, 64}, kTrainingFrames, kSpeed, 3));
    layout.persons.push_back(testing::walkingPerson({198, 224}, {198, 64}, kTrainingFrames, kSpeed, 4));
    return layout;
}

TEST_F(CountingEndToEnd, TwoPeopleSideBySideMakeOneBlobCountedAsTwo) {
    const SceneLayout layout = sideBySideScene();
    const SyntheticScene scene = testing::makeScene(layout);
    const FeedResult result = testing::feedScene(scene, kFence, testing::lastPersonFrame(layout) + 20);
    expectCounts(result, {{lastFrameOnFence(layout.persons[0], kFence), 1, 2}});
    EXPECT_EQ(result.total1.back(), 2);
    EXPECT_EQ(result.total2.back(), 0);
}

TEST_F(CountingEndToEnd, SideBySideBlobIsOnePersonWhenAPersonIsHalfTheFence) {
    // personHeight 300 rows: the single 264-row blob rounds to one person
    // (two separate blobs would still give two).
    const SceneLayout layout = sideBySideScene();
    const SyntheticScene scene = testing::makeScene(layout);
    FeedOptions options;
    options.personHeightPercent = 50;
    const FeedResult result = testing::feedScene(scene, kFence, testing::lastPersonFrame(layout) + 20, options);
    expectCounts(result, {{lastFrameOnFence(layout.persons[0], kFence), 1, 1}});
}

// ------------------------------------------------------------ stop and return

TEST_F(CountingEndToEnd, PersonWhoStopsOnTheFenceAndWalksBackCountsOnceEachWay) {
    // Walks down until the body straddles the fence, stands for 20 frames,
    // walks back up. Standing still draws nothing into the map (no motion),
    // so the approach and the retreat are two blobs: the approach is counted
    // 11 frames after the person stopped, as a type 2 movement, and the
    // retreat as a type 1 movement after the person has left the fence.
    SceneLayout layout;
    layout.seed = 31;
    SyntheticPerson person = testing::walkingPerson({170, 64}, {170, 144}, kTrainingFrames, kSpeed, 5);
    const int stopFrame = person.path.back().frame;
    testing::continueWalk(person, 20, {170, 64}, kSpeed);
    layout.persons.push_back(person);
    const SyntheticScene scene = testing::makeScene(layout);

    const FeedResult result = testing::feedScene(scene, kFence, testing::lastPersonFrame(layout) + 20);
    expectCounts(result, {{stopFrame, 2, 1}, {lastFrameOnFence(person, kFence), 1, 1}});
    EXPECT_EQ(result.total1.back(), 1);
    EXPECT_EQ(result.total2.back(), 1);
}

TEST_F(CountingEndToEnd, PersonWhoTurnsBackWithoutStoppingIsOneBlob) {
    // No pause: approach and retreat touch in the map and form one blob,
    // counted once after the person has left the fence.
    SceneLayout layout;
    layout.seed = 32;
    SyntheticPerson person = testing::walkingPerson({170, 64}, {170, 144}, kTrainingFrames, kSpeed, 6);
    testing::continueWalk(person, 0, {170, 64}, kSpeed);
    layout.persons.push_back(person);
    const SyntheticScene scene = testing::makeScene(layout);

    const FeedResult result = testing::feedScene(scene, kFence, testing::lastPersonFrame(layout) + 20);
    ASSERT_EQ(result.events.size(), 1u) << testing::describe(result.events);
    EXPECT_EQ(result.events[0].persons, 1);
    EXPECT_GE(result.events[0].frame, lastFrameOnFence(person, kFence) + kCountDelay);
    EXPECT_LE(result.events[0].frame, lastFrameOnFence(person, kFence) + kCountDelay + kDelaySlack);
}

// ------------------------------------------------------------ reset

TEST_F(CountingEndToEnd, ResetZeroesTheTotalsAndCountingGoesOn) {
    SceneLayout layout;
    layout.frameSize = {704, 576};
    layout.seed = 41;
    layout.persons.push_back(testing::walkingPerson({130, 64}, {130, 224}, kTrainingFrames, kSpeed, 7));
    layout.persons.push_back(testing::walkingPerson({220, 64}, {220, 224}, 110, kSpeed, 8));
    const SyntheticScene scene = testing::makeScene(layout);
    const int firstCounted = lastFrameOnFence(layout.persons[0], kFence) + kCountDelay + kDelaySlack;
    const int resetFrame = firstCounted + 5;
    ASSERT_LT(resetFrame, testing::framesOnFence(layout.persons[1], kFence).first);

    FeedOptions options;
    options.resetFrames = {resetFrame};
    const FeedResult result = testing::feedScene(scene, kFence, testing::lastPersonFrame(layout) + 20, options);

    EXPECT_EQ(result.total2[resetFrame - 1], 1);
    EXPECT_EQ(result.total2[resetFrame], 0);
    EXPECT_EQ(result.total1[resetFrame], 0);
    expectCounts(result, {{lastFrameOnFence(layout.persons[0], kFence), 2, 1},
                          {lastFrameOnFence(layout.persons[1], kFence), 2, 1}});
    EXPECT_EQ(result.total2.back(), 1);
    EXPECT_EQ(result.total1.back(), 0);
}

TEST_F(CountingEndToEnd, ResetWhileSomeoneIsOnTheFenceCountsOnlyTheRestOfTheCrossing) {
    // The map is cleared on the reset frame: what the person leaves after it
    // is still a blob of its own, counted once.
    SceneLayout layout;
    layout.seed = 42;
    layout.persons.push_back(testing::walkingPerson({170, 224}, {170, 64}, kTrainingFrames, kSpeed, 9));
    const SyntheticScene scene = testing::makeScene(layout);
    const FrameSpan span = testing::framesOnFence(layout.persons[0], kFence);
    FeedOptions options;
    options.resetFrames = {(span.first + span.last) / 2};
    const FeedResult result = testing::feedScene(scene, kFence, testing::lastPersonFrame(layout) + 20, options);
    expectCounts(result, {{span.last, 1, 1}});
}

// ------------------------------------------------------------ settings edited while counting

TEST_F(CountingEndToEnd, MapHeightEditedAfterSetupLeavesTheTotalsAlone) {
    // The map keeps the height of its first setup (600 rows); a person is
    // 25 % of the rows the map has, not of the edited value: with 100 rows
    // a one-person blob would count as five.
    const SceneLayout layout = sideBySideScene();
    const SyntheticScene scene = testing::makeScene(layout);
    const int frames = testing::lastPersonFrame(layout) + 20;
    const FeedResult plain = feedScene(scene, kFence, frames);

    FeedOptions options;
    options.settings = &settings_;
    options.settingsEdits = {{5, "[channel1]\nSTMAP_HEIGHT=100\n"}};
    const FeedResult edited = feedScene(scene, kFence, frames, options);
    expectCounts(edited, {{lastFrameOnFence(layout.persons[0], kFence), 1, 2}});
    EXPECT_EQ(edited.total1, plain.total1);
    EXPECT_EQ(edited.total2, plain.total2);
}

// ------------------------------------------------------------ fences beyond the frame

TEST_F(CountingEndToEnd, FenceReachingFarOutsideCountsAsItsPartInside) {
    // A vertical fence from far above the picture down to y 460 (768x576):
    // only its part inside is sampled, the same points as the fence drawn
    // from the top edge, so both count the same crossings.
    SceneLayout layout;
    layout.frameSize = {768, 576};
    layout.seed = 51;
    layout.persons.push_back(testing::walkingPerson({60, 120}, {260, 120}, kTrainingFrames, kSpeed, 10));
    layout.persons.push_back(testing::walkingPerson({260, 150}, {60, 150}, 110, kSpeed, 11));
    const SyntheticScene scene = testing::makeScene(layout);
    const int frames = testing::lastPersonFrame(layout) + 20;
    // Frame pixels (340, y) lie at working x 155.
    const auto framePoint = [&](int x, int y) {
        return cv::Point2d(x * 352.0 / layout.frameSize.width, y * 288.0 / layout.frameSize.height);
    };
    const SceneFence inside{framePoint(340, 0), framePoint(340, 460)};
    const SceneFence reaching{framePoint(340, -1500), framePoint(340, 460)};
    const FeedResult expected = feedScene(scene, inside, frames);
    const FeedResult clipped = feedScene(scene, reaching, frames);
    EXPECT_EQ(clipped.fenceCount, expected.fenceCount);
    EXPECT_EQ(expected.fenceCount, 230);
    expectCounts(expected, {{lastFrameOnFence(layout.persons[0], inside), 1, 1},
                            {lastFrameOnFence(layout.persons[1], inside), 2, 1}});
    EXPECT_EQ(clipped.total1, expected.total1);
    EXPECT_EQ(clipped.total2, expected.total2);

    // Wholly outside: not set up, like a fence too short, so no points and
    // nothing to count.
    const FeedResult outside = feedScene(scene, {framePoint(340, -1500), framePoint(340, -10)}, 3);
    EXPECT_EQ(outside.fenceCount, 0);
}

}  // namespace
}  // namespace fencecount
