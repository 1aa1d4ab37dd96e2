// Fence scaling, the fence-changed test, sampling, the row map and the copy
// out to the host.
#include <climits>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "fencecount/fencecount.h"
#include "fence/analyzer.h"
#include "fence/fence_setup.h"
#include "support/process_params.h"
#include "support/settings_file.h"

namespace fencecount {
namespace {

using testing::fenceParams;
using testing::ScopedSettingsFile;

// Ends in the host's frame coordinates, before scaling. Either end may be the lower or the left
// one, since setup orders the span itself.
struct FenceEnds {
    int x1, y1, x2, y2;
};

// Every test starts from an analyzer with the default settings.
class FenceSetupTest : public ::testing::Test {
protected:
    // An empty settings file leaves every setting at its default, so tests that need other values
    // rewrite the file before they build their analyzer.
    void SetUp() override { settings_ = std::make_unique<ScopedSettingsFile>(""); }

    // Returns what setupFence returns. The record is a local copy, so the ends written back to it
    // are lost; tests that check them call setupFence with their own record. The default frame has
    // working size, so ends scale to themselves, apart from the few x values that come out one
    // less.
    bool setUp(CFenceAnalyzer& analyzer, const FenceEnds& ends, int frameWidth = kWorkWidth,
               int frameHeight = kWorkHeight) {
        ProcessParams params = fenceParams(ends.x1, ends.y1, ends.x2, ends.y2);
        return setupFence(analyzer, mask_, frameWidth, frameHeight, params);
    }

