// The exported boundary and the frame pipeline around the fence stages.
#include <malloc.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "api/channel.h"
#include "fencecount/fencecount.h"
#include "support/process_params.h"
#include "support/settings_file.h"

// C linkage is needed to link with a function under its plain C name; CallableFromC expects it to
// return 300.
extern "C" int fencecount_c_roundtrip(void);

namespace fencecount {
namespace {

using testing::fenceParams;
using testing::ScopedSettingsFile;

// A textured frame, bottom row first as the library expects.
std::vector<unsigned char> texturedFrame(int width, int height, int seed) {
    cv::Mat image(height, width, CV_8UC3);
    cv::RNG rng(seed);
    // The upper bound is exclusive, so bytes run from 0 to 255. The same seed and size give the
    // same frame again.
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    // A newly created image has no gaps between rows, so total() * 3 bytes cover it in one run.
    // The vector holds a copy that outlives the image.
    return std::vector<unsigned char>(image.data, image.data + image.total() * 3);
}

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override { settings_ = std::make_unique<ScopedSettingsFile>(""); }
    void TearDown() override {
        // Open channels outlive a test, and several tests expect handle 0 or a full free table.
        // Closing a handle that is not open just returns false, so the loop need not know which
        // ones a test left open.
        for (int handle = 0; handle < 32; ++handle) ZRV_Close(handle);
    }
    std::unique_ptr<ScopedSettingsFile> settings_;
};

// A host that opens a channel per connection runs for months: open, feed,
// close must leave nothing behind.
TEST_F(ApiTest, OpenFeedCloseCyclesKeepMemoryFlat) {
    std::vector<unsigned char> frame = texturedFrame(64, 48, 21);
    auto cycles = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const int handle = ZRV_Init();
            ASSERT_GE(handle, 0);
            ProcessParams params = fenceParams(2, 4, 60, 44);
            ASSERT_TRUE(ZRV_setFrame(handle, &params, frame.data(), 64, 48));
            // Set-up overwrote the record with scaled coordinates, for example x 60 became 60 *
            // 352 / 64 = 330. Filling it in again presents the same fence, so the second frame
            // goes through tracking instead of another set-up.
            params = fenceParams(2, 4, 60, 44);
            ASSERT_TRUE(ZRV_setFrame(handle, &params, frame.data(), 64, 48));
            ASSERT_TRUE(ZRV_Close(handle));
        }
    };
    cycles(20);  // the image library's own caches settle
    // uordblks is the number of allocated bytes in use. It is read after the warm-up so that
    // one-time allocations do not count as growth.
    const size_t before = mallinfo2().uordblks;
    // Opening and closing without a frame is cheap, so this part runs its full 10,000 cycles
    // whatever the machine's speed.
    for (int i = 0; i < 10000; ++i) {
        const int handle = ZRV_Init();
        ASSERT_GE(handle, 0);
        ASSERT_TRUE(ZRV_Close(handle));
    }
    const auto started = std::chrono::steady_clock::now();
    int done = 0;
    // With frames: 10,000 cycles where the machine allows, at most about a
    // quarter minute (each builds a background model).
    while (done < 10000 && std::chrono::steady_clock::now() - started < std::chrono::seconds(15)) {
        // The clock is read between batches of 100, so the last batch may run past the 15 seconds
        // and done stays a multiple of 100.
        cycles(100);
        done += 100;
    }
    ASSERT_GE(done, 100);
    RecordProperty("cycles", done);
    // Where the limit below is compiled in, growth must stay under 262,144 bytes. At least 10,100
    // channels were opened and closed since the first reading, so a leak of 26 bytes in each,
    // 262,600 in total, would fail.
    const size_t after = mallinfo2().uordblks;
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator is not the one mallinfo2 describes; there
    // LeakSanitizer checks the same at exit.
    EXPECT_LT(after, before + (256u << 10)) << done << " cycles: " << before << " -> " << after << " bytes in use";
#else
    (void)before;
    (void)after;
#endif
}

