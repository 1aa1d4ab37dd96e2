// One counting channel: the frame pipeline and everything it keeps between
// frames.
#ifndef FENCECOUNT_API_CHANNEL_H
#define FENCECOUNT_API_CHANNEL_H

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "api/intake.h"
#include "fence/blob_counter.h"
#include "fence/fence.h"
#include "fence/point_tracker.h"
#include "fence/settings.h"
#include "fence/st_map.h"
#include "foreground/foreground.h"

namespace fencecount {

// What the host asks of one frame.
struct FrameOptions {
    FenceEnds fence;  // in the pixels of this frame, row 0 at the top
    bool resetCounts = false;
    int personHeightPercent = 0;  // 0: 25 % of the map's rows
    int closingPasses = 0;        // on the foreground mask; not positive: none
    bool drawOverlay = false;
};

struct FrameOutcome {
    // True when the fence was set up (or tried) on this frame; then
    // scaledFence holds its ends at the working size.
    bool fenceSetUp = false;
    FenceEnds scaledFence;
};

class Channel {
public:
    // channelNumber picks the settings section: channel<n> where the file
    // has one, channel1 otherwise.
    explicit Channel(int channelNumber);

    // One frame: width x height pixels, 3 bytes each (blue, green, red),
    // rows bottom first. With drawOverlay, overlay receives the frame with the
    // foreground painted red, top row first, same size; it may be the input.
    FrameOutcome processFrame(const FrameOptions& options, const uint8_t* bgr, int width, int height,
                              uint8_t* overlay);

    int32_t total(int type) const { return counter_.total(type); }

    // The fence points; none while the fence is not set up.
    int fencePointCount() const { return fence_.ready() ? fence_.pointCount() : 0; }
    const FencePixel* fencePoints() const { return fence_.points(); }

    bool fenceReady() const { return fence_.ready(); }
    const StMap& stMap() const { return stMap_; }
    const ChannelSettings& settings() const { return settings_; }
    const SettingsFile& settingsFile() const { return settingsFile_; }

private:
    void readSettings();
    void setUpFence(const FenceEnds& scaled);
    void trackAndCount(const FrameOptions& options);
    void writeOverlay(uint8_t* overlay, int width, int height);

    int channelNumber_;
    SettingsFile settingsFile_;
    long settingsParse_ = -1;  // the parse settings_ was taken from
    ChannelSettings settings_;

    IntakeBuffers intake_;
    cv::Mat workImage_;      // kWorkWidth x kWorkHeight
    cv::Mat overlayImage_;   // working size, painted

    CForeGround foreground_;
    Fence fence_;
    PointTracker tracker_;
    StMap stMap_;
    PointMark marks_[kMaxFencePixels] = {};
    BlobCounter counter_;
};

}  // namespace fencecount

#endif
