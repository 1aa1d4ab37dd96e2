// Spatio-temporal map update: the fence point marks, the column shift and the
// new column 0.
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "fence/crossing_type.h"
#include "fence/fence.h"
#include "fence/st_map.h"

namespace fencecount {
namespace {

// OpenCV keeps pixels in blue, green, red order, so 255 comes first for blue and last for red. In
// the map blue is a type2 mark, red a type1 mark and black a still one.
const cv::Vec3b kBlue(255, 0, 0);
const cv::Vec3b kRed(0, 0, 255);
const cv::Vec3b kBlack(0, 0, 0);
// A colour that no mark produces. Where it survives a push, the pixel was left alone or shifted,
// not rewritten.
const cv::Vec3b kMarker(9, 8, 7);

// A small ST map with every row on fence point 0 unless a test maps rows
// otherwise, three fence points and an empty foreground mask.
class StMapTest : public ::testing::Test {
protected:
    static constexpr int kMapWidth = 6;
    static constexpr int kMapHeight = 8;

    // clear must come before mapRows, since it forgets the row map. Mapping to one point puts all
    // eight rows on point 0, so most tests need to place just that point.
    StMapTest() : mask_(kWorkHeight, kWorkWidth, CV_8UC1, cv::Scalar(0)) {
        map_.clear(kMapWidth, kMapHeight);
        map_.mapRows(1);
    }

    // Puts fence point index at (x, y) with the given motion and sets the mask there.
    void placePixel(int index, int x, int y, uint8_t moving, uint8_t direction, uchar maskValue) {
        FencePixel& pixel = points_[index];
        pixel.x = x;
        pixel.y = y;
        pixel.moving = moving;
        pixel.direction = direction;
        // Mat::at does not check its bounds in a release build, so points placed outside the mask
        // on purpose skip the write.
        if (x >= 0 && x < mask_.cols && y >= 0 && y < mask_.rows) mask_.at<uchar>(y, x) = maskValue;
    }

    cv::Vec3b mapAt(int row, int col) const { return map_.image().at<cv::Vec3b>(row, col); }
    void fillColumnZero(const cv::Vec3b& colour) {
        for (int row = 0; row < map_.rows(); ++row) map_.image().at<cv::Vec3b>(row, 0) = colour;
    }

    void update() { update(pointCount_); }
    // Marks pointCount_ points but hands only markCount of them to the map.
    void update(int markCount) {
        // The two steps of a frame: the points and the mask give the marks, then the map shifts
        // and paints column 0 from them. push sees neither the points nor the mask.
        markFencePoints(points_.data(), pointCount_, mask_, marks_.data());
        map_.push(marks_.data(), markCount);
    }