    // Held by pointer because the file is created in SetUp, not in the constructor. It must
    // outlive the analyzers that read it, which are locals of the tests.
    std::unique_ptr<ScopedSettingsFile> settings_;
    cv::Mat mask_ = cv::Mat::zeros(kWorkHeight, kWorkWidth, CV_8UC1);
};

TEST(ScaleToWork, ExactlyTheseCoordinatesComeOutOneLessOnAFrameOfWorkingWidth) {
    // For these x values the rounded quotient x / 352, multiplied by 352, falls just below x, and
    // truncation then drops a whole unit: 15 gives 14.99..., so 14. The set pins the rounding
    // itself, so a change to double precision or to multiplying first would fail here.
    const std::set<int> oneLess = {15, 30, 49, 60, 98, 109, 120, 185, 196, 207, 218, 229, 240, 251};
    for (int x = 0; x <= kWorkWidth; ++x) {
        const int expected = oneLess.count(x) != 0 ? x - 1 : x;
        EXPECT_EQ(scaleToWork(x, kWorkWidth, kWorkWidth), expected) << "x = " << x;
    }
    // With 288 as divisor no y falls short, so the loss of one concerns x coordinates only.
    for (int y = 0; y <= kWorkHeight; ++y) EXPECT_EQ(scaleToWork(y, kWorkHeight, kWorkHeight), y) << "y = " << y;
}

TEST(ScaleToWork, DividesFirstTruncatesTowardZeroAndUsesASinglePrecisionFrameSize) {
    struct Case {
        int coordinate, frameSize, workSize, expected;
    };
    // The order of steps shows in the results. 30 * 352 / 704 would be exactly 15 if multiplied
    // first, while dividing first gives 14. Rounding down would turn -14.99... into -15 instead of
    // -14.
    const Case cases[] = {
        {30, 704, kWorkWidth, 14},   // 30 / 704 * 352 comes out just below 15
        {14, 704, kWorkWidth, 7},
        {-15, 352, kWorkWidth, -14},  // toward zero, not down
        {1000, 352, kWorkWidth, 1000},
        {-1000, 288, kWorkHeight, -1000},
        {576, 576, kWorkHeight, 288},
        // 16777217 is 16777216 in single precision: the quotient is exactly 1.
        {16777216, 16777217, kWorkWidth, 352},
        {16777216, 16777216, kWorkWidth, 352},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaleToWork(c.coordinate, c.frameSize, c.workSize), c.expected)
            << c.coordinate << " in " << c.frameSize;
}

// A float to int conversion outside the int range is undefined in C++, so the limits have to be
// applied before the cast.
TEST(ScaleToWork, SaturatesToTheIntRange) {
    EXPECT_EQ(scaleToWork(INT_MAX, 1, kWorkWidth), INT_MAX);
    EXPECT_EQ(scaleToWork(INT_MIN, 1, kWorkWidth), INT_MIN);
    // Even a frame of working width needs the limit: INT_MAX has no exact float, and its nearest
    // one is 2^31, one above the int range.
    EXPECT_EQ(scaleToWork(INT_MAX, 352, kWorkWidth), INT_MAX);
    EXPECT_EQ(scaleToWork(INT_MIN, 288, kWorkHeight), INT_MIN);
    // 100000000 / 2 * 352 is 17.6 billion, about eight times INT_MAX.
    EXPECT_EQ(scaleToWork(100000000, 2, kWorkWidth), INT_MAX);
    // A frame size of zero divides into infinity or NaN; NaN gives 0.
    EXPECT_EQ(scaleToWork(5, 0, kWorkWidth), INT_MAX);
    EXPECT_EQ(scaleToWork(-5, 0, kWorkWidth), INT_MIN);
    EXPECT_EQ(scaleToWork(0, 0, kWorkWidth), 0);
}

TEST_F(FenceSetupTest, FenceChangedComparesEveryScaledEnd) {
    CFenceAnalyzer analyzer;
    // Before the first setup an all-zero fence counts as unchanged, so it does not by itself ask
    // for a setup.
    EXPECT_FALSE(isFenceChanged(fenceParams(0, 0, 0, 0), analyzer, kWorkWidth, kWorkHeight));
    ASSERT_TRUE(setUp(analyzer, {10, 20, 200, 120}));
    EXPECT_FALSE(isFenceChanged(fenceParams(10, 20, 200, 120), analyzer, kWorkWidth, kWorkHeight));
    // Each entry moves a single coordinate by one, so leaving any of the four out of the
    // comparison makes one entry fail. None of the moved values is one that scales one less, which
    // would hide the step: 11 stays 11 and 201 stays 201.
    const FenceEnds changed[] = {{11, 20, 200, 120}, {10, 21, 200, 120}, {10, 20, 201, 120}, {10, 20, 200, 121}};
    for (const FenceEnds& ends : changed)
        EXPECT_TRUE(isFenceChanged(fenceParams(ends.x1, ends.y1, ends.x2, ends.y2), analyzer, kWorkWidth,
                                   kWorkHeight))
            << ends.x1 << "," << ends.y1 << " " << ends.x2 << "," << ends.y2;
    // The same fence at twice the size scales to the same ends.
    EXPECT_FALSE(isFenceChanged(fenceParams(20, 40, 400, 240), analyzer, 704, 576));
}

TEST_F(FenceSetupTest, CoordinateThatScalesOneLessIsSetUpOnceOnTheWorkingWidth) {
    CFenceAnalyzer analyzer;
    // Only the 15 changes in scaling, to 14. If the comparison used unscaled coordinates, 15
    // against the stored 14 would look like a new fence on each frame.
    ProcessParams params = fenceParams(15, 10, 200, 20);
    ASSERT_TRUE(isFenceChanged(params, analyzer, kWorkWidth, kWorkHeight));
    ASSERT_TRUE(setupFence(analyzer, mask_, kWorkWidth, kWorkHeight, params));
    EXPECT_EQ(params.fenceX1, 14);
    // The host writes its own 15 again: same scaled fence, no change.
    EXPECT_FALSE(isFenceChanged(fenceParams(15, 10, 200, 20), analyzer, kWorkWidth, kWorkHeight));
    // Handing back the written record is also no change at working size.
    EXPECT_FALSE(isFenceChanged(params, analyzer, kWorkWidth, kWorkHeight));
}

TEST_F(FenceSetupTest, WrittenBackRecordScalesAgainOnALargerFrame) {
    CFenceAnalyzer analyzer;
    // 704 by 576 is twice the working size, so each setup halves the ends: 600 becomes 300 and 500
    // becomes 250.
    ProcessParams params = fenceParams(30, 40, 600, 500);
    ASSERT_TRUE(setupFence(analyzer, mask_, 704, 576, params));
    EXPECT_EQ(params.fenceX1, 14);
    EXPECT_EQ(params.fenceY1, 20);
    EXPECT_EQ(params.fenceX2, 300);
    EXPECT_EQ(params.fenceY2, 250);
    // The stored end is 14, but the record's 14 is read as a frame coordinate and scales to 7. A
    // caller that keeps reusing the written record therefore gets a smaller fence each time; it
    // has to fill in its own coordinates again to keep the fence.
    EXPECT_TRUE(isFenceChanged(params, analyzer, 704, 576));
    ASSERT_TRUE(setupFence(analyzer, mask_, 704, 576, params));
    EXPECT_EQ(params.fenceX1, 7);
    EXPECT_EQ(params.fenceY1, 10);
    EXPECT_EQ(params.fenceX2, 150);
    EXPECT_EQ(params.fenceY2, 125);
    EXPECT_EQ(analyzer.fenceX1s, 7);
    EXPECT_EQ(analyzer.fenceY2s, 125);
}

// The count is checked for failing fences too, because setup stores it before the span test
// decides. The axis and the first and last pixel are read only when the fence is ready.
struct SamplingCase {
    FenceEnds ends;
    bool ready;
    int count;
    bool byRows;
    cv::Point first;
    cv::Point last;
};

class FenceSamplingTest : public FenceSetupTest, public ::testing::WithParamInterface<SamplingCase> {};

TEST_P(FenceSamplingTest, SamplesTheSpanIntoFencePixels) {
    const SamplingCase& c = GetParam();
    CFenceAnalyzer analyzer;
    // The return value and the stored flag have to agree, so both are compared with the same
    // expectation.
    ASSERT_EQ(setUp(analyzer, c.ends), c.ready);
    EXPECT_EQ(analyzer.fenceReady, c.ready);
    EXPECT_EQ(analyzer.fencePixelCount, c.count);
    if (!c.ready) {
        // This analyzer has had no successful setup, so a failing one must leave it without
        // buffers. After an earlier success the old buffers would remain.
        EXPECT_EQ(analyzer.fencePixels, nullptr);
        EXPECT_EQ(analyzer.rowToPixel, nullptr);
        return;
    }
    ASSERT_NE(analyzer.fencePixels, nullptr);
    for (int j = 0; j < c.count; ++j) {
        const FencePixel& pixel = analyzer.fencePixels[j];
        // One step along the sampled axis per pixel, starting at the first.
        EXPECT_EQ(c.byRows ? pixel.y : pixel.x, c.byRows ? c.first.y + j : c.first.x + j) << j;
        EXPECT_EQ(pixel.moving, 1) << j;
        EXPECT_EQ(pixel.direction, 0) << j;
        EXPECT_EQ(pixel.speed, 0) << j;
    }
    EXPECT_EQ(cv::Point(analyzer.fencePixels[0].x, analyzer.fencePixels[0].y), c.first);
    // The span is half open: the higher end is not sampled. Columns 0 to 100 give 100 pixels, the
    // last at x 99.
    const FencePixel& last = analyzer.fencePixels[c.count - 1];
    EXPECT_EQ(cv::Point(last.x, last.y), c.last);
    // Slots past the count are zero throughout, including the moving flag, which starts at 1 in
    // the slots in use.
    for (int j = c.count; j < kMaxFencePixels; ++j) {
        const FencePixel& unused = analyzer.fencePixels[j];
        EXPECT_TRUE(unused.x == 0 && unused.y == 0 && unused.moving == 0 && unused.direction == 0 &&
                    unused.speed == 0)
            << j;
    }
}

// The choice goes in two steps. A vertical span above the minimum, 25 by default, samples by rows;
// otherwise a horizontal span of at least the minimum samples by columns; otherwise setup fails
// and the count holds the horizontal span. So 24 by 26 is ready with 26 rows, and 24 by 25 fails
// with a count of 24. In the fence from (7, 0) to (37, 100) rounding puts row 0 just below x 7,
// hence 6.
INSTANTIATE_TEST_SUITE_P(
    Fences, FenceSamplingTest,
    ::testing::Values(
        // Vertical span 25 is not above 25: by columns.
        SamplingCase{{0, 0, 100, 25}, true, 100, false, {0, 0}, {99, 24}},
        SamplingCase{{0, 0, 24, 26}, true, 26, true, {0, 0}, {23, 25}},
        // A horizontal span of 25 is enough.
        SamplingCase{{0, 0, 25, 25}, true, 25, false, {0, 0}, {24, 24}},
        SamplingCase{{0, 0, 24, 25}, false, 24, false, {}, {}},
        // Wider than tall, still by rows: pixels three columns apart.
        SamplingCase{{0, 0, 300, 100}, true, 100, true, {0, 0}, {297, 99}},
        // 15 scales to 14; the single-precision line puts the first pixel at y 9.
        SamplingCase{{15, 10, 200, 20}, true, 186, false, {14, 9}, {199, 19}},
        SamplingCase{{100, 20, 100, 200}, true, 180, true, {100, 20}, {100, 199}},
        SamplingCase{{100, 200, 100, 20}, true, 180, true, {100, 20}, {100, 199}},
        SamplingCase{{7, 0, 37, 100}, true, 100, true, {6, 0}, {36, 99}},
        // Ends in either order give the same pixels.
        SamplingCase{{37, 100, 7, 0}, true, 100, true, {6, 0}, {36, 99}},
        // A single point or a short stub is too short.
        SamplingCase{{50, 50, 50, 50}, false, 0, false, {}, {}}));

TEST_F(FenceSetupTest, WideFenceByRowsLiesEveryThirdColumn) {
    CFenceAnalyzer analyzer;
    ASSERT_TRUE(setUp(analyzer, {0, 0, 300, 100}));
    // Row j meets the line at x = 300 / 100 * j. The products are whole numbers, so any rounding
    // error downwards would show here as 3j - 1.
    for (int j = 0; j < 100; ++j) EXPECT_EQ(analyzer.fencePixels[j].x, 3 * j) << j;
}

TEST_F(FenceSetupTest, VerticalFenceKeepsItsColumn) {
    CFenceAnalyzer analyzer;
    ASSERT_TRUE(setUp(analyzer, {100, 20, 100, 200}));
    // With equal x ends the slope has no finite value, so the column must come from the ends and
    // not from dividing by the horizontal span. Rows 20 to 199 make 180 pixels.
    for (int j = 0; j < 180; ++j) EXPECT_EQ(analyzer.fencePixels[j].x, 100) << j;
}

TEST_F(FenceSetupTest, MinBarrierPointNumberFromTheSettingsDecidesTheSpanTest) {
    // The file has to be rewritten before the analyzer is constructed, because the constructor is
    // what reads the minimum; the assertion below confirms that it arrived.
    settings_->rewrite("[channel1]\nMIN_BARRIER_POINT_NUMBER=100\n");
    CFenceAnalyzer analyzer;
    ASSERT_EQ(analyzer.minBarrierPointNumber, 100);
    // Vertical span 100 is not above 100, horizontal span 99 below it.
    EXPECT_FALSE(setUp(analyzer, {0, 0, 99, 100}));
    EXPECT_EQ(analyzer.fencePixelCount, 99);
    // Vertical span 101: by rows.
    EXPECT_TRUE(setUp(analyzer, {0, 0, 99, 101}));
    EXPECT_EQ(analyzer.fencePixelCount, 101);
    EXPECT_EQ(analyzer.fencePixels[100].y, 100);
}

TEST_F(FenceSetupTest, RowMapSpreadsRowsOverThePixelsWithASinglePrecisionFraction) {
    CFenceAnalyzer analyzer;
    ASSERT_EQ(analyzer.stMapHeight, 600);
    ASSERT_TRUE(setUp(analyzer, {0, 0, 300, 100}));
    ASSERT_NE(analyzer.rowToPixel, nullptr);
    // Pixel 0 gets seven rows, 0 to 6, although 600 rows over 100 pixels make six each. Row 7
    // gives 7 / 6 = 1.17, so pixel 1, and row 599 gives 99.83, so pixel 99.
    for (int row = 0; row <= 6; ++row) EXPECT_EQ(analyzer.rowToPixel[row], 0) << row;
    EXPECT_EQ(analyzer.rowToPixel[7], 1);
    EXPECT_EQ(analyzer.rowToPixel[599], 99);
    // Exact arithmetic would give 6 * 100 / 600 = 1 for row 6; the rounded
    // fraction lies below it. Rows never go back and cover every pixel.
    std::set<int> shown;
    for (int row = 0; row < 600; ++row) {
        shown.insert(analyzer.rowToPixel[row]);
        if (row > 0) {
            EXPECT_GE(analyzer.rowToPixel[row], analyzer.rowToPixel[row - 1]) << row;
        }
    }
    // The entries start at 0, end at 99 and never decrease, so 100 distinct values mean that no
    // pixel is skipped.
    EXPECT_EQ(shown.size(), 100u);
}

TEST_F(FenceSetupTest, RowMapIsSizedByTheGrayMapAndSpreadsOverAtMost400Pixels) {
    // The height differs from the default 600, so a row map with a fixed size or divisor would
    // fail. Here 799 * 400 / 800 is 399.5, which gives pixel 399; dividing by the full count of
    // 600 would point past the 400 slots.
    settings_->rewrite("[channel1]\nSTMAP_HEIGHT=800\nSTMAP_WIDTH=50\n");
    CFenceAnalyzer analyzer;
    // 600 pixels by columns, ends off the frame: only 400 exist.
    ASSERT_TRUE(setUp(analyzer, {-100, 144, 500, 150}));
    EXPECT_EQ(analyzer.fencePixelCount, 600);
    EXPECT_EQ(activeFencePixelCount(analyzer), 400);
    EXPECT_EQ(analyzer.stMapGray.size(), cv::Size(50, 800));
    EXPECT_EQ(analyzer.rowToPixel[0], 0);
    EXPECT_EQ(analyzer.rowToPixel[799], 399);
    // Sampling starts at the lower end even when it lies off the frame, so the 400 slots hold
    // columns -100 to 299 and the rest of the fence is left out.
    EXPECT_EQ(analyzer.fencePixels[0].x, -100);
    EXPECT_EQ(analyzer.fencePixels[399].x, 299);
}

TEST_F(FenceSetupTest, SetupWritesTheScaledEndsBackAndStoresThem) {
    CFenceAnalyzer analyzer;
    ProcessParams params = fenceParams(30, 100, 680, 500);
    // Marks in two fields that setup has no reason to write; they must still be there after the
    // ends are written back.
    params.reserved1 = 77;
    params.resetCounts = 3;
    ASSERT_TRUE(setupFence(analyzer, mask_, 704, 576, params));
    // Half of each host coordinate, except that 30 gives 14 and not 15 because of the
    // single-precision quotient.
    const int expected[4] = {14, 50, 340, 250};
    EXPECT_EQ(params.fenceX1, expected[0]);
    EXPECT_EQ(params.fenceY1, expected[1]);
    EXPECT_EQ(params.fenceX2, expected[2]);
    EXPECT_EQ(params.fenceY2, expected[3]);
    EXPECT_EQ(analyzer.fenceX1s, expected[0]);
    EXPECT_EQ(analyzer.fenceY1s, expected[1]);
    EXPECT_EQ(analyzer.fenceX2s, expected[2]);
    EXPECT_EQ(analyzer.fenceY2s, expected[3]);
    EXPECT_EQ(params.reserved1, 77);
    EXPECT_EQ(params.resetCounts, 3);
}

TEST_F(FenceSetupTest, FailedSetupStillClearsTheMapAndWritesTheEndsBack) {
    CFenceAnalyzer analyzer;
    ASSERT_TRUE(setUp(analyzer, {0, 0, 300, 100}));
    const FencePixel* pixels = analyzer.fencePixels.get();
    // The values are copied, while the pointer is kept beside them: the checks below need both, to
    // tell buffers that were left alone from buffers that were allocated again with equal
    // contents.
    std::vector<FencePixel> before(pixels, pixels + kMaxFencePixels);
    std::vector<int32_t> rowsBefore(analyzer.rowToPixel.get(), analyzer.rowToPixel.get() + 600);
    // The maps and the blob list are made dirty first, since they would otherwise be empty already
    // and the clearing could not be seen.
    analyzer.stMapColor.setTo(cv::Scalar(255, 0, 0));
    analyzer.stMapGray.setTo(255);
    analyzer.previousBlobs.push_back(MapBlob{1, 2, 3, 4, 5, 6, 0});
    // Lowered by hand, so the check after the call shows that a failing setup does not raise the
    // flag.
    analyzer.fenceReady = false;

    // The x ends scale to 48 and 62, a span of 14, and the vertical span is 10, so both tests
    // against 25 fail.
    ProcessParams params = fenceParams(49, 70, 62, 80);
    EXPECT_FALSE(setupFence(analyzer, mask_, kWorkWidth, kWorkHeight, params));
    EXPECT_FALSE(analyzer.fenceReady);
    // The count already belongs to the rejected fence, while the pixels and the row map still
    // describe the earlier one with 100 pixels. Code that uses them together must check that the
    // fence is ready first.
    EXPECT_EQ(analyzer.fencePixelCount, 14);
    EXPECT_EQ(params.fenceX1, 48);
    EXPECT_EQ(params.fenceX2, 62);
    EXPECT_EQ(analyzer.fenceY1s, 70);
    EXPECT_EQ(cv::countNonZero(analyzer.stMapGray), 0);
    // countNonZero takes a single channel, so reshape(1) views the three colour channels as one
    // plane without copying.
    EXPECT_EQ(cv::countNonZero(analyzer.stMapColor.reshape(1)), 0);
    EXPECT_TRUE(analyzer.previousBlobs.empty());
    EXPECT_EQ(analyzer.fencePixels.get(), pixels);
    EXPECT_EQ(std::memcmp(before.data(), pixels, sizeof(FencePixel) * kMaxFencePixels), 0);
    EXPECT_TRUE(std::equal(rowsBefore.begin(), rowsBefore.end(), analyzer.rowToPixel.get()));
}

TEST_F(FenceSetupTest, MapImagesComeWithTheFirstSetupAndAreOnlyClearedLater) {
    CFenceAnalyzer analyzer;
    // The first setup creates the maps even when the span test fails.
    EXPECT_FALSE(setUp(analyzer, {0, 0, 5, 5}));
    ASSERT_EQ(analyzer.stMapGray.size(), cv::Size(180, 600));
    EXPECT_EQ(analyzer.stMapGray.type(), CV_8UC1);
    EXPECT_EQ(analyzer.stMapColor.size(), cv::Size(180, 600));
    EXPECT_EQ(analyzer.stMapColor.type(), CV_8UC3);

    ASSERT_TRUE(setUp(analyzer, {0, 0, 300, 100}));
    // The addresses are noted after the first successful setup, because the failed one before it
    // created the maps but no pixel buffer or row map.
    const uchar* gray = analyzer.stMapGray.data;
    const uchar* color = analyzer.stMapColor.data;
    const FencePixel* pixels = analyzer.fencePixels.get();
    const int32_t* rows = analyzer.rowToPixel.get();
    analyzer.stMapColor.setTo(cv::Scalar(0, 0, 255));
    analyzer.currentBlobs.push_back(MapBlob{1, 2, 3, 4, 5, 6, 0});

    settings_->rewrite("[channel1]\nSTMAP_WIDTH=240\nSTMAP_HEIGHT=300\n");
    // Loads the new map size into the existing analyzer. Setup must then keep the images it has,
    // since the row map has one entry for each row of the existing gray map.
    readSettings(analyzer);
    ASSERT_TRUE(setUp(analyzer, {100, 20, 100, 200}));
    EXPECT_EQ(analyzer.stMapGray.data, gray);
    EXPECT_EQ(analyzer.stMapColor.data, color);
    EXPECT_EQ(analyzer.stMapColor.size(), cv::Size(180, 600));
    EXPECT_EQ(analyzer.fencePixels.get(), pixels);
    EXPECT_EQ(analyzer.rowToPixel.get(), rows);
    EXPECT_EQ(cv::countNonZero(analyzer.stMapColor.reshape(1)), 0);
    // The counting step empties the current blobs, not setup.
    EXPECT_EQ(analyzer.currentBlobs.size(), 1u);
    // The row map still covers the 600 rows of the first map.
    EXPECT_EQ(analyzer.rowToPixel[599], 179);
}

TEST_F(FenceSetupTest, NewFenceResetsTheMotionFieldsOfEverySlot) {
    CFenceAnalyzer analyzer;
    ASSERT_TRUE(setUp(analyzer, {0, 0, 300, 100}));
    // Every slot is filled, not just the 100 in use, so that whatever setup leaves behind is seen.
    // The new fence has 26 rows: slot 25 is its last pixel and slots 26 to 399 have to be zeroed.
    for (int j = 0; j < kMaxFencePixels; ++j) analyzer.fencePixels[j] = FencePixel{9, 9, 1, 0, 42};
    ASSERT_TRUE(setUp(analyzer, {0, 0, 24, 26}));
    EXPECT_EQ(analyzer.fencePixels[25].moving, 1);
    EXPECT_EQ(analyzer.fencePixels[25].direction, 0);
    EXPECT_EQ(analyzer.fencePixels[25].speed, 0);
    for (int j = 26; j < kMaxFencePixels; ++j) {
        const FencePixel& unused = analyzer.fencePixels[j];
        EXPECT_TRUE(unused.x == 0 && unused.y == 0 && unused.moving == 0 && unused.direction == 0 &&
                    unused.speed == 0)
            << j;
    }
}

// Sets every 32-bit word of the record, the count included, to one value, so entries that a copy
// leaves alone can be recognised. The record's size must be a multiple of four bytes, or the
// memcpy would read past the vector.
FencePixVect filledVect(int32_t value) {
    FencePixVect out;
    std::vector<int32_t> words(sizeof(FencePixVect) / sizeof(int32_t), value);
    std::memcpy(&out, words.data(), sizeof out);
    return out;
}

TEST_F(FenceSetupTest, CopyOnAFreshAnalyzerWritesOnlyACountOfZero) {
    CFenceAnalyzer analyzer;
    FencePixVect out = filledVect(-7);
    copyFencePixels(analyzer, out);
    EXPECT_EQ(out.count, 0);
    // Only the pixel entries are compared, because the count is the one word the copy has to
    // change.
    const FencePixVect untouched = filledVect(-7);
    EXPECT_EQ(std::memcmp(out.pixels, untouched.pixels, sizeof out.pixels), 0);

    // A failed first setup creates no pixels, whatever its span.
    EXPECT_FALSE(setUp(analyzer, {0, 0, 24, 25}));
    // The analyzer's count is 24 here, yet the copy must report 0: without a pixel buffer there is
    // nothing to read, so the count alone cannot decide how much is copied.
    ASSERT_EQ(analyzer.fencePixelCount, 24);
    copyFencePixels(analyzer, out);
    EXPECT_EQ(out.count, 0);
}

TEST_F(FenceSetupTest, CopyWritesTheActivePixelsAndLeavesTheRest) {
    CFenceAnalyzer analyzer;
    ASSERT_TRUE(setUp(analyzer, {0, 0, 300, 100}));
    // Pixel 3 gets values that differ from those setup writes, so the copy is seen to take the
    // current motion state and not the initial one.
    analyzer.fencePixels[3].direction = 1;
    analyzer.fencePixels[3].moving = 0;
    analyzer.fencePixels[3].speed = 42;
    FencePixVect out = filledVect(-7);
    copyFencePixels(analyzer, out);
    ASSERT_EQ(out.count, 100);
    for (int j = 0; j < 100; ++j) {
        const FencePixel& pixel = analyzer.fencePixels[j];
        EXPECT_EQ(out.pixels[j].x, pixel.x);
        EXPECT_EQ(out.pixels[j].y, pixel.y);
        if (j != 3) {
            EXPECT_EQ(out.pixels[j].moving, 1);
            EXPECT_EQ(out.pixels[j].direction, 0);
            EXPECT_EQ(out.pixels[j].speed, 0);
        }
    }
    EXPECT_EQ(out.pixels[3].x, 9);
    EXPECT_EQ(out.pixels[3].direction, 1);
    EXPECT_EQ(out.pixels[3].moving, 0);
    EXPECT_EQ(out.pixels[3].speed, 42);
    // Integer layout: entry j at 5j, the count at 2000.
    const int32_t* words = reinterpret_cast<const int32_t*>(&out);
    // Entry 3 starts at word 15: its x of 9 is word 15 and its speed of 42 is word 19. The 400
    // entries of five words fill words 0 to 1999, which puts the count at 2000. A host reading
    // plain integers depends on this order.
    EXPECT_EQ(words[5 * 3 + 0], 9);
    EXPECT_EQ(words[5 * 3 + 4], 42);
    EXPECT_EQ(words[2000], 100);
    // Entries 100 to 399 keep the -7, so a host may read only as many entries as the count says.
    for (int word = 5 * 100; word < 2000; ++word) EXPECT_EQ(words[word], -7) << word;
}

TEST_F(FenceSetupTest, CopyStopsAt400) {
    CFenceAnalyzer analyzer;
    // A flat line has vertical span 0 and is sampled by columns. Of its 500 columns only the first
    // 400 have a slot, -50 to 349.
    ASSERT_TRUE(setUp(analyzer, {-50, 144, 450, 144}));
    ASSERT_EQ(analyzer.fencePixelCount, 500);
    FencePixVect out = filledVect(-7);
    copyFencePixels(analyzer, out);
    EXPECT_EQ(out.count, 400);
    EXPECT_EQ(out.pixels[0].x, -50);
    EXPECT_EQ(out.pixels[399].x, 349);
    EXPECT_EQ(out.pixels[399].y, 144);
}

// Ends near the int limits: every step saturates instead of overflowing.
TEST_F(FenceSetupTest, EndsAtTheIntLimitsSaturateWithoutOverflow) {
    struct Case {
        FenceEnds ends;
        int frameWidth, frameHeight;
        bool byRows;
    };
    // The last case uses a frame of 1 by 1, which multiplies x by 352 and y by 288. The y ends
    // become 1440 and 2016, a span of 576, so it goes by rows, while the right end stops at
    // INT_MAX.
    const Case cases[] = {
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, kWorkWidth, kWorkHeight, true},
        {{INT_MAX, INT_MIN, INT_MIN, INT_MAX}, kWorkWidth, kWorkHeight, true},
        {{INT_MIN, 100, INT_MAX, 110}, kWorkWidth, kWorkHeight, false},
        {{0, INT_MIN, 0, INT_MAX}, kWorkWidth, kWorkHeight, true},  // vertical
        {{5, 5, 2000000000, 7}, 1, 1, true},                         // scaled far beyond the int range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ends.x1 << "," << c.ends.y1 << " " << c.ends.x2 << ","
                                          << c.ends.y2);
        CFenceAnalyzer analyzer;
        ProcessParams params = fenceParams(c.ends.x1, c.ends.y1, c.ends.x2, c.ends.y2);
        ASSERT_TRUE(setupFence(analyzer, mask_, c.frameWidth, c.frameHeight, params));
        EXPECT_GT(analyzer.fencePixelCount, kMaxFencePixels);
        EXPECT_EQ(activeFencePixelCount(analyzer), kMaxFencePixels);
        // Sampling starts at the smaller scaled end whichever end the host gave first. It lies far
        // enough below INT_MAX for low + j to stay in range.
        const int low = c.byRows ? std::min(analyzer.fenceY1s, analyzer.fenceY2s)
                                 : std::min(analyzer.fenceX1s, analyzer.fenceX2s);
        for (int j = 0; j < kMaxFencePixels; ++j) {
            const FencePixel& pixel = analyzer.fencePixels[j];
            EXPECT_EQ(c.byRows ? pixel.y : pixel.x, low + j) << j;
        }
        EXPECT_EQ(analyzer.rowToPixel[599], 399);
        // The host's coordinates saturate to the same stored ends again; otherwise such a fence
        // would be set up anew on each frame and lose its motion state.
        EXPECT_FALSE(isFenceChanged(fenceParams(c.ends.x1, c.ends.y1, c.ends.x2, c.ends.y2), analyzer,
                                    c.frameWidth, c.frameHeight));
    }
}

