/*
 * Brings a bottom-first frame to the top-first working image by one of two routes, which differ in
 * whether the resize or the row flip comes first.
 */
#include "api/intake.h"

#include <cstring>

#include <opencv2/imgproc.hpp>

#include "fence/fence.h"

namespace fencecount {

void intakeFrame(const uint8_t* bgr, int width, int height, IntakeBuffers& buffers, cv::Mat& work) {
    const cv::Size workSize(kWorkWidth, kWorkHeight);
    if (height == kWorkHeight || height == 2 * kWorkHeight) {
        // Read only: the header just lets resize see the caller's rows.
        const cv::Mat bottomFirst(height, width, CV_8UC3, const_cast<uint8_t*>(bgr));
        cv::resize(bottomFirst, buffers.small, workSize, 0, 0, cv::INTER_LINEAR);
        cv::flip(buffers.small, work, 0);
        return;
    }
    // create keeps the present buffer while size and type stay the same, so a steady stream
    // allocates once.
    buffers.fullSize.create(height, width, CV_8UC3);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    // With 480 rows, the caller's row 0 lands in row 479.
    for (int row = 0; row < height; ++row)
        std::memcpy(buffers.fullSize.ptr(height - 1 - row), bgr + row * rowBytes, rowBytes);
    cv::resize(buffers.fullSize, work, workSize, 0, 0, cv::INTER_LINEAR);
}

}  // namespace fencecount
