// 32 channels on 32 threads, each opening, feeding and closing its own
// channel at the same time as the others, give exactly what the same
// channels give one after the other: totals after every frame, the fence
// points and the painted frames. Built on its own so that the
// ThreadSanitizer build (make tsan-test) compiles only this and the library.
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "fencecount/fencecount.h"
#include "support/process_params.h"
#include "support/settings_file.h"
#include "support/synthetic_scene.h"

namespace fencecount {
namespace {

struct ChannelConfig {
    int x1, y1, x2, y2;
    int personHeightPercent;
    int closingPasses;
    int drawOverlay;
};

// Eight kinds of channel: fences across and along both walkers' paths, one
// reaching outside the picture, with and without options and the overlay.
// Each kind runs on four channels.
const ChannelConfig kConfigs[8] = {
    {60, 120, 290, 124, 0, 0, 0},   {50, 60, 300, 230, 0, 0, 1},    {176, 20, 170, 270, 0, 0, 0},
    {-200, 150, 600, 160, 0, 0, 0}, {60, 140, 290, 130, 40, 2, 0},  {70, 230, 290, 70, 0, 3, 1},
    {100, 20, 260, 270, 30, 0, 0},  {-50, 100, 400, 180, 0, 1, 0},
};

struct ChannelRun {
    std::vector<int> totals;  // type 1 and type 2 after every frame
    std::vector<FencePixEntry> points;
    uint64_t paintedDigest = 1469598103934665603ull;
    bool callsSucceeded = true;
};

uint64_t fnv1a(const unsigned char* data, size_t size, uint64_t hash) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

ChannelRun runChannel(const ChannelConfig& config, const std::vector<cv::Mat>& frames) {
    ChannelRun run;
    const int handle = ZRV_Init();
    if (handle < 0) {
        run.callsSucceeded = false;
        return run;
    }
    std::vector<unsigned char> pixels;
    for (const cv::Mat& frame : frames) {
        pixels.assign(frame.data, frame.data + frame.total() * 3);
        ProcessParams params = testing::fenceParams(config.x1, config.y1, config.x2, config.y2);
        params.personHeightPercent = config.personHeightPercent;
        params.maskMorphIterations = config.closingPasses;
        params.drawOverlay = config.drawOverlay;
        run.callsSucceeded &= ZRV_setFrame(handle, &params, pixels.data(), frame.cols, frame.rows);
        run.totals.push_back(ZRV_getProcessResults(handle, 0, 1));
        run.totals.push_back(ZRV_getProcessResults(handle, 0, 2));
        if (config.drawOverlay == 1) run.paintedDigest = fnv1a(pixels.data(), pixels.size(), run.paintedDigest);
    }
    FencePixVect vect{};
    run.callsSucceeded &= ZRV_getFencePixVect(handle, &vect) == 1;
    run.points.assign(vect.pixels, vect.pixels + vect.count);
    run.callsSucceeded &= ZRV_Close(handle);
    return run;
}

TEST(ChannelsOnThreads, ThirtyTwoAtOnceEqualOneAfterTheOther) {
    // Blobs counted 2 frames after they leave the fence, to keep the run short.
    testing::ScopedSettingsFile settings("[channel1]\nMIN_X_MARGIN=1\n");
    // Two walkers crossing the middle of the picture in opposite directions.
    testing::SceneLayout layout;
    layout.seed = 81;
    layout.persons.push_back(testing::walkingPerson({130, 80}, {130, 210}, 1, 20.0, 13));
    layout.persons.push_back(testing::walkingPerson({220, 210}, {220, 80}, 1, 20.0, 14));
    const testing::SyntheticScene scene = testing::makeScene(layout);
    std::vector<cv::Mat> frames;
    for (int frame = 0; frame < testing::lastPersonFrame(layout) + 4; ++frame)
        frames.push_back(testing::bottomRowFirst(testing::renderFrame(scene, frame)));

    std::vector<ChannelRun> sequential;
    for (const ChannelConfig& config : kConfigs) sequential.push_back(runChannel(config, frames));

    constexpr int kKinds = sizeof kConfigs / sizeof kConfigs[0];
    std::vector<ChannelRun> parallel(FENCECOUNT_MAX_CHANNELS);
    std::vector<std::thread> threads;
    for (int i = 0; i < FENCECOUNT_MAX_CHANNELS; ++i)
        threads.emplace_back([&, i] { parallel[i] = runChannel(kConfigs[i % kKinds], frames); });
    for (std::thread& thread : threads) thread.join();

    for (int i = 0; i < FENCECOUNT_MAX_CHANNELS; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        const ChannelRun& expected = sequential[i % kKinds];
        EXPECT_TRUE(parallel[i].callsSucceeded);
        EXPECT_EQ(parallel[i].totals, expected.totals);
        EXPECT_EQ(parallel[i].paintedDigest, expected.paintedDigest);
        ASSERT_EQ(parallel[i].points.size(), expected.points.size());
        EXPECT_EQ(std::memcmp(parallel[i].points.data(), expected.points.data(),
                              expected.points.size() * sizeof(FencePixEntry)),
                  0);
    }
    // The walkers are counted, so equal totals mean something.
    int counted = 0;
    for (const ChannelRun& run : sequential) {
        EXPECT_TRUE(run.callsSucceeded);
        ASSERT_FALSE(run.totals.empty());
        counted += run.totals.end()[-2] + run.totals.end()[-1];
    }
    EXPECT_GE(counted, 8);
}

}  // namespace
}  // namespace fencecount
