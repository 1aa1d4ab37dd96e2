// Channel settings: the INI settings file parsed once and re-read only when
// it changes, and the values one channel takes from it.
#ifndef FENCECOUNT_FENCE_SETTINGS_H
#define FENCECOUNT_FENCE_SETTINGS_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "fence/ini_text.h"
#include "fence/map_size_limits.h"

namespace fencecount {

constexpr long long kMaxSettingsFileBytes = ini::kMaxFileBytes;

// Largest ST map the settings may ask for; beyond it the default is used, as
// for values too small to hold a map.
constexpr int32_t kMaxStMapWidth = kStMapWidthLimit.highest;
constexpr int32_t kMaxStMapHeight = kStMapHeightLimit.highest;

struct ChannelSettings {
    int32_t stMapWidth = kStMapWidthLimit.fallback;    // STMAP_WIDTH: frames of history
    int32_t stMapHeight = kStMapHeightLimit.fallback;  // STMAP_HEIGHT: positions along the fence
    int32_t minBlobWidth = 1;            // MIN_BLOB_WIDTH
    int32_t minBlobHeight = 15;          // MIN_BLOB_HEIGHT
    int32_t minXMargin = 10;             // MIN_X_MARGIN
    int32_t minBarrierPointNumber = 25;  // MIN_BARRIER_POINT_NUMBER
    // Counting refinements; absent, the counting is as designed.
    int32_t mergeGapRows = -1;           // MERGE_GAP_ROWS: >= 0 joins pieces this many rows apart
    int32_t mergeGapColumns = 0;         // MERGE_GAP_COLUMNS: ... and this many columns apart
    int32_t personHeightStart = 0;       // PERSON_HEIGHT_START: % of the map, at the fence's first point
    int32_t personHeightEnd = 0;         // PERSON_HEIGHT_END: ... at its last point
    int32_t personExtentByColumn = 0;    // PERSON_EXTENT_BY_COLUMN: 1 measures a blob by its tallest column
    int32_t separateColours = 0;         // SEPARATE_COLOURS: 1 searches each direction's colour apart
};

// Every key a channel reads and the value it sets; the host programs name
// the same keys in their summaries.
struct ChannelKey {
    const char* name;
    int32_t ChannelSettings::*value;
};
inline constexpr ChannelKey kChannelKeys[] = {
    {"STMAP_WIDTH", &ChannelSettings::stMapWidth},
    {"STMAP_HEIGHT", &ChannelSettings::stMapHeight},
    {"MIN_BLOB_WIDTH", &ChannelSettings::minBlobWidth},
    {"MIN_BLOB_HEIGHT", &ChannelSettings::minBlobHeight},
    {"MIN_X_MARGIN", &ChannelSettings::minXMargin},
    {"MIN_BARRIER_POINT_NUMBER", &ChannelSettings::minBarrierPointNumber},
    {"MERGE_GAP_ROWS", &ChannelSettings::mergeGapRows},
    {"MERGE_GAP_COLUMNS", &ChannelSettings::mergeGapColumns},
    {"PERSON_HEIGHT_START", &ChannelSettings::personHeightStart},
    {"PERSON_HEIGHT_END", &ChannelSettings::personHeightEnd},
    {"PERSON_EXTENT_BY_COLUMN", &ChannelSettings::personExtentByColumn},
    {"SEPARATE_COLOURS", &ChannelSettings::separateColours},
};

// The sections and keys of an INI file, as fence/ini_text.h reads them: the
// first occurrence of a section and of a key in it counts.
class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(const std::string& text) : sections_(ini::parse(text)) {}

    bool hasSection(const std::string& section) const { return ini::findSection(sections_, section) != nullptr; }

    // The key's value: its leading integer (optional sign, decimal digits,
    // saturated to the int range, one pair of enclosing quotes dropped; 0
    // without digits), or defaultValue when the section or key is missing or
    // the value empty.
    int integer(const std::string& section, const std::string& key, int defaultValue) const;

private:
    std::vector<ini::Section> sections_;
};

// The settings file as last read. refresh() looks at the file (one stat) and
// parses it again only when it is another file or has changed; a missing,
// unreadable, oversized or non-regular file reads as an empty one.
class SettingsFile {
public:
    void refresh(const std::string& path);

    // The values for channel number n: section "channel<n>" where the file
    // has one, otherwise "channel1", so a file with only [channel1] gives
    // every channel the same values.
    ChannelSettings channelSettings(int channelNumber) const;

    const IniDocument& document() const { return document_; }
    // Number of times a file was parsed; tests use it to see that an
    // unchanged file is not read again.
    long parseCount() const { return parseCount_; }

private:
    struct Identity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        long long size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& other) const;
    };
    static Identity identify(const std::string& path);

    std::string path_;
    Identity identity_;
    bool loaded_ = false;
    IniDocument document_;
    long parseCount_ = 0;
};

// Where the settings are read from: $FENCECOUNT_SETTINGS when set and not
// empty, otherwise fencecount.ini in the directory of the library.
std::string settingsFilePath();

}  // namespace fencecount

#endif
