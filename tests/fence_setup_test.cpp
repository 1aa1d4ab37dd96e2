// Fence scaling, the fence-changed test, sampling, the row map and the copy
// out to the host.
#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "api/channel.h"
#include "fence/fence.h"
#include "fencecount/fencecount.h"
#include "support/process_params.h"
#include "support/settings_file.h"
#include "support/synthetic_scene.h"

namespace fencecount {

// Found by argument lookup, so failures print the ends; local to this file.
static std::ostream& operator<<(std::ostream& out, const FenceEnds& ends) {
    return out << "(" << ends.x1 << "," << ends.y1 << ")-(" << ends.x2 << "," << ends.y2 << ")";
}

namespace {

using testing::fenceParams;
using testing::ScopedSettingsFile;

// A random frame, bottom row first as the library takes it.
std::vector<unsigned char> randomFrame(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    cv::RNG rng(3);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return std::vector<unsigned char>(image.data, image.data + image.total() * 3);
}

// The fence as a channel sets it up from ends given on a working-size frame.
bool setUpAtWorkSize(Fence& fence, const FenceEnds& ends, int minSpan = 25) {
    return fence.setUp(scaleToWork(ends, kWorkWidth, kWorkHeight), minSpan);
}

// Every test starts from the default settings.
class FenceSetupTest : public ::testing::Test {
protected:
    void SetUp() override { settings_ = std::make_unique<ScopedSettingsFile>(""); }

    FrameOutcome feed(Channel& channel, const FenceEnds& ends, int width = kWorkWidth, int height = kWorkHeight) {
        std::vector<unsigned char> pixels = randomFrame(width, height);
        FrameOptions options;
        options.fence = ends;
        return channel.processFrame(options, pixels.data(), width, height, nullptr);
    }

