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

    // The same as a chain: startFrom(a), then trackNext(b, fence) tracks from
    // a to b, trackNext(c, fence) from b to c, and so on, each image
    // converted and its pyramid built once.
    void startFrom(const cv::Mat& image);
    void trackNext(const cv::Mat& currImage, Fence& fence);

private:
    // Builds the image levels of prevPyramid_ from prevGray_ if not built.
    void buildPreviousPyramid();
    // Scharr derivatives of the previous levels on the rows the tracker
    // reads around the fence points.
    void deriveAroundPoints(const FencePixel* points, int count);

    cv::Mat prevGray_;
    cv::Mat currGray_;
    bool havePrevious_ = false;
    bool prevPyramidBuilt_ = false;
    std::vector<cv::Mat> prevPyramid_;  // image levels, with borders
    std::vector<cv::Mat> currPyramid_;
    std::vector<cv::Mat> derivatives_;  // per level, with a zero border
    std::vector<cv::Mat> trackerInput_;  // the previous levels interleaved with derivatives
    std::vector<uint8_t> neededRows_;
    std::vector<int> rowScratch_;
    cv::Point2f startPoints_[kMaxFencePixels];
    cv::Point2f foundPoints_[kMaxFencePixels];
    uint8_t found_[kMaxFencePixels] = {};
};

// Rows firstRow .. endRow - 1 of the Scharr derivatives of image (8-bit, one
// channel) into derivatives (16-bit, two channels: d/dx, d/dy; the image's
// size), the borders mirrored without repeating the edge: the values the
// optical flow pyramid holds for that image. Other rows are left as they are.
void scharrDerivativeRows(const cv::Mat& image, int firstRow, int endRow, cv::Mat& derivatives,
                          std::vector<int>& scratch);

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
