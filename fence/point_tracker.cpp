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

// The tracker's test before it measures a point's error: the window at the
// found place lies wholly off the image (its corner beyond a window's width).
bool windowLeavesImage(const cv::Point2f& found, cv::Size image) {
    const cv::Point2f halfWindow((kTrackingWindow.width - 1) * 0.5f, (kTrackingWindow.height - 1) * 0.5f);
    const cv::Point2f corner = found - halfWindow;
    const int x = cvFloor(corner.x);
    const int y = cvFloor(corner.y);
    return x < -kTrackingWindow.width || x >= image.width || y < -kTrackingWindow.height || y >= image.height;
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

void scharrDerivativeRows(const cv::Mat& image, int firstRow, int endRow, cv::Mat& derivatives,
                          std::vector<int>& scratch) {
    CV_Assert(image.type() == CV_8UC1 && derivatives.type() == CV_16SC2 && derivatives.size() == image.size());
    const int rows = image.rows;
    const int cols = image.cols;
    if (rows < 1 || cols < 1) return;
    firstRow = std::max(firstRow, 0);
    endRow = std::min(endRow, rows);
    scratch.resize(2 * (static_cast<size_t>(cols) + 2));
    int* smooth = scratch.data() + 1;  // vertical 3 10 3, columns -1 .. cols
    int* rise = smooth + cols + 2;     // vertical -1 0 1
    const int left = cols > 1 ? 1 : 0;
    const int right = cols > 1 ? cols - 2 : 0;
    for (int y = firstRow; y < endRow; ++y) {
        const uchar* above = image.ptr<uchar>(y > 0 ? y - 1 : rows > 1 ? 1 : 0);
        const uchar* here = image.ptr<uchar>(y);
        const uchar* below = image.ptr<uchar>(y < rows - 1 ? y + 1 : rows > 1 ? rows - 2 : 0);
        for (int x = 0; x < cols; ++x) {
            smooth[x] = (above[x] + below[x]) * 3 + here[x] * 10;
            rise[x] = below[x] - above[x];
        }
        smooth[-1] = smooth[left];
        smooth[cols] = smooth[right];
        rise[-1] = rise[left];
        rise[cols] = rise[right];
        short* out = derivatives.ptr<short>(y);
        for (int x = 0; x < cols; ++x) {
            out[2 * x] = static_cast<short>(smooth[x + 1] - smooth[x - 1]);
            out[2 * x + 1] = static_cast<short>((rise[x + 1] + rise[x - 1]) * 3 + rise[x] * 10);
        }
    }
}

void PointTracker::startFrom(const cv::Mat& image) {
    cv::cvtColor(image, prevGray_, cv::COLOR_RGB2GRAY);
    havePrevious_ = true;
    prevPyramidBuilt_ = false;
}

void PointTracker::track(const cv::Mat& prevImage, const cv::Mat& currImage, Fence& fence) {
    startFrom(prevImage);
    trackNext(currImage, fence);
}

void PointTracker::buildPreviousPyramid() {
    if (prevPyramidBuilt_) return;
    cv::buildOpticalFlowPyramid(prevGray_, prevPyramid_, kTrackingWindow, kPyramidLevels, false);
    prevPyramidBuilt_ = true;
}

// The tracker reads the previous level's derivatives only in the window
// around each point's place on that level (rows floor(y / 2^level) - 3 to
// + 4 for the 7x7 window; this takes - 5 to + 5). Computing just those rows
// gives the tracker the same numbers as a whole derivative pyramid.
void PointTracker::deriveAroundPoints(const FencePixel* points, int count) {
    const int levels = static_cast<int>(prevPyramid_.size());
    const int borderX = kTrackingWindow.width;
    const int borderY = kTrackingWindow.height;
    const int reach = kTrackingWindow.height / 2 + 2;
    derivatives_.resize(static_cast<size_t>(levels));
    trackerInput_.resize(2 * static_cast<size_t>(levels));
    for (int level = 0; level < levels; ++level) {
        const cv::Mat& image = prevPyramid_[level];
        cv::Mat& whole = derivatives_[level];
        if (whole.rows != image.rows + 2 * borderY || whole.cols != image.cols + 2 * borderX) {
            whole.create(image.rows + 2 * borderY, image.cols + 2 * borderX, CV_16SC2);
            whole.setTo(cv::Scalar::all(0));  // the border the tracker sees
        }
        cv::Mat inner = whole(cv::Rect(borderX, borderY, image.cols, image.rows));
        neededRows_.assign(static_cast<size_t>(image.rows), 0);
        for (int j = 0; j < count; ++j) {
            const int centre = static_cast<int>(std::floor(static_cast<double>(points[j].y) / (1 << level)));
            const int from = std::max(centre - reach, 0);
            const int to = std::min(centre + reach + 1, image.rows);
            for (int row = from; row < to; ++row) neededRows_[row] = 1;
        }
        for (int row = 0; row < image.rows;) {
            if (!neededRows_[row]) {
                ++row;
                continue;
            }
            int end = row;
            while (end < image.rows && neededRows_[end]) ++end;
            scharrDerivativeRows(image, row, end, inner, rowScratch_);
            row = end;
        }
        trackerInput_[2 * level] = image;
        trackerInput_[2 * level + 1] = inner;
    }
}

void PointTracker::trackNext(const cv::Mat& currImage, Fence& fence) {
    CV_Assert(havePrevious_);
    cv::cvtColor(currImage, currGray_, cv::COLOR_RGB2GRAY);

    const int count = fence.pointCount();
    FencePixel* points = fence.points();
    for (int j = 0; j < count; ++j) {
        startPoints_[j] = cv::Point2f(static_cast<float>(points[j].x), static_cast<float>(points[j].y));
        points[j].moving = 0;
    }
    if (count >= 1) {
        buildPreviousPyramid();
        // Its own copy of the level-0 image: currGray_ changes next call.
        cv::buildOpticalFlowPyramid(currGray_, currPyramid_, kTrackingWindow, kPyramidLevels, false,
                                    cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, false);
        deriveAroundPoints(points, count);

        // Headers over the fixed arrays; the tracker writes into them.
        const cv::Mat start(count, 1, CV_32FC2, startPoints_);
        cv::Mat found(count, 1, CV_32FC2, foundPoints_);
        cv::Mat status(count, 1, CV_8UC1, found_);
        const cv::TermCriteria termination(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, kMaxIterations,
                                           kStepThreshold);
        // Without the error output the tracker skips measuring it; the one
        // thing that measurement decides besides, a point lost off the
        // image, is decided here.
        cv::calcOpticalFlowPyrLK(trackerInput_, currPyramid_, start, found, status, cv::noArray(), kTrackingWindow,
                                 kPyramidLevels, termination, 0);
        CV_Assert(found.data == reinterpret_cast<uchar*>(foundPoints_) && status.data == found_);
        for (int j = 0; j < count; ++j)
            if (found_[j] && windowLeavesImage(foundPoints_[j], currPyramid_[0].size())) found_[j] = 0;

        const cv::Size imageSize = currImage.size();
        for (int j = 0; j < count; ++j)
            applyPointMotion(points[j], startPoints_[j], foundPoints_[j], found_[j] != 0, imageSize, fence.ends());
    }

    // This image is the next call's previous one.
    cv::swap(prevGray_, currGray_);
    prevPyramidBuilt_ = count >= 1;
    if (prevPyramidBuilt_) std::swap(prevPyramid_, currPyramid_);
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