    std::unique_ptr<ScopedSettingsFile> settings_;
};

TEST(ScaleToWork, ExactlyTheseCoordinatesComeOutOneLessOnAFrameOfWorkingWidth) {
    const std::set<int> oneLess = {15, 30, 49, 60, 98, 109, 120, 185, 196, 207, 218, 229, 240, 251};
    for (int x = 0; x <= kWorkWidth; ++x) {
        const int expected = oneLess.count(x) != 0 ? x - 1 : x;
        EXPECT_EQ(scaleToWork(x, kWorkWidth, kWorkWidth), expected) << "x = " << x;
    }
    for (int y = 0; y <= kWorkHeight; ++y) EXPECT_EQ(scaleToWork(y, kWorkHeight, kWorkHeight), y) << "y = " << y;
}

TEST(ScaleToWork, DividesFirstTruncatesTowardZeroAndUsesASinglePrecisionFrameSize) {
    struct Case {
        int coordinate, frameSize, workSize, expected;
    };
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

TEST(ScaleToWork, SaturatesToTheIntRange) {
    EXPECT_EQ(scaleToWork(INT_MAX, 1, kWorkWidth), INT_MAX);
    EXPECT_EQ(scaleToWork(INT_MIN, 1, kWorkWidth), INT_MIN);
    EXPECT_EQ(scaleToWork(INT_MAX, 352, kWorkWidth), INT_MAX);
    EXPECT_EQ(scaleToWork(INT_MIN, 288, kWorkHeight), INT_MIN);
    EXPECT_EQ(scaleToWork(100000000, 2, kWorkWidth), INT_MAX);
    // A frame size of zero divides into infinity or NaN; NaN gives 0.
    EXPECT_EQ(scaleToWork(5, 0, kWorkWidth), INT_MAX);
    EXPECT_EQ(scaleToWork(-5, 0, kWorkWidth), INT_MIN);
    EXPECT_EQ(scaleToWork(0, 0, kWorkWidth), 0);
}

TEST(ScaleToWork, EndsScaleXByTheWidthAndYByTheHeight) {
    // A frame three times as wide and twice as tall: every end tells which size it used.
    EXPECT_EQ(scaleToWork(FenceEnds{300, 100, 900, 400}, 3 * kWorkWidth, 2 * kWorkHeight),
              (FenceEnds{100, 50, 300, 200}));
}

TEST_F(FenceSetupTest, FenceChangedComparesEveryScaledEnd) {
    Channel channel(1);
    const FenceEnds original{10, 20, 200, 120};
    ASSERT_TRUE(feed(channel, original).fenceSetUp);
    EXPECT_FALSE(feed(channel, original).fenceSetUp);
    const FenceEnds changed[] = {{11, 20, 200, 120}, {10, 21, 200, 120}, {10, 20, 201, 120}, {10, 20, 200, 121}};
    for (const FenceEnds& ends : changed) {
        EXPECT_TRUE(feed(channel, ends).fenceSetUp) << ends;
        EXPECT_TRUE(feed(channel, original).fenceSetUp) << ends;
    }
    // The same fence at twice the size scales to the same ends.
    EXPECT_FALSE(feed(channel, {20, 40, 400, 240}, 704, 576).fenceSetUp);
}

TEST_F(FenceSetupTest, CoordinateThatScalesOneLessIsSetUpOnceOnTheWorkingWidth) {
    Channel channel(1);
    const FrameOutcome first = feed(channel, {15, 10, 200, 20});
    ASSERT_TRUE(first.fenceSetUp);
    EXPECT_EQ(first.scaledFence, (FenceEnds{14, 10, 200, 20}));
    // The host writes its own 15 again: same scaled fence, no change.
    EXPECT_FALSE(feed(channel, {15, 10, 200, 20}).fenceSetUp);
    // Handing back the written ends is also no change at working size.
    EXPECT_FALSE(feed(channel, first.scaledFence).fenceSetUp);
}

struct SamplingCase {
    FenceEnds ends;
    int minSpan;
    bool ready;
    int span;
    bool byRows;
    cv::Point first;
    cv::Point last;
};

std::ostream& operator<<(std::ostream& out, const SamplingCase& c) {
    return out << c.ends << " minimum " << c.minSpan;
}

class FenceSamplingTest : public ::testing::TestWithParam<SamplingCase> {};

TEST_P(FenceSamplingTest, SamplesTheSpanIntoFencePoints) {
    const SamplingCase& c = GetParam();
    Fence fence;
    ASSERT_EQ(setUpAtWorkSize(fence, c.ends, c.minSpan), c.ready);
    EXPECT_EQ(fence.ready(), c.ready);
    EXPECT_EQ(fence.spanLength(), c.span);
    // A fence that is not ready has no points, whatever its span.
    EXPECT_EQ(fence.pointCount(), c.ready ? std::min(c.span, kMaxFencePixels) : 0);
    if (!c.ready) return;
    const int count = fence.pointCount();
    ASSERT_GT(count, 0);
    const FencePixel* points = fence.points();
    for (int j = 0; j < count; ++j) {
        // One step along the sampled axis per point, starting at the first.
        EXPECT_EQ(c.byRows ? points[j].y : points[j].x, c.byRows ? c.first.y + j : c.first.x + j) << j;
    }
    EXPECT_EQ(cv::Point(points[0].x, points[0].y), c.first);
    EXPECT_EQ(cv::Point(points[count - 1].x, points[count - 1].y), c.last);
}

INSTANTIATE_TEST_SUITE_P(
    Fences, FenceSamplingTest,
    ::testing::Values(
        // Vertical span 25 is not above 25: by columns.
        SamplingCase{{0, 0, 100, 25}, 25, true, 100, false, {0, 0}, {99, 24}},
        SamplingCase{{0, 0, 24, 26}, 25, true, 26, true, {0, 0}, {23, 25}},
        // A horizontal span of 25 is enough.
        SamplingCase{{0, 0, 25, 25}, 25, true, 25, false, {0, 0}, {24, 24}},
        SamplingCase{{0, 0, 24, 25}, 25, false, 24, false, {}, {}},
        // Wider than tall, still by rows: points three columns apart.
        SamplingCase{{0, 0, 300, 100}, 25, true, 100, true, {0, 0}, {297, 99}},
        // 15 scales to 14; the single-precision line puts the first point at y 9.
        SamplingCase{{15, 10, 200, 20}, 25, true, 186, false, {14, 9}, {199, 19}},
        SamplingCase{{100, 20, 100, 200}, 25, true, 180, true, {100, 20}, {100, 199}},
        SamplingCase{{100, 200, 100, 20}, 25, true, 180, true, {100, 20}, {100, 199}},
        SamplingCase{{7, 0, 37, 100}, 25, true, 100, true, {6, 0}, {36, 99}},
        // Ends in either order give the same points.
        SamplingCase{{37, 100, 7, 0}, 25, true, 100, true, {6, 0}, {36, 99}},
        // A single point or a short stub is too short.
        SamplingCase{{50, 50, 50, 50}, 25, false, 0, false, {}, {}},
        // Another minimum: vertical span 100 is not above 100, horizontal 99 below it.
        SamplingCase{{0, 0, 99, 100}, 100, false, 99, false, {}, {}},
        SamplingCase{{0, 0, 99, 101}, 100, true, 101, true, {0, 0}, {98, 100}},
        // The largest minimum turns down any span within the int range.
        SamplingCase{{0, 0, 300, 100}, INT_MAX, false, 300, false, {}, {}}));

TEST(FenceSampling, WideFenceByRowsLiesEveryThirdColumn) {
    Fence fence;
    ASSERT_TRUE(setUpAtWorkSize(fence, {0, 0, 300, 100}));
    for (int j = 0; j < 100; ++j) EXPECT_EQ(fence.points()[j].x, 3 * j) << j;
}

TEST(FenceSampling, VerticalFenceKeepsItsColumn) {
    Fence fence;
    ASSERT_TRUE(setUpAtWorkSize(fence, {100, 20, 100, 200}));
    for (int j = 0; j < 180; ++j) EXPECT_EQ(fence.points()[j].x, 100) << j;
}

TEST(FenceSampling, HugeMinimumStillAllowsASpanAboveTheIntRange) {
    Fence fence;
    // Vertical span 2^32 - 1 exceeds INT_MAX even though the length saturates;
    // the rows inside the picture are sampled.
    ASSERT_TRUE(setUpAtWorkSize(fence, {0, INT_MIN, 10, INT_MAX}, INT_MAX));
    ASSERT_EQ(fence.pointCount(), kWorkHeight + 1);
    EXPECT_EQ(fence.spanLength(), kWorkHeight + 1);
    EXPECT_EQ(fence.points()[0].y, 0);
    EXPECT_EQ(fence.points()[kWorkHeight].y, kWorkHeight);
}

TEST(FenceSampling, NewFenceResetsTheMotionOfItsPoints) {
    Fence fence;
    ASSERT_TRUE(setUpAtWorkSize(fence, {0, 0, 300, 100}));
    // As a motion step would leave them: stopped, direction 1, speed 42.
    for (int j = 0; j < fence.pointCount(); ++j) fence.points()[j] = FencePixel{9, 9, 1, 0, 42};
    ASSERT_TRUE(setUpAtWorkSize(fence, {0, 0, 24, 26}));
    for (int j = 0; j < fence.pointCount(); ++j) {
        const FencePixel& point = fence.points()[j];
        EXPECT_EQ(point.y, j);
        // Until the first motion step every point reads as moving.
        EXPECT_EQ(point.moving, 1) << j;
        EXPECT_EQ(point.direction, 0) << j;
        EXPECT_EQ(point.speed, 0) << j;
    }
}

TEST(FenceSampling, SpanBeyondTheIntRangeKeepsThePartInside) {
    Fence fence;
    ASSERT_TRUE(setUpAtWorkSize(fence, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}));
    EXPECT_EQ(fence.ends(), (FenceEnds{INT_MIN, INT_MIN, INT_MAX, INT_MAX}));
    // Slope -1 through the two corners: x equals y, rows 0 to 288.
    ASSERT_EQ(fence.pointCount(), kWorkHeight + 1);
    for (int j = 0; j < fence.pointCount(); ++j) {
        EXPECT_EQ(fence.points()[j].y, j);
        EXPECT_EQ(fence.points()[j].x, j);
    }

    // The nearly flat line by rows jumps by millions of columns per row: of
    // its 30 rows only the one where it crosses x 0 lies in the picture.
    ASSERT_TRUE(setUpAtWorkSize(fence, {INT_MIN, 0, INT_MAX, 30}));
    ASSERT_EQ(fence.pointCount(), 1);
    EXPECT_EQ(fence.points()[0].y, 15);
    EXPECT_EQ(fence.points()[0].x, 0);
}

// A fence reaching beyond the picture is sampled where it lies inside (its
// ends and the picture's edges included); one wholly outside is not set up.
TEST(FenceSampling, OnlyThePartInsideThePictureIsSampled) {
    struct Case {
        FenceEnds ends;
        bool ready;
        int count;
        cv::Point first, last;
    };
    const Case cases[] = {
        {{155, -750, 155, 230}, true, 230, {155, 0}, {155, 229}},   // far above, by rows
        {{-50, 144, 450, 144}, true, 353, {0, 144}, {352, 144}},    // off both sides, by columns
        {{-100, -100, 100, 100}, true, 100, {0, 0}, {99, 99}},      // diagonal from outside a corner
        {{0, 0, 352, 288}, true, 288, {0, 0}, {350, 287}},          // corner to corner: all its points
        {{155, -750, 155, -10}, false, 0, {}, {}},                  // wholly above
        {{400, 10, 900, 200}, false, 0, {}, {}},                    // wholly right of the picture
        {{-300, 200, 200, -300}, false, 0, {}, {}},                 // passes outside the top left corner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ends);
        Fence fence;
        ASSERT_EQ(setUpAtWorkSize(fence, c.ends), c.ready);
        ASSERT_EQ(fence.pointCount(), c.count);
        if (c.count == 0) continue;
        EXPECT_EQ(cv::Point(fence.points()[0].x, fence.points()[0].y), c.first);
        const FencePixel& last = fence.points()[c.count - 1];
        EXPECT_EQ(cv::Point(last.x, last.y), c.last);
        EXPECT_EQ(fence.ends(), c.ends);
    }
}

// Ends near the int limits: every step saturates instead of overflowing,
// the part inside the picture is sampled, and the channel sees the same
// fence again on the next frame.
TEST_F(FenceSetupTest, EndsAtTheIntLimitsSaturateWithoutOverflow) {
    struct Case {
        FenceEnds ends;
        int frameWidth, frameHeight;
        int count;  // 0: not set up
        cv::Point first;
    };
    const Case cases[] = {
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, kWorkWidth, kWorkHeight, kWorkHeight + 1, {0, 0}},
        {{INT_MAX, INT_MIN, INT_MIN, INT_MAX}, kWorkWidth, kWorkHeight, 0, {}},  // meets the picture at a corner only
        {{INT_MIN, 100, INT_MAX, 110}, kWorkWidth, kWorkHeight, kWorkWidth + 1, {0, 105}},
        {{0, INT_MIN, 0, INT_MAX}, kWorkWidth, kWorkHeight, kWorkHeight + 1, {0, 0}},  // vertical
        {{5, 5, 2000000000, 7}, 1, 1, 0, {}},  // scaled far beyond the int range, below the picture
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ends);
        const FenceEnds scaled = scaleToWork(c.ends, c.frameWidth, c.frameHeight);
        Fence fence;
        ASSERT_EQ(fence.setUp(scaled, 25), c.count > 0);
        ASSERT_EQ(fence.pointCount(), c.count);