TEST_F(FenceSetupTest, SpanBeyondTheIntRangeSaturatesTheCount) {
    CFenceAnalyzer analyzer;
    ASSERT_TRUE(setUp(analyzer, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}));
    EXPECT_EQ(analyzer.fenceX1s, INT_MIN);
    EXPECT_EQ(analyzer.fenceY2s, INT_MAX);
    EXPECT_EQ(analyzer.fencePixelCount, INT_MAX);
    // Slope -1 through the two corners: x equals y.
    EXPECT_EQ(analyzer.fencePixels[0].y, INT_MIN);
    EXPECT_EQ(analyzer.fencePixels[0].x, INT_MIN);
    // Floats of this size lie 128 apart, so INT_MIN + 399 could not come out of a result rounded
    // to single precision.
    EXPECT_EQ(analyzer.fencePixels[399].x, INT_MIN + 399);

    // The nearly flat line by rows reaches x beyond the int range at y 0.
    ASSERT_TRUE(setUp(analyzer, {INT_MIN, 0, INT_MAX, 30}));
    EXPECT_EQ(analyzer.fencePixelCount, 30);
    EXPECT_EQ(analyzer.fencePixels[0].y, 0);
    EXPECT_LT(analyzer.fencePixels[0].x, -2000000000);
    EXPECT_GT(analyzer.fencePixels[29].x, 2000000000);
    for (int j = 1; j < 30; ++j) EXPECT_GT(analyzer.fencePixels[j].x, analyzer.fencePixels[j - 1].x) << j;
}

