// Fence-point motion: pyramidal Lucas-Kanade flow at the fence pixels.
#ifndef FENCECOUNT_FENCE_MOTION_H
#define FENCECOUNT_FENCE_MOTION_H

#include <optional>

#include <opencv2/core.hpp>

#include "fence/analyzer.h"

namespace fencecount {

// Follows every fence pixel from prevImage to currImage (both working size,
// 8-bit blue-green-red) and sets its moving, direction and speed.
void trackFencePoints(CFenceAnalyzer& analyzer, const cv::Mat& prevImage, const cv::Mat& currImage);

// Signed angle in degrees between the fence vector and the motion (dx, dy);
// none when either has zero length.
std::optional<double> motionAngle(const CFenceAnalyzer& analyzer, float dx, float dy);

}  // namespace fencecount

#endif