        Channel channel(1);
        const FrameOutcome first = feed(channel, c.ends, c.frameWidth, c.frameHeight);
        ASSERT_TRUE(first.fenceSetUp);
        EXPECT_EQ(first.scaledFence, scaled);
        EXPECT_EQ(channel.fencePointCount(), c.count);
        if (c.count == 0) {
            // Like a fence too short: tried again on every frame.
            EXPECT_FALSE(channel.fenceReady());
            EXPECT_TRUE(feed(channel, c.ends, c.frameWidth, c.frameHeight).fenceSetUp);
            continue;
        }
        EXPECT_EQ(cv::Point(fence.points()[0].x, fence.points()[0].y), c.first);
        ASSERT_EQ(channel.stMap().rowToPoint().size(), 600u);
        EXPECT_EQ(channel.stMap().rowToPoint().back(), c.count - 1);
        EXPECT_FALSE(feed(channel, c.ends, c.frameWidth, c.frameHeight).fenceSetUp);
    }
}

TEST_F(FenceSetupTest, RowMapSpreadsRowsOverThePointsWithASinglePrecisionFraction) {
    Channel channel(1);
    ASSERT_TRUE(feed(channel, {0, 0, 300, 100}).fenceSetUp);
    const std::vector<int>& rows = channel.stMap().rowToPoint();
    ASSERT_EQ(rows.size(), 600u);
    for (int row = 0; row <= 6; ++row) EXPECT_EQ(rows[row], 0) << row;
    EXPECT_EQ(rows[7], 1);
    EXPECT_EQ(rows[599], 99);
    // Exact arithmetic would give 6 * 100 / 600 = 1 for row 6; the rounded
    // fraction lies below it. Rows never go back and cover every point.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    EXPECT_EQ(std::set<int>(rows.begin(), rows.end()).size(), 100u);
}