TEST_F(ApiTest, ChannelTableExhaustionAndLowestFreeSlotReuse) {
    for (int expected = 0; expected < 32; ++expected) ASSERT_EQ(ZRV_Init(), expected);
    EXPECT_EQ(ZRV_Init(), -1);
    EXPECT_EQ(ZRV_Init(), -1);
    ASSERT_TRUE(ZRV_Close(5));
    ASSERT_TRUE(ZRV_Close(9));
    // Slots 5 and 9 are the two free ones. They are handed out in ascending order, and the third
    // call finds the table full again.
    EXPECT_EQ(ZRV_Init(), 5);
    EXPECT_EQ(ZRV_Init(), 9);
    EXPECT_EQ(ZRV_Init(), -1);
}

TEST_F(ApiTest, BadHandlesFailWithoutSideEffects) {
    const int handle = ZRV_Init();
    ASSERT_EQ(handle, 0);
    std::vector<unsigned char> frame = texturedFrame(352, 288, 1);
    ProcessParams params = fenceParams(10, 10, 300, 200);
    FencePixVect pixels{};
    // 1 and 31 lie inside the table but are not open, -1 and 32 lie just outside it, and the two
    // extremes would show up careless index arithmetic.
    for (int bad : {-1, 1, 31, 32, INT_MIN, INT_MAX}) {
        EXPECT_FALSE(ZRV_Close(bad)) << bad;
        EXPECT_FALSE(ZRV_setFrame(bad, &params, frame.data(), 352, 288)) << bad;
        EXPECT_EQ(ZRV_getProcessResults(bad, 0, 1), -1) << bad;
        EXPECT_EQ(ZRV_getFencePixVect(bad, &pixels), -1) << bad;
    }
    EXPECT_EQ(params.fenceX2, 300);  // nothing written back
    ASSERT_TRUE(ZRV_Close(handle));
    // Once closed, a handle is refused by each function just like one that was never opened, until
    // ZRV_Init gives out the slot again.
    EXPECT_FALSE(ZRV_Close(handle));
    EXPECT_EQ(ZRV_getProcessResults(handle, 0, 1), -1);
    EXPECT_EQ(ZRV_getFencePixVect(handle, &pixels), -1);
    EXPECT_FALSE(ZRV_setFrame(handle, &params, frame.data(), 352, 288));
    EXPECT_EQ(ZRV_Init(), 0);
}

TEST_F(ApiTest, ResultTypes) {
    const int handle = ZRV_Init();
    EXPECT_EQ(ZRV_getProcessResults(handle, 0, 1), 0);
    // The odd second argument shows that its value has no influence on the result.
    EXPECT_EQ(ZRV_getProcessResults(handle, 12345, 2), 0);
    // Totals start at 0, so -1 for an unknown type cannot be mistaken for a count.
    for (int type : {0, 3, -1, INT_MAX}) EXPECT_EQ(ZRV_getProcessResults(handle, 0, type), -1) << type;
}

TEST_F(ApiTest, FencePixVectOnNewChannelWritesOnlyTheCount) {
    const int handle = ZRV_Init();
    FencePixVect pixels;
    // Filling each byte with 0x5a makes every untouched int32 read 0x5a5a5a5a, so a write to the
    // first or last entry would show.
    std::memset(&pixels, 0x5a, sizeof pixels);
    ASSERT_EQ(ZRV_getFencePixVect(handle, &pixels), 1);
    EXPECT_EQ(pixels.count, 0);
    EXPECT_EQ(pixels.pixels[0].x, 0x5a5a5a5a);
    EXPECT_EQ(pixels.pixels[399].speed, 0x5a5a5a5a);
    EXPECT_EQ(ZRV_getFencePixVect(handle, nullptr), -1);
}

TEST_F(ApiTest, CallableFromC) { EXPECT_EQ(fencecount_c_roundtrip(), 300); }

