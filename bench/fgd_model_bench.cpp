// Background model update time per 352x288 frame, on the sample footage
// when it is there, otherwise on a synthetic scene of the same size.
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "foreground/fgd_model.h"
#include "foreground/foreground.h"

namespace {

constexpr double kStreamFps = 25.0;
constexpr int kFrames = 300;
const cv::Size kWorkSize(352, 288);

// A textured scene with noise and two textured blocks walking across it.
std::vector<cv::Mat> syntheticFrames() {
    cv::Mat background(kWorkSize, CV_8UC3);
    cv::RNG rng(5);
    rng.fill(background, cv::RNG::UNIFORM, 40, 200);
    cv::GaussianBlur(background, background, cv::Size(5, 5), 1.5);
    cv::Mat walker(70, 30, CV_8UC3);
    rng.fill(walker, cv::RNG::UNIFORM, 0, 255);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < kFrames; ++i) {
        cv::Mat frame = background.clone();
        cv::Mat noise(kWorkSize, CV_16SC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, 2);
        cv::add(frame, noise, frame, cv::noArray(), CV_8UC3);
        walker.copyTo(frame(cv::Rect((2 * i) % (kWorkSize.width - 30), 60, 30, 70)));
        walker.copyTo(frame(cv::Rect(kWorkSize.width - 30 - (3 * i) % (kWorkSize.width - 30), 160, 30, 70)));
        frames.push_back(frame);
    }
    return frames;
}

// Sample frames as the extractor sees them: 352x288.
const std::vector<cv::Mat>& benchFrames() {
    static std::vector<cv::Mat> frames;
    if (frames.empty()) {
        cv::VideoCapture capture(FENCECOUNT_SOURCE_DIR "/data/vtest.avi");
        cv::Mat decoded;
        while (static_cast<int>(frames.size()) < kFrames && capture.read(decoded)) {
            cv::Mat frame;
            cv::resize(decoded, frame, kWorkSize, 0, 0, cv::INTER_LINEAR);
            frames.push_back(frame);
        }
        if (frames.empty()) frames = syntheticFrames();
    }
    return frames;
}

// One update per iteration, the model carried along the frame sequence and
// started afresh (untimed) when the sequence ends.
void BM_FgdModelUpdate(benchmark::State& state) {
    const std::vector<cv::Mat>& frames = benchFrames();
    const fencecount::FgdParams params = fencecount::foregroundModelParams();
    fencecount::FgdModelPtr model = fencecount::createFgdModel(frames[0], params);
    size_t index = 0;
    for (auto _ : state) {
        if (index == frames.size()) {
            state.PauseTiming();
            model = fencecount::createFgdModel(frames[0], params);
            index = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(fencecount::updateFgdModel(*model, frames[index++]));
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["frames_per_s"] = benchmark::Counter(iterations, benchmark::Counter::kIsRate);
    state.counters["realtime_factor"] = benchmark::Counter(iterations / kStreamFps, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FgdModelUpdate)->Unit(benchmark::kMillisecond)->Iterations(kFrames);

}  // namespace
