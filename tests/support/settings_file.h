// Test helpers: a settings file in a temporary directory, named by
// FENCECOUNT_SETTINGS for as long as the object lives.
#ifndef FENCECOUNT_TESTS_SETTINGS_FILE_H
#define FENCECOUNT_TESTS_SETTINGS_FILE_H

#include <string>

namespace fencecount::testing {

class ScopedSettingsFile {
public:
    // Writes content to a new file and points FENCECOUNT_SETTINGS at it.
    explicit ScopedSettingsFile(const std::string& content);
    ~ScopedSettingsFile();
    ScopedSettingsFile(const ScopedSettingsFile&) = delete;
    ScopedSettingsFile& operator=(const ScopedSettingsFile&) = delete;

    void rewrite(const std::string& content) const;
    const std::string& path() const { return path_; }

private:
    std::string directory_;
    std::string path_;
    std::string previous_;
    bool hadPrevious_;
};

// Writes content to a file in a fresh temporary directory and returns its path.
std::string writeTemporaryFile(const std::string& name, const std::string& content);

}  // namespace fencecount::testing

#endif
