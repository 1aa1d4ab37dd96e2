// Settings file reader and the analyzer's settings.
#include <climits>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fence/analyzer.h"
#include "fence/profile_reader.h"
#include "support/settings_file.h"

namespace fencecount {
namespace {

using testing::ScopedSettingsFile;
using testing::writeTemporaryFile;

struct ProfileCase {
    const char* name;
    const char* content;
    const char* section;
    const char* key;
    int expected;  // the default passed is always -7
};

class ProfileReaderTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileReaderTest, ReadsValueOrDefault) {
    const ProfileCase& c = GetParam();
    const std::string path = writeTemporaryFile("settings.ini", c.content);
    EXPECT_EQ(getPrivateProfileInt(c.section, c.key, -7, path), c.expected) << c.content;
}

const ProfileCase kProfileCases[] = {
    {"plain", "[channel1]\nSTMAP_WIDTH=240\n", "channel1", "STMAP_WIDTH", 240},
    {"section_case", "[CHANNEL1]\nSTMAP_WIDTH=240\n", "channel1", "STMAP_WIDTH", 240},
    {"key_case", "[channel1]\nstmap_width=240\n", "channel1", "STMAP_WIDTH", 240},
    {"blanks", "  [ channel1 ]  \n  STMAP_WIDTH  =   240   \n", "channel1", "STMAP_WIDTH", 240},
    {"crlf", "[channel1]\r\nSTMAP_WIDTH=240\r\n", "channel1", "STMAP_WIDTH", 240},
    {"comment_line", "[channel1]\n;STMAP_WIDTH=100\nSTMAP_WIDTH=240\n", "channel1", "STMAP_WIDTH", 240},
    {"comment_only", "[channel1]\n; STMAP_WIDTH=100\n", "channel1", "STMAP_WIDTH", -7},
    {"first_key_wins", "[channel1]\nSTMAP_WIDTH=240\nSTMAP_WIDTH=300\n", "channel1", "STMAP_WIDTH", 240},
    {"first_section_wins", "[channel1]\nA=1\n[channel1]\nSTMAP_WIDTH=300\n", "channel1", "STMAP_WIDTH", -7},
    {"other_section", "[channel2]\nSTMAP_WIDTH=240\n", "channel1", "STMAP_WIDTH", -7},
    {"key_before_section", "STMAP_WIDTH=240\n[channel1]\n", "channel1", "STMAP_WIDTH", -7},
    {"section_ends", "[channel1]\nA=1\n[channel2]\nSTMAP_WIDTH=240\n", "channel1", "STMAP_WIDTH", -7},
    {"missing_key", "[channel1]\nOTHER=5\n", "channel1", "STMAP_WIDTH", -7},
    {"empty_value", "[channel1]\nSTMAP_WIDTH=\n", "channel1", "STMAP_WIDTH", -7},
    {"blank_value", "[channel1]\nSTMAP_WIDTH=   \n", "channel1", "STMAP_WIDTH", -7},
    {"no_digits", "[channel1]\nSTMAP_WIDTH=abc\n", "channel1", "STMAP_WIDTH", 0},
    {"leading_integer", "[channel1]\nSTMAP_WIDTH=12abc\n", "channel1", "STMAP_WIDTH", 12},
    {"trailing_comment", "[channel1]\nSTMAP_WIDTH=12 ; wide\n", "channel1", "STMAP_WIDTH", 12},
    {"negative", "[channel1]\nSTMAP_WIDTH=-3\n", "channel1", "STMAP_WIDTH", -3},
    {"plus", "[channel1]\nSTMAP_WIDTH=+3\n", "channel1", "STMAP_WIDTH", 3},
    {"decimal_point", "[channel1]\nSTMAP_WIDTH=2.9\n", "channel1", "STMAP_WIDTH", 2},
    {"quoted", "[channel1]\nSTMAP_WIDTH=\"240\"\n", "channel1", "STMAP_WIDTH", 240},
    {"saturates_high", "[channel1]\nSTMAP_WIDTH=99999999999999999999\n", "channel1", "STMAP_WIDTH", INT_MAX},
    {"saturates_low", "[channel1]\nSTMAP_WIDTH=-99999999999999999999\n", "channel1", "STMAP_WIDTH", INT_MIN},
    {"int_min", "[channel1]\nSTMAP_WIDTH=-2147483648\n", "channel1", "STMAP_WIDTH", INT_MIN},
    {"no_equals_line", "[channel1]\nSTMAP_WIDTH\nSTMAP_WIDTH=5\n", "channel1", "STMAP_WIDTH", 5},
    {"equals_in_value", "[channel1]\nSTMAP_WIDTH=5=6\n", "channel1", "STMAP_WIDTH", 5},
    {"empty_file", "", "channel1", "STMAP_WIDTH", -7},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProfileReaderTest, ::testing::ValuesIn(kProfileCases),
                         [](const ::testing::TestParamInfo<ProfileCase>& testInfo) { return testInfo.param.name; });

TEST(ProfileReader, MissingFileGivesDefault) {
    EXPECT_EQ(getPrivateProfileInt("channel1", "STMAP_WIDTH", 42, "/nonexistent/dir/fencecount.ini"), 42);
}

TEST(SettingsPath, EnvironmentNamesTheFile) {
    ScopedSettingsFile file("");
    EXPECT_EQ(settingsFilePath(), file.path());
}

TEST(SettingsPath, DefaultIsIniBesideTheLibrary) {
    ScopedSettingsFile file("");  // restores the variable afterwards
    unsetenv("FENCECOUNT_SETTINGS");
    const std::string path = settingsFilePath();
    ASSERT_GE(path.size(), std::string("/fencecount.ini").size());
    EXPECT_EQ(path.substr(path.size() - 15), "/fencecount.ini");
    EXPECT_EQ(path[0], '/');
}

std::vector<int> settingsOf(const CFenceAnalyzer& a) {
    return {a.stMapWidth,    a.stMapHeight,           a.minBlobWidth,
            a.minBlobHeight, a.minXMargin,            a.minBarrierPointNumber,
            a.averagePersonHeight, a.averagePersonHeightMax, a.averagePersonHeightMin};
}

const std::vector<int> kDefaults = {180, 600, 1, 15, 10, 25, 75, 125, 10};

TEST(AnalyzerSettings, ConstructionWithoutFileGivesDefaultsAndFreshState) {
    ScopedSettingsFile file("");  // restores the variable afterwards
    setenv("FENCECOUNT_SETTINGS", "/nonexistent/fencecount.ini", 1);
    CFenceAnalyzer analyzer;
    EXPECT_EQ(settingsOf(analyzer), kDefaults);
    EXPECT_EQ(analyzer.channelNumber, 1);
    EXPECT_FALSE(analyzer.fenceReady);
    EXPECT_EQ(analyzer.fencePixelCount, 0);
    EXPECT_EQ(analyzer.crossCount1, 0);
    EXPECT_EQ(analyzer.crossCount2, 0);
    EXPECT_EQ(analyzer.personHeight, 75.0f);
    EXPECT_EQ(analyzer.fencePixels, nullptr);
    EXPECT_EQ(analyzer.rowToPixel, nullptr);
    EXPECT_TRUE(analyzer.stMapColor.empty());
    EXPECT_TRUE(analyzer.prevGray.empty());
    EXPECT_EQ(activeFencePixelCount(analyzer), 0);
}

TEST(AnalyzerSettings, ReadsAllNineKeysFromChannel1) {
    ScopedSettingsFile file(
        "[channel1]\nSTMAP_WIDTH=240\nSTMAP_HEIGHT=300\nMIN_BLOB_WIDTH=3\nMIN_BLOB_HEIGHT=20\n"
        "MIN_X_MARGIN=5\nMIN_BARRIER_POINT_NUMBER=30\nAVERAGE_PERSON_HEIGHT=70\n"
        "AVERAGE_PERSON_HEIGHT_MAX=110\nAVERAGE_PERSON_HEIGHT_MIN=12\n"
        "[channel2]\nSTMAP_WIDTH=999\n");
    CFenceAnalyzer analyzer;
    EXPECT_EQ(settingsOf(analyzer), (std::vector<int>{240, 300, 3, 20, 5, 30, 70, 110, 12}));
}

TEST(AnalyzerSettings, MissingKeyFallsBackToItsDefaultOnReread) {
    ScopedSettingsFile file("[channel1]\nMIN_BLOB_HEIGHT=40\nMIN_X_MARGIN=3\n");
    CFenceAnalyzer analyzer;
    std::vector<int> expected = kDefaults;
    expected[3] = 40;
    expected[4] = 3;
    EXPECT_EQ(settingsOf(analyzer), expected);

    file.rewrite("[channel1]\nMIN_BLOB_HEIGHT=41\n");
    readSettings(analyzer);
    expected[3] = 41;
    expected[4] = 10;
    EXPECT_EQ(settingsOf(analyzer), expected);
}

TEST(AnalyzerSettings, UnusableMapSizeFallsBackToDefaults) {
    struct Case {
        const char* width;
        const char* height;
        int expectedWidth;
        int expectedHeight;
    };
    const Case cases[] = {
        {"1", "0", 180, 600}, {"0", "-5", 180, 600}, {"-1", "1", 180, 1},
        {"2", "1", 2, 1},     {"abc", "abc", 180, 600},
    };
    for (const Case& c : cases) {
        ScopedSettingsFile file(std::string("[channel1]\nSTMAP_WIDTH=") + c.width + "\nSTMAP_HEIGHT=" + c.height +
                                "\n");
        CFenceAnalyzer analyzer;
        EXPECT_EQ(analyzer.stMapWidth, c.expectedWidth) << c.width;
        EXPECT_EQ(analyzer.stMapHeight, c.expectedHeight) << c.height;
    }
}

// The settings file installed beside the library names every key with the
// library's default, so installing it changes nothing a run computes.
TEST(AnalyzerSettings, InstalledFileHoldsEveryKeyWithItsDefault) {
    const std::string installed = std::string(FENCECOUNT_SOURCE_DIR) + "/config/fencecount.ini";
    ASSERT_TRUE(std::ifstream(installed)) << installed;
    ScopedSettingsFile restore("");  // puts the variable back afterwards
    setenv("FENCECOUNT_SETTINGS", installed.c_str(), 1);
    EXPECT_EQ(settingsOf(CFenceAnalyzer()), kDefaults);
    // A missing key would read as its default too.
    for (const char* key : {"STMAP_WIDTH", "STMAP_HEIGHT", "MIN_BLOB_WIDTH", "MIN_BLOB_HEIGHT", "MIN_X_MARGIN",
                            "MIN_BARRIER_POINT_NUMBER", "AVERAGE_PERSON_HEIGHT", "AVERAGE_PERSON_HEIGHT_MAX",
                            "AVERAGE_PERSON_HEIGHT_MIN"})
        EXPECT_NE(getPrivateProfileInt("channel1", key, -12345, installed), -12345) << key;
}

TEST(TrackingBuffers, CreatedOnceAndPointsZeroedEachTime) {
    ScopedSettingsFile file("");
    CFenceAnalyzer analyzer;
    prepareTrackingBuffers(analyzer, kWorkWidth, kWorkHeight);
    ASSERT_EQ(analyzer.prevGray.size(), cv::Size(kWorkWidth, kWorkHeight));
    ASSERT_EQ(analyzer.currGray.size(), cv::Size(kWorkWidth, kWorkHeight));
    EXPECT_EQ(analyzer.prevGray.type(), CV_8UC1);
    const uchar* prevData = analyzer.prevGray.data;
    const uchar* currData = analyzer.currGray.data;

    analyzer.prevPoints[0] = {3.5f, 4.5f};
    analyzer.currPoints[399] = {1.0f, 2.0f};
    analyzer.flowStatus[7] = 1;
    prepareTrackingBuffers(analyzer, kWorkWidth, kWorkHeight);
    EXPECT_EQ(analyzer.prevGray.data, prevData);
    EXPECT_EQ(analyzer.currGray.data, currData);
    for (int i = 0; i < kMaxFencePixels; ++i) {
        EXPECT_EQ(analyzer.prevPoints[i], cv::Point2f(0.0f, 0.0f));
        EXPECT_EQ(analyzer.currPoints[i], cv::Point2f(0.0f, 0.0f));
    }
    EXPECT_EQ(analyzer.flowStatus[7], 1);
}

}  // namespace
}  // namespace fencecount
