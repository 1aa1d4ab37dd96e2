// Spatio-temporal map update: the column shift and the new column 0.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "fence/analyzer.h"
#include "fence/st_map.h"
#include "support/settings_file.h"

namespace fencecount {
namespace {

using testing::ScopedSettingsFile;

// OpenCV keeps colours in the order blue, green, red, so 255 in the first place is blue.
const cv::Vec3b kBlue(255, 0, 0);
const cv::Vec3b kRed(0, 0, 255);
const cv::Vec3b kBlack(0, 0, 0);
// A colour the update does not produce itself, so finding it means that the cell was left alone or
// shifted.
const cv::Vec3b kMarker(9, 8, 7);

// A hand-built analyzer: a small ST map, every row on fence pixel 0 unless a
// test maps rows otherwise, and an empty foreground mask.
class StMapTest : public ::testing::Test {
protected:
    static constexpr int kMapWidth = 6;
    static constexpr int kMapHeight = 8;

    // Builds the map, the pixels and the row map by hand instead of through setupFence, which
    // allows a map of 8 rows by 6 columns. Three pixels count as in use, the most that a test here
    // places.
    StMapTest() : settings_(""), mask_(kWorkHeight, kWorkWidth, CV_8UC1, cv::Scalar(0)) {
        analyzer_.stMapColor = cv::Mat(kMapHeight, kMapWidth, CV_8UC3, cv::Scalar::all(0));
        analyzer_.stMapGray = cv::Mat(kMapHeight, kMapWidth, CV_8UC1, cv::Scalar(0));
        analyzer_.fencePixels = std::make_unique<FencePixel[]>(kMaxFencePixels);
        analyzer_.rowToPixel = std::make_unique<int32_t[]>(kMapHeight);
        for (int row = 0; row < kMapHeight; ++row) analyzer_.rowToPixel[row] = 0;
        analyzer_.fencePixelCount = 3;
        analyzer_.fenceReady = true;
    }

    // Puts fence pixel index at (x, y) with the given motion and sets the mask there.
    void placePixel(int index, int x, int y, uint8_t moving, uint8_t direction, uchar maskValue) {
        FencePixel& pixel = analyzer_.fencePixels[index];
        pixel.x = x;
        pixel.y = y;
        pixel.moving = moving;
        pixel.direction = direction;
        // Positions off the mask are wanted in some tests, but at() does not check its range in
        // release builds, so the mask is written only where the pixel exists.
        if (x >= 0 && x < mask_.cols && y >= 0 && y < mask_.rows) mask_.at<uchar>(y, x) = maskValue;
    }

    cv::Vec3b mapAt(int row, int col) const { return analyzer_.stMapColor.at<cv::Vec3b>(row, col); }

    void update() { updateStMap(analyzer_, mask_); }

