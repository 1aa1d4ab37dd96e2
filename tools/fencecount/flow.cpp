/*
 * Measures image motion at the fence points and warns when a fence lies along it.
 * FlowMeter::addFrame() keeps a shrunken gray copy of one frame per period, tracks points from it
 * into the next frame and adds the result to sums per fence. alongShare() turns those sums into a
 * share, which alongFlowWarning() puts into words.
 */
#include "flow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace fencecount::host {
namespace {

constexpr long kMinSamples = 50;
// Uniform motion at 45 degrees to the fence has a share of 0.5; 0.7 is passed once the angle falls
// below about 23 degrees.
constexpr double kWarnShare = 0.7;
constexpr double kMinMotion = 1.0;  // working pixels per frame; below it a point is still

void toWorkingGray(const cv::Mat& frame, cv::Mat& gray) {
    cv::Mat small;
    cv::resize(frame, small, cv::Size(FENCECOUNT_WORK_WIDTH, FENCECOUNT_WORK_HEIGHT), 0, 0, cv::INTER_AREA);
    cv::cvtColor(small, gray, cv::COLOR_BGR2GRAY);
}

}  // namespace

double alongShare(const FenceFlow& flow) {
    const double total = flow.along + flow.across;
    if (flow.samples < kMinSamples || !(total > 0)) return -1;
    return flow.along / total;
}

std::string alongFlowWarning(int number, const FenceFlow& flow) {
    const double share = alongShare(flow);
    // The -1 for too few samples also ends here, so no warning is given on thin evidence.
    if (share <= kWarnShare) return {};
    char text[256];
    std::snprintf(text, sizeof text,
                  "fence %d: %.0f %% of the motion at it runs along it (%ld samples): its counts are unreliable; "
                  "put the fence across the flow",
                  number, 100 * share, flow.samples);
    return text;
}

void FlowMeter::addFrame(const cv::Mat& frame, cv::Size fenceFrame, long frameIndex, const std::vector<FenceChannel>& channels) {
    flows_.resize(channels.size());
    const long phase = frameIndex % kFlowPeriod;
    if (phase == kFlowPeriod - 1) {
        toWorkingGray(frame, previous_);
        previousIndex_ = frameIndex;
        return;
    }
    // With a period of 8, frames 7 and 8 form a pair, then 15 and 16. The index check skips frame
    // 0 and a frame whose predecessor was not fed.
    if (phase != 0 || previousIndex_ != frameIndex - 1 || previous_.empty()) return;
    cv::Mat current;
    toWorkingGray(frame, current);
    // Fence points are in working-image pixels, top row first.
    size_t total = 0;
    for (const FenceChannel& channel : channels) total += size_t(std::clamp(channel.pixels.count, 0, FENCECOUNT_MAX_FENCE_PIXELS));
    // Rounded up to keep within kMaxPoints: 1000 points give a stride of 3 and 334 tracked points.
    // Without points the stride is 0, but then the loop below never divides by it.
    const size_t stride = (total + kMaxPoints - 1) / kMaxPoints;
    std::vector<cv::Point2f> from, to;
    std::vector<size_t> owner;
    size_t k = 0;
    for (size_t c = 0; c < channels.size(); ++c) {
        const FencePixVect& pixels = channels[c].pixels;
        for (int j = 0; j < std::min(pixels.count, FENCECOUNT_MAX_FENCE_PIXELS); ++j)
            if (k++ % stride == 0) {
                from.emplace_back(float(pixels.pixels[j].x + 0.5), float(pixels.pixels[j].y + 0.5));
                owner.push_back(c);
            }
    }
    if (from.empty()) return;
    std::vector<uchar> found;
    std::vector<float> error;
    cv::calcOpticalFlowPyrLK(previous_, current, from, to, found, error, cv::Size(15, 15), 2);
    for (k = 0; k < from.size(); ++k) {
        if (!found[k]) continue;
        const cv::Point2f motion = to[k] - from[k];
        if (std::hypot(motion.x, motion.y) <= kMinMotion) continue;
        // The fence's direction in the working image.
        const Fence& f = channels[owner[k]].fence;
        // Each axis has its own scale, since shrinking to the working size can change the fence's
        // angle.
        const double dx = (f.x2 - f.x1) * double(FENCECOUNT_WORK_WIDTH) / fenceFrame.width;
        const double dy = (f.y2 - f.y1) * double(FENCECOUNT_WORK_HEIGHT) / fenceFrame.height;
        const double length = std::hypot(dx, dy);
        if (!(length > 0)) continue;
        // Dot and cross product with the fence's unit vector: motion (3,4) at a vertical fence
        // gives 4 along and 3 across, signs aside.
        const double along = (motion.x * dx + motion.y * dy) / length;
        const double across = (motion.y * dx - motion.x * dy) / length;
        FenceFlow& flow = flows_[owner[k]];
        flow.along += std::fabs(along);
        flow.across += std::fabs(across);
        ++flow.samples;
    }
}

}  // namespace fencecount::host