TEST_F(FenceSetupTest, HugeMinBarrierPointNumberIsComparedWithTheWholeSpan) {
    settings_->rewrite("[channel1]\nMIN_BARRIER_POINT_NUMBER=2147483647\n");
    CFenceAnalyzer analyzer;
    ASSERT_EQ(analyzer.minBarrierPointNumber, INT_MAX);
    // Vertical span 2^32 - 1 exceeds INT_MAX even though the count saturates.
    EXPECT_TRUE(setUp(analyzer, {0, INT_MIN, 10, INT_MAX}));
    EXPECT_EQ(analyzer.fencePixelCount, INT_MAX);
    EXPECT_EQ(analyzer.fencePixels[0].y, INT_MIN);
    EXPECT_FALSE(setUp(analyzer, {0, 0, 300, 100}));
}

TEST_F(FenceSetupTest, ZeroLengthSpansWithANonPositiveMinimumGiveAReadyFenceWithoutPixels) {
    struct Case {
        const char* minimum;
        FenceEnds ends;
        int count;
    };
    const Case cases[] = {
        {"0", {50, 50, 50, 50}, 0},       // a point, by columns
        {"-1", {50, 50, 50, 50}, 0},      // a point, by rows
        {"-1", {10, 100, 300, 100}, 0},   // zero slope by rows: no pixel to place
        {"0", {10, 100, 300, 100}, 290},  // the same line by columns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "minimum " << c.minimum << ", count " << c.count);
        settings_->rewrite(std::string("[channel1]\nMIN_BARRIER_POINT_NUMBER=") + c.minimum + "\n");
        CFenceAnalyzer analyzer;
        ASSERT_TRUE(setUp(analyzer, c.ends));
        EXPECT_EQ(analyzer.fencePixelCount, c.count);
        FencePixVect out = filledVect(-7);
        copyFencePixels(analyzer, out);
        EXPECT_EQ(out.count, c.count);
        // With no pixels the map entries must be 0; the usual last index, count - 1, would be -1.
        EXPECT_EQ(analyzer.rowToPixel[599], c.count == 0 ? 0 : c.count - 1);
        for (int j = 0; j < c.count; ++j) EXPECT_EQ(analyzer.fencePixels[j].y, 100) << j;
    }
}