TEST_F(ApiTest, RejectedFramesChangeNothing) {
    const int handle = ZRV_Init();
    std::vector<unsigned char> frame = texturedFrame(64, 48, 2);
    ProcessParams params = fenceParams(0, 10, 60, 40);
    struct Case {
        ProcessParams* params;
        int width;
        int height;
    };
    // The frame buffer holds 64 * 48 * 3 = 9,216 bytes, so the oversized cases must be refused
    // before any pixel is read. 65536 x 65536 needs 12,884,901,888 bytes, more than 32 bits can
    // hold.
    const Case cases[] = {
        {nullptr, 64, 48}, {&params, 0, 48},      {&params, 64, 0},          {&params, -64, 48},
        {&params, 64, -1}, {&params, 65536, 65536}, {&params, INT_MAX, 1}, {&params, 1, INT_MAX},
        {&params, 26755, 26755},  // 2,147,547,075 bytes: just above INT_MAX
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ZRV_setFrame(handle, c.params, frame.data(), c.width, c.height)) << c.width << "x" << c.height;
    }
    // The record still has the caller's value. A set-up at width 64 would have changed 60 to 330.
    EXPECT_EQ(params.fenceX2, 60);
    FencePixVect pixels{};
    ASSERT_EQ(ZRV_getFencePixVect(handle, &pixels), 1);
    EXPECT_EQ(pixels.count, 0);

    // The channel is still fresh: its first real frame sets the fence up.
    EXPECT_TRUE(ZRV_setFrame(handle, &params, frame.data(), 64, 48));
    EXPECT_EQ(params.fenceX2, 330);  // 60 / 64 * 352
    ASSERT_EQ(ZRV_getFencePixVect(handle, &pixels), 1);
    EXPECT_GT(pixels.count, 0);
}

TEST_F(ApiTest, NullFrameIsAcceptedAndIgnored) {
    const int handle = ZRV_Init();
    ProcessParams params = fenceParams(0, 10, 300, 200);
    EXPECT_TRUE(ZRV_setFrame(handle, &params, nullptr, 352, 288));
    // The null frame is decided on first: the null params and negative sizes here would make the
    // call fail if it carried a frame.
    EXPECT_TRUE(ZRV_setFrame(handle, nullptr, nullptr, -1, -1));
    EXPECT_EQ(params.fenceX2, 300);
    FencePixVect pixels{};
    ASSERT_EQ(ZRV_getFencePixVect(handle, &pixels), 1);
    EXPECT_EQ(pixels.count, 0);
}

TEST_F(ApiTest, FirstFrameWritesScaledFenceBack) {
    const int handle = ZRV_Init();
    std::vector<unsigned char> frame = texturedFrame(704, 576, 3);
    ProcessParams params = fenceParams(100, 50, 600, 500);
    ASSERT_TRUE(ZRV_setFrame(handle, &params, frame.data(), 704, 576));
    // The frame is exactly twice the working size each way, so each coordinate is halved: 600 *
    // 352 / 704 = 300 and 500 * 288 / 576 = 250.
    EXPECT_EQ(params.fenceX1, 50);
    EXPECT_EQ(params.fenceY1, 25);
    EXPECT_EQ(params.fenceX2, 300);
    EXPECT_EQ(params.fenceY2, 250);
    EXPECT_EQ(ZRV_getProcessResults(handle, 0, 1), 0);
    EXPECT_EQ(ZRV_getProcessResults(handle, 0, 2), 0);
}

// The pipeline around the fence stages, on a channel object of our own.
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override { settings_ = std::make_unique<ScopedSettingsFile>(""); }
    FrameOutcome feed(Channel& channel, const FrameOptions& options, int width, int height, int seed) {
        std::vector<unsigned char> frame = texturedFrame(width, height, seed);
        return channel.processFrame(options, frame.data(), width, height, nullptr);
    }
    // Takes the ends point by point, x1, y1, x2, y2, whereas ProcessParams stores both x values
    // before the y values. The remaining options keep their defaults.
    static FrameOptions fence(int x1, int y1, int x2, int y2) {
        FrameOptions options;
        options.fence = {x1, y1, x2, y2};
        return options;
    }
    std::unique_ptr<ScopedSettingsFile> settings_;
};

TEST_F(PipelineTest, NullFrameChangesNothing) {
    const int handle = ZRV_Init();
    ProcessParams params = fenceParams(0, 10, 300, 200);
    EXPECT_TRUE(ZRV_setFrame(handle, &params, nullptr, 352, 288));
    // Not set up: the caller's record is untouched and no points exist.
    EXPECT_EQ(params.fenceX2, 300);
    FencePixVect pixels{};
    ASSERT_EQ(ZRV_getFencePixVect(handle, &pixels), 1);
    EXPECT_EQ(pixels.count, 0);
    // This fixture has no TearDown that closes handles. Left open, the channel would keep slot 0
    // from later tests that expect it.
    ZRV_Close(handle);
}

