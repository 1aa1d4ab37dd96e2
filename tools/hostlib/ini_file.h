// The settings file as the host reads it: the library's keys, which it
// names in the summary and checks for typing errors, and the host's own
// section, which the library does not read.
#ifndef FENCECOUNT_TOOLS_INI_FILE_H
#define FENCECOUNT_TOOLS_INI_FILE_H

#include <string>
#include <vector>

#include "fence/ini_text.h"

namespace fencecount::hostlib {

// Read by the library's own reader (fence/ini_text.h), so that what the host
// reports is what the library reads.
class IniFile {
public:
    bool parse(const std::string& text);
    // False, and no keys, for a file the library reads as none (missing, not
    // a regular file, too large).
    bool load(const std::string& path);

    bool hasSection(const std::string& section) const;
    // Whether the library takes a value for the key (present in the first
    // section of that name, first of its name there, value not empty).
    bool has(const std::string& section, const std::string& key) const;
    // The value the library takes, or defaultValue when it takes none.
    int integer(const std::string& section, const std::string& key, int defaultValue) const;

    struct Entry {
        std::string section;  // lower case; empty before any section
        std::string key;      // as written
        std::string value;
        int line;
        // Why the library does not read it, if it does not: the line of an
        // earlier key of this name in the section, or of the header of an
        // earlier section of this name, which is the only one read. 0 if not.
        int earlierKey;
        int earlierSection;
    };
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<ini::Section> sections_;
    std::vector<Entry> entries_;
};

// The host's section: the choices `fencecount calibrate` makes that are not
// library settings.
constexpr const char* kHostSection = "fencecount";

// Keys the library reads in a [channelN] section, and the host's own.
const std::vector<std::string>& libraryKeys();
const std::vector<std::string>& hostKeys();

// "line 4: unknown key MIN_BLOB_HIGHT in [channel1]" for every key that
// neither the library nor the host reads, and for sections that neither has;
// and for a known key that the library does not read: "line 9: STMAP_WIDTH
// in [channel1] again, line 3 counts" or "line 9: STMAP_WIDTH in a second
// [channel1], only the one on line 1 is read".
std::vector<std::string> ignoredKeys(const IniFile& file);

// The section the library's channel number n (its handle + 1) reads:
// "channel<n>" where the file has one, otherwise "channel1".
std::string channelSection(const IniFile& file, int channelNumber);

// "KEY=value" for every library key the section gives a value, in the order
// of libraryKeys(), the value as the library uses it: a map size out of its
// bounds as the default that replaces it.
std::vector<std::string> settingsInUse(const IniFile& file, const std::string& section);

// "line 3: STMAP_WIDTH=5000 in [channel1] is out of range 2..1800, the
// default 180 is used" for every map size the library reads and replaces;
// a value written otherwise than the number read, as "abc (read as 0)".
std::vector<std::string> outOfRangeKeys(const IniFile& file);

// Reads a small regular file the way the library reads its settings (a
// FIFO is not waited on). On failure `error` says in one line why, naming
// the file as `what` ("settings file", "config file").
bool readSmallFile(const std::string& path, const std::string& what, std::string& text, std::string& error);

}  // namespace fencecount::hostlib

#endif
