/*
 * Keeps a background model, turns each working image into a foreground mask and closes that mask
 * with dilation followed by erosion. Model and kernel are built on first use and kept.
 * paintOverlay reads the mask that the latest processFrame left, so processFrame has to come
 * first.
 */
#include "foreground/foreground.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace fencecount {

FgdParams foregroundModelParams() {
    FgdParams p{};
    p.Lc = 128;
    p.N1c = 15;
    p.N2c = 25;
    p.Lcc = 64;
    p.N1cc = 25;
    p.N2cc = 40;
    p.is_obj_without_holes = 1;
    p.perform_morphing = 1;
    p.alpha1 = 0.5f;
    p.alpha2 = 0.005f;
    p.alpha3 = 0.1f;
    p.delta = 2.0f;
    p.T = 0.9f;
    p.minArea = 15.0f;
    return p;
}

void CForeGround::processFrame(const cv::Mat& workImage, int closingPasses) {
    if (morphKernel_.empty())
        morphKernel_ = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5), cv::Point(2, 2));
    if (!fgdModel_) fgdModel_ = createFgdModel(workImage, foregroundModelParams());
    updateFgdModel(*fgdModel_, workImage);
    fgdForeground(*fgdModel_).copyTo(fgMask_);

    if (closingPasses > 0) {
        const int passes = std::min(closingPasses, kMaxClosingPasses);
        // Equal dilation and erosion counts fill small gaps without leaving outlines thicker.
        cv::dilate(fgMask_, fgMask_, morphKernel_, cv::Point(2, 2), passes);
        cv::erode(fgMask_, fgMask_, morphKernel_, cv::Point(2, 2), passes);
    }
}

void CForeGround::paintOverlay(cv::Mat& image) const {
    for (int row = 0; row < image.rows && row < fgMask_.rows; ++row) {
        const uint8_t* mask = fgMask_.ptr<uint8_t>(row);
        cv::Vec3b* pixel = image.ptr<cv::Vec3b>(row);
        for (int col = 0; col < image.cols && col < fgMask_.cols; ++col) {
            // Channel 2 is red in blue-green-red order; blue and green stay as they were.
            if (mask[col] == 255) pixel[col][2] = 255;
        }
    }
}

}  // namespace fencecount
