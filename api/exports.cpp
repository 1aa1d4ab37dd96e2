// The five exported entry points and the channel table. Nothing thrown
// inside reaches the host: every failure is -1 or false.
#include <memory>
#include <new>

#include "api/channel.h"
#include "fencecount/fencecount.h"
#include "fence/fence_setup.h"

namespace fencecount {
namespace {

constexpr int kChannelCount = 32;
std::unique_ptr<ChannelContext> channelTable[kChannelCount];

ChannelContext* findChannel(int handle) {
    if (handle < 0 || handle >= kChannelCount) return nullptr;
    return channelTable[handle].get();
}

ChannelContext* findInitialisedChannel(int handle) {
    ChannelContext* channel = findChannel(handle);
    return channel != nullptr && channel->initialised == 1 ? channel : nullptr;
}

}  // namespace
}  // namespace fencecount

using namespace fencecount;

extern "C" {

FENCECOUNT_API int FENCECOUNT_CDECL ZRV_Init(void) {
    try {
        for (int handle = 0; handle < kChannelCount; ++handle) {
            if (channelTable[handle]) continue;
            auto channel = std::make_unique<ChannelContext>();
            channel->foreground = std::make_unique<CForeGround>();
            channel->analyzer = std::make_unique<CFenceAnalyzer>();
            channel->initialised = 1;
            channelTable[handle] = std::move(channel);
            return handle;
        }
    } catch (...) {
    }
    return -1;
}

FENCECOUNT_API bool FENCECOUNT_CDECL ZRV_Close(int handle) {
    try {
        ChannelContext* channel = findChannel(handle);
        if (channel == nullptr) return false;
        channel->analyzer.reset();
        channel->foreground.reset();
        channelTable[handle].reset();
        return true;
    } catch (...) {
        return false;
    }
}

FENCECOUNT_API bool FENCECOUNT_CDECL ZRV_setFrame(int handle, ProcessParams* params, unsigned char* bgr,
                                                  int width, int height) {
    try {
        ChannelContext* channel = findChannel(handle);
        if (channel == nullptr) return false;
        return processChannelFrame(*channel, params, bgr, width, height);
    } catch (...) {
        return false;
    }
}

FENCECOUNT_API int FENCECOUNT_CDECL ZRV_getProcessResults(int handle, int /*unused*/, int type) {
    try {
        const ChannelContext* channel = findInitialisedChannel(handle);
        if (channel == nullptr) return -1;
        if (type == 1) return channel->analyzer->crossCount1;
        if (type == 2) return channel->analyzer->crossCount2;
    } catch (...) {
    }
    return -1;
}

FENCECOUNT_API int FENCECOUNT_CDECL ZRV_getFencePixVect(int handle, FencePixVect* out) {
    try {
        const ChannelContext* channel = findInitialisedChannel(handle);
        if (channel == nullptr || out == nullptr) return -1;
        copyFencePixels(*channel->analyzer, *out);
        return 1;
    } catch (...) {
        return -1;
    }
}

}  // extern "C"
