#include "fence/fence.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace fencecount {
namespace {

// Truncates toward zero and saturates to the int range; NaN gives 0.
int truncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT_MAX;
    if (value <= -2147483648.0) return INT_MIN;
    return static_cast<int>(value);
}

int saturateToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

// Slope with y counted upward and the matching intercept, both rounded to
// single precision; on the screen the line is y = -slope * x - intercept.
struct FenceLine {
    float slope;
    float intercept;
};

FenceLine lineThrough(const FenceEnds& fence) {
    const int64_t rise = static_cast<int64_t>(fence.y1) - fence.y2;
    const int64_t run = static_cast<int64_t>(fence.x2) - fence.x1;
    // A vertical fence is sampled at its own x; its line is never evaluated.
    if (run == 0) return {0.0f, 0.0f};
    const float slope = static_cast<float>(static_cast<double>(rise) / static_cast<double>(run));
    const float intercept = static_cast<float>(-static_cast<double>(fence.y2) -
                                               static_cast<double>(fence.x2) * static_cast<double>(slope));
    return {slope, intercept};
}

}  // namespace

int scaleToWork(int coordinate, int frameSize, int workSize) {
    const float size = static_cast<float>(frameSize);
    const double quotient = static_cast<double>(coordinate) / static_cast<double>(size);
    return truncateToInt(quotient * static_cast<double>(workSize));
}

FenceEnds scaleToWork(const FenceEnds& frameEnds, int frameWidth, int frameHeight) {
    return {scaleToWork(frameEnds.x1, frameWidth, kWorkWidth), scaleToWork(frameEnds.y1, frameHeight, kWorkHeight),
            scaleToWork(frameEnds.x2, frameWidth, kWorkWidth), scaleToWork(frameEnds.y2, frameHeight, kWorkHeight)};
}

bool Fence::setUp(const FenceEnds& ends, int minSpan) {
    ends_ = ends;
    ready_ = false;

    const int yLow = std::min(ends.y1, ends.y2);
    const int64_t verticalSpan = static_cast<int64_t>(std::max(ends.y1, ends.y2)) - yLow;
    const bool byRows = verticalSpan > minSpan;
    int low = yLow;
    int64_t span = verticalSpan;
    if (!byRows) {
        const int xLow = std::min(ends.x1, ends.x2);
        span = static_cast<int64_t>(std::max(ends.x1, ends.x2)) - xLow;
        if (span < minSpan) {
            spanLength_ = saturateToInt(span);
            pointCount_ = 0;
            return false;
        }
        low = xLow;
    }

    const FenceLine line = lineThrough(ends);
    const double negatedSlope = static_cast<double>(-line.slope);
    const double intercept = static_cast<double>(line.intercept);
    const bool vertical = ends.x1 == ends.x2;
    auto pointAt = [&](int position) {
        FencePixel point{0, 0, 0, 0, 0};
        // Until the first motion step, every point reads as moving.
        point.moving = 1;
        if (byRows) {
            point.y = position;
            point.x = vertical ? ends.x1 : truncateToInt((static_cast<double>(point.y) + intercept) / negatedSlope);
        } else {
            point.x = position;
            point.y = truncateToInt(static_cast<double>(point.x) * negatedSlope - intercept);
        }
        return point;
    };

    // The fence is sampled at positions low .. low + span - 1 along its axis,
    // but only where the point lies in the working image, edges included (a
    // fence drawn to the frame's edge keeps every point). The line is
    // monotonic, so that part is one run, at most one axis long; a fence
    // wholly inside keeps all its positions.
    const int64_t axisEnd = byRows ? kWorkHeight : kWorkWidth;
    const int64_t from = std::max<int64_t>(low, 0);
    const int64_t to = std::min<int64_t>(static_cast<int64_t>(low) + span - 1, axisEnd);
    points_.fill(FencePixel{0, 0, 0, 0, 0});
    pointCount_ = 0;
    for (int64_t position = from; position <= to && pointCount_ < kMaxFencePixels; ++position) {
        const FencePixel point = pointAt(static_cast<int>(position));
        const bool inside = point.x >= 0 && point.x <= kWorkWidth && point.y >= 0 && point.y <= kWorkHeight;
        if (!inside) {
            if (pointCount_ > 0) break;
            continue;
        }
        points_[pointCount_++] = point;
    }
    spanLength_ = pointCount_;
    if (pointCount_ == 0 && span > 0) return false;  // wholly outside
    ready_ = true;
    return true;
}

}  // namespace fencecount
