// Blob extraction, matching and counting on hand-made ST maps.
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "fence/blob_counter.h"
#include "fence/crossing_type.h"
#include "fence/fence.h"
#include "fence/st_map.h"

namespace fencecount {
namespace {

// Paints coloured rectangles on an ST map, runs the counter over it and checks what comes out. The
// fixture shares one map, one set of rules and one counter between the steps of a test, and
// counting both reads and changes that map, so what stays painted is a result as much as the
// blobs, records and totals. Tests that span frames follow a fixed order: paint, count, shift or
// repaint, count again, because the second call matches its blobs against the records left by the
// first. The rules for person height, persons per blob, colour vote and overlap are also checked
// directly as functions, mostly from tables of cases.
const cv::Scalar kBlue(255, 0, 0);
const cv::Scalar kRed(0, 0, 255);

constexpr int kMapWidth = 180;
constexpr int kMapHeight = 600;

// Value-initialises the blob first, so a field not set here is zero rather than indeterminate.
MapBlob blobAt(float x, float y, float w, float h, int32_t persons = 0) {
    MapBlob blob{};
    blob.x = x;
    blob.y = y;
    blob.w = w;
    blob.h = h;
    blob.persons = persons;
    return blob;
}

// The casts truncate, which loses nothing for the whole-numbered boxes these tests compare.
cv::Rect rectOf(const MapBlob& blob) {
    return cv::Rect(static_cast<int>(blob.x), static_cast<int>(blob.y), static_cast<int>(blob.w),
                    static_cast<int>(blob.h));
}

// A counter over a default-sized black ST map, with the rules a channel
// uses by default (person height from percent 0 of the map's rows).
class BlobCounterTest : public ::testing::Test {
protected:
    // With 600 rows, percent 0 gives a person height of 150 rows. Tests that need other limits
    // change rules_ before they call count().
    BlobCounterTest() : map_(kMapHeight, kMapWidth, CV_8UC3, cv::Scalar::all(0)) {
        rules_.minXMargin = 10;
        rules_.minBlobWidth = 1;
        rules_.minBlobHeight = 15;
        rules_.personHeight = personHeightFor(0, kMapHeight);
    }

    // The region is a view on map_, so setTo writes into the map itself. The area must lie inside
    // the map, or OpenCV throws.
    void paint(const cv::Rect& area, const cv::Scalar& colour) { map_(area).setTo(colour); }
    void paintPixel(int x, int y, const cv::Scalar& colour) { paint(cv::Rect(x, y, 1, 1), colour); }
    void clearMap() { map_.setTo(cv::Scalar::all(0)); }

    // The map one frame later, with no foreground on the fence.
    void shiftMap() {
        // Copies into a separate black map instead of shifting in place, where source and
        // destination columns would overlap. Column 0 stays black and the old last column drops
        // out, so a blob at x 11 is found at x 12 afterwards.
        cv::Mat shifted(kMapHeight, kMapWidth, CV_8UC3, cv::Scalar::all(0));
        map_(cv::Rect(0, 0, kMapWidth - 1, kMapHeight)).copyTo(shifted(cv::Rect(1, 0, kMapWidth - 1, kMapHeight)));
        map_ = shifted;
    }

    int colouredPixels(const cv::Rect& area) const { return colouredPixelsOf(map_, area); }

    // Combines the blue and red channels before counting, so a pixel with both set counts once,
    // and green is ignored. Static with the map as an argument, so that it also serves a map owned
    // by an StMap.
    static int colouredPixelsOf(const cv::Mat& map, const cv::Rect& area) {
        cv::Mat blue;
        cv::extractChannel(map(area), blue, 0);
        cv::Mat red;
        cv::extractChannel(map(area), red, 2);
        return cv::countNonZero(blue | red);
    }

    // Call this once per simulated frame: it may erase blobs from map_, and it leaves records that
    // decide what the next call counts.
    void count() { counter_.count(map_, rules_); }

