// The command line of a counting run.
#ifndef FENCECOUNT_TOOLS_OPTIONS_H
#define FENCECOUNT_TOOLS_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

#include "fences.h"
#include "result.h"

namespace fencecount::host {

struct Options {
    bool help = false;  // -h: print usageText() and do nothing else
    std::string input;
    bool inputGiven = false;
    std::vector<Fence> fences;
    std::string settingsPath;
    int personHeightPercent = 0;
    int morphIterations = 0;
    long startFrame = 0;
    long maxFrames = -1;  // -1: to the end of the input
    std::string overlayPath;
    std::string timelinePath;
    std::string eventsPath;
    bool json = false;
    bool quiet = false;
};

const char* usageText();

// A whole decimal integer from minimum to maximum; false otherwise.
bool parseInteger(const std::string& text, long minimum, long maximum, long& value);

// X1,Y1,X2,Y2: four integers, frame pixels.
std::optional<Fence> parseFence(const std::string& text);

// The arguments after the program name. A malformed one fails with
// kExitUsage and a message naming it.
Result<Options> parseArguments(const std::vector<std::string>& args);

}  // namespace fencecount::host

#endif
