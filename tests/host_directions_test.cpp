// The host's words for the two totals against what the library counts: a
// walker crosses each fence once, and the meaning of the total that rose
// must name the walker's direction. The fences are drawn both ways round,
// since for a vertical line the drawing direction decides which is type 2.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/settings_file.h"
#include "support/synthetic_scene.h"
#include "tools/fencecount/channel.h"
#include "tools/fencecount/fences.h"

namespace fencecount {
namespace {

using testing::SceneLayout;

// Fence and walk in working-image pixels; frames are 768x576, the sample's size.
struct DirectionCase {
    const char* name;
    cv::Point2d fenceA, fenceB;
    cv::Point2d walkFrom, walkTo;
    int expectedType;
    const char* expectedWord;  // compass word of the walk in the counted total's meaning
};

void PrintTo(const DirectionCase& directionCase, std::ostream* out) { *out << directionCase.name; }

// The compass word in "moved ... (down in the picture)", "the other way (up)",
// "moved left across the vertical line" and the like.
std::string compassWord(const std::string& meaning) {
    const size_t open = meaning.find('(');
    const size_t begin = open != std::string::npos ? open + 1 : meaning.rfind("moved ", 0) == 0 ? 6 : meaning.size();
    const size_t end = meaning.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", begin);
    return meaning.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

class HostDirections : public ::testing::TestWithParam<DirectionCase> {
protected:
    testing::ScopedSettingsFile settings_{""};
};

TEST_P(HostDirections, MeaningOfTheCountedTotalNamesTheWalk) {
    const DirectionCase& c = GetParam();
    SceneLayout layout;
    layout.frameSize = {768, 576};
    layout.seed = 17;
    layout.persons.push_back(testing::walkingPerson(c.walkFrom, c.walkTo, 40, 4.0, 3));
    const testing::SyntheticScene scene = testing::makeScene(layout);
    const cv::Point a = testing::toFramePixels(layout, c.fenceA), b = testing::toFramePixels(layout, c.fenceB);

    host::ChannelSet channels;
    ASSERT_TRUE(host::openChannels({{a.x, a.y, b.x, b.y}}, channels).ok());
    std::vector<host::Crossing> crossings;
    const int frames = testing::lastPersonFrame(layout) + 20;
    for (int frame = 0; frame < frames; ++frame) {
        cv::Mat image = testing::bottomRowFirst(testing::renderFrame(scene, frame));
        ASSERT_TRUE(host::feedFrame(channels, {}, image, frame, crossings, nullptr).ok());
    }
    const host::FenceChannel& channel = channels.fences[0];
    ASSERT_TRUE(channel.fenceSetUp);
    ASSERT_FALSE(crossings.empty()) << "nobody counted";
    for (const host::Crossing& crossing : crossings) EXPECT_EQ(crossing.type, c.expectedType);

    const host::DirectionMeaning meaning = host::describeDirections(channel.workEnds, layout.frameSize);
    const std::string& counted = c.expectedType == 1 ? meaning.type1 : meaning.type2;
    const std::string& other = c.expectedType == 1 ? meaning.type2 : meaning.type1;
    EXPECT_EQ(compassWord(counted), c.expectedWord) << counted;
    EXPECT_NE(compassWord(other), c.expectedWord) << other;
    EXPECT_NE(compassWord(other), "") << other;
}

INSTANTIATE_TEST_SUITE_P(
    Fences, HostDirections,
    ::testing::Values(
        DirectionCase{"HorizontalDrawnRightwardCrossedDown", {76, 144}, {276, 144}, {176, 64}, {176, 224}, 2, "down"},
        DirectionCase{"HorizontalDrawnLeftwardCrossedUp", {276, 144}, {76, 144}, {176, 224}, {176, 64}, 1, "up"},
        DirectionCase{"VerticalDrawnDownwardCrossedLeft", {176, 44}, {176, 244}, {260, 144}, {90, 144}, 2, "left"},
        DirectionCase{"VerticalDrawnUpwardCrossedLeft", {176, 244}, {176, 44}, {260, 144}, {90, 144}, 1, "left"},
        DirectionCase{"VerticalDrawnUpwardCrossedRight", {176, 244}, {176, 44}, {90, 144}, {260, 144}, 2, "right"},
        DirectionCase{"DiagonalCrossedDownRight", {96, 224}, {256, 64}, {116, 84}, {236, 204}, 2, "down-right"},
        DirectionCase{"DiagonalCrossedUpLeft", {256, 64}, {96, 224}, {236, 204}, {116, 84}, 1, "up-left"}),
    [](const ::testing::TestParamInfo<DirectionCase>& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace fencecount
