/*
 * Parses settings text into sections and a flat list of entries, and turns them into notes about
 * keys that are unknown, repeated or out of range. parse fills both: lookups by name search the
 * sections, while ignoredKeys and outOfRangeKeys walk the entries, whose earlierKey and
 * earlierSection name the earlier line that hides them. Until parse or load has run, both are
 * empty and no key is found. readSmallFile stands apart and needs no IniFile.
 */
#include "hostlib/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hostlib/text.h"

#include "fence/map_size_limits.h"
#include "fence/settings.h"

#include <algorithm>
#include <cctype>

namespace fencecount::hostlib {
namespace {

std::string lower(const std::string& s) { return lowerCase(s); }

// At least one digit must follow the prefix: "channel12" passes, "channel" and "channel1a" do not.
// The prefix is matched in lower case, the form in which entries hold their section.
bool isChannelSection(const std::string& section) {
    if (section.size() <= 7 || section.compare(0, 7, "channel") != 0) return false;
    return std::all_of(section.begin() + 7, section.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The bounds of a map size key, or null for any other key.
const MapSizeLimit* limitOf(const std::string& key) {
    // Entries keep their key as written, so it is folded before comparing.
    const std::string name = lower(key);
    if (name == "stmap_width") return &kStMapWidthLimit;
    if (name == "stmap_height") return &kStMapHeightLimit;
    return nullptr;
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
            // Skipped in a repeated section, where the lookup would land in the first section of
            // that name and report a key from there. So at most one of the two line numbers is
            // above 0.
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
    // Parsed even after a failed read, so that the entries of an earlier load are replaced.
    parse(text);
    return read;
}

bool IniFile::hasSection(const std::string& section) const {
    return ini::findSection(sections_, section) != nullptr;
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
    // Built once, on the first call; the order of kChannelKeys becomes the order of settingsInUse.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        for (const ChannelKey& key : kChannelKeys) names.emplace_back(key.name);
        return names;
    }();
    return keys;
}

const std::vector<std::string>& hostKeys() {
    static const std::vector<std::string> keys = {"morph", "person_height"};
    return keys;
}

std::vector<std::string> ignoredKeys(const IniFile& file) {
    std::vector<std::string> notes;
    for (const IniFile::Entry& e : file.entries()) {
        // Library keys are looked up only in channel sections and host keys only in the host's
        // own; in other sections every key is unknown.
        const bool known = isChannelSection(e.section) ? contains(libraryKeys(), e.key)
                           : e.section == kHostSection ? contains(hostKeys(), e.key)
                                                       : false;
        const std::string where = e.section.empty() ? "outside any section" : "in [" + e.section + "]";
        // An entry gets one note at most, with unknown first: a misspelt key in a repeated section
        // is reported as unknown, not as repeated.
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

std::string channelSection(const IniFile& file, int channelNumber) {
    const std::string own = "channel" + std::to_string(channelNumber);
    // "channel1" is returned even if the file has no such section; settingsInUse then gives an
    // empty list.
    return file.hasSection(own) ? own : "channel1";
}

std::vector<std::string> settingsInUse(const IniFile& file, const std::string& section) {
    std::vector<std::string> inUse;
    for (const std::string& key : libraryKeys()) {
        if (!file.has(section, key)) continue;
        int value = file.integer(section, key, 0);
        if (const MapSizeLimit* limit = limitOf(key)) value = mapSizeInUse(value, *limit);
        inUse.push_back(key + "=" + std::to_string(value));
    }
    return inUse;
}

std::vector<std::string> outOfRangeKeys(const IniFile& file) {
    std::vector<std::string> notes;
    for (const IniFile::Entry& e : file.entries()) {
        const MapSizeLimit* limit = limitOf(e.key);
        // Entries hidden by an earlier line or without a value are passed over, since their number
        // is not used.
        if (limit == nullptr || !isChannelSection(e.section) || e.earlierSection > 0 || e.earlierKey > 0 ||
            !ini::givesValue(e.value))
            continue;
        const int value = ini::integerValue(e.value, 0);
        if (withinLimit(value, *limit)) continue;
        const std::string read = std::to_string(value);
        const std::string written = e.value == read ? read : e.value + " (read as " + read + ")";
        notes.push_back("line " + std::to_string(e.line) + ": " + e.key + "=" + written + " in [" + e.section +
                        "] is out of range " + std::to_string(limit->lowest) + ".." +
                        std::to_string(limit->highest) + ", the default " + std::to_string(limit->fallback) +
                        " is used");
    }
    return notes;
}

bool readSmallFile(const std::string& path, const std::string& what, std::string& text, std::string& error) {
    error.clear();
    // The read comes first and the checks below only look for the reason. The file may change in
    // between, but the result stays false.
    if (ini::readSmallRegularFile(path, text)) return true;
    const std::string name = what + " '" + path + "'";
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        error = "cannot read " + name + ": " + std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        error = name + " is a directory";
    } else if (!S_ISREG(info.st_mode)) {
        error = name + " is not a regular file";
    } else if (info.st_size > ini::kMaxFileBytes) {
        error = name + " is larger than 1 MiB, which the library ignores";
    } else {
        // stat works without read permission on the file, so a refusal shows up only on open.
        // O_NONBLOCK keeps this from waiting if the path has become a FIFO since the stat.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int openError = fd < 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        error = "cannot read " + name + (openError != 0 ? std::string(": ") + std::strerror(openError) : "");
    }
    return false;
}

}  // namespace fencecount::hostlib
