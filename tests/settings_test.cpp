// Settings file reader and the analyzer's settings.
#include <climits>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "api/channel.h"
#include "fence/settings.h"
#include "support/settings_file.h"

namespace fencecount {
namespace {

using testing::ScopedSettingsFile;
using testing::writeTemporaryFile;

// Anything but a small regular file reads as no file, at once.
TEST(SettingsFileReader, OnlySmallRegularFilesAreRead) {
    // This file is written just to learn where temporary files go. The variable holds its full
    // path until the next line cuts the name off.
    const std::string directory = testing::writeTemporaryFile("x", "");
    const std::string base = directory.substr(0, directory.rfind('/'));
    const std::string fifo = base + "/fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string large = "[channel1]\nSTMAP_WIDTH=240\n";
    // The padding makes the file one byte longer than the limit while its key stays whole at the
    // start. Reading 240 from it would mean that the size was not respected.
    large.resize(static_cast<size_t>(kMaxSettingsFileBytes) + 1, ';');
    const std::string largePath = testing::writeTemporaryFile("large.ini", large);
    std::string fits = "[channel1]\nSTMAP_WIDTH=240\n";
    // Exactly the limit, so the bound is inclusive: this file is read and the one a single byte
    // longer is not.
    fits.resize(static_cast<size_t>(kMaxSettingsFileBytes), ';');
    const std::string fitsPath = testing::writeTemporaryFile("fits.ini", fits);

    struct Case {
        std::string path;
        int expected;
    };
    // An expected -7 is the default passed to the lookup and means that nothing was read.
    // /dev/zero is a device whose data never ends, so a reader that went on to the end of the file
    // would not return.
    const Case cases[] = {
        {"/nonexistent/dir/fencecount.ini", -7}, {base, -7},         {fifo, -7},
        {"/dev/zero", -7},                       {largePath, -7},    {fitsPath, 240},
    };
    for (const Case& c : cases) {
        // A new reader for each path, so that no document from the path before can stand in for
        // one that was not read.
        SettingsFile file;
        file.refresh(c.path);  // a FIFO without a writer must not block here
        EXPECT_EQ(file.document().integer("channel1", "STMAP_WIDTH", -7), c.expected) << c.path;
    }
    // Frees the name, as mkfifo fails when something by that name already exists.
    unlink(fifo.c_str());
}

// Channel 2 has no section, so it takes both of channel1's values, 5 and 20. Channel 3 has one
// that gives only the margin, so its blob height is the built-in 15 and not channel1's 20.
TEST(SettingsFileReader, ChannelSectionWhereThereIsOneElseChannel1) {
    const std::string path = testing::writeTemporaryFile(
        "settings.ini", "[channel1]\nMIN_X_MARGIN=5\nMIN_BLOB_HEIGHT=20\n[channel3]\nMIN_X_MARGIN=7\n");
    SettingsFile file;
    file.refresh(path);
    EXPECT_EQ(file.channelSettings(1).minXMargin, 5);
    EXPECT_EQ(file.channelSettings(2).minXMargin, 5);
    EXPECT_EQ(file.channelSettings(2).minBlobHeight, 20);
    // Its own section counts whole: a key it lacks is the default, not channel1's.
    EXPECT_EQ(file.channelSettings(3).minXMargin, 7);
    EXPECT_EQ(file.channelSettings(3).minBlobHeight, 15);
}

// Parsed again only when the file changes; an edit is seen on the next read.
TEST(SettingsFileReader, ReparsesOnlyWhenTheFileChanges) {
    const std::string path = testing::writeTemporaryFile("settings.ini", "[channel1]\nMIN_X_MARGIN=5\n");
    // Old enough that its times can be trusted.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    // Sets both the access and the modification time. The single parse expected below depends on
    // the file not looking freshly written.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    SettingsFile file;
    file.refresh(path);
    file.refresh(path);
    file.refresh(path);
    // Three refreshes but one parse: the second and third must recognise the file as unchanged.
    EXPECT_EQ(file.parseCount(), 1);
    EXPECT_EQ(file.channelSettings(1).minXMargin, 5);

    // Same size, rewritten at once: the new content is read.
    std::ofstream(path, std::ios::trunc) << "[channel1]\nMIN_X_MARGIN=6\n";
    file.refresh(path);
    EXPECT_EQ(file.channelSettings(1).minXMargin, 6);

    std::remove(path.c_str());
    file.refresh(path);
    // A file that has gone gives the defaults again; the 6 read last must not linger.
    EXPECT_EQ(file.channelSettings(1).minXMargin, 10);
    // Taken after the refresh that noticed the removal. A file that stays missing must not count
    // as a change each time.
    const long parses = file.parseCount();
    file.refresh(path);
    EXPECT_EQ(file.parseCount(), parses);
}

TEST(SettingsPath, EnvironmentNamesTheFile) {
    ScopedSettingsFile file("");
    EXPECT_EQ(settingsFilePath(), file.path());
}

TEST(SettingsPath, DefaultIsIniBesideTheLibrary) {
    ScopedSettingsFile file("");  // restores the variable afterwards
    // The guard must exist before this call, since it puts the variable back at the end of the
    // test. Unset earlier, the variable would be lost to the tests that follow.
    unsetenv("FENCECOUNT_SETTINGS");
    const std::string path = settingsFilePath();
    // "/fencecount.ini" has 15 characters. On a shorter path the unsigned subtraction below would
    // wrap round and substr would throw, so the test stops here instead.
    ASSERT_GE(path.size(), std::string("/fencecount.ini").size());
    EXPECT_EQ(path.substr(path.size() - 15), "/fencecount.ini");
    EXPECT_EQ(path[0], '/');
}

// Fixes the order in which the expected vectors of this file are written: map width, map height,
// blob width, blob height, margin, barrier points.
std::vector<int> settingsOf(const ChannelSettings& s) {
    return {s.stMapWidth, s.stMapHeight, s.minBlobWidth, s.minBlobHeight, s.minXMargin, s.minBarrierPointNumber};
}

const std::vector<int> kDefaults = {180, 600, 1, 15, 10, 25};

// Gives the refinements in the same order as kRefinementKeys names them, apart from settingsOf so
// that either group can be checked alone.
std::vector<int> refinementsOf(const ChannelSettings& s) {
    return {s.mergeGapRows,    s.mergeGapColumns,      s.personHeightStart,
            s.personHeightEnd, s.personExtentByColumn, s.separateColours};
}

// Every refinement off.
const std::vector<int> kRefinementDefaults = {-1, 0, 0, 0, 0, 0};
const char* const kRefinementKeys[] = {"MERGE_GAP_ROWS",      "MERGE_GAP_COLUMNS",       "PERSON_HEIGHT_START",
                                       "PERSON_HEIGHT_END",   "PERSON_EXTENT_BY_COLUMN", "SEPARATE_COLOURS"};

// The second text gives channel 2 its own section with MERGE_GAP_ROWS=0. That 0 must come through
// as a given value, distinct from the default -1, and the values of channel1 must not leak in.
TEST(ChannelSettingsTest, RefinementKeysAreOffUnlessGiven) {
    ScopedSettingsFile file("[channel1]\nMIN_X_MARGIN=5\n");
    EXPECT_EQ(refinementsOf(Channel(1).settings()), kRefinementDefaults);
    file.rewrite(
        "[channel1]\nMERGE_GAP_ROWS=8\nMERGE_GAP_COLUMNS=3\nPERSON_HEIGHT_START=10\nPERSON_HEIGHT_END=40\n"
        "PERSON_EXTENT_BY_COLUMN=1\nSEPARATE_COLOURS=1\n[channel2]\nMERGE_GAP_ROWS=0\n");
    EXPECT_EQ(refinementsOf(Channel(1).settings()), (std::vector<int>{8, 3, 10, 40, 1, 1}));
    EXPECT_EQ(refinementsOf(Channel(2).settings()), (std::vector<int>{0, 0, 0, 0, 0, 0}));
}

TEST(ChannelSettingsTest, WithoutFileEveryValueIsItsDefault) {
    ScopedSettingsFile file("");  // restores the variable afterwards
    // Replaces the guard's own file, which exists, by a path that does not, so a missing file is
    // tested and not an empty one.
    setenv("FENCECOUNT_SETTINGS", "/nonexistent/fencecount.ini", 1);
    Channel channel(1);
    EXPECT_EQ(settingsOf(channel.settings()), kDefaults);
    EXPECT_EQ(channel.fencePointCount(), 0);
    EXPECT_EQ(channel.total(1), 0);
    EXPECT_EQ(channel.total(2), 0);
}

// Channel 3 has no section and repeats channel1's six values, while channel 2 gives just a width
// and takes defaults for the rest. Its 999 lies within 2..1800 and is kept.
TEST(ChannelSettingsTest, ReadsEveryKeyOfItsSection) {
    ScopedSettingsFile file(
        "[channel1]\nSTMAP_WIDTH=240\nSTMAP_HEIGHT=300\nMIN_BLOB_WIDTH=3\nMIN_BLOB_HEIGHT=20\n"
        "MIN_X_MARGIN=5\nMIN_BARRIER_POINT_NUMBER=30\nAVERAGE_PERSON_HEIGHT=70\n"
        "[channel2]\nSTMAP_WIDTH=999\n");
    EXPECT_EQ(settingsOf(Channel(1).settings()), (std::vector<int>{240, 300, 3, 20, 5, 30}));
    EXPECT_EQ(settingsOf(Channel(2).settings()), (std::vector<int>{999, 600, 1, 15, 10, 25}));
    EXPECT_EQ(settingsOf(Channel(3).settings()), (std::vector<int>{240, 300, 3, 20, 5, 30}));
}

TEST(ChannelSettingsTest, UnusableMapSizeFallsBackToDefaults) {
    struct Case {
        const char* width;
        const char* height;
        int expectedWidth;
        int expectedHeight;
    };
    // Width and height are judged separately: "-1" and "1" give the default width 180 but keep
    // height 1. "abc" reads as 0 and "99999999999" saturates, so both land outside the range.
    const Case cases[] = {
        {"1", "0", 180, 600},       {"0", "-5", 180, 600}, {"-1", "1", 180, 1},
        {"2", "1", 2, 1},           {"abc", "abc", 180, 600}, {"1800", "4800", 1800, 4800},
        {"1801", "4801", 180, 600}, {"99999999999", "100000", 180, 600},
    };
    for (const Case& c : cases) {
        ScopedSettingsFile file(std::string("[channel1]\nSTMAP_WIDTH=") + c.width + "\nSTMAP_HEIGHT=" + c.height +
                                "\n");
        Channel channel(1);
        EXPECT_EQ(channel.settings().stMapWidth, c.expectedWidth) << c.width;
        EXPECT_EQ(channel.settings().stMapHeight, c.expectedHeight) << c.height;
    }
}

// Frames of one still texture: the channel tracks and never counts.
class SettingsReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = std::make_unique<ScopedSettingsFile>("[channel1]\nMIN_X_MARGIN=5\n");
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        // Backdates the file so that it does not look freshly written;
        // AnUnchangedFileIsNotParsedAgain relies on this for its parse count.
        ASSERT_EQ(utimensat(AT_FDCWD, file_->path().c_str(), old, 0), 0);
        // create takes rows before columns, the reverse of the width and height that feed passes
        // to processFrame. The two lines must change together.
        frame_.create(288, 352, CV_8UC3);
        cv::randu(frame_, 0, 256);
        options_.fence = {0, 10, 300, 200};
    }
    // Sends the same pixels each time, so nothing moves between frames and what a test sees change
    // comes from the settings file.
    void feed(Channel& channel) { channel.processFrame(options_, frame_.data, 352, 288, nullptr); }
    std::unique_ptr<ScopedSettingsFile> file_;
    cv::Mat frame_;
    FrameOptions options_;
};

