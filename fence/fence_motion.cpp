/*
 * Follows the fence points from one image to the next with pyramidal Lucas-Kanade flow and turns
 * each displacement into a moving flag, a speed and a side of the fence. trackFencePoints greys
 * both images, loads the start points, runs the tracker once for the whole fence and then hands
 * each point to updatePointMotion, which asks motionAngle for the side. The steps share the
 * analyzer's arrays, so the tracker's results must be in them before a point is updated.
 */
#include "fence/fence_motion.h"

#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace fencecount {
namespace {

const cv::Size kTrackingWindow(7, 7);
// Highest level, counted from 0: a 352x288 image gives six levels, the smallest 11x9.
constexpr int kPyramidLevels = 5;
constexpr int kMaxIterations = 20;
// The search at a level stops once a step is no longer than this many pixels, so kMaxIterations
// matters only while steps stay longer.
constexpr double kStepThreshold = 10.0;
// Slightly below pi, so a half turn converts to just over 180 degrees.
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
cv::Point2f fenceVector(const CFenceAnalyzer& analyzer) {
    int64_t fx;
    int64_t fy;
    if (analyzer.fenceX1s > analyzer.fenceX2s) {
        fx = static_cast<int64_t>(analyzer.fenceX2s) - analyzer.fenceX1s;
        fy = static_cast<int64_t>(analyzer.fenceY2s) - analyzer.fenceY1s;
    } else {
        fx = static_cast<int64_t>(analyzer.fenceX1s) - analyzer.fenceX2s;
        fy = static_cast<int64_t>(analyzer.fenceY1s) - analyzer.fenceY2s;
    }
    return {static_cast<float>(fx), static_cast<float>(fy)};
}

}  // namespace

std::optional<double> motionAngle(const CFenceAnalyzer& analyzer, float dx, float dy) {
    const cv::Point2f fence = fenceVector(analyzer);
    const double fx = fence.x;
    const double fy = fence.y;
    const float motionLength = vectorLength(dx, dy);
    const float fenceLength = vectorLength(fence.x, fence.y);
    const double product = static_cast<double>(fenceLength) * static_cast<double>(motionLength);
    // A zero length on either side leaves no angle; the negated test also catches NaN.
    if (!(product > 0.0)) return std::nullopt;

    const double cosine = (static_cast<double>(dx) * fx + static_cast<double>(dy) * fy) / product;
    // The sign tells the side. With fence vector (-250, 0), a motion of (0, 5) gives 1250 / 1250 =
    // 1 and an angle of +90; a motion of (0, -5) gives -90.
    const double side = (fy * static_cast<double>(dx) - fx * static_cast<double>(dy)) / product;
    const double arc = std::acos(cosine);
    if (side > 0.0) return arc * 180.0 / kPi13;
    return arc * -180.0 / kPi13;
}

void trackFencePoints(CFenceAnalyzer& analyzer, const cv::Mat& prevImage, const cv::Mat& currImage) {
    cv::cvtColor(prevImage, analyzer.prevGray, cv::COLOR_RGB2GRAY);
    cv::cvtColor(currImage, analyzer.currGray, cv::COLOR_RGB2GRAY);

    const int count = activeFencePixelCount(analyzer);
    for (int j = 0; j < count; ++j) {
        FencePixel& pixel = analyzer.fencePixels[j];
        analyzer.prevPoints[j] = cv::Point2f(static_cast<float>(pixel.x), static_cast<float>(pixel.y));
        // Direction and speed are not cleared; they keep the values of the point's last motion.
        pixel.moving = 0;
    }
    if (count < 1) return;

    // Both pyramids go into the analyzer's reused buffers; the previous one
    // carries its derivatives, which the tracker would otherwise rebuild per level.
    cv::buildOpticalFlowPyramid(analyzer.prevGray, analyzer.prevPyramid, kTrackingWindow, kPyramidLevels, true);
    cv::buildOpticalFlowPyramid(analyzer.currGray, analyzer.currPyramid, kTrackingWindow, kPyramidLevels, false);

    // Headers over the analyzer's fixed arrays; the tracker writes into them.
    const cv::Mat startPoints(count, 1, CV_32FC2, analyzer.prevPoints);
    cv::Mat foundPoints(count, 1, CV_32FC2, analyzer.currPoints);
    cv::Mat status(count, 1, CV_8UC1, analyzer.flowStatus);
    cv::Mat error(count, 1, CV_32FC1, analyzer.flowError);
    const cv::TermCriteria termination(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, kMaxIterations,
                                       kStepThreshold);
    cv::calcOpticalFlowPyrLK(analyzer.prevPyramid, analyzer.currPyramid, startPoints, foundPoints, status, error,
                             kTrackingWindow, kPyramidLevels, termination, 0);
    // The tracker reallocates an output whose size or type does not suit it. The results would
    // then miss the analyzer's arrays, and updatePointMotion would read old ones.
    CV_Assert(foundPoints.data == reinterpret_cast<uchar*>(analyzer.currPoints) &&
              status.data == analyzer.flowStatus && error.data == reinterpret_cast<uchar*>(analyzer.flowError));

    const cv::Size imageSize = analyzer.currGray.size();
    for (int j = 0; j < count; ++j) updatePointMotion(analyzer, j, imageSize);
}

void updatePointMotion(CFenceAnalyzer& analyzer, int index, cv::Size imageSize) {
    FencePixel& pixel = analyzer.fencePixels[index];
    pixel.moving = 0;
    if (analyzer.flowStatus[index] == 0) return;

    cv::Point2f& found = analyzer.currPoints[index];
    const float maxX = static_cast<float>(imageSize.width - 1);
    const float maxY = static_cast<float>(imageSize.height - 1);
    // The clamp writes back into currPoints and can shorten the motion: a point that started at
    // (2, 50) and is found at (-3, 50) becomes (1, 50), a length of 1, which is not moving.
    if (found.x < 1.0f) found.x = 1.0f;
    if (found.y < 1.0f) found.y = 1.0f;
    if (found.x > maxX) found.x = maxX;
    if (found.y > maxY) found.y = maxY;

    const cv::Point2f& start = analyzer.prevPoints[index];
    const float dx = static_cast<float>(static_cast<double>(found.x) - static_cast<double>(start.x));
    const float dy = static_cast<float>(static_cast<double>(found.y) - static_cast<double>(start.y));
    const float length = vectorLength(dx, dy);
    // Written so that a NaN length counts as not moving.
    if (!(length > kMinMovingLength && length < kMaxMovingLength)) return;

    pixel.moving = 1;
    // Truncated, so a length of 2.9 gives 2; the limits above keep the result within 1 to 99.
    pixel.speed = static_cast<int32_t>(length);
    const std::optional<double> angle = motionAngle(analyzer, dx, dy);
    const bool towardsUpperSide = angle && (*angle < 0.0 || *angle > 180.0);
    pixel.direction = towardsUpperSide ? 0 : 1;
}

}  // namespace fencecount
