/*
 * Keeps one parsed INI file in memory and takes each channel's values from it. A refresh compares
 * the path and the file's status with those of the last read, and replaces the document when they
 * differ or when that read was too recent to rely on. Channel values come from the document held
 * at that moment, so refresh has to run first; before it the document is empty and gives the
 * defaults.
 */
#include "fence/settings.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace fencecount {
namespace {

bool laterThan(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

int IniDocument::integer(const std::string& section, const std::string& key, int defaultValue) const {
    const ini::Entry* entry = ini::findEntry(sections_, section, key);
    return entry == nullptr ? defaultValue : ini::integerValue(entry->value, defaultValue);
}

bool SettingsFile::Identity::operator==(const Identity& other) const {
    if (exists != other.exists) return false;
    if (!exists) return true;
    // The change time also catches a file whose modification time was set back after an edit.
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

SettingsFile::Identity SettingsFile::identify(const std::string& path) {
    Identity identity;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return identity;
    // A directory or an oversized file counts as absent, so it compares equal to a missing file
    // and causes no new parse.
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
    std::string text;
    const bool exists = ini::readSmallRegularFile(path, text, &info);
    // After a failed read the text is empty, so earlier values are dropped rather than kept.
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
    // With the file modified at 100.5 s, a read at 102.0 s gives settled 100.0 and the next
    // refresh reads again; a read at 102.5 s is kept. An absent file is kept at once, since its
    // appearing changes the identity.
    loaded_ = !exists || !laterThan(identity_.modified, settled);
}

ChannelSettings SettingsFile::channelSettings(int channelNumber) const {
    char ownSection[32];
    std::snprintf(ownSection, sizeof ownSection, "channel%d", channelNumber);
    // The choice is for the whole section: a key missing from [channel3] takes its default, not
    // the value in [channel1].
    const std::string section = document_.hasSection(ownSection) ? ownSection : "channel1";

    ChannelSettings s;
    const ChannelSettings defaults;
    for (const ChannelKey& key : kChannelKeys) s.*key.value = document_.integer(section, key.name, defaults.*key.value);

    // Out-of-range sizes are replaced, not clamped: a width of 1800 stays, 1801 becomes 180. The
    // other values pass as read.
    s.stMapWidth = mapSizeInUse(s.stMapWidth, kStMapWidthLimit);
    s.stMapHeight = mapSizeInUse(s.stMapHeight, kStMapHeightLimit);
    return s;
}

std::string settingsFilePath() {
    // Read on every call, so a changed variable takes effect even after the library's directory
    // has been found.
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
