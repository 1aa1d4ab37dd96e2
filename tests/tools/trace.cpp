// fencecount_trace: a whole-run trace of a video through the five exported
// functions, one line per frame and channel, so that two builds can be
// compared frame by frame (diff the outputs; the first differing line names
// the frame and channel).
//
// Line: frame channel type1 type2 digest, where digest is a 64-bit FNV-1a
// of the fence pixel vector (count and filled entries), or for an overlay
// channel of the frame the library wrote back.
//
// The channels: each fence in the list below at the input size, one at
// 352x288 (the input resized first), one with closing passes and a person
// height, and one with the overlay, whose digest covers the foreground mask.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "fencecount/fencecount.h"

namespace {

struct ChannelConfig {
    int x1, y1, x2, y2;  // fence in the pixels of the frames this channel gets
    bool small;          // frames resized to 352x288 first
    int personHeight;
    int morph;
    int overlay;
};

// The marked fences of the sample, a fence along the walkway, a fence at
// working size, options, and the overlay.
const ChannelConfig kChannels[] = {
    {340, 100, 340, 460, false, 0, 0, 0}, {560, 100, 580, 500, false, 0, 0, 0},
    {220, 140, 240, 420, false, 0, 0, 0}, {200, 120, 600, 520, false, 0, 0, 0},
    {20, 250, 748, 250, false, 0, 0, 0},  {30, 250, 330, 100, true, 0, 0, 0},
    {340, 100, 340, 460, false, 33, 2, 0}, {340, 100, 340, 460, false, 0, 0, 1},
};

uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 1469598103934665603ull) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

struct Channel {
    ChannelConfig config;
    int handle = -1;
    cv::Mat frame;  // this frame, bottom row first, as handed in
    std::string line;
};

void runChannel(Channel& channel, long frameIndex, int index) {
    const ChannelConfig& s = channel.config;
    ProcessParams params{};
    params.fenceX1 = s.x1;
    params.fenceX2 = s.x2;
    params.fenceY1 = s.y1;
    params.fenceY2 = s.y2;
    params.personHeightPercent = s.personHeight;
    params.maskMorphIterations = s.morph;
    params.drawOverlay = s.overlay;
    cv::Mat& f = channel.frame;
    const bool ok = ZRV_setFrame(channel.handle, &params, f.data, f.cols, f.rows);
    uint64_t digest;
    if (s.overlay == 1) {
        digest = fnv1a(f.data, f.total() * f.elemSize());
    } else {
        FencePixVect vect;
        std::memset(&vect, 0, sizeof vect);
        ZRV_getFencePixVect(channel.handle, &vect);
        digest = fnv1a(&vect.count, sizeof vect.count);
        if (vect.count > 0) digest = fnv1a(vect.pixels, sizeof(FencePixEntry) * size_t(vect.count), digest);
    }
    char text[128];
    std::snprintf(text, sizeof text, "%ld %d %d %d %016llx%s\n", frameIndex, index,
                  ZRV_getProcessResults(channel.handle, 0, 1), ZRV_getProcessResults(channel.handle, 0, 2),
                  static_cast<unsigned long long>(digest), ok ? "" : " refused");
    channel.line = text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: fencecount_trace INPUT [FRAMES]\n");
        return 2;
    }
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::VideoCapture capture(argv[1], cv::CAP_FFMPEG);
    if (!capture.isOpened()) {
        std::fprintf(stderr, "fencecount_trace: cannot open '%s'\n", argv[1]);
        return 1;
    }
    const long maxFrames = argc == 3 ? std::atol(argv[2]) : -1;

    std::vector<Channel> channels;
    for (const ChannelConfig& config : kChannels) {
        Channel channel;
        channel.config = config;
        channel.handle = ZRV_Init();
        if (channel.handle < 0) return 1;
        channels.push_back(channel);
    }
    cv::Mat frame, bottomFirst, small;
    for (long index = 0; (maxFrames < 0 || index < maxFrames) && capture.read(frame) && !frame.empty(); ++index) {
        cv::flip(frame, bottomFirst, 0);
        cv::resize(frame, small, cv::Size(FENCECOUNT_WORK_WIDTH, FENCECOUNT_WORK_HEIGHT), 0, 0, cv::INTER_LINEAR);
        cv::flip(small, small, 0);
        std::vector<std::thread> workers;
        for (size_t c = 0; c < channels.size(); ++c) {
            channels[c].frame = (channels[c].config.small ? small : bottomFirst).clone();
            workers.emplace_back(runChannel, std::ref(channels[c]), index, int(c + 1));
        }
        for (std::thread& worker : workers) worker.join();
        for (const Channel& channel : channels) std::fputs(channel.line.c_str(), stdout);
    }
    for (const Channel& channel : channels) ZRV_Close(channel.handle);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
