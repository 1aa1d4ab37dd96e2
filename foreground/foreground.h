// Foreground extractor: background model, cleaned foreground mask, overlay.
#ifndef FENCECOUNT_FOREGROUND_H
#define FENCECOUNT_FOREGROUND_H

#include <cstdint>

#include <opencv2/core.hpp>

#include "fencecount/fencecount.h"
#include "foreground/fgd_model.h"

namespace fencecount {

// Model parameters of the extractor (alpha1 0.5, the rest the usual values).
FgdParams foregroundModelParams();

class CForeGround {
public:
    CForeGround() = default;
    virtual ~CForeGround() = default;
    CForeGround(const CForeGround&) = delete;
    CForeGround& operator=(const CForeGround&) = delete;

    // Updates the model with workImage (8-bit, 3 channels), rebuilds fgMask
    // and, when params.drawOverlay is 1, paints the foreground red into
    // workImage. A negative maskMorphIterations does no cleaning.
    void processFrame(cv::Mat& workImage, const ProcessParams& params);

    const cv::Mat& fgMask() const { return fgMask_; }

private:
    void updateModel(const cv::Mat& workImage);
    void drawMaskOverlay(cv::Mat& workImage) const;

    uint8_t fgdModelReady_ = 0;
    int32_t maskState_ = -1;
    FgdModelPtr fgdModel_;
    cv::Mat morphKernel_;
    cv::Mat fgMask_;
};

}  // namespace fencecount

#endif