    StMap map_;
    std::array<FencePixel, kMaxFencePixels> points_{};
    std::array<PointMark, kMaxFencePixels> marks_{};
    int pointCount_ = 3;
    cv::Mat mask_;
};

// The map starts black, so the shift brings only black into columns 1 to 5, and the colour must
// appear in column 0 alone.
TEST_F(StMapTest, FirstUpdateAfterClearWritesOnlyColumnZero) {
    placePixel(0, 100, 100, 1, 1, 255);
    update();
    for (int row = 0; row < kMapHeight; ++row) {
        EXPECT_EQ(mapAt(row, 0), kBlue) << "row " << row;
        for (int col = 1; col < kMapWidth; ++col) EXPECT_EQ(mapAt(row, col), kBlack) << row << "," << col;
    }
}

// The mark and the colour are given separately, so a failure shows whether the marking or the
// painting went wrong.
struct ColourCase {
    const char* name;
    uchar maskValue;
    uint8_t moving;
    uint8_t direction;
    PointMark mark;
    cv::Vec3b expected;
};

// StMapTest is already a googletest fixture, so the parameter comes through WithParamInterface.
// TestWithParam would bring in a second Test base.
class StMapColourTest : public StMapTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(StMapColourTest, WritesValueOfRowsFencePoint) {
    const ColourCase& c = GetParam();
    // Column 0 holds something else beforehand, so black is seen to be written.
    fillColumnZero(kMarker);
    placePixel(0, 200, 150, c.moving, c.direction, c.maskValue);
    update();
    EXPECT_EQ(marks_[0], c.mark);
    for (int row = 0; row < kMapHeight; ++row) {
        EXPECT_EQ(mapAt(row, 0), c.expected) << "row " << row;
        // The marker that stood in column 0 must have moved here before column 0 was repainted.
        // Painting first would leave the new colour in both columns.
        EXPECT_EQ(mapAt(row, 1), kMarker) << "row " << row;
    }
}

// The flag must be exactly 1 and the mask exactly 255: a flag of 2 or a mask of 254 gives still,
// which paints black. For a moving point direction 1 gives type2, and the other directions tried,
// 0 and 2, give type1.
const ColourCase kColourCases[] = {
    {"moving_direction_1", 255, 1, 1, PointMark::type2, kBlue},
    {"moving_direction_0", 255, 1, 0, PointMark::type1, kRed},
    {"moving_other_direction", 255, 1, 2, PointMark::type1, kRed},
    {"not_moving", 255, 0, 1, PointMark::still, kBlack},
    {"moving_flag_not_exactly_1", 255, 2, 1, PointMark::still, kBlack},
    {"mask_254", 254, 1, 1, PointMark::still, kBlack},
    {"mask_254_direction_0", 254, 1, 0, PointMark::still, kBlack},
    {"background", 0, 1, 1, PointMark::still, kBlack},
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

// A point outside is unwritten, which differs from still: its rows keep the marker in column 0,
// where a still point would paint them black.
TEST_P(StMapPositionTest, OnlyPointsStrictlyInsideTheMaskWriteTheirRows) {
    const PositionCase& c = GetParam();
    fillColumnZero(kMarker);
    // The whole mask is foreground, so a point inside reads 255 wherever it lies.
    mask_.setTo(255);
    placePixel(0, c.x, c.y, 1, 0, 255);
    update();
    EXPECT_EQ(marks_[0], c.inside ? PointMark::type1 : PointMark::unwritten);
    for (int row = 0; row < kMapHeight; ++row)
        EXPECT_EQ(mapAt(row, 0), c.inside ? kRed : kMarker) << "row " << row;
}

// The mask is 352 wide and 288 high. Its first row and column exist but count as outside, so x
// runs from 1 to 351 and y from 1 to 287.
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

TEST_F(StMapTest, RowsSharingAFencePointGetItsValue) {
    map_.mapRows(3);
    // Eight rows do not divide evenly among three points: points 0 and 1 get three rows each and
    // point 2 the remaining two.
    ASSERT_EQ(map_.rowToPoint(), (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2}));
    placePixel(0, 10, 10, 1, 1, 255);
    placePixel(1, 20, 10, 1, 0, 255);
    // This point has foreground under it but is not moving, so rows 6 and 7 turn black.
    placePixel(2, 30, 10, 0, 1, 255);
    update();
    const cv::Vec3b expected[kMapHeight] = {kBlue, kBlue, kBlue, kRed, kRed, kRed, kBlack, kBlack};
    for (int row = 0; row < kMapHeight; ++row) EXPECT_EQ(mapAt(row, 0), expected[row]) << "row " << row;
}

TEST_F(StMapTest, ShiftMovesEveryColumnOneRightExactly) {
    cv::Mat before(kMapHeight, kMapWidth, CV_8UC3);
    cv::randu(before, cv::Scalar::all(0), cv::Scalar::all(256));
    // Size and type agree with the map, so copyTo fills the map's existing pixels. The random
    // values make a column that lands one place off visible.
    before.copyTo(map_.image());
    // Rows 0-3 show a point inside the mask, rows 4-7 one outside it.
    pointCount_ = 2;
    map_.mapRows(pointCount_);
    ASSERT_EQ(map_.rowToPoint(), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1}));
    placePixel(0, 5, 5, 1, 1, 255);
    // At x = 0 the point counts as outside, so rows 4 to 7 are shifted but not repainted. Their
    // old value then stands in both column 0 and column 1.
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
    // From here the point is still and each push paints black, so the one blue column can be
    // followed as it moves right.
    points_[0].moving = 0;
    // After push number "further" the blue stands in that column. At 5 it is in the last column,
    // and at 6 no column matches, so the whole row must be black.
    for (int further = 1; further <= kMapWidth; ++further) {
        update();
        for (int col = 0; col < kMapWidth; ++col) {
            const cv::Vec3b expected = col == further ? kBlue : kBlack;
            EXPECT_EQ(mapAt(3, col), expected) << "after " << further << " updates, column " << col;
        }
    }
}

TEST_F(StMapTest, ClearKeepsTheFirstSizeBlackensTheMapAndForgetsTheRows) {
    map_.image().setTo(cv::Scalar(kMarker));
    // One larger and one smaller size: the first clear fixed the map at 6 by 8, and later ones
    // must neither grow nor shrink it.
    for (const cv::Size& later : {cv::Size(kMapWidth * 2, kMapHeight * 3), cv::Size(2, 3)}) {
        map_.clear(later.width, later.height);
        EXPECT_EQ(map_.image().cols, kMapWidth) << later;
        EXPECT_EQ(map_.rows(), kMapHeight) << later;
        // countNonZero takes single-channel images only, so reshape(1) lays the three colour
        // channels side by side first.
        EXPECT_EQ(cv::countNonZero(map_.image().reshape(1)), 0) << later;
        EXPECT_TRUE(map_.rowToPoint().empty()) << later;
    }
    // Without a row map an update only shifts.
    fillColumnZero(kMarker);
    placePixel(0, 40, 40, 1, 1, 255);
    update();
    for (int row = 0; row < kMapHeight; ++row) {
        EXPECT_EQ(mapAt(row, 0), kMarker) << "row " << row;
        EXPECT_EQ(mapAt(row, 1), kMarker) << "row " << row;
    }
}

