#include "channel.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "hostlib/ini_file.h"

namespace fencecount::host {
namespace {

ProcessParams paramsFor(const Fence& fence, const FrameSettings& settings, int drawOverlay) {
    ProcessParams params{};
    params.fenceX1 = fence.x1;
    params.fenceX2 = fence.x2;
    params.fenceY1 = fence.y1;
    params.fenceY2 = fence.y2;
    params.personHeightPercent = settings.personHeightPercent;
    params.maskMorphIterations = settings.morphIterations;
    params.drawOverlay = drawOverlay;
    return params;
}

// Increase of a total since the last frame; the library restarts a total at
// 0 once it has reached one million, before it counts that frame.
int countedSince(int before, int now) { return now >= before ? now - before : now; }

// The library writes the fence scaled to its working image back into the
// record of the call that set it up (x1, x2, y1, y2 order).
Fence scaledEnds(const ProcessParams& params) {
    return {params.fenceX1, params.fenceY1, params.fenceX2, params.fenceY2};
}

Status feedChannel(FenceChannel& channel, int number, const FrameSettings& settings, unsigned char* bgr,
                   cv::Size size, int drawOverlay, long frameIndex, std::vector<Crossing>& crossings) {
    // Written before every call: the library overwrites the fence when it sets it up.
    ProcessParams params = paramsFor(channel.fence, settings, drawOverlay);
    if (!ZRV_setFrame(channel.handle, &params, bgr, size.width, size.height))
        return runtimeError("the library refused frame " + std::to_string(frameIndex));
    const int total1 = ZRV_getProcessResults(channel.handle, 0, 1);
    const int total2 = ZRV_getProcessResults(channel.handle, 0, 2);
    const int counted[2] = {countedSince(channel.total1, total1), countedSince(channel.total2, total2)};
    channel.total1 = total1;
    channel.total2 = total2;
    for (int type = 1; type <= 2; ++type) {
        if (counted[type - 1] == 0) continue;
        crossings.push_back({number, type, counted[type - 1], total1, total2});
        ++channel.events;
    }

    ZRV_getFencePixVect(channel.handle, &channel.pixels);
    channel.setUpThisFrame = !channel.fenceSetUp && channel.pixels.count > 0;
    channel.fenceSetUp = channel.fenceSetUp || channel.setUpThisFrame;
    // The first call always sets the fence up, even one too short to count.
    if (!channel.workEndsKnown || channel.setUpThisFrame) {
        channel.workEnds = scaledEnds(params);
        channel.workEndsKnown = true;
    }
    return {};
}

}  // namespace

ChannelSet::~ChannelSet() { closeChannels(*this); }

Status checkSettingsFile(const std::string& path) {
    // What the library would silently take as no file is an error here.
    std::string text;
    std::string error;
    if (hostlib::readSmallFile(path, "settings file", text, error)) return {};
    return runtimeError(error);
}

Status useSettingsFile(const std::string& path) {
    const Status checked = checkSettingsFile(path);
    if (!checked.ok()) return checked;
    // The library looks this variable up whenever it reads its settings.
    setenv("FENCECOUNT_SETTINGS", path.c_str(), 1);
    return {};
}

Status checkChannelCount(size_t fenceCount) {
    if (fenceCount <= FENCECOUNT_MAX_CHANNELS) return {};
    return usageError("too many fences: the library has " + std::to_string(FENCECOUNT_MAX_CHANNELS) + " channels");
}

Status openChannels(const std::vector<Fence>& fences, ChannelSet& channels) {
    for (const Fence& fence : fences) {
        FenceChannel channel;
        channel.fence = fence;
        channel.handle = ZRV_Init();
        if (channel.handle < 0) return runtimeError("the library has no free channel");
        channels.fences.push_back(channel);
    }
    return {};
}

void closeChannels(ChannelSet& channels) {
    for (FenceChannel& channel : channels.fences) {
        if (channel.handle >= 0) ZRV_Close(channel.handle);
        channel.handle = -1;
    }
}

Status feedFrame(ChannelSet& channels, const FrameSettings& settings, cv::Mat& bottomFirst, long frameIndex,
                 std::vector<Crossing>& crossings, cv::Mat* picture) {
    for (size_t c = 0; c < channels.fences.size(); ++c) {
        // Fence 1's channel paints the picture: the library paints a copy of
        // its working image, so the counts are those of a channel without
        // it. It writes the picture over the frame it was given, hence the
        // copy; the other channels only read the frame and share it.
        const bool paints = c == 0 && picture != nullptr;
        if (paints) bottomFirst.copyTo(*picture);
        cv::Mat& frame = paints ? *picture : bottomFirst;
        const Status status = feedChannel(channels.fences[c], int(c + 1), settings, frame.data, frame.size(),
                                          paints ? 1 : 0, frameIndex, crossings);
        if (!status.ok()) return status;
    }
    return {};
}

std::vector<uint8_t> pointStates(const FenceChannel& channel) {
    std::vector<uint8_t> states(size_t(std::clamp(channel.pixels.count, 0, FENCECOUNT_MAX_FENCE_PIXELS)));
    for (size_t j = 0; j < states.size(); ++j) {
        const FencePixEntry& p = channel.pixels.pixels[j];
        states[j] = channel.setUpThisFrame ? kSetUp
                    : p.moving != 1        ? kStill
                    : p.direction == 1     ? kMovingType2
                                           : kMovingType1;
    }
    return states;
}

}  // namespace fencecount::host
