#include "fences.h"

#include <cmath>

#include "fencecount/fencecount.h"

namespace fencecount::host {
namespace {

std::string compassName(double dx, double dy) {
    static const char* const names[8] = {"right", "down-right", "down", "down-left",
                                         "left",  "up-left",    "up",   "up-right"};
    const double degrees = std::atan2(dy, dx) * 180.0 / CV_PI;
    const int sector = static_cast<int>(std::lround(degrees / 45.0));
    return names[(sector % 8 + 8) % 8];
}

}  // namespace

// Long enough that one person covers about a quarter of it (768x576 frames).
Fence sampleWalkwayFence() { return {340, 100, 340, 460}; }

Fence middleFence(cv::Size frameSize) {
    const int w = frameSize.width, h = frameSize.height;
    return {w / 10, h / 2, w - w / 10, h / 2};
}

std::string fenceText(const Fence& fence) {
    return "(" + std::to_string(fence.x1) + "," + std::to_string(fence.y1) + ")-(" + std::to_string(fence.x2) +
           "," + std::to_string(fence.y2) + ")";
}

bool insideFrame(const Fence& fence, cv::Size frameSize) {
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < frameSize.width && y < frameSize.height; };
    return inside(fence.x1, fence.y1) && inside(fence.x2, fence.y2);
}

std::string outsideFrameWarning(int number, const Fence& fence, cv::Size frameSize) {
    return "fence " + std::to_string(number) + " " + fenceText(fence) + " reaches outside the " +
           std::to_string(frameSize.width) + "x" + std::to_string(frameSize.height) +
           " frame; its points outside are not counted";
}

std::string tooShortWarning(int number, const Fence& fence) {
    return "fence " + std::to_string(number) + " " + fenceText(fence) + " is too short to be set up at the library's " +
           std::to_string(FENCECOUNT_WORK_WIDTH) + "x" + std::to_string(FENCECOUNT_WORK_HEIGHT) +
           " working size; it counts nothing";
}

// Type 2 is a motion towards the side of the line lower in the picture. A
// vertical line has no lower side: the library then takes the line as drawn
// and type 2 is a motion to the left of a line drawn downward (y1 < y2), to
// the right of one drawn upward. Both cases are one rule: the side that a
// quarter turn (on screen) of the vector from the end with the larger x to
// the other end, or from the second end to the first, points to.
DirectionMeaning describeDirections(const Fence& workEnds, cv::Size frameSize) {
    const Fence& e = workEnds;
    const double fx = e.x1 > e.x2 ? e.x2 - e.x1 : e.x1 - e.x2;
    const double fy = e.x1 > e.x2 ? e.y2 - e.y1 : e.y1 - e.y2;
    // The normal of the type 2 side, taken back to frame proportions.
    const double nx = fy / (frameSize.width / double(FENCECOUNT_WORK_WIDTH));
    const double ny = -fx / (frameSize.height / double(FENCECOUNT_WORK_HEIGHT));
    if (e.x1 != e.x2)
        return {"the other way, towards the upper side (" + compassName(-nx, -ny) + ")",
                "moved towards the lower side of the line (" + compassName(nx, ny) + " in the picture)"};
    return {"the other way (" + compassName(-nx, -ny) + ")", "moved " + compassName(nx, ny) + " across the vertical line"};
}

}  // namespace fencecount::host
