// Small text helpers shared by the host's readers of INI-like files.
#ifndef FENCECOUNT_HOSTLIB_TEXT_H
#define FENCECOUNT_HOSTLIB_TEXT_H

#include <cctype>
#include <string>

namespace fencecount::hostlib {

// Blanks off both ends.
inline std::string trimBlanks(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// ASCII lower case.
inline std::string lowerCase(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace fencecount::hostlib

#endif
