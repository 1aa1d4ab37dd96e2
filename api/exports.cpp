// The five exported entry points and the channel table: the only code that
// sees the public record types. Nothing thrown inside reaches the host:
// every failure is -1 or false.
#include <climits>
#include <memory>
#include <mutex>

#include "api/channel.h"
#include "fencecount/fencecount.h"

namespace fencecount {
namespace {

constexpr int kChannelCount = 32;
static_assert(kChannelCount == FENCECOUNT_MAX_CHANNELS, "public channel count");
static_assert(kWorkWidth == FENCECOUNT_WORK_WIDTH && kWorkHeight == FENCECOUNT_WORK_HEIGHT, "public working size");
static_assert(kMaxFencePixels == FENCECOUNT_MAX_FENCE_PIXELS, "public fence point capacity");
static_assert(kMaxClosingPasses == FENCECOUNT_MAX_CLOSING_PASSES, "public closing pass cap");

// Scaling the painted picture back to a frame far wider or taller than any
// camera's needs buffers many times the frame, and fails inside the image
// library at sizes a host may send; such frames are refused up front.
constexpr int kMaxOverlaySide = FENCECOUNT_MAX_OVERLAY_SIDE;

// Opening and closing take the lock, so that hosts may open channels from
// several threads; a channel itself is used by one thread at a time.
std::mutex channelTableLock;
std::unique_ptr<Channel> channelTable[kChannelCount];

Channel* findChannel(int handle) {
    if (handle < 0 || handle >= kChannelCount) return nullptr;
    return channelTable[handle].get();
}

// A frame's arguments: params present, positive size, at most INT_MAX bytes
// (the product is not formed, so no size overflows it), and with the overlay
// neither side beyond kMaxOverlaySide. Everything is checked before the
// channel is touched, so a refused frame changes nothing.
bool isAcceptableFrame(const ProcessParams* params, int width, int height) {
    if (params == nullptr || width < 1 || height < 1) return false;
    if (width > INT_MAX / 3 / height) return false;
    if (params->drawOverlay == 1 && (width > kMaxOverlaySide || height > kMaxOverlaySide)) return false;
    return true;
}

// The caller's record gives the fence as x1, x2, y1, y2.
FrameOptions optionsFrom(const ProcessParams& params) {
    FrameOptions options;
    options.fence = {params.fenceX1, params.fenceY1, params.fenceX2, params.fenceY2};
    options.resetCounts = params.resetCounts != 0;
    options.personHeightPercent = params.personHeightPercent;
    options.closingPasses = params.maskMorphIterations;
    options.drawOverlay = params.drawOverlay == 1;
    return options;
}

}  // namespace
}  // namespace fencecount

using namespace fencecount;

extern "C" {

FENCECOUNT_API int FENCECOUNT_CDECL ZRV_Init(void) {
    try {
        const std::lock_guard<std::mutex> lock(channelTableLock);
        for (int handle = 0; handle < kChannelCount; ++handle) {
            if (channelTable[handle]) continue;
            channelTable[handle] = std::make_unique<Channel>(handle + 1);
            return handle;
        }
    } catch (...) {
    }
    return -1;
}

FENCECOUNT_API bool FENCECOUNT_CDECL ZRV_Close(int handle) {
    try {
        const std::lock_guard<std::mutex> lock(channelTableLock);
        if (findChannel(handle) == nullptr) return false;
        channelTable[handle].reset();
        return true;
    } catch (...) {
        return false;
    }
}

FENCECOUNT_API bool FENCECOUNT_CDECL ZRV_setFrame(int handle, ProcessParams* params, unsigned char* bgr,
                                                  int width, int height) {
    try {
        Channel* channel = findChannel(handle);
        if (channel == nullptr) return false;
        if (bgr == nullptr) return true;
        if (!isAcceptableFrame(params, width, height)) return false;
        const FrameOptions options = optionsFrom(*params);
        const FrameOutcome outcome = channel->processFrame(options, bgr, width, height, bgr);
        if (outcome.fenceSetUp) {
            params->fenceX1 = outcome.scaledFence.x1;
            params->fenceY1 = outcome.scaledFence.y1;
            params->fenceX2 = outcome.scaledFence.x2;
            params->fenceY2 = outcome.scaledFence.y2;
        }
        return true;
    } catch (...) {
        return false;
    }
}

FENCECOUNT_API int FENCECOUNT_CDECL ZRV_getProcessResults(int handle, int /*unused*/, int type) {
    try {
        const Channel* channel = findChannel(handle);
        if (channel == nullptr || (type != 1 && type != 2)) return -1;
        return channel->total(type);
    } catch (...) {
        return -1;
    }
}

FENCECOUNT_API int FENCECOUNT_CDECL ZRV_getFencePixVect(int handle, FencePixVect* out) {
    try {
        const Channel* channel = findChannel(handle);
        if (channel == nullptr || out == nullptr) return -1;
        const int count = channel->fencePointCount();
        const FencePixel* points = channel->fencePoints();
        out->count = count;
        for (int j = 0; j < count; ++j) {
            FencePixEntry& entry = out->pixels[j];
            entry.x = points[j].x;
            entry.y = points[j].y;
            entry.direction = points[j].direction;
            entry.moving = points[j].moving;
            entry.speed = points[j].speed;
        }
        return 1;
    } catch (...) {
        return -1;
    }
}

}  // extern "C"
