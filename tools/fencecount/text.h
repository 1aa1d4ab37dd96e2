// Small text helpers shared by the outputs.
#ifndef FENCECOUNT_TOOLS_TEXT_H
#define FENCECOUNT_TOOLS_TEXT_H

#include <string>

namespace fencecount::host {

// Case-insensitive: "OUT.AVI" ends in ".avi".
bool hasSuffix(const std::string& text, const std::string& suffix);

// The text as a JSON string literal, quotes included.
std::string jsonString(const std::string& text);

}  // namespace fencecount::host

#endif
