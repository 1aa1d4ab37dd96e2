// The service's config file: global keys in [serve], one [camera NAME]
// section per stream.
#ifndef FENCECOUNT_SERVE_CONFIG_H
#define FENCECOUNT_SERVE_CONFIG_H

#include <stdexcept>
#include <string>
#include <vector>

#include "tools/fencecount/fences.h"

#include "hostlib/text.h"

namespace fencecount::serve {

// Input-frame pixels, row 0 at the top, as the one-shot program takes them.
using FenceLine = host::Fence;

// A fence whose crossings of one type are entries and of the other exits.
struct Entrance {
    int fence = 1;   // 1-based, as in the config
    int inType = 1;  // 1 or 2; the other type leaves
};

struct CameraConfig {
    std::string name;
    std::string input;
    std::vector<FenceLine> fences;
    int personHeightPercent = 0;
    int morphIterations = 0;
    std::string settingsPath;  // empty: the process's settings
    std::vector<Entrance> entrances;
    int line = 0;  // of the section header, for messages
};

struct ServeConfig {
    std::vector<CameraConfig> cameras;
    long intervalSeconds = 0;   // 0: no interval totals
    int occupancyResetMinute = -1;  // minute of the local day; -1: never
    std::string mqttUrl;        // mqtt://HOST:PORT; empty: no broker
    std::string topicPrefix = "fencecount";
    std::string mqttClientId;   // empty: fencecount-<pid>
    long mqttQueue = 10000;     // messages held while the broker is away
    std::string httpAddress;    // HOST:PORT; empty: no endpoint
    std::string eventsPath;
    long frameQueue = 8;        // frames held per live stream
    long reconnectMaxSeconds = 30;
};

// One line, "FILE:LINE: what is wrong".
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses config text; `origin` names it in error messages. Relative input
// and settings paths are taken from `baseDirectory`.
ServeConfig parseConfig(const std::string& text, const std::string& origin, const std::string& baseDirectory);
ServeConfig loadConfig(const std::string& path);
// One [serve] key given elsewhere (the command line); same checks and errors.
void applyServeKey(ServeConfig& config, const std::string& key, const std::string& value, const std::string& origin);

// Blanks off both ends; ASCII lower case.
using hostlib::lowerCase;
using hostlib::trimBlanks;

// Parsers shared with the command line; false on malformed text.
bool parseDuration(const std::string& text, long& seconds);    // 90, 90s, 15m, 1h
bool parseTimeOfDay(const std::string& text, int& minute);     // HH:MM
bool parseHostPort(const std::string& text, std::string& host, int& port);
bool parseMqttUrl(const std::string& url, std::string& host, int& port);

}  // namespace fencecount::serve

#endif