TEST_F(FenceSetupTest, RowMapFollowsTheMapHeightAndSpreadsOverThePoints) {
    settings_->rewrite("[channel1]\nSTMAP_HEIGHT=800\nSTMAP_WIDTH=50\n");
    Channel channel(1);
    // 600 columns, ends off the frame: the 353 inside are sampled.
    ASSERT_TRUE(feed(channel, {-100, 144, 500, 150}).fenceSetUp);
    ASSERT_EQ(channel.fencePointCount(), 353);
    EXPECT_EQ(channel.stMap().image().size(), cv::Size(50, 800));
    const std::vector<int>& rows = channel.stMap().rowToPoint();
    ASSERT_EQ(rows.size(), 800u);
    EXPECT_EQ(rows.front(), 0);
    EXPECT_EQ(rows.back(), 352);
    EXPECT_EQ(channel.fencePoints()[0].x, 0);
    EXPECT_EQ(channel.fencePoints()[352].x, 352);
}

TEST_F(FenceSetupTest, ZeroLengthSpansWithANonPositiveMinimumGiveAReadyFenceWithoutPoints) {
    struct Case {
        const char* minimum;
        FenceEnds ends;
        int count;
    };
    const Case cases[] = {
        {"0", {50, 50, 50, 50}, 0},       // a point, by columns
        {"-1", {50, 50, 50, 50}, 0},      // a point, by rows
        {"-1", {10, 100, 300, 100}, 0},   // zero slope by rows: no point to place
        {"0", {10, 100, 300, 100}, 290},  // the same line by columns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "minimum " << c.minimum << ", count " << c.count);
        settings_->rewrite(std::string("[channel1]\nMIN_BARRIER_POINT_NUMBER=") + c.minimum + "\n");
        Channel channel(1);
        ASSERT_TRUE(feed(channel, c.ends).fenceSetUp);
        EXPECT_TRUE(channel.fenceReady());
        ASSERT_EQ(channel.fencePointCount(), c.count);
        ASSERT_EQ(channel.stMap().rowToPoint().size(), 600u);
        EXPECT_EQ(channel.stMap().rowToPoint().back(), c.count == 0 ? 0 : c.count - 1);
        for (int j = 0; j < c.count; ++j) EXPECT_EQ(channel.fencePoints()[j].y, 100) << j;
        // Tracking a fence without points is harmless.
        EXPECT_FALSE(feed(channel, c.ends).fenceSetUp);
        EXPECT_EQ(channel.fencePointCount(), c.count);
    }
}

