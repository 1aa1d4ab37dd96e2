// Foreground extractor: background model, cleaned foreground mask, overlay.
#ifndef FENCECOUNT_FOREGROUND_H
#define FENCECOUNT_FOREGROUND_H

#include <opencv2/core.hpp>

#include "foreground/fgd_model.h"

namespace fencecount {

// Closing passes beyond this give the same mask: 213 dilations with the 5x5
// ellipse already spread one pixel over the whole working image, and the
// erosions then leave it full. The cap keeps a hostile pass count from
// making a call run for days.
constexpr int kMaxClosingPasses = 256;

// Model parameters of the extractor (alpha1 0.5, the rest the usual values).
FgdParams foregroundModelParams();

class CForeGround {
public:
    CForeGround() = default;
    virtual ~CForeGround() = default;
    CForeGround(const CForeGround&) = delete;
    CForeGround& operator=(const CForeGround&) = delete;

    // Updates the model with workImage (8-bit, 3 channels; the first frame
    // builds the model) and rebuilds fgMask, closed by closingPasses
    // dilations then as many erosions (none when not positive, at most
    // kMaxClosingPasses).
    void processFrame(const cv::Mat& workImage, int closingPasses);

    // Paints the current foreground red into image (the working size).
    void paintOverlay(cv::Mat& image) const;

    const cv::Mat& fgMask() const { return fgMask_; }

private:
    FgdModelPtr fgdModel_;
    cv::Mat morphKernel_;
    cv::Mat fgMask_;
};

}  // namespace fencecount

#endif
