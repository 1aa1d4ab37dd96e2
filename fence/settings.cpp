#include "fence/settings.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace fencecount {
namespace {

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
        if (magnitude > static_cast<long long>(INT_MAX) + 1) magnitude = static_cast<long long>(INT_MAX) + 1;
    }
    long long result = negative ? -magnitude : magnitude;
    if (result > INT_MAX) result = INT_MAX;
    return static_cast<int>(result);
}

// Splits at LF, CR LF and lone CR.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t begin = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(begin, i - begin));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        begin = i + 1;
    }
    if (begin < text.size()) lines.push_back(text.substr(begin));
    return lines;
}

// Reads a regular file of at most kMaxSettingsFileBytes; anything else
// (missing, a directory, a FIFO, a device, too large) reads as empty. The
// open does not wait for a FIFO writer.
std::string readSmallRegularFile(const std::string& path, struct stat& info, bool& exists) {
    exists = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kMaxSettingsFileBytes) {
        exists = true;
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t got = ::read(fd, &text[done], text.size() - done);
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        text.resize(done);
    }
    ::close(fd);
    return text;
}

bool laterThan(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

IniDocument::IniDocument(const std::string& text) {
    const bool bom = text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    Section* current = nullptr;
    for (const std::string& line : splitLines(bom ? text.substr(3) : text)) {
        const std::string content = trim(line);
        if (content.empty() || content[0] == ';') continue;
        if (content[0] == '[') {
            const size_t close = content.find(']');
            sections_.push_back({trim(content.substr(1, close == std::string::npos ? std::string::npos : close - 1)), {}});
            current = &sections_.back();
            continue;
        }
        const size_t equals = content.find('=');
        if (current == nullptr || equals == std::string::npos) continue;
        current->entries.push_back({trim(content.substr(0, equals)), trim(content.substr(equals + 1))});
    }
}

const IniDocument::Section* IniDocument::findSection(const std::string& name) const {
    for (const Section& section : sections_)
        if (equalsIgnoreCase(section.name, name)) return &section;
    return nullptr;
}

bool IniDocument::hasSection(const std::string& section) const { return findSection(section) != nullptr; }

int IniDocument::integer(const std::string& section, const std::string& key, int defaultValue) const {
    const Section* found = findSection(section);
    if (found == nullptr) return defaultValue;
    for (const Entry& entry : found->entries) {
        if (!equalsIgnoreCase(entry.key, key)) continue;
        std::string value = entry.value;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value.empty() ? defaultValue : leadingInteger(value);
    }
    return defaultValue;
}

bool SettingsFile::Identity::operator==(const Identity& other) const {
    if (exists != other.exists) return false;
    if (!exists) return true;
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

SettingsFile::Identity SettingsFile::identify(const std::string& path) {
    Identity identity;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return identity;
    identity.exists = S_ISREG(info.st_mode) && info.st_size <= kMaxSettingsFileBytes;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified = info.st_mtim;
    identity.changed = info.st_ctim;
    return identity;
}

void SettingsFile::refresh(const std::string& path) {
    if (loaded_ && path == path_ && identify(path) == identity_) return;

    struct stat info {};
    bool exists = false;
    const std::string text = readSmallRegularFile(path, info, exists);
    document_ = IniDocument(text);
    ++parseCount_;
    path_ = path;
    identity_ = Identity{};
    identity_.exists = exists;
    if (exists) {
        identity_.device = info.st_dev;
        identity_.inode = info.st_ino;
        identity_.size = info.st_size;
        identity_.modified = info.st_mtim;
        identity_.changed = info.st_ctim;
    }
    // File times tick coarsely: a file written again within the same tick
    // keeps its times. Until its content is a few ticks old, read it again
    // every time rather than trust its times.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    timespec settled = now;
    settled.tv_sec -= 2;
    loaded_ = !exists || !laterThan(identity_.modified, settled);
}

ChannelSettings SettingsFile::channelSettings(int channelNumber) const {
    char ownSection[32];
    std::snprintf(ownSection, sizeof ownSection, "channel%d", channelNumber);
    const std::string section = document_.hasSection(ownSection) ? ownSection : "channel1";

    ChannelSettings s;
    const ChannelSettings defaults;
    s.stMapWidth = document_.integer(section, "STMAP_WIDTH", defaults.stMapWidth);
    s.stMapHeight = document_.integer(section, "STMAP_HEIGHT", defaults.stMapHeight);
    s.minBlobWidth = document_.integer(section, "MIN_BLOB_WIDTH", defaults.minBlobWidth);
    s.minBlobHeight = document_.integer(section, "MIN_BLOB_HEIGHT", defaults.minBlobHeight);
    s.minXMargin = document_.integer(section, "MIN_X_MARGIN", defaults.minXMargin);
    s.minBarrierPointNumber = document_.integer(section, "MIN_BARRIER_POINT_NUMBER", defaults.minBarrierPointNumber);
    s.mergeGapRows = document_.integer(section, "MERGE_GAP_ROWS", defaults.mergeGapRows);
    s.mergeGapColumns = document_.integer(section, "MERGE_GAP_COLUMNS", defaults.mergeGapColumns);
    s.personHeightStart = document_.integer(section, "PERSON_HEIGHT_START", defaults.personHeightStart);
    s.personHeightEnd = document_.integer(section, "PERSON_HEIGHT_END", defaults.personHeightEnd);
    s.personExtentByColumn = document_.integer(section, "PERSON_EXTENT_BY_COLUMN", defaults.personExtentByColumn);
    s.separateColours = document_.integer(section, "SEPARATE_COLOURS", defaults.separateColours);

    // The map needs two columns to shift and one row to hold a fence point,
    // and must stay small enough to allocate.
    if (s.stMapWidth < 2 || s.stMapWidth > kMaxStMapWidth) s.stMapWidth = defaults.stMapWidth;
    if (s.stMapHeight < 1 || s.stMapHeight > kMaxStMapHeight) s.stMapHeight = defaults.stMapHeight;
    return s;
}

std::string settingsFilePath() {
    const char* fromEnvironment = std::getenv("FENCECOUNT_SETTINGS");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;

    // The library does not move while loaded: find its directory once.
    static const std::string besideLibrary = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&settingsFilePath), &info) == 0 || info.dli_fname == nullptr)
            return std::string("fencecount.ini");
        std::string library = info.dli_fname;
        if (char* absolute = realpath(info.dli_fname, nullptr)) {
            library = absolute;
            std::free(absolute);
        }
        const size_t slash = library.rfind('/');
        return slash == std::string::npos ? std::string("fencecount.ini")
                                          : library.substr(0, slash + 1) + "fencecount.ini";
    }();
    return besideLibrary;
}

}  // namespace fencecount
