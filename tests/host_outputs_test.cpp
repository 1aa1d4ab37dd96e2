// The host's output files: where the timelines of further fences go, and
// the check that an output path can be written before any work is done.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/fencecount/timeline.h"

namespace fencecount {
namespace {

namespace fs = std::filesystem;

// Checks the host's output helpers by calling them directly, without starting the tool: the file
// name for a fence's timeline, the probe that a path can be written, and the drawn timeline
// picture. The name and picture tests work on values in memory. The probe tests go to disk, in a
// directory that their fixture makes before each test and removes after it.
TEST(HostTimelinePath, FurtherFencesGetANumberBeforeTheExtension) {
    struct Case {
        const char* path;
        size_t fenceIndex;
        const char* expected;
    };
    // The index counts from 0 and the name from 1: index 11 gives "-12", index 0 keeps the path.
    // The dot in "out.d/t" belongs to the directory, so the number goes at the end.
    for (const Case& c : {Case{"t.png", 0, "t.png"}, Case{"t.png", 1, "t-2.png"}, Case{"out/t.png", 11, "out/t-12.png"},
                          Case{"out.d/t", 1, "out.d/t-2"}, Case{"t", 2, "t-3"}, Case{"a.b.png", 1, "a.b-2.png"}})
        EXPECT_EQ(host::timelinePathFor(c.path, c.fenceIndex), c.expected) << c.path << " #" << c.fenceIndex;
}

class HostWritableCheck : public ::testing::Test {
protected:
    // The process id keeps test processes that run side by side out of each other's directory.
    void SetUp() override {
        directory_ = ::testing::TempDir() + "fencecount-writable-" + std::to_string(getpid());
        fs::create_directories(directory_);
    }
    void TearDown() override { fs::remove_all(directory_); }
    std::string directory_;
};

TEST_F(HostWritableCheck, NewPathPassesAndLeavesNoFile) {
    const std::string path = directory_ + "/t.png";
    EXPECT_TRUE(host::checkWritable(path, "timeline").ok());
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(HostWritableCheck, ExistingFilePassesAndKeepsItsContent) {
    const std::string path = directory_ + "/t.png";
    // The unnamed stream is destroyed at the semicolon, so the text is on disk before the check
    // runs.
    std::ofstream(path) << "earlier run";
    EXPECT_TRUE(host::checkWritable(path, "timeline").ok());
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "earlier run");
}

TEST_F(HostWritableCheck, MissingDirectoryOrADirectoryFailsWithTheReason) {
    // The first path fails for its missing parent, the second because it is itself a directory.
    for (const std::string& path : {directory_ + "/no/such/t.png", directory_}) {
        const host::Status status = host::checkWritable(path, "timeline");
        ASSERT_FALSE(status.ok()) << path;
        EXPECT_EQ(status.failure().exitCode, host::kExitRuntimeError);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(status.failure().message.rfind("cannot write timeline '" + path + "': ", 0), 0u)
            << status.failure().message;
    }
}

// The picture of 250 frames from stream frame 5 at 10 frames/s: 3 points,
// the first column a set-up frame, one column with a single point.
TEST(HostTimelineImage, BandMarksAxisAndLegend) {
    host::Timeline timeline;
    timeline.startFrame = 5;
    for (int x = 0; x < 250; ++x) {
        // Added before column 30 is pushed, so the mark belongs to the column about to come.
        if (x == 30) host::addMark(timeline, 1);
        timeline.columns.push_back(x == 0 ? std::vector<uint8_t>(3, host::kSetUp)
                                          : std::vector<uint8_t>{host::kStill, host::kMovingType1, host::kMovingType2});
    }
    // Column 40 keeps one of its three points; the rows below must come out black.
    timeline.columns[40].resize(1);
    host::addMark(timeline, 2);  // after the last column, as in the flush
    const cv::Mat image = host::timelineImage(timeline, 10.0);
    ASSERT_EQ(image.rows, host::kTimelineBandTop + 3 + host::kTimelineFooter);
    ASSERT_EQ(image.cols, 430);  // room for the legend
    // OpenCV keeps pixels as blue, green, red, so red is (0, 0, 255).
    const cv::Vec3b white(255, 255, 255), black(0, 0, 0), grey(128, 128, 128), red(0, 0, 255), blue(255, 0, 0),
        ink(40, 40, 40);
    auto at = [&](int y, int x) { return image.at<cv::Vec3b>(y, x); };
    const int top = host::kTimelineBandTop, bottom = top + 3;
    // Ticks follow stream time: 10 s at 10 frames/s is stream frame 100, which is column 95 after
    // the start at frame 5.
    struct Pixel {
        int y, x;
        cv::Vec3b colour;
        const char* what;
    } cases[] = {
        {top, 0, black, "set-up frame"},       {top, 1, grey, "still point"},
        {top + 1, 1, red, "type 1"},           {top + 2, 1, blue, "type 2"},
        {top + 1, 40, black, "missing point"}, {top, 300, white, "right of the band"},
        {top - 3, 30, red, "type 1 mark"},     {top - 3, 249, blue, "flush mark at the last column"},
        {top - 3, 100, white, "no mark"},      {bottom + 1, 0, ink, "axis line"},
        {bottom + 1, 249, ink, "axis end"},    {bottom + 1, 260, white, "past the axis"},
        {bottom + 4, 95, ink, "tick at 10 s"}, {bottom + 4, 195, ink, "tick at 20 s"},
        {bottom + 4, 0, white, "no tick at 0.5 s"}, {bottom + 4, 150, white, "no tick at 15.5 s"},
        {bottom + 29, 7, blue, "legend: type 2"}, {bottom + 29, 113, red, "legend: type 1"},
        {bottom + 29, 219, grey, "legend: still"}, {bottom + 29, 325, black, "legend: set-up"},
    };
    for (const Pixel& p : cases) EXPECT_EQ(at(p.y, p.x), p.colour) << p.what << " at " << p.x << "," << p.y;
}

TEST(HostTimelineImage, NoPointsNoPicture) {
    host::Timeline timeline;
    EXPECT_TRUE(host::timelineImage(timeline, 25).empty());
    // Ten columns without points have no height, so they give no picture either.
    timeline.columns.assign(10, {});
    EXPECT_TRUE(host::timelineImage(timeline, 25).empty());
}

}  // namespace
}  // namespace fencecount
