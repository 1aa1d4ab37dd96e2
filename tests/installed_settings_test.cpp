// The settings file installed beside the library: it names every key with
// the library's default, so installing it changes nothing a run computes.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fence/analyzer.h"
#include "fence/profile_reader.h"
#include "support/settings_file.h"

namespace fencecount {
namespace {

const char* const kKeys[] = {"STMAP_WIDTH",         "STMAP_HEIGHT",           "MIN_BLOB_WIDTH",
                             "MIN_BLOB_HEIGHT",     "MIN_X_MARGIN",           "MIN_BARRIER_POINT_NUMBER",
                             "AVERAGE_PERSON_HEIGHT", "AVERAGE_PERSON_HEIGHT_MAX", "AVERAGE_PERSON_HEIGHT_MIN"};

std::vector<int> settingsOf(const CFenceAnalyzer& a) {
    return {a.stMapWidth,    a.stMapHeight,           a.minBlobWidth,
            a.minBlobHeight, a.minXMargin,            a.minBarrierPointNumber,
            a.averagePersonHeight, a.averagePersonHeightMax, a.averagePersonHeightMin};
}

const std::string kInstalledFile = std::string(FENCECOUNT_SOURCE_DIR) + "/config/fencecount.ini";

TEST(InstalledSettings, EveryKeyIsSetToTheLibraryDefault) {
    testing::ScopedSettingsFile restore("");  // puts the variable back afterwards
    setenv("FENCECOUNT_SETTINGS", "/nonexistent/fencecount.ini", 1);
    const std::vector<int> defaults = settingsOf(CFenceAnalyzer());
    ASSERT_TRUE(std::ifstream(kInstalledFile)) << kInstalledFile;
    setenv("FENCECOUNT_SETTINGS", kInstalledFile.c_str(), 1);
    EXPECT_EQ(settingsOf(CFenceAnalyzer()), defaults);

    // Each key is really there: a missing one would read as the default too.
    for (const char* key : kKeys)
        EXPECT_NE(getPrivateProfileInt("channel1", key, -12345, kInstalledFile), -12345) << key;
}

}  // namespace
}  // namespace fencecount
