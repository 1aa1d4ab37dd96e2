/*
 * Takes one frame of the host through a channel: the rows are turned top first and scaled to the
 * working size, the foreground mask is made, and then the fence is either set up or tracked and
 * counted. The analyzer's fenceReady flag picks the branch, and a changed fence or a reset request
 * clears it first. The previous working image lives in the channel between calls, so a channel's
 * frames have to come in order.
 */
#include <climits>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "api/channel.h"
#include "fence/blob_counter.h"
#include "fence/fence_motion.h"
#include "fence/fence_setup.h"
#include "fence/st_map.h"

namespace fencecount {
namespace {

// A frame's arguments: params present, positive size, at most INT_MAX bytes.
bool isAcceptableFrame(const ProcessParams* params, int width, int height) {
    if (params == nullptr || width < 1 || height < 1) return false;
    const long long bytes = static_cast<long long>(width) * height * 3;
    return bytes <= INT_MAX;
}

}  // namespace

bool processChannelFrame(ChannelContext& channel, ProcessParams* params, unsigned char* bgr, int width,
                         int height) {
    if (bgr == nullptr) return true;
    if (channel.initialised == 0) return false;
    if (!isAcceptableFrame(params, width, height)) return false;

    // Intake: the caller's rows come bottom first.
    if (channel.frameImage.rows != height || channel.frameImage.cols != width)
        channel.frameImage.create(height, width, CV_8UC3);
    // resize below reads its target size from workImage, so the image must exist before that call.
    if (channel.workImage.empty()) channel.workImage.create(kWorkHeight, kWorkWidth, CV_8UC3);
    if (channel.prevWorkImage.empty()) channel.prevWorkImage.create(kWorkHeight, kWorkWidth, CV_8UC3);

    const size_t rowBytes = static_cast<size_t>(width) * 3;
    for (int row = 0; row < height; ++row)
        std::memcpy(channel.frameImage.ptr(height - 1 - row), bgr + row * rowBytes, rowBytes);
    cv::resize(channel.frameImage, channel.workImage, channel.workImage.size(), 0, 0, cv::INTER_LINEAR);

    CForeGround& foreground = *channel.foreground;
    foreground.processFrame(channel.workImage, *params);
    const cv::Mat& fgMask = foreground.fgMask();

    CFenceAnalyzer& analyzer = *channel.analyzer;
    // Clearing fenceReady here sends this same frame into the set-up branch below, so a frame that
    // resets the totals adds nothing to them.
    if (isFenceChanged(*params, analyzer, width, height) || params->resetCounts != 0) {
        analyzer.fenceReady = false;
        readSettings(analyzer);
        analyzer.crossCount1 = 0;
        analyzer.crossCount2 = 0;
    }

    if (!analyzer.fenceReady) {
        setupFence(analyzer, fgMask, width, height, *params);
        prepareTrackingBuffers(analyzer, channel.workImage.cols, channel.workImage.rows);
        channel.workImage.copyTo(channel.prevWorkImage);
    } else {
        trackFencePoints(analyzer, channel.prevWorkImage, channel.workImage);
        // Copied only after tracking, which compares the older image with the new one; copying
        // first would compare the frame with itself.
        channel.workImage.copyTo(channel.prevWorkImage);
        updateStMap(analyzer, fgMask);
        countMapBlobs(analyzer, *params);
    }

    if (params->drawOverlay == 1) {
        // frameImage is reused as the output, since its input pixels are no longer needed. The
        // rows go back unreversed, so the buffer that came in bottom row first leaves top row
        // first.
        cv::resize(channel.workImage, channel.frameImage, channel.frameImage.size(), 0, 0, cv::INTER_LINEAR);
        for (int row = 0; row < height; ++row)
            std::memcpy(bgr + row * rowBytes, channel.frameImage.ptr(row), rowBytes);
    }
    return true;
}

}  // namespace fencecount
