/*
 * Looks up one integer in an INI file and works out which file that is. Each lookup opens the file
 * afresh and keeps nothing between calls, so an edit shows at the next one. The scan goes line by
 * line and stops at the first matching key or at the header that ends the section; the text found
 * is then turned into an int.
 */
#include "fence/profile_reader.h"

#include <dlfcn.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace fencecount {
namespace {

// Blanks alone give an empty string. The casts matter because isspace is undefined for negative
// char values.
std::string trim(const std::string& s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
    return s.substr(begin, end - begin);
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

int leadingInteger(const std::string& value) {
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    long long magnitude = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
        magnitude = magnitude * 10 + (value[i] - '0');
        // Held one above INT_MAX, so the int minimum stays reachable and long long cannot
        // overflow: 99999999999 stops at 2147483648 and ends as 2147483647, or with a minus sign
        // as -2147483648.
        if (magnitude > static_cast<long long>(INT_MAX) + 1) magnitude = static_cast<long long>(INT_MAX) + 1;
    }
    long long result = negative ? -magnitude : magnitude;
    if (result > INT_MAX) result = INT_MAX;
    return static_cast<int>(result);
}

}  // namespace

int getPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                         const std::string& path) {
    std::ifstream file(path);
    if (!file) return defaultValue;

    enum class Where { before, inside, after } where = Where::before;
    std::string line;
    while (where != Where::after && std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string text = trim(line);
        if (text.empty() || text[0] == ';') continue;
        if (text[0] == '[') {
            const size_t close = text.find(']');
            // The count close - 1 leaves out both brackets: [ab] has close 3 and gives ab. Without
            // a closing bracket the rest of the line is the name.
            const std::string name = trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            // Any header ends the section, even one that repeats its name.
            if (where == Where::inside) {
                where = Where::after;
            } else if (equalsIgnoreCase(name, section)) {
                where = Where::inside;
            }
            continue;
        }
        if (where != Where::inside) continue;
        const size_t equals = text.find('=');
        if (equals == std::string::npos) continue;
        if (!equalsIgnoreCase(trim(text.substr(0, equals)), key)) continue;
        std::string value = trim(text.substr(equals + 1));
        // The length test keeps a lone quote from pairing with itself. Blanks inside the quotes
        // stay, so " 5" in quotes reads as 0.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value.empty() ? defaultValue : leadingInteger(value);
    }
    return defaultValue;
}

std::string settingsFilePath() {
    const char* fromEnvironment = std::getenv("FENCECOUNT_SETTINGS");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;

    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&settingsFilePath), &info) != 0 && info.dli_fname != nullptr) {
        std::string library = info.dli_fname;
        // Resolves symlinks, so the settings are looked for beside the real file; the buffer is
        // malloc'ed and freed here.
        if (char* absolute = realpath(info.dli_fname, nullptr)) {
            library = absolute;
            std::free(absolute);
        }
        const size_t slash = library.rfind('/');
        if (slash != std::string::npos) return library.substr(0, slash + 1) + "fencecount.ini";
    }
    return "fencecount.ini";
}

}  // namespace fencecount