TEST_F(SettingsReloadTest, AnEditTakesEffectOnTheNextTrackingFrame) {
    Channel channel(1);
    feed(channel);  // set-up frame
    feed(channel);
    EXPECT_EQ(channel.settings().minXMargin, 5);
    file_->rewrite("[channel1]\nMIN_X_MARGIN=7\n");
    feed(channel);
    EXPECT_EQ(channel.settings().minXMargin, 7);
    // A deleted key is its default again.
    file_->rewrite("[channel1]\n");
    feed(channel);
    EXPECT_EQ(channel.settings().minXMargin, 10);
}

TEST_F(SettingsReloadTest, AnUnchangedFileIsNotParsedAgain) {
    Channel channel(1);
    // Counted once the channel is constructed, which has already read the file. The twenty frames
    // below, set-up frame included, must add nothing to it.
    const long atOpen = channel.settingsFile().parseCount();
    for (int i = 0; i < 20; ++i) feed(channel);
    EXPECT_EQ(channel.settingsFile().parseCount(), atOpen);
    EXPECT_EQ(channel.settings().minXMargin, 5);
}

// The settings file installed beside the library names every key with the
// library's default, so installing it changes nothing a run computes.
TEST(ChannelSettingsTest, InstalledFileHoldsEveryKeyWithItsDefault) {
    const std::string installed = std::string(FENCECOUNT_SOURCE_DIR) + "/config/fencecount.ini";
    // Needed first, because a missing file also reads as defaults and the two comparisons below
    // would then pass without testing anything.
    ASSERT_TRUE(std::ifstream(installed)) << installed;
    ScopedSettingsFile restore("");  // puts the variable back afterwards
    setenv("FENCECOUNT_SETTINGS", installed.c_str(), 1);
    EXPECT_EQ(settingsOf(Channel(1).settings()), kDefaults);
    EXPECT_EQ(refinementsOf(Channel(1).settings()), kRefinementDefaults);
    // A missing key would read as its default too.
    SettingsFile file;
    // Looks at the document itself, where a missing key returns the odd default -12345. The
    // channel's settings cannot show the difference between a key set to its default and a key
    // left out.
    file.refresh(installed);
    for (const char* key : {"STMAP_WIDTH", "STMAP_HEIGHT", "MIN_BLOB_WIDTH", "MIN_BLOB_HEIGHT", "MIN_X_MARGIN",
                            "MIN_BARRIER_POINT_NUMBER"})
        EXPECT_NE(file.document().integer("channel1", key, -12345), -12345) << key;
    for (const char* key : kRefinementKeys)
        EXPECT_NE(file.document().integer("channel1", key, -12345), -12345) << key;
}

}  // namespace
}  // namespace fencecount
