// How the motion at each fence runs: image motion measured at the fence
// points, split into the part along the fence and the part across it. A
// fence laid along the flow of people counts badly, and the library's
// point records (a side and a speed) cannot show it.
#ifndef FENCECOUNT_TOOLS_FLOW_H
#define FENCECOUNT_TOOLS_FLOW_H

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "channel.h"

namespace fencecount::host {

struct FenceFlow {
    double along = 0;   // summed |motion along the fence|, working pixels
    double across = 0;  // summed |motion across it|
    long samples = 0;   // moving point measurements
};

// Share of the motion that runs along the fence; negative with too few samples to tell.
double alongShare(const FenceFlow& flow);

// Fence `number`'s warning when most motion runs along it; empty otherwise.
std::string alongFlowWarning(int number, const FenceFlow& flow);

// Measures between a pair of consecutive frames out of every kFlowPeriod,
// in the library's working image, so the work per frame stays small.
class FlowMeter {
public:
    static constexpr long kFlowPeriod = 8;
    static constexpr size_t kMaxPoints = 400;  // per measurement, over all fences

    // Frame `frameIndex` of the input, top row first, any size; the fences
    // are in pixels of a frame of `fenceFrame`.
    void addFrame(const cv::Mat& frame, cv::Size fenceFrame, long frameIndex, const std::vector<FenceChannel>& channels);
    const std::vector<FenceFlow>& fences() const { return flows_; }

private:
    std::vector<FenceFlow> flows_;
    cv::Mat previous_;
    long previousIndex_ = -2;
};

}  // namespace fencecount::host

#endif
