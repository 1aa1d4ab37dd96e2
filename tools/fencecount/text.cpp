/*
 * Helpers for printing the usage text, comparing file name endings and quoting JSON strings.
 */
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fencecount::host {

Status writeUsage(const char* text) {
    // Output is buffered, so a full disk may show only at the flush.
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0) return {};
    return runtimeError(std::string("cannot write the usage text to standard output: ") + std::strerror(errno));
}

bool hasSuffix(const std::string& text, const std::string& suffix) {
    // The length test must come first, because std::equal reads suffix.size() characters from
    // text.
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

}  // namespace fencecount::host
