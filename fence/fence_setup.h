// Fence line setup: scaling the host's fence to the working image, sampling
// it into fence pixels, the ST map row map, and the copy out to the host.
#ifndef FENCECOUNT_FENCE_SETUP_H
#define FENCECOUNT_FENCE_SETUP_H

#include <opencv2/core.hpp>

#include "fencecount/fencecount.h"
#include "fence/analyzer.h"

namespace fencecount {

// coordinate / frameSize (frameSize in single precision) * workSize,
// truncated toward zero and saturated to the int range.
int scaleToWork(int coordinate, int frameSize, int workSize);

// True when the host's fence, scaled to the working image, differs from the
// one in use.
bool isFenceChanged(const ProcessParams& params, const CFenceAnalyzer& analyzer,
                    int frameWidth, int frameHeight);

// Sets the fence up; writes the scaled ends back into params. fgMask gives
// the pixel type of the ST map images. Returns fenceReady.
bool setupFence(CFenceAnalyzer& analyzer, const cv::Mat& fgMask, int frameWidth, int frameHeight,
                ProcessParams& params);

void copyFencePixels(const CFenceAnalyzer& analyzer, FencePixVect& out);

}  // namespace fencecount

#endif