TEST_F(FenceSetupTest, FirstSetupCreatesTheMapEvenForAFenceTooShort) {
    Channel channel(1);
    ASSERT_TRUE(feed(channel, {0, 0, 5, 5}).fenceSetUp);
    EXPECT_FALSE(channel.fenceReady());
    ASSERT_EQ(channel.stMap().image().size(), cv::Size(180, 600));
    EXPECT_EQ(channel.stMap().image().type(), CV_8UC3);
    EXPECT_TRUE(channel.stMap().rowToPoint().empty());

    // Later settings do not resize it; the new row map covers its 600 rows.
    settings_->rewrite("[channel1]\nSTMAP_WIDTH=240\nSTMAP_HEIGHT=300\n");
    ASSERT_TRUE(feed(channel, {100, 20, 100, 200}).fenceSetUp);
    EXPECT_EQ(channel.settings().stMapHeight, 300);
    EXPECT_EQ(channel.stMap().image().size(), cv::Size(180, 600));
    ASSERT_EQ(channel.stMap().rowToPoint().size(), 600u);
    EXPECT_EQ(channel.stMap().rowToPoint().back(), 179);
}

// A person walks down across a horizontal fence until the map shows it; a
// fence too short then still clears the map and forgets the old row map.
TEST_F(FenceSetupTest, FailedSetupStillClearsTheMap) {
    testing::SceneLayout layout;
    layout.seed = 21;
    layout.persons.push_back(testing::walkingPerson({170, 64}, {170, 224}, 40, 4.0, 1));
    const testing::SyntheticScene scene = testing::makeScene(layout);
    const FenceEnds fence{40, 144, 310, 144};

    Channel channel(1);
    FrameOptions options;
    options.fence = fence;
    int frame = 0;
    for (; frame < 100 && cv::countNonZero(channel.stMap().image().reshape(1)) == 0; ++frame) {
        cv::Mat picture = testing::bottomRowFirst(testing::renderFrame(scene, frame));
        channel.processFrame(options, picture.data, picture.cols, picture.rows, nullptr);
    }
    ASSERT_GT(cv::countNonZero(channel.stMap().image().reshape(1)), 0) << "the map stayed black";
    ASSERT_EQ(channel.stMap().rowToPoint().size(), 600u);

    const FrameOutcome failed = feed(channel, {49, 70, 62, 80});
    EXPECT_TRUE(failed.fenceSetUp);
    EXPECT_EQ(failed.scaledFence, (FenceEnds{48, 70, 62, 80}));
    EXPECT_FALSE(channel.fenceReady());
    EXPECT_EQ(channel.fencePointCount(), 0);
    EXPECT_EQ(cv::countNonZero(channel.stMap().image().reshape(1)), 0);
    EXPECT_TRUE(channel.stMap().rowToPoint().empty());
}

