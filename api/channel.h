// Per-channel context and the frame pipeline.
#ifndef FENCECOUNT_CHANNEL_H
#define FENCECOUNT_CHANNEL_H

#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

#include "fencecount/fencecount.h"
#include "fence/analyzer.h"
#include "foreground/foreground.h"

namespace fencecount {

struct ChannelContext {
    uint8_t initialised = 0;
    std::unique_ptr<CForeGround> foreground;
    std::unique_ptr<CFenceAnalyzer> analyzer;
    cv::Mat frameImage;     // the caller's frame, top row first
    cv::Mat workImage;      // kWorkWidth x kWorkHeight
    cv::Mat prevWorkImage;  // previous working image
};

// One iteration of the pipeline for one frame; see ZRV_setFrame.
bool processChannelFrame(ChannelContext& channel, ProcessParams* params, unsigned char* bgr, int width,
                         int height);

}  // namespace fencecount

#endif
