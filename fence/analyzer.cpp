/*
 * Sets up the state of one fence channel and keeps its settings and counts within usable limits.
 * One table ties each settings key to its default and its field, and both the constructor and the
 * settings reader walk it. The constructor fixes the channel number first, because the reader
 * builds its section name from that number. Buffer preparation and the pixel count work on the
 * same object later and don't touch the settings.
 */
#include "fence/analyzer.h"

#include <algorithm>
#include <cstdio>

#include "fence/profile_reader.h"

namespace fencecount {
namespace {

constexpr int32_t kDefaultStMapWidth = 180;
constexpr int32_t kDefaultStMapHeight = 600;

struct SettingKey {
    const char* name;
    int32_t defaultValue;
    // A pointer to member, so one table serves every analyzer and a further integer setting needs
    // only its field and a row.
    int32_t CFenceAnalyzer::*field;
};

const SettingKey kSettingKeys[] = {
    {"STMAP_WIDTH", kDefaultStMapWidth, &CFenceAnalyzer::stMapWidth},
    {"STMAP_HEIGHT", kDefaultStMapHeight, &CFenceAnalyzer::stMapHeight},
    {"MIN_BLOB_WIDTH", 1, &CFenceAnalyzer::minBlobWidth},
    {"MIN_BLOB_HEIGHT", 15, &CFenceAnalyzer::minBlobHeight},
    {"MIN_X_MARGIN", 10, &CFenceAnalyzer::minXMargin},
    {"MIN_BARRIER_POINT_NUMBER", 25, &CFenceAnalyzer::minBarrierPointNumber},
    {"AVERAGE_PERSON_HEIGHT", 75, &CFenceAnalyzer::averagePersonHeight},
    {"AVERAGE_PERSON_HEIGHT_MAX", 125, &CFenceAnalyzer::averagePersonHeightMax},
    {"AVERAGE_PERSON_HEIGHT_MIN", 10, &CFenceAnalyzer::averagePersonHeightMin},
};

void setDefaultSettings(CFenceAnalyzer& analyzer) {
    for (const SettingKey& key : kSettingKeys) analyzer.*key.field = key.defaultValue;
}

}  // namespace

CFenceAnalyzer::CFenceAnalyzer()
    : channelNumber(1),
      fencePixelCount(0),
      fenceReady(false),
      personHeight(75.0f),
      crossCount1(0),
      crossCount2(0),
      flowStatus(),
      flowError(),
      fenceX1s(0),
      fenceY1s(0),
      fenceX2s(0),
      fenceY2s(0) {
    setDefaultSettings(*this);
    readSettings(*this);
}

// Reads the section of the current channelNumber, so after that number changes the settings stay
// those of the old channel until this runs again.
void readSettings(CFenceAnalyzer& analyzer) {
    char section[32];
    std::snprintf(section, sizeof section, "channel%d", analyzer.channelNumber);
    const std::string path = settingsFilePath();
    for (const SettingKey& key : kSettingKeys)
        analyzer.*key.field = getPrivateProfileInt(section, key.name, key.defaultValue, path);

    // The map needs two columns to shift and one row to hold a fence pixel.
    if (analyzer.stMapWidth < 2) analyzer.stMapWidth = kDefaultStMapWidth;
    // An unusable value gives way to the default, not to the nearest limit: a height of 0 becomes
    // 600, while 1 is kept.
    if (analyzer.stMapHeight < 1) analyzer.stMapHeight = kDefaultStMapHeight;
}

void prepareTrackingBuffers(CFenceAnalyzer& analyzer, int width, int height) {
    // Existing images are kept whatever their size, and newly created ones hold undefined pixels
    // until something is written to them.
    if (analyzer.prevGray.empty()) analyzer.prevGray.create(height, width, CV_8UC1);
    if (analyzer.currGray.empty()) analyzer.currGray.create(height, width, CV_8UC1);
    std::fill(std::begin(analyzer.prevPoints), std::end(analyzer.prevPoints), cv::Point2f(0.0f, 0.0f));
    std::fill(std::begin(analyzer.currPoints), std::end(analyzer.currPoints), cv::Point2f(0.0f, 0.0f));
}

int activeFencePixelCount(const CFenceAnalyzer& analyzer) {
    if (!analyzer.fencePixels) return 0;
    // The stored count may exceed the array, so loops over the pixels need this bound: 450 gives
    // 400, and a negative count gives 0.
    return std::clamp(analyzer.fencePixelCount, 0, kMaxFencePixels);
}

}  // namespace fencecount