// Through the exported functions: frames bottom row first, as a host sends them.
class FenceSetupApiTest : public FenceSetupTest {
protected:
    void SetUp() override {
        FenceSetupTest::SetUp();
        handle_ = ZRV_Init();
        ASSERT_GE(handle_, 0);
    }
    void TearDown() override { ZRV_Close(handle_); }

    static FencePixVect filledVect(int32_t value) {
        FencePixVect out;
        std::vector<int32_t> words(sizeof(FencePixVect) / sizeof(int32_t), value);
        std::memcpy(&out, words.data(), sizeof out);
        return out;
    }

    // One frame with params, then the fence points as the host reads them
    // into a record filled with -7.
    FencePixVect send(ProcessParams& params, int width = kWorkWidth, int height = kWorkHeight) {
        std::vector<unsigned char> pixels = randomFrame(width, height);
        EXPECT_TRUE(ZRV_setFrame(handle_, &params, pixels.data(), width, height));
        FencePixVect out = filledVect(-7);
        EXPECT_EQ(ZRV_getFencePixVect(handle_, &out), 1);
        return out;
    }
    FencePixVect send(int x1, int y1, int x2, int y2) {
        ProcessParams params = fenceParams(x1, y1, x2, y2);
        return send(params);
    }

    int handle_ = -1;
};

TEST_F(FenceSetupApiTest, FirstFrameSetsUpTheFencePointsTheHostReads) {
    ProcessParams params = fenceParams(7, 0, 37, 100);
    const FencePixVect out = send(params);
    EXPECT_EQ(params.fenceX1, 7);
    EXPECT_EQ(params.fenceY2, 100);
    ASSERT_EQ(out.count, 100);
    EXPECT_EQ(out.pixels[0].x, 6);
    EXPECT_EQ(out.pixels[0].y, 0);
    EXPECT_EQ(out.pixels[99].x, 36);
    EXPECT_EQ(out.pixels[99].y, 99);
    for (int j = 0; j < 100; ++j) {
        EXPECT_EQ(out.pixels[j].y, j);
        // Before any motion step every point reads moving, direction 0, speed 0.
        EXPECT_EQ(out.pixels[j].moving, 1);
        EXPECT_EQ(out.pixels[j].direction, 0);
        EXPECT_EQ(out.pixels[j].speed, 0);
    }
    // Integer layout: entry j at 5j, the count at 2000; entries beyond the
    // count keep what they held.
    const int32_t* words = reinterpret_cast<const int32_t*>(&out);
    EXPECT_EQ(words[5 * 99 + 0], 36);
    EXPECT_EQ(words[5 * 99 + 1], 99);
    EXPECT_EQ(words[5 * 99 + 3], 1);
    EXPECT_EQ(words[2000], 100);
    for (int word = 5 * 100; word < 2000; ++word) EXPECT_EQ(words[word], -7) << word;
}

