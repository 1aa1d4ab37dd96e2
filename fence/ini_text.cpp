/*
 * Reads INI-style settings: a file becomes text, the text becomes sections with their entries and
 * line numbers, and lookups return the first match whatever its letter case. Lines that are
 * neither a header nor hold an equals sign are skipped without an error. Values keep their quotes
 * until givesValue or integerValue interprets them. The lookups return pointers into the parsed
 * sections, which must stay alive and unchanged while those are used.
 */
#include "fence/ini_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <climits>

namespace fencecount::ini {
namespace {

// Splits at LF, CR LF and lone CR.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(begin, i - begin));
        // CR LF ends one line, not two; otherwise the line numbers given by parse would run ahead.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        begin = i + 1;
    }
    if (begin < text.size()) lines.push_back(text.substr(begin));
    return lines;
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
        // Capped at each digit so that long input cannot overflow; the cap is one above INT_MAX
        // because INT_MIN needs that magnitude.
        if (magnitude > static_cast<long long>(INT_MAX) + 1) magnitude = static_cast<long long>(INT_MAX) + 1;
    }
    long long result = negative ? -magnitude : magnitude;
    if (result > INT_MAX) result = INT_MAX;
    return static_cast<int>(result);
}

std::string withoutQuotes(const std::string& value) {
    // The size check keeps a lone quote from pairing with itself.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::string trim(const std::string& s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
    return s.substr(begin, end - begin);
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<Section> parse(const std::string& text) {
    // A byte order mark left in place would hide a '[' at the start of the first line.
    const bool bom = text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    std::vector<Section> sections;
    int lineNumber = 0;
    for (const std::string& line : splitLines(bom ? text.substr(3) : text)) {
        ++lineNumber;
        const std::string content = trim(line);
        // A semicolon starts a comment only at the front of a line: "n = 5 ; x" keeps "5 ; x" as
        // its value, which integerValue reads as 5.
        if (content.empty() || content[0] == ';') continue;
        if (content[0] == '[') {
            const size_t close = content.find(']');
            // Without a closing bracket the rest of the line is the name; with one, what follows
            // it is ignored.
            const std::string name = trim(content.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            sections.push_back({lowerCase(name), lineNumber, true, {}});
            continue;
        }
        const size_t equals = content.find('=');
        if (equals == std::string::npos) continue;
        // Entries ahead of the first header get a section marked as not headed, which findSection
        // passes over even when asked for an empty name.
        if (sections.empty()) sections.push_back({"", 0, false, {}});
        sections.back().entries.push_back({trim(content.substr(0, equals)), trim(content.substr(equals + 1)), lineNumber});
    }
    return sections;
}

const Section* findSection(const std::vector<Section>& sections, const std::string& name) {
    const std::string wanted = lowerCase(name);
    for (const Section& section : sections)
        if (section.headed && section.name == wanted) return &section;
    return nullptr;
}

// Only the first section of that name is searched, so keys in a later section of the same name are
// not found.
const Entry* findEntry(const std::vector<Section>& sections, const std::string& section, const std::string& key) {
    const Section* found = findSection(sections, section);
    if (found == nullptr) return nullptr;
    const std::string wanted = lowerCase(key);
    for (const Entry& entry : found->entries)
        if (lowerCase(entry.key) == wanted) return &entry;
    return nullptr;
}

bool givesValue(const std::string& value) { return !withoutQuotes(value).empty(); }

int integerValue(const std::string& value, int defaultValue) {
    const std::string unquoted = withoutQuotes(value);
    // Only an empty value gives the default; text without leading digits gives 0, and "12px" gives
    // 12.
    return unquoted.empty() ? defaultValue : leadingInteger(unquoted);
}

bool readSmallRegularFile(const std::string& path, std::string& text, struct stat* info) {
    text.clear();
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer; fstat then checks the
    // very file that was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat status {};
    bool regular = false;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= kMaxFileBytes) {
        regular = true;
        if (info != nullptr) *info = status;
        text.resize(static_cast<size_t>(status.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = ::read(fd, &text[done], text.size() - done);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        // The file may have shrunk since fstat, so text is cut to the bytes read.
        text.resize(done);
    }
    ::close(fd);
    return regular;
}

}  // namespace fencecount::ini
