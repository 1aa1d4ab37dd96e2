// The end-of-run summary: a few lines for people, or one JSON object.
#ifndef FENCECOUNT_TOOLS_SUMMARY_H
#define FENCECOUNT_TOOLS_SUMMARY_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "channel.h"

namespace fencecount::host {

struct RunFacts {
    std::string input;
    cv::Size frameSize;
    double fps = 0;
    bool fpsKnown = false;
    long startFrame = 0;
    long frames = 0;  // processed
    double seconds = 0;
    bool interrupted = false;
};

std::string summaryText(const RunFacts& run, const std::vector<FenceChannel>& channels);
std::string summaryJson(const RunFacts& run, const std::vector<FenceChannel>& channels);  // ends in a newline

}  // namespace fencecount::host

#endif