TEST_F(FenceSetupApiTest, SetUpWritesOnlyTheScaledEndsBack) {
    ProcessParams params{30, 680, 100, 500, 77, 78, 3, 40, 2, 0};  // x1, x2, y1, y2, then the rest
    ProcessParams expected = params;
    expected.fenceX1 = 14;  // 30 / 704 * 352 truncates to 14
    expected.fenceX2 = 340;
    expected.fenceY1 = 50;
    expected.fenceY2 = 250;
    send(params, 704, 576);
    EXPECT_EQ(std::memcmp(&params, &expected, sizeof params), 0)
        << params.fenceX1 << "," << params.fenceY1 << " " << params.fenceX2 << "," << params.fenceY2;
}

TEST_F(FenceSetupApiTest, HostCoordinatesOnALargerFrameSetUpOnceAndTheWrittenRecordSetsUpAgain) {
    ProcessParams params = fenceParams(30, 40, 600, 200);
    FencePixVect out = send(params, 704, 576);
    EXPECT_EQ(params.fenceX1, 14);
    EXPECT_EQ(params.fenceY1, 20);
    EXPECT_EQ(params.fenceX2, 300);
    EXPECT_EQ(params.fenceY2, 100);
    EXPECT_EQ(out.count, 80);

    // The host writes its own coordinates again: the fence is in use, nothing is written.
    params = fenceParams(30, 40, 600, 200);
    send(params, 704, 576);
    EXPECT_EQ(params.fenceX1, 30);
    EXPECT_EQ(params.fenceX2, 600);

    // The written-back record, handed back unchanged, scales to half again.
    params = fenceParams(14, 20, 300, 100);
    out = send(params, 704, 576);
    EXPECT_EQ(params.fenceX1, 7);
    EXPECT_EQ(params.fenceY1, 10);
    EXPECT_EQ(params.fenceX2, 150);
    EXPECT_EQ(params.fenceY2, 50);
    ASSERT_EQ(out.count, 40);
    EXPECT_EQ(out.pixels[0].y, 10);
    EXPECT_EQ(out.pixels[39].y, 49);
    EXPECT_EQ(out.pixels[0].moving, 1);
}

TEST_F(FenceSetupApiTest, FenceTooShortReportsNoPointsUntilAGoodFenceIsSetUp) {
    const FencePixVect untouched = filledVect(-7);

    // A short first fence: no points, nothing written past the count.
    FencePixVect out = send(0, 0, 24, 25);
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(std::memcmp(out.pixels, untouched.pixels, sizeof out.pixels), 0);

    out = send(0, 0, 300, 100);
    ASSERT_EQ(out.count, 100);
    EXPECT_EQ(out.pixels[99].x, 297);

    // Span 14 after a good fence: the old fence's points are gone too.
    out = send(49, 70, 62, 80);
    EXPECT_EQ(out.count, 0);
    EXPECT_EQ(std::memcmp(out.pixels, untouched.pixels, sizeof out.pixels), 0);
    // It stays so while the host keeps sending it.
    EXPECT_EQ(send(49, 70, 62, 80).count, 0);

    out = send(100, 20, 100, 200);
    ASSERT_EQ(out.count, 180);
    EXPECT_EQ(out.pixels[0].x, 100);
    EXPECT_EQ(out.pixels[0].y, 20);
    EXPECT_EQ(out.pixels[179].y, 199);
    EXPECT_EQ(out.pixels[179].moving, 1);
}

TEST_F(FenceSetupApiTest, CopyHoldsThePartInsideTheFrame) {
    // A span of 500 columns reaching off both sides of the frame.
    const FencePixVect out = send(-50, 144, 450, 144);
    EXPECT_EQ(out.count, 353);
    EXPECT_EQ(out.pixels[0].x, 0);
    EXPECT_EQ(out.pixels[352].x, 352);
    EXPECT_EQ(out.pixels[352].y, 144);
}

TEST_F(FenceSetupApiTest, FenceEndsAtTheIntLimitsAreSetUpAndTracked) {
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        // Scaled to (INT_MIN / 2, INT_MAX / 2)-(INT_MAX / 2, INT_MIN / 2): the
        // line meets the picture at its top left corner only.
        ProcessParams params = fenceParams(INT_MIN, INT_MAX, INT_MAX, INT_MIN);
        EXPECT_EQ(send(params, 704, 576).count, 0);
        ProcessParams diagonal = fenceParams(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
        const FencePixVect out = send(diagonal, 704, 576);
        EXPECT_EQ(out.count, kWorkHeight + 1);
        EXPECT_EQ(out.pixels[0].y, 0);
    }
}

}  // namespace
}  // namespace fencecount