    // Members are built in the order of declaration, and the analyzer reads its settings when
    // constructed, so the settings file has to come before it.
    ScopedSettingsFile settings_;
    CFenceAnalyzer analyzer_;
    cv::Mat mask_;
};

TEST_F(StMapTest, FirstUpdateAfterSetupWritesOnlyColumnZero) {
    placePixel(0, 100, 100, 1, 1, 255);
    update();
    for (int row = 0; row < kMapHeight; ++row) {
        EXPECT_EQ(mapAt(row, 0), kBlue) << "row " << row;
        // The shift moves the black of the fresh map along, so one update can colour no column but
        // the first.
        for (int col = 1; col < kMapWidth; ++col) EXPECT_EQ(mapAt(row, col), kBlack) << row << "," << col;
    }
}

struct ColourCase {
    const char* name;
    uchar maskValue;
    uint8_t moving;
    uint8_t direction;
    cv::Vec3b expected;
};

class StMapColourTest : public StMapTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(StMapColourTest, WritesValueOfRowsFencePixel) {
    const ColourCase& c = GetParam();
    // Column 0 holds something else beforehand, so black is seen to be written.
    for (int row = 0; row < kMapHeight; ++row) analyzer_.stMapColor.at<cv::Vec3b>(row, 0) = kMarker;
    placePixel(0, 200, 150, c.moving, c.direction, c.maskValue);
    update();
    for (int row = 0; row < kMapHeight; ++row) {
        EXPECT_EQ(mapAt(row, 0), c.expected) << "row " << row;
        // The old column 0 must reach column 1 before the new value overwrites it.
        EXPECT_EQ(mapAt(row, 1), kMarker) << "row " << row;
    }
}

// A colour needs a mask value of exactly 255 and a moving flag of exactly 1; then direction 1
// gives blue and any other direction red. Everything else writes black, so a shadow-like 254 or a
// flag of 2 does not count as motion.
const ColourCase kColourCases[] = {
    {"moving_direction_1", 255, 1, 1, kBlue},
    {"moving_direction_0", 255, 1, 0, kRed},
    {"moving_other_direction", 255, 1, 2, kRed},
    {"not_moving", 255, 0, 1, kBlack},
    {"moving_flag_not_exactly_1", 255, 2, 1, kBlack},
    {"mask_254", 254, 1, 1, kBlack},
    {"mask_254_direction_0", 254, 1, 0, kBlack},
    {"background", 0, 1, 1, kBlack},
};

INSTANTIATE_TEST_SUITE_P(Table, StMapColourTest, ::testing::ValuesIn(kColourCases),
                         [](const ::testing::TestParamInfo<ColourCase>& testInfo) { return testInfo.param.name; });

struct PositionCase {
    const char* name;
    int x;
    int y;
    bool inside;
};

class StMapPositionTest : public StMapTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(StMapPositionTest, OnlyPixelsStrictlyInsideTheMaskWriteTheirRows) {
    const PositionCase& c = GetParam();
    for (int row = 0; row < kMapHeight; ++row) analyzer_.stMapColor.at<cv::Vec3b>(row, 0) = kMarker;
    // The whole mask is foreground, so a pixel inside reads 255 wherever it lies.
    mask_.setTo(255);
    placePixel(0, c.x, c.y, 1, 0, 255);
    update();
    // A pixel outside leaves column 0 as it was, which differs from the black written for an
    // inside pixel without motion. After the shift the old value then stands in both column 0 and
    // column 1.
    for (int row = 0; row < kMapHeight; ++row)
        EXPECT_EQ(mapAt(row, 0), c.inside ? kRed : kMarker) << "row " << row;
}

// Valid positions run from 1 to 351 and from 1 to 287. Row 0 and column 0 exist in the mask but
// still count as outside, so the lower limit is stricter than an index check.
const PositionCase kPositionCases[] = {
    {"x_0", 0, 100, false},
    {"y_0", 100, 0, false},
    {"x_352", 352, 100, false},
    {"y_288", 100, 288, false},
    {"x_beyond", 1000, 100, false},
    {"x_negative", -3, 100, false},
    {"y_negative", 100, -1, false},
    {"x_351_y_287", 351, 287, true},
    {"x_1_y_1", 1, 1, true},
};

INSTANTIATE_TEST_SUITE_P(Table, StMapPositionTest, ::testing::ValuesIn(kPositionCases),
                         [](const ::testing::TestParamInfo<PositionCase>& testInfo) { return testInfo.param.name; });

TEST_F(StMapTest, RowsSharingAFencePixelGetItsValue) {
    // Pixel 2 is not moving, so its two rows are expected black while its neighbours are coloured.
    const int32_t rowMap[kMapHeight] = {0, 0, 0, 1, 1, 1, 2, 2};
    for (int row = 0; row < kMapHeight; ++row) analyzer_.rowToPixel[row] = rowMap[row];
    placePixel(0, 10, 10, 1, 1, 255);
    placePixel(1, 20, 10, 1, 0, 255);
    placePixel(2, 30, 10, 0, 1, 255);
    update();
    const cv::Vec3b expected[kMapHeight] = {kBlue, kBlue, kBlue, kRed, kRed, kRed, kBlack, kBlack};
    for (int row = 0; row < kMapHeight; ++row) EXPECT_EQ(mapAt(row, 0), expected[row]) << "row " << row;
}

TEST_F(StMapTest, ShiftMovesEveryColumnOneRightExactly) {
    cv::Mat before(kMapHeight, kMapWidth, CV_8UC3);
    // Random content makes neighbouring columns differ. A shift done in place from left to right
    // would smear column 0 over the whole row, and this comparison would show it.
    cv::randu(before, cv::Scalar::all(0), cv::Scalar::all(256));
    before.copyTo(analyzer_.stMapColor);
    // Rows 0-3 show a pixel inside the mask, rows 4-7 one outside it.
    for (int row = 0; row < kMapHeight; ++row) analyzer_.rowToPixel[row] = row < 4 ? 0 : 1;
    placePixel(0, 5, 5, 1, 1, 255);
    placePixel(1, 0, 5, 1, 1, 255);
    update();
    for (int row = 0; row < kMapHeight; ++row) {
        EXPECT_EQ(mapAt(row, 0), row < 4 ? kBlue : before.at<cv::Vec3b>(row, 0)) << "row " << row;
        for (int col = 1; col < kMapWidth; ++col)
            EXPECT_EQ(mapAt(row, col), before.at<cv::Vec3b>(row, col - 1)) << row << "," << col;
    }
}

TEST_F(StMapTest, ValueReachesLastColumnAfterWidthMinusOneUpdatesAndThenLeaves) {
    placePixel(0, 40, 40, 1, 1, 255);
    update();
    // From here on each update writes black, so the one blue column can be followed on its way.
    analyzer_.fencePixels[0].moving = 0;
    // Runs one step past the last column: after 5 further updates the value is in column 5, and
    // after the sixth no column matches and the row must be all black.
    for (int further = 1; further <= kMapWidth; ++further) {
        update();
        for (int col = 0; col < kMapWidth; ++col) {
            const cv::Vec3b expected = col == further ? kBlue : kBlack;
            EXPECT_EQ(mapAt(3, col), expected) << "after " << further << " updates, column " << col;
        }
    }
}

TEST_F(StMapTest, SettingsAreReadAgainFirst) {
    settings_.rewrite("[channel1]\nMIN_BLOB_HEIGHT=20\n");
    // Both fields get values the file does not hold. The first must return to the file's 20 and
    // the second, whose key is absent, to its default of 10.
    analyzer_.minBlobHeight = 99;
    analyzer_.minXMargin = 99;
    update();
    EXPECT_EQ(analyzer_.minBlobHeight, 20);
    EXPECT_EQ(analyzer_.minXMargin, 10);
    // The map keeps the size it was created with.
    EXPECT_EQ(analyzer_.stMapColor.cols, kMapWidth);
    EXPECT_EQ(analyzer_.stMapColor.rows, kMapHeight);
}

TEST_F(StMapTest, SingleColumnMapOnlyRewritesColumnZero) {
    // With one column there is nothing to shift, and the width of the shifted part is zero.
    analyzer_.stMapColor = cv::Mat(kMapHeight, 1, CV_8UC3, cv::Scalar::all(0));
    placePixel(0, 40, 40, 1, 0, 255);
    update();
    for (int row = 0; row < kMapHeight; ++row) EXPECT_EQ(mapAt(row, 0), kRed) << "row " << row;
}

TEST_F(StMapTest, RowMapEntryOutsideThePixelBufferWritesNothing) {
    for (int row = 0; row < kMapHeight; ++row) analyzer_.stMapColor.at<cv::Vec3b>(row, 0) = kMarker;
    // One index just past the 400 slots and one below zero. Both rows must be skipped without
    // reading the buffer, while the rows around them are still written.
    analyzer_.rowToPixel[2] = kMaxFencePixels;
    analyzer_.rowToPixel[5] = -1;
    placePixel(0, 40, 40, 1, 1, 255);
    update();
    for (int row = 0; row < kMapHeight; ++row)
        EXPECT_EQ(mapAt(row, 0), row == 2 || row == 5 ? kMarker : kBlue) << "row " << row;
}

}  // namespace
}  // namespace fencecount
