#include "api/channel.h"

#include <opencv2/imgproc.hpp>

namespace fencecount {

Channel::Channel(int channelNumber) : channelNumber_(channelNumber) { readSettings(); }

void Channel::readSettings() {
    settingsFile_.refresh(settingsFilePath());
    // The values change only when the file is parsed again.
    if (settingsFile_.parseCount() == settingsParse_) return;
    settingsParse_ = settingsFile_.parseCount();
    settings_ = settingsFile_.channelSettings(channelNumber_);
}

FrameOutcome Channel::processFrame(const FrameOptions& options, const uint8_t* bgr, int width, int height,
                                   uint8_t* overlay) {
    // Intake: the caller's rows come bottom first.
    if (workImage_.empty()) workImage_.create(kWorkHeight, kWorkWidth, CV_8UC3);
    intakeFrame(bgr, width, height, intake_, workImage_);

    foreground_.processFrame(workImage_, options.closingPasses);

    FrameOutcome outcome;
    const FenceEnds scaled = scaleToWork(options.fence, width, height);
    if (scaled != fence_.ends() || options.resetCounts) {
        fence_.markNotReady();
        readSettings();
        counter_.resetTotals();
    }
    if (!fence_.ready()) {
        setUpFence(scaled);
        outcome.fenceSetUp = true;
        outcome.scaledFence = scaled;
    } else {
        trackAndCount(options);
    }
    if (options.drawOverlay && overlay != nullptr) writeOverlay(overlay, width, height);
    return outcome;
}

// Nothing is counted on the frame that sets the fence up: tracking needs a
// previous image, which this frame becomes.
void Channel::setUpFence(const FenceEnds& scaled) {
    counter_.forgetBlobs();
    stMap_.clear(settings_.stMapWidth, settings_.stMapHeight);
    if (fence_.setUp(scaled, settings_.minBarrierPointNumber)) stMap_.mapRows(fence_.pointCount());
    tracker_.startFrom(workImage_);
}

void Channel::trackAndCount(const FrameOptions& options) {
    tracker_.trackNext(workImage_, fence_);
    // Every tracking frame sees the file as it is now.
    readSettings();
    markFencePoints(fence_.points(), fence_.pointCount(), foreground_.fgMask(), marks_);
    stMap_.push(marks_, fence_.pointCount());

    // From the map the channel has, which keeps its first size.
    counter_.count(stMap_.image(), blobRulesFor(settings_, options.personHeightPercent, stMap_.rows()));
}

// Painted into a copy after the analysis, so that the picture never changes
// what the next frame's motion sees.
void Channel::writeOverlay(uint8_t* overlay, int width, int height) {
    workImage_.copyTo(overlayImage_);
    foreground_.paintOverlay(overlayImage_);
    // Scaled straight into the caller's buffer (rows of width * 3 bytes).
    cv::Mat frame(height, width, CV_8UC3, overlay);
    cv::resize(overlayImage_, frame, frame.size(), 0, 0, cv::INTER_LINEAR);
    CV_Assert(frame.data == overlay);
}

}  // namespace fencecount
