// Whole-pipeline throughput on the sample footage and memory per channel.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "fencecount/fencecount.h"

namespace {

constexpr double kStreamFps = 25.0;

// Up to count frames of the sample, bottom row first, as a host hands them.
const std::vector<cv::Mat>& sampleFrames(size_t count) {
    // Kept for the whole process, so the video is decoded once for both benchmarks. The first
    // successful load settles how many frames there are; a load that yields none is tried again on
    // the next call.
    static std::vector<cv::Mat> frames;
    if (frames.empty()) {
        cv::VideoCapture capture(FENCECOUNT_SOURCE_DIR "/data/vtest.avi");
        cv::Mat frame;
        while (frames.size() < count && capture.read(frame)) {
            // Declared inside the loop so that each stored frame owns its pixels; a reused cv::Mat
            // would leave the stored headers sharing one buffer.
            cv::Mat bottomFirst;
            cv::flip(frame, bottomFirst, 0);
            frames.push_back(bottomFirst);
        }
    }
    return frames;
}

// The second number in statm is the resident set in pages, so 2560 pages of 4096 bytes give
// 10485760. If the file can't be read, the result is 0.
long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

ProcessParams walkwayFence() {
    ProcessParams params{};
    params.fenceX1 = 80;
    params.fenceY1 = 330;
    params.fenceX2 = 700;
    params.fenceY2 = 330;
    return params;
}

// ZRV_setFrame on 768x576 frames; counters give frames/s and the real-time
// factor against a 25 fps stream.
void BM_PipelineSampleFootage(benchmark::State& state) {
    const std::vector<cv::Mat>& frames = sampleFrames(300);
    if (frames.empty()) {
        state.SkipWithError("data/vtest.avi missing: run scripts/setup.sh");
        return;
    }
    const int handle = ZRV_Init();
    std::vector<cv::Mat> work;
    // Copying a cv::Mat shares its pixels, so deep copies keep the cached frames unchanged
    // whatever the call does to its buffer. A clone is also continuous, which matters because no
    // row stride is passed.
    for (const cv::Mat& f : frames) work.push_back(f.clone());
    size_t index = 0;
    for (auto _ : state) {
        ProcessParams params = walkwayFence();
        // Wraps round when the sample is shorter than the run: with 200 frames, iteration 200
        // takes frame 0 again.
        cv::Mat& frame = work[index++ % work.size()];
        benchmark::DoNotOptimize(ZRV_setFrame(handle, &params, frame.data, frame.cols, frame.rows));
    }
    ZRV_Close(handle);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The rate flag divides by the measured time: 300 iterations in 3 s give 100 frames/s and (300
    // / 25) / 3 = 4 times real time.
    state.counters["realtime_factor"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / kStreamFps, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PipelineSampleFootage)->Unit(benchmark::kMillisecond)->Iterations(300);

// Resident memory that one channel adds once it has processed frames.
void BM_MemoryPerChannel(benchmark::State& state) {
    // Loaded before the first memory reading, so the decoded footage stays out of the difference.
    const std::vector<cv::Mat>& frames = sampleFrames(300);
    if (frames.empty()) {
        state.SkipWithError("data/vtest.avi missing: run scripts/setup.sh");
        return;
    }
    double added = 0;
    for (auto _ : state) {
        const long before = residentBytes();
        const int handle = ZRV_Init();
        for (int i = 0; i < 30; ++i) {
            ProcessParams params = walkwayFence();
            cv::Mat frame = frames[i].clone();
            ZRV_setFrame(handle, &params, frame.data, frame.cols, frame.rows);
        }
        // Read while the channel is still open, since closing it first could give back the memory
        // being measured.
        added = static_cast<double>(residentBytes() - before);
        ZRV_Close(handle);
    }
    state.counters["channel_MiB"] = added / (1024.0 * 1024.0);
}
// One iteration only: a later one could reuse memory freed by the first and show too small a
// growth.
BENCHMARK(BM_MemoryPerChannel)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
