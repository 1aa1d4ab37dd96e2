/*
 * Creates settings files in fresh temporary directories and points FENCECOUNT_SETTINGS at one
 * while its object lives. The constructor saves the old value and the destructor puts it back, so
 * nested objects must end in reverse order of creation.
 */
#include "support/settings_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace fencecount::testing {
namespace {

std::string makeTemporaryDirectory() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so the string must be writable and
    // afterwards holds the real path.
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/fencecount-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string writeTemporaryFile(const std::string& name, const std::string& content) {
    const std::string path = makeTemporaryDirectory() + "/" + name;
    writeFile(path, content);
    return path;
}

ScopedSettingsFile::ScopedSettingsFile(const std::string& content)
    : directory_(makeTemporaryDirectory()), path_(directory_ + "/fencecount.ini") {
    writeFile(path_, content);
    const char* previous = std::getenv("FENCECOUNT_SETTINGS");
    // The flag tells an unset variable from one set to empty text, which previous_ alone could
    // not.
    hadPrevious_ = previous != nullptr;
    if (hadPrevious_) previous_ = previous;
    setenv("FENCECOUNT_SETTINGS", path_.c_str(), 1);
}

ScopedSettingsFile::~ScopedSettingsFile() {
    if (hadPrevious_)
        setenv("FENCECOUNT_SETTINGS", previous_.c_str(), 1);
    else
        unsetenv("FENCECOUNT_SETTINGS");
    // The file goes first, because rmdir removes only empty directories.
    std::remove(path_.c_str());
    rmdir(directory_.c_str());
}

void ScopedSettingsFile::rewrite(const std::string& content) const { writeFile(path_, content); }

}  // namespace fencecount::testing
