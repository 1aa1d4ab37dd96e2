#include "hostlib/ini_file.h"

#include "hostlib/text.h"

#include <algorithm>
#include <cctype>

namespace fencecount::hostlib {
namespace {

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
    sections_ = ini::parse(text);
    entries_.clear();
    for (const ini::Section& section : sections_) {
        const ini::Section* counted = section.headed ? ini::findSection(sections_, section.name) : nullptr;
        const int earlierSection = counted != nullptr && counted != &section ? counted->line : 0;
        for (const ini::Entry& entry : section.entries) {
            const ini::Entry* read = earlierSection == 0 ? ini::findEntry(sections_, section.name, entry.key) : nullptr;
            const int earlierKey = read != nullptr && read != &entry ? read->line : 0;
            entries_.push_back({section.name, entry.key, entry.value, entry.line, earlierKey, earlierSection});
        }
    }
    return true;
}

bool IniFile::load(const std::string& path) {
    std::string text;
    const bool read = ini::readSmallRegularFile(path, text);
    parse(text);
    return read;
}

bool IniFile::has(const std::string& section, const std::string& key) const {
    const ini::Entry* entry = ini::findEntry(sections_, section, key);
    return entry != nullptr && ini::givesValue(entry->value);
}

int IniFile::integer(const std::string& section, const std::string& key, int defaultValue) const {
    const ini::Entry* entry = ini::findEntry(sections_, section, key);
    return entry == nullptr ? defaultValue : ini::integerValue(entry->value, defaultValue);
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

std::vector<std::string> ignoredKeys(const IniFile& file) {
    std::vector<std::string> notes;
    for (const IniFile::Entry& e : file.entries()) {
        const bool known = isChannelSection(e.section) ? contains(libraryKeys(), e.key)
                           : e.section == kHostSection ? contains(hostKeys(), e.key)
                                                       : false;
        const std::string where = e.section.empty() ? "outside any section" : "in [" + e.section + "]";
        if (!known)
            notes.push_back("line " + std::to_string(e.line) + ": unknown key " + e.key + " " + where);
        else if (e.earlierSection > 0)
            notes.push_back("line " + std::to_string(e.line) + ": " + e.key + " in a second [" + e.section +
                            "], only the one on line " + std::to_string(e.earlierSection) + " is read");
        else if (e.earlierKey > 0)
            notes.push_back("line " + std::to_string(e.line) + ": " + e.key + " " + where + " again, line " +
                            std::to_string(e.earlierKey) + " counts");
    }
    return notes;
}

}  // namespace fencecount::hostlib
