// The caller's frame brought to the working size.
#ifndef FENCECOUNT_API_INTAKE_H
#define FENCECOUNT_API_INTAKE_H

#include <cstdint>

#include <opencv2/core.hpp>

namespace fencecount {

// Reusable images of one channel's intake.
struct IntakeBuffers {
    cv::Mat fullSize;  // the frame top row first, when the resize comes second
    cv::Mat small;     // the resized frame, bottom row first
};

// work (kWorkWidth x kWorkHeight, top row first) = the frame (width x height,
// 3 bytes a pixel, rows bottom first) resized with linear interpolation.
// Where resizing commutes with the row flip bit for bit (heights of 1 or 2
// working heights: every output row blends mirror-symmetric source rows),
// the small image is flipped; otherwise the frame is flipped first.
void intakeFrame(const uint8_t* bgr, int width, int height, IntakeBuffers& buffers, cv::Mat& work);

}  // namespace fencecount

#endif
