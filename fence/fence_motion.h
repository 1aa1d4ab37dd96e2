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

// One point after the tracker has run: clamps currPoints[index] into
// imageSize and sets fence pixel index's moving, direction and speed from its
// motion away from prevPoints[index]. A lost point (flowStatus 0) only gets
// moving 0.
void updatePointMotion(CFenceAnalyzer& analyzer, int index, cv::Size imageSize);

// Signed angle in degrees between the fence vector and the motion (dx, dy);
// none when either has zero length.
std::optional<double> motionAngle(const CFenceAnalyzer& analyzer, float dx, float dy);

}  // namespace fencecount

#endif