TEST_F(PipelineTest, SetUpFrameReportsScaledEndsAndCountsNothing) {
    Channel channel(1);
    const FrameOutcome first = feed(channel, fence(0, 20, 600, 400), 704, 576, 6);
    EXPECT_TRUE(first.fenceSetUp);
    EXPECT_EQ(first.scaledFence, (FenceEnds{0, 10, 300, 200}));
    EXPECT_TRUE(channel.fenceReady());
    // Fence and frame size are the same as before, so this frame is tracked and reports no set-up.
    const FrameOutcome second = feed(channel, fence(0, 20, 600, 400), 704, 576, 7);
    EXPECT_FALSE(second.fenceSetUp);
    // Another frame size moves the same frame-pixel fence in the working image.
    const FrameOutcome third = feed(channel, fence(0, 20, 600, 400), 352, 288, 8);
    EXPECT_TRUE(third.fenceSetUp);
    // At 352x288 the scale is 1, so the ends stay at 600, 400 and now reach beyond the working
    // image, where they were 300, 200 before. A fence may do that; the part inside is sampled.
    EXPECT_EQ(third.scaledFence, (FenceEnds{0, 20, 600, 400}));
}

// That a reset zeroes real totals is shown on synthetic crossings (the
// end-to-end tests); here, which frames take the set-up branch.
TEST_F(PipelineTest, ResetAndFenceChangeSetTheFenceUpAgain) {
    Channel channel(1);
    ASSERT_TRUE(feed(channel, fence(0, 10, 300, 200), 352, 288, 9).fenceSetUp);
    EXPECT_FALSE(feed(channel, fence(0, 10, 300, 200), 352, 288, 9).fenceSetUp);  // same fence: tracking

    FrameOptions reset = fence(0, 10, 300, 200);
    reset.resetCounts = true;
    EXPECT_TRUE(feed(channel, reset, 352, 288, 9).fenceSetUp);
    EXPECT_TRUE(feed(channel, reset, 352, 288, 9).fenceSetUp);  // held: set up again every frame
    // With the reset released and the fence unchanged, the channel returns to tracking on the next
    // frame.
    EXPECT_FALSE(feed(channel, fence(0, 10, 300, 200), 352, 288, 9).fenceSetUp);
    // Moving one end by a single pixel is enough to count as another fence.
    EXPECT_TRUE(feed(channel, fence(0, 11, 300, 200), 352, 288, 9).fenceSetUp);
}

TEST_F(PipelineTest, ResetRereadsSettingsBeforeSetup) {
    // Vertical span 30: by rows with the default 25, too short with 40.
    Channel channel(1);
    ASSERT_TRUE(feed(channel, fence(10, 10, 12, 40), 352, 288, 10).fenceSetUp);
    EXPECT_TRUE(channel.fenceReady());

    // Rewriting the file does not touch the running channel; the reset on the next frame makes it
    // read the new value.
    settings_->rewrite("[channel1]\nMIN_BARRIER_POINT_NUMBER=40\n");
    FrameOptions reset = fence(10, 10, 12, 40);
    reset.resetCounts = true;
    feed(channel, reset, 352, 288, 10);
    EXPECT_EQ(channel.settings().minBarrierPointNumber, 40);
    // The span of 30 rows is now below the minimum of 40, so the set-up leaves no usable fence,
    // and the points of the earlier one are gone too.
    EXPECT_FALSE(channel.fenceReady());
    EXPECT_EQ(channel.fencePointCount(), 0);
}

TEST_F(PipelineTest, MapSizeIsFixedByTheFirstSetup) {
    settings_->rewrite("[channel1]\nSTMAP_WIDTH=50\nSTMAP_HEIGHT=70\n");
    Channel channel(1);
    feed(channel, fence(0, 10, 300, 200), 352, 288, 11);
    EXPECT_EQ(channel.stMap().image().size(), cv::Size(50, 70));

    settings_->rewrite("[channel1]\nSTMAP_WIDTH=90\nSTMAP_HEIGHT=30\n");
    FrameOptions reset = fence(0, 10, 300, 200);
    reset.resetCounts = true;
    feed(channel, reset, 352, 288, 11);
    // After a reset the settings can differ from the map in use: they hold the new 90, while the
    // image keeps its first 50x70.
    EXPECT_EQ(channel.settings().stMapWidth, 90);
    EXPECT_EQ(channel.stMap().image().size(), cv::Size(50, 70));
    // The table has one entry per map row, so its length has to follow the map's 70 rows and not
    // the 30 in the settings.
    EXPECT_EQ(channel.stMap().rowToPoint().size(), 70u);
}