// Through the exported functions: frames bottom row first, as a host sends them.
class FenceSetupApiTest : public FenceSetupTest {
protected:
    // Also runs after a failed assertion in the test body, so the handle is closed then too. It is
    // still -1 if no valid handle was obtained.
    void TearDown() override {
        if (handle_ >= 0) ZRV_Close(handle_);
    }

    // The generator has a fixed seed, so each run and each call with the same size gives the same
    // bytes; the upper bound 256 is exclusive. A newly allocated Mat has no gaps between its rows,
    // which allows the copy as one block of three bytes per pixel.
    std::vector<unsigned char> frame(int width, int height) const {
        cv::Mat image(height, width, CV_8UC3);
        cv::RNG rng(3);
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        return std::vector<unsigned char>(image.data, image.data + image.total() * 3);
    }

    int handle_ = -1;
};

TEST_F(FenceSetupApiTest, FirstFrameSetsUpTheFencePixelsTheHostReads) {
    handle_ = ZRV_Init();
    ASSERT_GE(handle_, 0);
    std::vector<unsigned char> pixels = frame(kWorkWidth, kWorkHeight);
    ProcessParams params = fenceParams(7, 0, 37, 100);
    ASSERT_TRUE(ZRV_setFrame(handle_, &params, pixels.data(), kWorkWidth, kWorkHeight));
    // The scaled ends equal the host's at this size. The 7 stays 7 although the first pixel lies
    // at x 6: that unit is lost on the sampled line, not in scaling.
    EXPECT_EQ(params.fenceX1, 7);
    EXPECT_EQ(params.fenceY2, 100);

    FencePixVect out = filledVect(-7);
    ASSERT_EQ(ZRV_getFencePixVect(handle_, &out), 1);
    ASSERT_EQ(out.count, 100);
    EXPECT_EQ(out.pixels[0].x, 6);
    EXPECT_EQ(out.pixels[0].y, 0);
    EXPECT_EQ(out.pixels[99].x, 36);
    EXPECT_EQ(out.pixels[99].y, 99);
    for (int j = 0; j < 100; ++j) {
        EXPECT_EQ(out.pixels[j].y, j);
        // The first frame both sets the fence up and is processed, and the host still reads the
        // initial motion values after it.
        EXPECT_EQ(out.pixels[j].moving, 1);
        EXPECT_EQ(out.pixels[j].direction, 0);
        EXPECT_EQ(out.pixels[j].speed, 0);
    }
    EXPECT_EQ(out.pixels[100].x, -7);
    EXPECT_EQ(out.pixels[399].speed, -7);
}

