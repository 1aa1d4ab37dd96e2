// Small text helpers shared by the outputs.
#ifndef FENCECOUNT_TOOLS_TEXT_H
#define FENCECOUNT_TOOLS_TEXT_H

#include <string>

#include "result.h"

namespace fencecount::host {

// The usage text on stdout; an error when it cannot be written (a full disk,
// a closed descriptor), so that --help does not claim success.
Status writeUsage(const char* text);

// Case-insensitive: "OUT.AVI" ends in ".avi".
bool hasSuffix(const std::string& text, const std::string& suffix);

// The text as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);

}  // namespace fencecount::host

#endif
