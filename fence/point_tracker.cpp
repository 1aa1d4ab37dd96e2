#include "fence/point_tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "fence/crossing_type.h"

namespace fencecount {
namespace {

const cv::Size kTrackingWindow(7, 7);
constexpr int kPyramidLevels = 5;
constexpr int kMaxIterations = 20;
constexpr double kStepThreshold = 10.0;
constexpr double kPi13 = 3.141592653589;
constexpr float kMinMovingLength = 1.0f;
constexpr float kMaxMovingLength = 100.0f;

// sqrt(dx^2 + dy^2), the sum and the root each rounded to single precision.
float vectorLength(float dx, float dy) {
    const double x = dx;
    const double y = dy;
    const float squared = static_cast<float>(x * x + y * y);
    return static_cast<float>(std::sqrt(static_cast<double>(squared)));
}

// Points from the fence end with the larger x to the one with the smaller x;
// for a vertical fence from the second end to the first.
cv::Point2f fenceVector(const FenceEnds& ends) {
    int64_t fx;
    int64_t fy;
    if (ends.x1 > ends.x2) {
        fx = static_cast<int64_t>(ends.x2) - ends.x1;
        fy = static_cast<int64_t>(ends.y2) - ends.y1;
    } else {
        fx = static_cast<int64_t>(ends.x1) - ends.x2;
        fy = static_cast<int64_t>(ends.y1) - ends.y2;
    }
    return {static_cast<float>(fx), static_cast<float>(fy)};
}

}  // namespace

std::optional<double> motionAngle(const FenceEnds& ends, float dx, float dy) {
    const cv::Point2f fence = fenceVector(ends);
    const double fx = fence.x;
    const double fy = fence.y;
    const float motionLength = vectorLength(dx, dy);
    const float fenceLength = vectorLength(fence.x, fence.y);
    const double product = static_cast<double>(fenceLength) * static_cast<double>(motionLength);
    if (!(product > 0.0)) return std::nullopt;

    const double cosine = (static_cast<double>(dx) * fx + static_cast<double>(dy) * fy) / product;
    const double side = (fy * static_cast<double>(dx) - fx * static_cast<double>(dy)) / product;
    const double arc = std::acos(cosine);
    if (side > 0.0) return arc * 180.0 / kPi13;
    return arc * -180.0 / kPi13;
}

void PointTracker::track(const cv::Mat& prevImage, const cv::Mat& currImage, Fence& fence) {
    cv::cvtColor(prevImage, prevGray_, cv::COLOR_RGB2GRAY);
    // The last frame's current image is usually this frame's previous one:
    // its pyramid, built with derivatives, is then the previous pyramid.
    const bool reusable = pyramidCurrent_ && pyramidImage_.size() == prevGray_.size() &&
                          std::equal(prevGray_.datastart, prevGray_.dataend, pyramidImage_.datastart);
    if (reusable) std::swap(prevPyramid_, currPyramid_);
    pyramidCurrent_ = false;
    cv::cvtColor(currImage, currGray_, cv::COLOR_RGB2GRAY);

    const int count = fence.pointCount();
    FencePixel* points = fence.points();
    for (int j = 0; j < count; ++j) {
        startPoints_[j] = cv::Point2f(static_cast<float>(points[j].x), static_cast<float>(points[j].y));
        points[j].moving = 0;
    }
    if (count < 1) return;

    // Both pyramids carry their derivatives: the tracker reads those of the
    // previous one instead of rebuilding them per level, and the current
    // one is the next frame's previous one.
    if (!reusable) cv::buildOpticalFlowPyramid(prevGray_, prevPyramid_, kTrackingWindow, kPyramidLevels, true);
    cv::buildOpticalFlowPyramid(currGray_, currPyramid_, kTrackingWindow, kPyramidLevels, true, cv::BORDER_REFLECT_101,
                                cv::BORDER_CONSTANT, false);  // its own copy: currGray_ changes next frame
    cv::swap(currGray_, pyramidImage_);
    pyramidCurrent_ = true;

    // Headers over the fixed arrays; the tracker writes into them.
    const cv::Mat start(count, 1, CV_32FC2, startPoints_);
    cv::Mat found(count, 1, CV_32FC2, foundPoints_);
    cv::Mat status(count, 1, CV_8UC1, found_);
    cv::Mat error(count, 1, CV_32FC1, trackingError_);
    const cv::TermCriteria termination(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, kMaxIterations,
                                       kStepThreshold);
    cv::calcOpticalFlowPyrLK(prevPyramid_, currPyramid_, start, found, status, error, kTrackingWindow,
                             kPyramidLevels, termination, 0);
    CV_Assert(found.data == reinterpret_cast<uchar*>(foundPoints_) && status.data == found_ &&
              error.data == reinterpret_cast<uchar*>(trackingError_));

    const cv::Size imageSize = currImage.size();
    for (int j = 0; j < count; ++j)
        applyPointMotion(points[j], startPoints_[j], foundPoints_[j], found_[j] != 0, imageSize, fence.ends());
}

void applyPointMotion(FencePixel& point, const cv::Point2f& start, cv::Point2f& found, bool wasFound,
                      cv::Size imageSize, const FenceEnds& ends) {
    point.moving = 0;
    if (!wasFound) return;

    const float maxX = static_cast<float>(imageSize.width - 1);
    const float maxY = static_cast<float>(imageSize.height - 1);
    if (found.x < 1.0f) found.x = 1.0f;
    if (found.y < 1.0f) found.y = 1.0f;
    if (found.x > maxX) found.x = maxX;
    if (found.y > maxY) found.y = maxY;

    const float dx = static_cast<float>(static_cast<double>(found.x) - static_cast<double>(start.x));
    const float dy = static_cast<float>(static_cast<double>(found.y) - static_cast<double>(start.y));
    const float length = vectorLength(dx, dy);
    // Written so that a NaN length counts as not moving.
    if (!(length > kMinMovingLength && length < kMaxMovingLength)) return;

    point.moving = 1;
    point.speed = static_cast<int32_t>(length);
    point.direction = directionOfMotion(motionAngle(ends, dx, dy));
}

}  // namespace fencecount