TEST_F(FenceSetupApiTest, HostCoordinatesOnALargerFrameSetUpOnceAndTheWrittenRecordSetsUpAgain) {
    handle_ = ZRV_Init();
    ASSERT_GE(handle_, 0);
    std::vector<unsigned char> pixels = frame(704, 576);
    ProcessParams params = fenceParams(30, 0, 600, 200);
    ASSERT_TRUE(ZRV_setFrame(handle_, &params, pixels.data(), 704, 576));
    EXPECT_EQ(params.fenceX1, 14);
    EXPECT_EQ(params.fenceX2, 300);
    EXPECT_EQ(params.fenceY2, 100);
    FencePixVect out{};
    ASSERT_EQ(ZRV_getFencePixVect(handle_, &out), 1);
    EXPECT_EQ(out.count, 100);

    // The host writes its own coordinates again: the fence is in use, nothing is written.
    params = fenceParams(30, 0, 600, 200);
    ASSERT_TRUE(ZRV_setFrame(handle_, &params, pixels.data(), 704, 576));
    EXPECT_EQ(params.fenceX1, 30);
    EXPECT_EQ(params.fenceX2, 600);

    // The written-back record, handed back unchanged, scales to half again.
    params = fenceParams(14, 0, 300, 100);
    ASSERT_TRUE(ZRV_setFrame(handle_, &params, pixels.data(), 704, 576));
    EXPECT_EQ(params.fenceX1, 7);
    EXPECT_EQ(params.fenceX2, 150);
    EXPECT_EQ(params.fenceY2, 50);
    ASSERT_EQ(ZRV_getFencePixVect(handle_, &out), 1);
    // The y ends are now 0 and 50. That span is still above 25, so the smaller fence goes by rows
    // with 50 pixels.
    EXPECT_EQ(out.count, 50);
    EXPECT_EQ(out.pixels[49].y, 49);
    EXPECT_EQ(out.pixels[0].moving, 1);
}

TEST_F(FenceSetupApiTest, FenceEndsAtTheIntLimitsAreSetUpAndTracked) {
    handle_ = ZRV_Init();
    ASSERT_GE(handle_, 0);
    std::vector<unsigned char> pixels = frame(704, 576);
    for (int index = 0; index < 3; ++index) {
        // Filled in again on each pass, as a host would do, because the first call overwrites the
        // ends. The later frames therefore meet the same fence and run with its pixels in place.
        ProcessParams params = fenceParams(INT_MIN, INT_MAX, INT_MAX, INT_MIN);
        ASSERT_TRUE(ZRV_setFrame(handle_, &params, pixels.data(), 704, 576)) << index;
        FencePixVect out{};
        ASSERT_EQ(ZRV_getFencePixVect(handle_, &out), 1);
        EXPECT_EQ(out.count, 400);
        // The y ends come in descending order, so row sampling starts from the second one,
        // INT_MIN, halved by the frame height of 576.
        EXPECT_EQ(out.pixels[0].y, INT_MIN / 2);
    }
}

}  // namespace
}  // namespace fencecount
