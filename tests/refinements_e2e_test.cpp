// The opt-in counting refinements on synthetic footage, through the
// exported functions with a settings file: each scene shows the fault with
// the key absent and the fix with it set.
#include <string>

#include <gtest/gtest.h>

#include "support/scene_feed.h"
#include "support/settings_file.h"
#include "support/synthetic_scene.h"

namespace fencecount {
namespace {

using testing::FeedResult;
using testing::SceneFence;
using testing::SceneLayout;
using testing::ScopedSettingsFile;
using testing::SyntheticPerson;

constexpr int kTrainingFrames = 40;
constexpr double kSpeed = 4.0;

// Horizontal, 200 working pixels: 3 map rows a pixel.
const SceneFence kFence{{76, 144}, {276, 144}};

struct Totals {
    int type1;
    int type2;
    int events;
};

Totals countWith(const std::string& settings, const SceneLayout& layout, int personHeightPercent = 0) {
    ScopedSettingsFile file(settings);
    const testing::SyntheticScene scene = testing::makeScene(layout);
    testing::FeedOptions options;
    options.personHeightPercent = personHeightPercent;
    const FeedResult result = testing::feedScene(scene, kFence, testing::lastPersonFrame(layout) + 25, options);
    return {result.total1.back(), result.total2.back(), int(result.events.size())};
}

// Two bodies of one width walking at once from frame kTrainingFrames on,
// each along x = const from y0 to y1 (working pixels).
SceneLayout twoWalkers(uint32_t seed, double xA, double yA0, double yA1, double xB, double yB0, double yB1,
                       double width) {
    SceneLayout layout;
    layout.seed = seed;
    SyntheticPerson a = testing::walkingPerson({xA, yA0}, {xA, yA1}, kTrainingFrames, kSpeed, seed * 2);
    SyntheticPerson b = testing::walkingPerson({xB, yB0}, {xB, yB1}, kTrainingFrames, kSpeed, seed * 2 + 1);
    a.width = b.width = width;
    layout.persons = {a, b};
    return layout;
}

// One person whose body the background model sees as two pieces along the
// fence (say, a bag or a gap in the clothing): two 24-pixel parts 12 pixels
// apart that move as one. Each part is 72 map rows, under half the default
// person (150 rows), so unmerged each counts as a person.
SceneLayout personInTwoPieces() { return twoWalkers(51, 150, 64, 224, 186, 64, 224, 24); }

TEST(FragmentMerging, PiecesOfOnePassageCountOnce) {
    const SceneLayout layout = personInTwoPieces();
    const Totals unmerged = countWith("", layout);
    EXPECT_EQ(unmerged.type2, 2) << "the fault: two pieces, two persons";
    EXPECT_EQ(unmerged.type1, 0);
    // 12 pixels are 36 map rows.
    const Totals merged = countWith("[channel1]\nMERGE_GAP_ROWS=45\nMERGE_GAP_COLUMNS=3\n", layout);
    EXPECT_EQ(merged.type2, 1);
    EXPECT_EQ(merged.type1, 0);
    EXPECT_EQ(merged.events, 1);
    // A gap wider than the key allows keeps them apart.
    EXPECT_EQ(countWith("[channel1]\nMERGE_GAP_ROWS=20\n", layout).type2, 2);
}

TEST(FragmentMerging, PassagesOfOppositeDirectionsStayApart) {
    // Two people, one each way, close together along the fence and in time:
    // merging joins only pieces of one colour.
    const SceneLayout layout = twoWalkers(52, 130, 64, 224, 200, 224, 64, 30);
    const Totals merged = countWith("[channel1]\nMERGE_GAP_ROWS=150\nMERGE_GAP_COLUMNS=10\n", layout);
    EXPECT_EQ(merged.type1, 1);
    EXPECT_EQ(merged.type2, 1);
}

// A fence that runs from far away (small figures, at its first end) to near
// the camera (large figures): a near person of 100 pixels is 300 map rows,
// two default persons.
SceneLayout nearAndFarPersons() {
    SceneLayout layout;
    layout.seed = 53;
    SyntheticPerson far = testing::walkingPerson({100, 64}, {100, 224}, kTrainingFrames, kSpeed, 15);
    SyntheticPerson near = testing::walkingPerson({215, 224}, {215, 34}, 90, kSpeed, 16);
    far.width = 24;
    far.height = 40;
    near.width = 100;
    near.height = 110;
    layout.persons = {far, near};
    return layout;
}

TEST(Perspective, PersonExtentGrowsAlongTheFence) {
    const SceneLayout layout = nearAndFarPersons();
    const Totals plain = countWith("", layout);
    EXPECT_EQ(plain.type2, 1);
    EXPECT_EQ(plain.type1, 2) << "the fault: the near person counts twice";
    // 10 % of the map at the far end, 60 % at the near end.
    const Totals perspective = countWith("[channel1]\nPERSON_HEIGHT_START=10\nPERSON_HEIGHT_END=60\n", layout);
    EXPECT_EQ(perspective.type2, 1);
    EXPECT_EQ(perspective.type1, 1);
    // One end alone leaves the host's person height in force.
    EXPECT_EQ(countWith("[channel1]\nPERSON_HEIGHT_START=10\n", layout).type1, 2);
}

// A slow walker who drifts along the fence while crossing: the passage is a
// slanted streak whose box is far taller than the body.
SceneLayout driftingPerson() {
    SceneLayout layout;
    layout.seed = 54;
    SyntheticPerson person = testing::walkingPerson({96, 84}, {216, 204}, kTrainingFrames, 1.5, 17);
    person.width = 40;
    layout.persons = {person};
    return layout;
}

TEST(ExtentByColumn, DriftAlongTheFenceIsNotMorePersons) {
    const SceneLayout layout = driftingPerson();
    const Totals plain = countWith("", layout);
    EXPECT_GE(plain.type2, 2) << "the fault: the slanted streak counts as several";
    const Totals byColumn = countWith("[channel1]\nPERSON_EXTENT_BY_COLUMN=1\n", layout);
    EXPECT_EQ(byColumn.type2, 1);
    EXPECT_EQ(byColumn.type1, 0);
}

// Two people pass each other on the fence, one each way, their bodies
// overlapping along it: their passages touch in the map.
SceneLayout peoplePassingOnTheFence() { return twoWalkers(55, 160, 64, 224, 190, 224, 64, 40); }

TEST(SeparateColours, PeoplePassingEachOtherCountOnceEachWay) {
    const SceneLayout layout = peoplePassingOnTheFence();
    const Totals joined = countWith("", layout);
    EXPECT_EQ(joined.type1 + joined.type2, 1) << "the fault: one region, one vote, one person";
    const Totals apart = countWith("[channel1]\nSEPARATE_COLOURS=1\n", layout);
    EXPECT_EQ(apart.type1, 1);
    EXPECT_EQ(apart.type2, 1);
}

}  // namespace
}  // namespace fencecount
