#include "hostlib/ini_file.h"

#include "hostlib/text.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <fstream>
#include <sstream>

namespace fencecount::hostlib {
namespace {

std::string trim(const std::string& s) { return trimBlanks(s); }
std::string lower(const std::string& s) { return lowerCase(s); }

bool isChannelSection(const std::string& section) {
    if (section.size() <= 7 || section.compare(0, 7, "channel") != 0) return false;
    return std::all_of(section.begin() + 7, section.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return lower(n) == lower(name); });
}

}  // namespace

bool IniFile::parse(const std::string& text) {
    entries_.clear();
    std::string section;
    // Lines end at LF, CR LF or a lone CR.
    std::string normalised;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        normalised += text[i] == '\r' ? '\n' : text[i];
    }
    if (normalised.compare(0, 3, "\xEF\xBB\xBF") == 0) normalised.erase(0, 3);
    std::stringstream stream(normalised);
    std::string raw;
    int lineNumber = 0;
    while (std::getline(stream, raw)) {
        ++lineNumber;
        const std::string line = trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            section = lower(trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        entries_.push_back({section, trim(line.substr(0, eq)), trim(line.substr(eq + 1)), lineNumber});
    }
    return true;
}

bool IniFile::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

const IniFile::Entry* IniFile::find(const std::string& section, const std::string& key) const {
    for (const Entry& e : entries_)
        if (e.section == lower(section) && lower(e.key) == lower(key)) return &e;
    return nullptr;
}

bool IniFile::has(const std::string& section, const std::string& key) const { return find(section, key) != nullptr; }

int IniFile::integer(const std::string& section, const std::string& key, int defaultValue) const {
    const Entry* entry = find(section, key);
    if (entry == nullptr) return defaultValue;
    std::string value = entry->value;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.empty()) return defaultValue;
    size_t i = 0;
    bool negative = false;
    if (value[i] == '+' || value[i] == '-') negative = value[i++] == '-';
    long long magnitude = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i)
        magnitude = std::min<long long>(magnitude * 10 + (value[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    const long long result = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<long long>(result, INT_MIN, INT_MAX));
}

const std::vector<std::string>& libraryKeys() {
    static const std::vector<std::string> keys = {
        "STMAP_WIDTH",      "STMAP_HEIGHT",        "MIN_BLOB_WIDTH",    "MIN_BLOB_HEIGHT",
        "MIN_X_MARGIN",     "MIN_BARRIER_POINT_NUMBER", "MERGE_GAP_ROWS", "MERGE_GAP_COLUMNS",
        "PERSON_HEIGHT_START", "PERSON_HEIGHT_END", "PERSON_EXTENT_BY_COLUMN", "SEPARATE_COLOURS"};
    return keys;
}

const std::vector<std::string>& hostKeys() {
    static const std::vector<std::string> keys = {"morph", "person_height"};
    return keys;
}

std::vector<std::string> unknownKeys(const IniFile& file) {
    std::vector<std::string> notes;
    for (const IniFile::Entry& e : file.entries()) {
        const bool known = isChannelSection(e.section) ? contains(libraryKeys(), e.key)
                           : e.section == kHostSection ? contains(hostKeys(), e.key)
                                                       : false;
        if (known) continue;
        const std::string where = e.section.empty() ? "outside any section" : "in [" + e.section + "]";
        notes.push_back("line " + std::to_string(e.line) + ": unknown key " + e.key + " " + where);
    }
    return notes;
}

}  // namespace fencecount::hostlib