    cv::Mat map_;
    BlobRules rules_;
    BlobCounter counter_;
};

// --- The life of one blob, driven through the ST map update ---------------

TEST_F(BlobCounterTest, BlobIsCountedOnceWhenItsLeftEdgePassesTheMargin) {
    // 100 fence points along y = 100, moving towards direction 1; six map rows per point.
    StMap stMap;
    stMap.clear(kMapWidth, kMapHeight);
    // 600 rows shared by 100 points gives the six rows per point on which the expected rows below
    // rest.
    stMap.mapRows(100);
    FencePixel points[100];
    for (int j = 0; j < 100; ++j) points[j] = FencePixel{50 + j, 100, 1, 1, 3};
    PointMark marks[100];

    // A person covers fence points 20-39 (map rows 120-239) on frames 1 to 5.
    cv::Mat mask(kWorkHeight, kWorkWidth, CV_8UC1, cv::Scalar(0));
    const int lastFrameOnFence = 5;
    // The newest frame enters at column 0 and moves one column right per push. Frame 5, the last
    // with the person, is the blob's left edge and must get past column 10, so it qualifies at
    // column 11 on frame 5 + 10 + 1 = 16.
    const int countedFrame = lastFrameOnFence + rules_.minXMargin + 1;
    const cv::Rect wholeMap(0, 0, kMapWidth, kMapHeight);
    for (int frame = 1; frame <= 40; ++frame) {
        mask.setTo(0);
        // The points start at x 50, so mask columns 70 to 89 are points 20 to 39. At six rows each
        // they fill map rows 120 to 239.
        if (frame <= lastFrameOnFence) mask(cv::Rect(70, 100, 20, 1)).setTo(255);
        markFencePoints(points, 100, mask, marks);
        stMap.push(marks, 100);
        counter_.count(stMap.image(), rules_);

        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        EXPECT_EQ(counter_.total(1), 0);
        EXPECT_EQ(counter_.total(2), frame < countedFrame ? 0 : 1);
        if (frame < countedFrame) {
            EXPECT_TRUE(counter_.blobs().empty());
        } else if (frame == countedFrame) {
            ASSERT_EQ(counter_.blobs().size(), 1u);
            // Five frames on the fence make five columns, 11 to 15, and 20 points make 120 rows.
            // At 120 / 150 = 0.8 of a person height this is one person.
            EXPECT_EQ(rectOf(counter_.blobs()[0]), cv::Rect(11, 120, 5, 120));
            ASSERT_EQ(counter_.records().size(), 1u);
            EXPECT_EQ(counter_.records()[0].persons, 1);
            // The frame that counts a blob leaves its pixels in place. They are erased one frame
            // later, when the blob matches the record made here.
            EXPECT_EQ(colouredPixelsOf(stMap.image(), wholeMap), 5 * 120);
        } else if (frame == countedFrame + 1) {
            // Matched to its record, then erased.
            ASSERT_EQ(counter_.records().size(), 1u);
            EXPECT_EQ(rectOf(counter_.records()[0]), cv::Rect(12, 120, 5, 120));
            EXPECT_EQ(colouredPixelsOf(stMap.image(), wholeMap), 0);
        } else {
            // With the pixels gone no blob matches the record any more, so the record is dropped
            // as well and the total stays at 1.
            EXPECT_TRUE(counter_.blobs().empty());
            EXPECT_TRUE(counter_.records().empty());
        }
    }
}

// --- Extraction and the blob filter ----------------------------------------

struct FilterCase {
    const char* name;
    int minXMargin;
    int minBlobWidth;
    int minBlobHeight;
    cv::Rect painted;
    bool isBlob;
    cv::Rect found;  // the blob's rectangle when it is one
};

// Joins the fixture with a table parameter, so every case starts with a fresh map, fresh rules and
// a counter without records.
class BlobFilterTest : public BlobCounterTest, public ::testing::WithParamInterface<FilterCase> {};

// All three limits are exclusive: with margin 10, width 1 and height 15, the smallest blob that
// passes starts at column 11 and measures 2 by 16.
TEST_P(BlobFilterTest, KeepsOnlyRegionsStrictlyBeyondTheLimits) {
    const FilterCase& c = GetParam();
    rules_.minXMargin = c.minXMargin;
    rules_.minBlobWidth = c.minBlobWidth;
    rules_.minBlobHeight = c.minBlobHeight;
    paint(c.painted, kRed);
    count();
    if (c.isBlob) {
        ASSERT_EQ(counter_.blobs().size(), 1u);
        EXPECT_EQ(rectOf(counter_.blobs()[0]), c.found);
        EXPECT_EQ(counter_.total(1), 1);
    } else {
        EXPECT_TRUE(counter_.blobs().empty());
        EXPECT_EQ(counter_.total(1), 0);
        // Rejected regions must keep their pixels, since a passage still entering the map is
        // rejected frame after frame until its left edge clears the margin.
        EXPECT_EQ(colouredPixels(c.painted), c.painted.area()) << "a region that is no blob is not erased";
    }
    EXPECT_EQ(counter_.total(2), 0);
}

// Each limit is tested at its value and one step past it. The border cases show that the first
// row, last row and last column do not belong to a region: rows 0 to 16 painted leave rows 1 to
// 16, which is 16 rows and just enough, while rows 0 to 15 leave 15 and fail.
const FilterCase kFilterCases[] = {
    {"left_edge_at_margin", 10, 1, 15, {10, 100, 2, 16}, false, {}},
    {"left_edge_past_margin", 10, 1, 15, {11, 100, 2, 16}, true, {11, 100, 2, 16}},
    {"width_at_minimum", 10, 1, 15, {11, 100, 1, 16}, false, {}},
    {"height_at_minimum", 10, 1, 15, {11, 100, 2, 15}, false, {}},
    {"first_row_is_background", 10, 1, 15, {20, 0, 3, 17}, true, {20, 1, 3, 16}},
    {"first_row_leaves_too_few_rows", 10, 1, 15, {20, 0, 3, 16}, false, {}},
    {"last_row_is_background", 10, 1, 15, {20, 583, 3, 17}, true, {20, 583, 3, 16}},
    {"last_column_is_background", 10, 1, 15, {176, 100, 4, 16}, true, {176, 100, 3, 16}},
    {"last_column_leaves_one_column", 10, 1, 15, {178, 100, 2, 16}, false, {}},
    {"other_rules_at_limits", 20, 3, 30, {20, 100, 4, 31}, false, {}},
    {"other_rules_width_at_limit", 20, 3, 30, {21, 100, 3, 31}, false, {}},
    {"other_rules_height_at_limit", 20, 3, 30, {21, 100, 4, 30}, false, {}},
    {"other_rules_beyond", 20, 3, 30, {21, 100, 4, 31}, true, {21, 100, 4, 31}},
    {"negative_margin_allows_column_1", -5, 1, 15, {1, 100, 2, 16}, true, {1, 100, 2, 16}},
};

// The case name becomes part of the test name, so it must be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BlobFilterTest, ::testing::ValuesIn(kFilterCases),
                         [](const ::testing::TestParamInfo<FilterCase>& testInfo) { return testInfo.param.name; });

// The hole's black interior must not produce a third rectangle. Either order of the two blobs is
// accepted. Totals are not checked, because ring and inner region overlap by the corner rule (9
// columns and 30 rows apart, against half sums of 25 and 65).
TEST_F(BlobCounterTest, RegionInsideAHoleIsABlobButTheHoleIsNot) {
    const cv::Rect ring(11, 100, 40, 100);
    paint(ring, kBlue);
    paint(cv::Rect(13, 102, 36, 96), cv::Scalar::all(0));
    const cv::Rect inner(20, 130, 10, 30);
    paint(inner, kRed);
    count();
    std::vector<cv::Rect> found;
    for (const MapBlob& blob : counter_.blobs()) found.push_back(rectOf(blob));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE((found[0] == ring && found[1] == inner) || (found[0] == inner && found[1] == ring))
        << found[0] << " " << found[1];
}

// --- Person height and persons per blob ------------------------------------

struct PersonHeightCase {
    int percent;
    int mapRows;
    float expected;
};

class PersonHeightTest : public ::testing::TestWithParam<PersonHeightCase> {};

// Percent 0 stands for a quarter of the rows, without rounding: 601 rows give 150.25. Other
// percentages apply as they are, so -10 percent of 600 rows gives -60 and is not clamped.
TEST_P(PersonHeightTest, ComesFromPercentOfTheMapRows) {
    const PersonHeightCase& c = GetParam();
    EXPECT_EQ(personHeightFor(c.percent, c.mapRows), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, PersonHeightTest,
                         ::testing::Values(PersonHeightCase{0, 600, 150.0f}, PersonHeightCase{25, 600, 150.0f},
                                           PersonHeightCase{33, 600, 198.0f}, PersonHeightCase{100, 600, 600.0f},
                                           PersonHeightCase{-10, 600, -60.0f}, PersonHeightCase{0, 300, 75.0f},
                                           PersonHeightCase{0, 601, 150.25f}, PersonHeightCase{50, 0, 0.0f}));

struct PersonsCase {
    float h;
    int persons;
};

class PersonsTableTest : public ::testing::TestWithParam<PersonsCase> {};

// The ratio of height to person height is rounded to the nearest whole number with ties going
// down, and is at least 1 here. So 225 / 150 = 1.5 gives 1, while 226 gives 2. The last height,
// 598, is the tallest a blob can have once the map's first and last rows are left out.
TEST_P(PersonsTableTest, HeightsForTheDefaultPersonHeight) {
    const float personHeight = personHeightFor(0, kMapHeight);
    // The expected counts hold only for 150 rows, so the test stops here if the default changes.
    ASSERT_EQ(personHeight, 150.0f);
    EXPECT_EQ(personsInBlob(blobAt(11, 1, 2, GetParam().h), personHeight), GetParam().persons) << GetParam().h;
}

INSTANTIATE_TEST_SUITE_P(Table, PersonsTableTest,
                         ::testing::Values(PersonsCase{16, 1}, PersonsCase{100, 1}, PersonsCase{225, 1},
                                           PersonsCase{226, 2}, PersonsCase{300, 2}, PersonsCase{375, 2},
                                           PersonsCase{376, 3}, PersonsCase{525, 3}, PersonsCase{526, 4},
                                           PersonsCase{598, 4}));

// The rule as a half-step search; bounded because the ratios here are small.
int personsByHalfSteps(float h, float personHeight) {
    // Zero is handled before the division, so the search never sees a ratio of 0 / 0 or one that
    // is infinite because of a zero divisor.
    if (h == 0.0f || personHeight == 0.0f) return 0;
    const double ratio = static_cast<double>(h) / static_cast<double>(personHeight);
    if (ratio <= 0.0) return 1;
    // Climbs to the first half step that is not below the ratio, and the floor then gives the
    // count. A ratio of 1.5 stops at 1.5 and gives 1; a ratio of 1.51 stops at 2.0 and gives 2.
    float step = 0.0f;
    while (step < ratio) step += 0.5f;
    // A step of 0.5 would floor to 0, but a blob with a positive ratio holds at least one person.
    if (step <= 0.5f) return 1;
    return static_cast<int>(std::floor(step));
}

TEST(PersonsInBlobTest, MatchTheHalfStepSearch) {
    // The person heights mix whole, fractional and inexact float values, so that ties and rounding
    // near them are compared too. The largest ratio is about 600 / 0.3 = 2000, or some 4000 steps,
    // which keeps the search short.
    for (const float personHeight : {150.0f, 198.0f, 7.5f, 0.3f, 1000.0f, 2.0f}) {
        for (int h = 1; h <= 600; ++h) {
            const float height = static_cast<float>(h);
            ASSERT_EQ(personsInBlob(blobAt(11, 1, 2, height), personHeight), personsByHalfSteps(height, personHeight))
                << "h " << h << " person height " << personHeight;
        }
    }
}

struct PersonsEdgeCase {
    const char* name;
    float h;
    float personHeight;
    int persons;
};

class PersonsEdgeTest : public ::testing::TestWithParam<PersonsEdgeCase> {};

// These inputs are given as expected values because the half-step search cannot serve as a
// reference for them: with an infinite ratio its loop would not end.
TEST_P(PersonsEdgeTest, GivesDefinedCount) {
    const PersonsEdgeCase& c = GetParam();
    EXPECT_EQ(personsInBlob(blobAt(11, 1, 2, c.h), c.personHeight), c.persons);
}

const float kInfinity = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A zero on either side gives 0, a negative or NaN ratio gives 1, and a ratio too large for an int
// gives INT_MAX. In the last case a float step growing by 0.5 would stall at 8388608, where the
// sum rounds back to the same value, yet the exact count is expected.
const PersonsEdgeCase kPersonsEdgeCases[] = {
    {"ratio_exactly_1_5", 3, 2, 1},
    {"ratio_exactly_2_5", 5, 2, 2},
    {"ratio_exactly_3_5", 7, 2, 3},
    {"ratio_just_above_1_5", 301, 200, 2},
    {"tiny_ratio", 1, 1e6f, 1},
    {"zero_height", 0, 150, 0},
    {"zero_person_height", 100, 0, 0},
    {"negative_person_height", 100, -60, 1},
    {"nan_height", kNaN, 150, 1},
    {"nan_person_height", 100, kNaN, 1},
    {"infinite_height", kInfinity, 150, INT_MAX},
    {"huge_ratio", 1e30f, 1e-30f, INT_MAX},
    // Beyond the range where half steps of a float are exact.
    {"ratio_beyond_float_half_steps", 50331648.0f, 1, 50331648},
};

INSTANTIATE_TEST_SUITE_P(Table, PersonsEdgeTest, ::testing::ValuesIn(kPersonsEdgeCases),
                         [](const ::testing::TestParamInfo<PersonsEdgeCase>& testInfo) { return testInfo.param.name; });

// 300 rows at 150 per person count as two. On the next frame the blob lies one column further on
// and still overlaps its record, so it adds nothing to the total.
TEST_F(BlobCounterTest, TallBlobCountsAsSeveralPersons) {
    paint(cv::Rect(11, 100, 3, 300), kRed);
    count();
    EXPECT_EQ(counter_.total(1), 2);
    ASSERT_EQ(counter_.records().size(), 1u);
    EXPECT_EQ(counter_.records()[0].persons, 2);
    // The record that replaces it on the next frame carries the persons over.
    shiftMap();
    count();
    ASSERT_EQ(counter_.records().size(), 1u);
    EXPECT_EQ(rectOf(counter_.records()[0]), cv::Rect(12, 100, 3, 300));
    EXPECT_EQ(counter_.records()[0].persons, 2);
    EXPECT_EQ(counter_.total(1), 2);
}

// A map of zero rows gives a person height of 0 and so 0 persons. The blob must still leave a
// record, or the next frame would not match and erase it.
TEST_F(BlobCounterTest, ZeroPersonHeightRecordsAndErasesWithoutCounting) {
    rules_.personHeight = personHeightFor(0, 0);
    paint(cv::Rect(11, 100, 3, 100), kBlue);
    count();
    EXPECT_EQ(counter_.total(1), 0);
    EXPECT_EQ(counter_.total(2), 0);
    ASSERT_EQ(counter_.records().size(), 1u);
    EXPECT_EQ(counter_.records()[0].persons, 0);
    shiftMap();
    count();
    EXPECT_EQ(colouredPixels(cv::Rect(0, 0, kMapWidth, kMapHeight)), 0);
    EXPECT_EQ(counter_.total(1) + counter_.total(2), 0);
}

// The ratio 400 / -60 is negative and gives one person, where the default height of 150 would give
// three.
TEST_F(BlobCounterTest, NegativePercentCountsEachBlobAsOnePerson) {
    rules_.personHeight = personHeightFor(-10, kMapHeight);
    ASSERT_EQ(rules_.personHeight, -60.0f);
    paint(cv::Rect(11, 100, 3, 400), kBlue);
    count();
    EXPECT_EQ(counter_.total(2), 1);
    EXPECT_EQ(counter_.total(1), 0);
}

// --- Direction vote --------------------------------------------------------

struct Paint {
    cv::Rect area;
    cv::Scalar colour;
};

struct VoteCase {
    const char* name;
    // Painted in list order, so a later entry covers an earlier one. Several cases use this to
    // recolour single pixels.
    std::vector<Paint> paints;
    int type;
};

class VoteTest : public BlobCounterTest, public ::testing::WithParamInterface<VoteCase> {};

// Votes over the rectangle x 20-23, y 100-104 (20 pixels).
TEST_P(VoteTest, MoreBlueGoesToType2) {
    for (const Paint& p : GetParam().paints) paint(p.area, p.colour);
    EXPECT_EQ(voteBlobType(blobAt(20, 100, 4, 5), map_), GetParam().type);
}

// Magenta holds 255 in both the blue and the red channel and so votes for both sides. 254 misses
// the exact value and votes for neither.
const cv::Scalar kMagenta(255, 0, 255);
const cv::Scalar kNearBlue(254, 0, 0);

// Type 2 needs strictly more blue votes than red ones; a tie or no vote at all gives type 1. In
// one_more_blue the last paint turns a red pixel blue, making it 11 to 9. A magenta pixel with a
// blue one makes it 2 to 1. The table must follow the colour constants, since objects at this
// scope are initialised in order of definition.
const VoteCase kVoteCases[] = {
    {"no_colour", {}, 1},
    {"tie", {{{20, 100, 2, 5}, kBlue}, {{22, 100, 2, 5}, kRed}}, 1},
    {"one_more_blue", {{{20, 100, 2, 5}, kBlue}, {{22, 100, 2, 5}, kRed}, {{22, 104, 1, 1}, kBlue}}, 2},
    {"single_blue", {{{23, 104, 1, 1}, kBlue}}, 2},
    {"more_red", {{{20, 100, 4, 5}, kRed}, {{20, 100, 1, 1}, kBlue}}, 1},
    {"both_channels_count_for_both", {{{21, 101, 1, 1}, kMagenta}}, 1},
    {"both_channels_and_one_blue", {{{21, 101, 1, 1}, kMagenta}, {{22, 101, 1, 1}, kBlue}}, 2},
    {"only_exact_255_votes", {{{20, 100, 4, 5}, kNearBlue}, {{20, 100, 1, 1}, kRed}}, 1},
    // Column x + w and row y + h lie outside the rectangle.
    {"pixels_beyond_do_not_vote", {{{24, 100, 1, 6}, kBlue}, {{20, 105, 5, 1}, kBlue}, {{20, 100, 1, 1}, kRed}}, 1},
    {"pixels_before_do_not_vote", {{{19, 99, 6, 1}, kBlue}, {{19, 99, 1, 6}, kBlue}, {{20, 100, 1, 1}, kRed}}, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, VoteTest, ::testing::ValuesIn(kVoteCases),
                         [](const ::testing::TestParamInfo<VoteCase>& testInfo) { return testInfo.param.name; });

TEST_F(BlobCounterTest, VoteOnRectangleOutsideTheMapReadsOnlyMapPixels) {
    // Only these four corner pixels lie both in the map and in the 50 by 50 rectangle, and all of
    // them vote blue.
    paint(cv::Rect(kMapWidth - 2, kMapHeight - 2, 2, 2), kBlue);
    EXPECT_EQ(voteBlobType(blobAt(kMapWidth - 2, kMapHeight - 2, 50, 50), map_), 2);
    // The rectangle ends at -10 on both axes, so no map pixel votes and the result is the tie
    // value, type 1.
    EXPECT_EQ(voteBlobType(blobAt(-30, -30, 20, 20), map_), 1);
    // A map of another kind has no colours to vote with.
    EXPECT_EQ(voteBlobType(blobAt(0, 0, 4, 4), cv::Mat()), 1);
    EXPECT_EQ(voteBlobType(blobAt(0, 0, 4, 4), cv::Mat(8, 8, CV_8UC1, cv::Scalar(255))), 1);
}

TEST_F(BlobCounterTest, CountedBlobGoesToTheTotalOfItsMajorityColour) {
    // 30 blue and 30 red pixels: a tie, type 1.
    paint(cv::Rect(11, 100, 3, 10), kBlue);
    paint(cv::Rect(11, 110, 3, 10), kRed);
    count();
    EXPECT_EQ(counter_.total(1), 1);
    EXPECT_EQ(counter_.total(2), 0);

    // One blue pixel more: type 2.
    clearMap();
    // Without this the repainted blob would match the record from the first half and be erased
    // uncounted. The totals are kept, which is why total(1) is still 1 at the end.
    counter_.forgetBlobs();
    paint(cv::Rect(11, 100, 3, 10), kBlue);
    paint(cv::Rect(11, 110, 3, 10), kRed);
    // Recolouring two red pixels turns the tie of 30 to 30 into 32 blue against 28 red.
    paintPixel(11, 110, kBlue);
    paintPixel(12, 110, kBlue);
    count();
    EXPECT_EQ(counter_.total(1), 1);
    EXPECT_EQ(counter_.total(2), 1);
}

TEST_F(BlobCounterTest, WholeRectangleVotesIncludingOtherRegions) {
    // An all-blue L (43 pixels) whose rectangle holds two small red regions
    // (60 pixels) that are too short to be blobs themselves.
    paint(cv::Rect(11, 100, 1, 40), kBlue);
    paint(cv::Rect(12, 100, 3, 1), kBlue);
    // Each red region is exactly 15 rows high and so fails the strict height limit. The empty row
    // 120 keeps them apart; joined, they would be tall enough to become a blob. Their 60 votes
    // still outweigh the 43 of the blob whose rectangle they lie in.
    paint(cv::Rect(13, 105, 2, 15), kRed);
    paint(cv::Rect(13, 121, 2, 15), kRed);
    count();
    ASSERT_EQ(counter_.blobs().size(), 1u);
    EXPECT_EQ(rectOf(counter_.blobs()[0]), cv::Rect(11, 100, 4, 40));
    EXPECT_EQ(counter_.total(1), 1);
    EXPECT_EQ(counter_.total(2), 0);
}

// --- Overlap test ----------------------------------------------------------

struct OverlapCase {
    const char* name;
    MapBlob a;
    MapBlob b;
    bool overlap;
};

class OverlapTest : public ::testing::TestWithParam<OverlapCase> {};

// Two blobs overlap when their top-left corners differ by less than half the sum of their widths
// in x, and by less than half the sum of their heights in y. Both argument orders are checked
// because the rule is symmetric.
TEST_P(OverlapTest, ComparesTopLeftCornersWithHalfSizes) {
    const OverlapCase& c = GetParam();
    EXPECT_EQ(blobsOverlap(c.a, c.b), c.overlap);
    EXPECT_EQ(blobsOverlap(c.b, c.a), c.overlap);
}

// The first two cases show where this departs from a true intersection. Corners 28 columns apart
// fail against a half sum of 16 although columns 40 and 41 are shared, while corners 8 apart pass
// although no column is. The comparison is strict, so two zero-sized blobs at one corner do not
// overlap.
const OverlapCase kOverlapCases[] = {
    {"shared_columns_but_far_corners", blobAt(40, 100, 2, 20), blobAt(12, 100, 30, 20), false},
    {"no_shared_column_but_near_corners", blobAt(12, 100, 2, 20), blobAt(20, 100, 30, 20), true},
    {"x_difference_equals_half_sum", blobAt(0, 0, 2, 2), blobAt(2, 0, 2, 2), false},
    {"x_difference_below_half_sum", blobAt(0, 0, 2, 2), blobAt(1, 0, 2, 2), true},
    {"y_difference_equals_half_sum", blobAt(0, 0, 2, 2), blobAt(0, 2, 2, 2), false},
    {"y_difference_below_half_sum", blobAt(0, 0, 2, 2), blobAt(0, 1, 2, 2), true},
    {"x_overlaps_y_does_not", blobAt(11, 100, 3, 16), blobAt(11, 120, 3, 16), false},
    {"identical", blobAt(11, 100, 3, 16), blobAt(11, 100, 3, 16), true},
    {"zero_sized_at_same_corner", blobAt(5, 5, 0, 0), blobAt(5, 5, 0, 0), false},
    // 1e8 - 1 rounds to 1e8 in single precision, which is not below 1e8 - 0.5.
    {"difference_rounded_to_float", blobAt(1e8f, 0, 2e8f, 2), blobAt(1, 0, -1, 2), false},
};

INSTANTIATE_TEST_SUITE_P(Table, OverlapTest, ::testing::ValuesIn(kOverlapCases),
                         [](const ::testing::TestParamInfo<OverlapCase>& testInfo) { return testInfo.param.name; });

// --- Matching, pruning and counting across blobs ---------------------------

TEST_F(BlobCounterTest, EveryOverlappingRecordIsReplacedByACopyOfTheBlob) {
    // The person counts 4, 7 and 9 serve as labels: they show which record each copy came from.
    // The blob's own 20 rows would give 1. The third record is far from the blob and has to
    // disappear.
    for (const MapBlob& record : {blobAt(11, 100, 3, 20, 4), blobAt(12, 100, 3, 20, 7), blobAt(100, 400, 3, 20, 9)})
        counter_.addRecordForTest(record);
    paint(cv::Rect(12, 100, 3, 20), kRed);
    count();
    // Records are visited last first: the copy taking 7 is appended before the one taking 4.
    ASSERT_EQ(counter_.records().size(), 2u);
    EXPECT_EQ(rectOf(counter_.records()[0]), cv::Rect(12, 100, 3, 20));
    EXPECT_EQ(counter_.records()[0].persons, 7);
    EXPECT_EQ(rectOf(counter_.records()[1]), cv::Rect(12, 100, 3, 20));
    EXPECT_EQ(counter_.records()[1].persons, 4);
    EXPECT_EQ(counter_.total(1), 0);
    EXPECT_EQ(colouredPixels(cv::Rect(0, 0, kMapWidth, kMapHeight)), 0);
}

// Records without a matching blob are dropped, but persons already counted stay in the totals.
TEST_F(BlobCounterTest, MapWithoutColourRemovesEveryRecord) {
    for (const MapBlob& record : {blobAt(11, 100, 3, 20, 1), blobAt(40, 300, 5, 50, 2)}) counter_.addRecordForTest(record);
    counter_.setTotalForTest(1, 5);
    count();
    EXPECT_TRUE(counter_.blobs().empty());
    EXPECT_TRUE(counter_.records().empty());
    EXPECT_EQ(counter_.total(1), 5);
    EXPECT_EQ(counter_.total(2), 0);
}

TEST_F(BlobCounterTest, OfTwoOverlappingNewBlobsTheLaterIsCountedTheEarlierErased) {
    const cv::Rect redArea(11, 100, 3, 16);
    // The corners are 17 rows apart, less than the half sum of 28, so the blobs overlap by the
    // corner rule. The empty row 116 also takes up the extra row that erasing the red area covers,
    // so the blue pixels stay whole.
    const cv::Rect blueArea(11, 117, 3, 40);  // one empty row between: separate regions
    paint(redArea, kRed);
    paint(blueArea, kBlue);
    count();
    ASSERT_EQ(counter_.blobs().size(), 2u);
    const cv::Rect earlier = rectOf(counter_.blobs()[0]);
    const cv::Rect later = rectOf(counter_.blobs()[1]);
    // Either extraction order is accepted, and the checks below follow from the order found, not
    // from the colours.
    ASSERT_TRUE((earlier == redArea && later == blueArea) || (earlier == blueArea && later == redArea));
    EXPECT_EQ(counter_.total(1), later == redArea ? 1 : 0);
    EXPECT_EQ(counter_.total(2), later == blueArea ? 1 : 0);
    EXPECT_EQ(colouredPixels(earlier), 0);
    EXPECT_EQ(colouredPixels(later), later.area());
    ASSERT_EQ(counter_.records().size(), 1u);
    EXPECT_EQ(rectOf(counter_.records()[0]), later);
    EXPECT_EQ(counter_.records()[0].persons, 1);
}

struct LateBlobCase {
    const char* name;
    cv::Rect firstFrame;   // the blob counted on the first frame
    cv::Rect lateBlob;     // qualifies on the second frame, overlapping the record
};

class LateBlobTest : public BlobCounterTest, public ::testing::WithParamInterface<LateBlobCase> {};

// After the shift the counted blob matches its record as usual. The late blob is new, but its
// corner is 17 rows from that same record, below the half sum of 28, so it is taken as already
// counted: the red total stays 0 and both blobs are erased.
TEST_P(LateBlobTest, BlobOverlappingLastFramesRecordIsErasedUncounted) {
    const LateBlobCase& c = GetParam();
    paint(c.firstFrame, kBlue);
    count();
    ASSERT_EQ(counter_.total(2), 1);

    shiftMap();
    paint(c.lateBlob, kRed);
    count();
    ASSERT_EQ(counter_.blobs().size(), 2u);
    EXPECT_EQ(counter_.total(1), 0);
    EXPECT_EQ(counter_.total(2), 1);
    EXPECT_EQ(colouredPixels(cv::Rect(0, 0, kMapWidth, kMapHeight)), 0);
}

// The late blob lies below the counted one in the first case and above it in
// the second, so it comes first in the list once and last once.
const LateBlobCase kLateBlobCases[] = {
    {"late_blob_below", {11, 100, 3, 16}, {11, 117, 3, 40}},
    {"late_blob_above", {11, 100, 3, 40}, {11, 83, 3, 16}},
};

INSTANTIATE_TEST_SUITE_P(Table, LateBlobTest, ::testing::ValuesIn(kLateBlobCases),
                         [](const ::testing::TestParamInfo<LateBlobCase>& testInfo) { return testInfo.param.name; });

// Guards the table above: if both cases gave the same list order, the late-blob test would cover
// one order only. It paints the second frame directly, with the first blob moved one column, and
// reads just the order of the blobs. Records kept between the cases do not matter for that.
TEST_F(BlobCounterTest, LateBlobCasesCoverBothListOrders) {
    std::vector<bool> lateFirst;
    for (const LateBlobCase& c : kLateBlobCases) {
        clearMap();
        paint(cv::Rect(c.firstFrame.x + 1, c.firstFrame.y, c.firstFrame.width, c.firstFrame.height), kBlue);
        paint(c.lateBlob, kRed);
        count();
        ASSERT_EQ(counter_.blobs().size(), 2u) << c.name;
        lateFirst.push_back(rectOf(counter_.blobs()[0]) == c.lateBlob);
    }
    EXPECT_NE(lateFirst[0], lateFirst[1]);
}

TEST_F(BlobCounterTest, EraseCoversOneColumnAndRowBeyondTheBlob) {
    // An L whose bounding rectangle is columns 11-13, rows 100-119.
    auto paintL = [this](int x) {
        paint(cv::Rect(x, 100, 1, 20), kBlue);
        paint(cv::Rect(x, 100, 3, 1), kBlue);
    };
    paintL(11);
    count();
    ASSERT_EQ(counter_.total(2), 1);

    clearMap();
    // Stands for the same L one frame later: it overlaps the record from x 11, so this call erases
    // it instead of counting it.
    paintL(12);  // rectangle x 12, y 100, w 3, h 20
    // Single pixels apart from the L: inside the erase area or just beyond it.
    const cv::Point erased[] = {{15, 120}, {15, 102}, {14, 120}};
    // The erase covers columns 12 to 15 and rows 100 to 120, both ends included, and each of these
    // pixels lies just outside it. None of the single pixels touches the L, since a touching one
    // could join its region and change the rectangle.
    const cv::Point kept[] = {{16, 110}, {13, 121}, {10, 110}, {14, 98}};
    for (const cv::Point& p : erased) paintPixel(p.x, p.y, kRed);
    for (const cv::Point& p : kept) paintPixel(p.x, p.y, kRed);
    count();
    EXPECT_EQ(counter_.total(1) + counter_.total(2), 1);
    EXPECT_EQ(colouredPixels(cv::Rect(12, 100, 3, 20)), 0);
    for (const cv::Point& p : erased) EXPECT_EQ(colouredPixels(cv::Rect(p, cv::Size(1, 1))), 0) << p;
    for (const cv::Point& p : kept) EXPECT_EQ(colouredPixels(cv::Rect(p, cv::Size(1, 1))), 1) << p;
}

// --- Totals wrap -----------------------------------------------------------

TEST_F(BlobCounterTest, TotalWrapsOnTheCallAfterReachingOneMillion) {
    counter_.setTotalForTest(1, 999999);
    counter_.setTotalForTest(2, 999999);
    paint(cv::Rect(11, 100, 3, 400), kRed);  // 400 rows of 150: 3 persons
    count();
    EXPECT_EQ(counter_.total(1), 1000002);
    EXPECT_EQ(counter_.total(2), 999999);
    count();  // the same blob again: matched and erased, nothing counted
    EXPECT_EQ(counter_.total(1), 0);
    EXPECT_EQ(counter_.total(2), 999999);
}

struct WrapCase {
    int32_t before;
    int32_t after;  // following a call that counts nothing
};

class WrapTest : public BlobCounterTest, public ::testing::WithParamInterface<WrapCase> {};

// The map is empty, so a change in the totals can come only from the wrap.
TEST_P(WrapTest, BothTotalsWrapAtOneMillion) {
    counter_.setTotalForTest(1, GetParam().before);
    counter_.setTotalForTest(2, GetParam().before);
    count();
    EXPECT_EQ(counter_.total(1), GetParam().after);
    EXPECT_EQ(counter_.total(2), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Table, WrapTest,
                         ::testing::Values(WrapCase{999999, 999999}, WrapCase{1000000, 0}, WrapCase{1000002, 0},
                                           WrapCase{INT_MAX, 0}, WrapCase{0, 0}));

// Starting from 1000000, wrapping first and then adding one person gives 1. Wrapping after the
// count would lose that person and give 0.
TEST_F(BlobCounterTest, WrapHappensBeforeCountingOnTheSameCall) {
    counter_.setTotalForTest(2, 1000000);
    paint(cv::Rect(11, 100, 3, 20), kBlue);
    count();
    EXPECT_EQ(counter_.total(2), 1);
}

TEST_F(BlobCounterTest, TinyPersonHeightCountsManyPersons) {
    counter_.setTotalForTest(1, 999999);
    // 598 rows at 0.01 per person are 59800 persons. The float nearest to 0.01 puts the ratio
    // slightly above that, and rounding to the nearest whole number absorbs the difference. The
    // total passes one million here and is not wrapped within the same call.
    rules_.personHeight = personHeightFor(1, 1);  // 0.01 rows
    paint(cv::Rect(11, 1, 3, 598), kRed);
    count();
    EXPECT_EQ(counter_.total(1), 999999 + 59800);
}

}  // namespace
}  // namespace fencecount
