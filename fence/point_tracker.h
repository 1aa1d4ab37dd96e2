// Fence-point motion: pyramidal Lucas-Kanade flow at the fence points.
#ifndef FENCECOUNT_FENCE_POINT_TRACKER_H
#define FENCECOUNT_FENCE_POINT_TRACKER_H

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "fence/fence.h"

namespace fencecount {

class PointTracker {
public:
    // Follows every point of the fence from prevImage to currImage (working
    // size, 8-bit blue-green-red) and sets its moving, direction and speed.
    void track(const cv::Mat& prevImage, const cv::Mat& currImage, Fence& fence);

private:
    cv::Mat prevGray_;
    cv::Mat currGray_;
    std::vector<cv::Mat> prevPyramid_;
    std::vector<cv::Mat> currPyramid_;
    cv::Mat pyramidImage_;         // the grey image currPyramid_ was built from
    bool pyramidCurrent_ = false;  // currPyramid_ is that image's pyramid
    cv::Point2f startPoints_[kMaxFencePixels];
    cv::Point2f foundPoints_[kMaxFencePixels];
    uint8_t found_[kMaxFencePixels] = {};
    float trackingError_[kMaxFencePixels] = {};  // written by the tracker, not used
};

// One point after the tracker has run: clamps found into imageSize and sets
// the point's moving, direction and speed from its motion away from start.
// A lost point only gets moving 0.
void applyPointMotion(FencePixel& point, const cv::Point2f& start, cv::Point2f& found, bool wasFound,
                      cv::Size imageSize, const FenceEnds& ends);

// Signed angle in degrees between the fence vector and the motion (dx, dy);
// none when either has zero length.
std::optional<double> motionAngle(const FenceEnds& ends, float dx, float dy);

}  // namespace fencecount

#endif
