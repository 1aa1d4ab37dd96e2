// The settings file as the host reads it: the library's keys, which it
// names in the summary and checks for typing errors, and the host's own
// section, which the library does not read.
#ifndef FENCECOUNT_TOOLS_INI_FILE_H
#define FENCECOUNT_TOOLS_INI_FILE_H

#include <string>
#include <vector>

namespace fencecount::hostlib {

// Section and key names compare without regard to case, blanks around names
// and values are dropped, ';' starts a comment line, the first occurrence
// wins; as the library reads it.
class IniFile {
public:
    bool parse(const std::string& text);
    bool load(const std::string& path);

    bool has(const std::string& section, const std::string& key) const;
    // The value's leading integer (0 without digits), or defaultValue when
    // the key is missing or its value empty.
    int integer(const std::string& section, const std::string& key, int defaultValue) const;

    struct Entry {
        std::string section;  // lower case
        std::string key;      // as written
        std::string value;
        int line;
    };
    const std::vector<Entry>& entries() const { return entries_; }

private:
    const Entry* find(const std::string& section, const std::string& key) const;
    std::vector<Entry> entries_;
};

// The host's section: the choices `fencecount calibrate` makes that are not
// library settings.
constexpr const char* kHostSection = "fencecount";

// Keys the library reads in a [channelN] section, and the host's own.
const std::vector<std::string>& libraryKeys();
const std::vector<std::string>& hostKeys();

// "line 4: unknown key MIN_BLOB_HIGHT in [channel1]" for every key that
// neither the library nor the host reads, and for sections that neither has.
std::vector<std::string> unknownKeys(const IniFile& file);

}  // namespace fencecount::hostlib

#endif
