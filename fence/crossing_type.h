// How a fence point's motion becomes one of the two totals. This is the one
// place that ties the motion's side, the ST map colour and the result type
// together; everything else uses these names.
//
// The motion angle is measured from the fence vector, which points to the
// fence end with the smaller x. An angle from 0 to 180 degrees turns towards
// the side that lies lower in the picture (larger y) for any fence that is not
// vertical: that is direction 1, painted blue, counted as type 2. Any other
// angle is direction 0, painted red, counted as type 1. Hosts document type 2
// as "towards larger y", so the chain must not be re-derived elsewhere.
#ifndef FENCECOUNT_FENCE_CROSSING_TYPE_H
#define FENCECOUNT_FENCE_CROSSING_TYPE_H

#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

namespace fencecount {

// A motion without an angle (a fence of zero length) keeps direction 1.
inline uint8_t directionOfMotion(const std::optional<double>& angleDegrees) {
    const bool towardsUpperSide = angleDegrees && (*angleDegrees < 0.0 || *angleDegrees > 180.0);
    return towardsUpperSide ? 0 : 1;
}

// What one fence point adds to the newest ST map column.
enum class PointMark : uint8_t {
    unwritten,  // outside the mask: the row keeps its value
    still,      // black
    type1,      // moving foreground, direction 0: red
    type2,      // moving foreground, direction 1: blue
};

inline PointMark markOfMovingPoint(uint8_t direction) {
    return direction == 1 ? PointMark::type2 : PointMark::type1;
}

// Map colours in blue, green, red order.
const cv::Vec3b kType2Colour(255, 0, 0);
const cv::Vec3b kType1Colour(0, 0, 255);
const cv::Vec3b kStillColour(0, 0, 0);

inline bool isType2Pixel(const cv::Vec3b& pixel) { return pixel[0] == 255; }
inline bool isType1Pixel(const cv::Vec3b& pixel) { return pixel[2] == 255; }

// A blob goes to type 2 only with more blue than red pixels; a tie, or a
// blob of neither colour, goes to type 1.
inline int crossingTypeOfVote(int64_t type2Pixels, int64_t type1Pixels) {
    return type2Pixels > type1Pixels ? 2 : 1;
}

}  // namespace fencecount

#endif