// Many pushes, more than the map is wide, against a plainly shifted copy:
// every column moved right by one, column 0 kept, then rewritten from the
// marks through the row map.
TEST(StMapPushes, LongRunMatchesAPlainShift) {
    // Width 2 is the smallest with a column to shift into, and 400 pushes go through the 180
    // columns more than twice. The 7 by 3 map has fewer rows than the four points, so some points
    // have no row.
    const cv::Size sizes[] = {{180, 60}, {2, 5}, {7, 3}};
    // The fixed seed repeats the same marks on each run, so a reported frame number can be found
    // again.
    cv::RNG rng(3);
    for (const cv::Size& size : sizes) {
        SCOPED_TRACE(size);
        // A new map for each size, because clear on a used one would keep the size it already had.
        StMap map;
        map.clear(size.width, size.height);
        const int points = 4;
        map.mapRows(points);
        cv::Mat plain(size, CV_8UC3, cv::Scalar::all(0));
        for (int frame = 0; frame < 400; ++frame) {
            PointMark marks[points];
            for (PointMark& mark : marks) mark = static_cast<PointMark>(rng.uniform(0, 4));
            // The upper bound is exclusive, so the count runs from 0 to 4. With 0 no row is
            // repainted and the push is a plain shift.
            const int count = rng.uniform(0, points + 1);
            map.push(marks, count);

            // Copies from right to left, so each column is read before it is overwritten. From
            // left to right column 0 would spread over the whole row.
            for (int row = 0; row < plain.rows; ++row)
                for (int col = plain.cols - 1; col > 0; --col)
                    plain.at<cv::Vec3b>(row, col) = plain.at<cv::Vec3b>(row, col - 1);
            for (int row = 0; row < plain.rows; ++row) {
                const int index = map.rowToPoint()[row];
                // Rows whose point has no mark in this push, or an unwritten one, keep what column
                // 0 held before the shift.
                if (index >= count || marks[index] == PointMark::unwritten) continue;
                plain.at<cv::Vec3b>(row, 0) = marks[index] == PointMark::type2   ? kBlue
                                              : marks[index] == PointMark::type1 ? kRed
                                                                                 : kBlack;
            }
            // Comparing images of different sizes makes OpenCV throw, so the size is asserted
            // first.
            ASSERT_EQ(map.image().size(), size);
            const cv::Mat differs = map.image() != plain;
            // Stops at the first wrong frame, as later frames would carry the same difference
            // along and hide where it began.
            ASSERT_EQ(cv::countNonZero(differs.reshape(1)), 0) << "frame " << frame;
        }
    }
}

TEST_F(StMapTest, FirstClearCreatesTheRequestedSize) {
    // A separate map is needed, as the fixture's own was already given its size in the
    // constructor.
    StMap fresh;
    fresh.clear(5, 7);
    EXPECT_EQ(fresh.image().size(), cv::Size(5, 7));
    EXPECT_EQ(fresh.image().type(), CV_8UC3);
    EXPECT_EQ(cv::countNonZero(fresh.image().reshape(1)), 0);
}

// With one column there is nowhere to shift to. The push must still repaint column 0, here red
// because the direction is 0, and must not touch memory beyond the row.
TEST_F(StMapTest, SingleColumnMapOnlyRewritesColumnZero) {
    StMap narrow;
    narrow.clear(1, kMapHeight);
    narrow.mapRows(1);
    placePixel(0, 40, 40, 1, 0, 255);
    markFencePoints(points_.data(), 1, mask_, marks_.data());
    narrow.push(marks_.data(), 1);
    ASSERT_EQ(narrow.image().cols, 1);
    for (int row = 0; row < kMapHeight; ++row) EXPECT_EQ(narrow.image().at<cv::Vec3b>(row, 0), kRed) << "row " << row;
}

TEST_F(StMapTest, RowsOfPointsBeyondTheMarksKeepTheirValue) {
    map_.mapRows(3);  // rows 6 and 7 show point 2
    fillColumnZero(kMarker);
    for (int j = 0; j < 3; ++j) placePixel(j, 40 + j, 40, 1, 1, 255);
    // All three points are marked type2, but push is told of two. Point 2 then counts as having no
    // mark, so rows 6 and 7 keep the marker while rows 0 to 5 turn blue.
    update(2);
    for (int row = 0; row < kMapHeight; ++row) EXPECT_EQ(mapAt(row, 0), row >= 6 ? kMarker : kBlue) << "row " << row;
}

}  // namespace
}  // namespace fencecount
