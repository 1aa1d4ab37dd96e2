// Fences as the user gives them (input-frame pixels) and what their two
// totals mean in words.
#ifndef FENCECOUNT_TOOLS_FENCES_H
#define FENCECOUNT_TOOLS_FENCES_H

#include <string>

#include <opencv2/core.hpp>

namespace fencecount::host {

struct Fence {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // row 0 at the top
};

// Across the walkway of the bundled sample video.
Fence sampleWalkwayFence();

// A horizontal line across the middle of the frame, a tenth in from each side.
Fence middleFence(cv::Size frameSize);

// "(x1,y1)-(x2,y2)"
std::string fenceText(const Fence& fence);

bool insideFrame(const Fence& fence, cv::Size frameSize);

// Fence `number` (from 1) reaches outside the frame.
std::string outsideFrameWarning(int number, const Fence& fence, cv::Size frameSize);

// Fence `number` got no points when the library set it up.
std::string tooShortWarning(int number, const Fence& fence);

struct DirectionMeaning {
    std::string type1;
    std::string type2;
};

// What the two totals of a fence mean, from the ends as the library scaled
// them to its working image and the frame size they came from.
DirectionMeaning describeDirections(const Fence& workEnds, cv::Size frameSize);

}  // namespace fencecount::host

#endif