// The first frame's mask is empty, so the overlay is the flipped-back frame.
TEST_F(ApiTest, OverlayWriteBackOnlyForDrawOverlayOne) {
    // 2 and -1 are nonzero but not 1, so they must leave the frame alone just as 0 does.
    for (int drawOverlay : {0, 1, 2, -1}) {
        const int handle = ZRV_Init();
        std::vector<unsigned char> original = texturedFrame(352, 288, 12);
        std::vector<unsigned char> frame = original;
        ProcessParams params = fenceParams(0, 10, 300, 200);
        params.drawOverlay = drawOverlay;
        ASSERT_TRUE(ZRV_setFrame(handle, &params, frame.data(), 352, 288));
        if (drawOverlay == 1) {
            for (int row = 0; row < 288; ++row) {
                // Output is top row first while the input was bottom row first, so output row 0
                // must equal input row 287, 1,056 bytes per row.
                ASSERT_EQ(std::memcmp(frame.data() + row * 352 * 3, original.data() + (287 - row) * 352 * 3, 352 * 3),
                          0)
                    << row;
            }
        } else {
            EXPECT_EQ(frame, original) << drawOverlay;
        }
        ZRV_Close(handle);
    }
}

TEST_F(ApiTest, OverlayAtAnotherSizeIsResizedBack) {
    const int handle = ZRV_Init();
    // The picture is shrunk to 352x288 and enlarged again. One flat colour survives that exactly,
    // whereas texture would lose detail and rule out an exact comparison.
    cv::Mat picture(576, 704, CV_8UC3, cv::Scalar(40, 80, 120));
    cv::Mat bottomFirst;
    cv::flip(picture, bottomFirst, 0);
    ProcessParams params = fenceParams(0, 10, 600, 400);
    params.drawOverlay = 1;
    ASSERT_TRUE(ZRV_setFrame(handle, &params, bottomFirst.data, 704, 576));
    // NORM_INF gives the largest difference in any channel of any pixel, so 0 means the two
    // pictures are identical.
    EXPECT_EQ(cv::norm(bottomFirst, picture, cv::NORM_INF), 0.0);
}

TEST_F(ApiTest, MapSizesBeyondTheLimitFallBackToTheDefault) {
    struct Case {
        const char* settings;
        cv::Size expected;
    };
    // The pairs sit on both sides of the limits: 1800x4800 and 2x1 are taken as given, while
    // 1801x4801 and 1x0 end up as 180x600.
    const Case cases[] = {
        {"[channel1]\nSTMAP_WIDTH=2000000000\nSTMAP_HEIGHT=2000000\n", {180, 600}},
        {"[channel1]\nSTMAP_WIDTH=1800\nSTMAP_HEIGHT=4800\n", {1800, 4800}},
        {"[channel1]\nSTMAP_WIDTH=1801\nSTMAP_HEIGHT=4801\n", {180, 600}},
        {"[channel1]\nSTMAP_WIDTH=1\nSTMAP_HEIGHT=0\n", {180, 600}},
        {"[channel1]\nSTMAP_WIDTH=2\nSTMAP_HEIGHT=1\n", {2, 1}},
    };
    for (const Case& c : cases) {
        settings_->rewrite(c.settings);
        // Each case needs a channel of its own, created after the rewrite, because the first
        // set-up fixes the map size for good.
        Channel channel(1);
        std::vector<unsigned char> frame = texturedFrame(352, 288, 13);
        FrameOptions options;
        options.fence = {0, 10, 300, 200};
        channel.processFrame(options, frame.data(), 352, 288, nullptr);
        EXPECT_EQ(channel.stMap().image().size(), c.expected) << c.settings;
        // The first frame just sets the fence up. The second, with the same fence, runs tracking
        // on a map of this size, from 2x1 up to 1800x4800.
        channel.processFrame(options, frame.data(), 352, 288, nullptr);
        EXPECT_EQ(channel.total(1), 0) << c.settings;
    }
}

}  // namespace
}  // namespace fencecount
