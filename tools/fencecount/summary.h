// The end-of-run summary: a few lines for people, or one JSON object.
#ifndef FENCECOUNT_TOOLS_SUMMARY_H
#define FENCECOUNT_TOOLS_SUMMARY_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "channel.h"
#include "hostlib/crossing_score.h"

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
    long flushFrames = 0;                    // still frames fed after the input
    std::string settingsPath;                // the file the library reads, when known
    std::vector<std::string> settingsInUse;  // "KEY=value" set there, for every fence
    // When the fences' channels read different sections of the file: per
    // channel, its section and the library's values there (then not in
    // settingsInUse). Empty otherwise.
    struct FenceSettings {
        std::string section;
        std::vector<std::string> inUse;
    };
    std::vector<FenceSettings> fenceSettings;
    std::vector<double> alongShares;         // per channel: share of the motion along the fence, < 0 unknown
    // With marked crossings: channel c is their fence truthFences[c].
    bool scored = false;
    std::vector<int> truthFences;
    scoring::Score score;
    scoring::MatchWindow window;
};

std::string summaryText(const RunFacts& run, const std::vector<FenceChannel>& channels);
std::string summaryJson(const RunFacts& run, const std::vector<FenceChannel>& channels);  // ends in a newline

}  // namespace fencecount::host

#endif
