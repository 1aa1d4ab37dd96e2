/*
 * Turns the text of a config file into a ServeConfig, or throws ConfigError at the first problem.
 * loadConfig() reads the file and passes its directory on as the base for relative paths;
 * parseConfig() runs a Parser over the text. The Parser goes line by line, sending each key to
 * serveKey() or cameraKey() by the current section, then checks what can only be known once all
 * sections are read. applyServeKey() uses the same serveKey() for a single key, so both ways in
 * accept the same values. The small parsers at the end return false instead of throwing, and their
 * callers word the error.
 */
#include "serve/serve_config.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <sstream>

#include "fencecount/fencecount.h"
#include "hostlib/ini_file.h"
#include "tools/fencecount/options.h"

namespace fencecount::serve {
namespace {

// A ';' or '#' at the start of a line or after a blank starts a comment.
std::string withoutComment(const std::string& line) {
    for (size_t i = 0; i < line.size(); ++i)
        if ((line[i] == ';' || line[i] == '#') && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1]))))
            return line.substr(0, i);
    return line;
}

bool parseLong(const std::string& text, long minimum, long maximum, long& value) {
    return host::parseInteger(text, minimum, maximum, value);
}

// Names go into MQTT topics and metric labels: no separators, wildcards or quotes.
bool validName(const std::string& name) {
    // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// With base /etc/fc, cam.mp4 becomes /etc/fc/cam.mp4. Absolute paths stay as they are, and an
// empty path stays empty so that it still means "not set". With an empty base a relative path is
// left to the working directory.
std::string resolve(const std::string& path, const std::string& base) {
    if (path.empty() || path[0] == '/' || base.empty()) return path;
    return base + "/" + path;
}

// Holds the position for error messages: line_ is the line being read, or 0 when an error belongs
// to no single line. Use one Parser for one text.
class Parser {
public:
    Parser(const std::string& origin, const std::string& base) : origin_(origin), base_(base) {}

    [[noreturn]] void fail(const std::string& message) const {
        throw ConfigError(origin_ + (line_ > 0 ? ":" + std::to_string(line_) : std::string()) + ": " + message);
    }

    long integer(const std::string& key, const std::string& value, long minimum, long maximum) const {
        long parsed = 0;
        if (!parseLong(value, minimum, maximum, parsed))
            fail(key + " = '" + value + "': expected an integer from " + std::to_string(minimum) + " to " +
                 std::to_string(maximum));
        return parsed;
    }

    // Stores one [serve] value after checking it. A key given twice is no error: the later value
    // replaces the earlier one.
    void serveKey(ServeConfig& config, const std::string& key, const std::string& value) {
        if (key == "interval") {
            // Zero needs its own case because parseDuration() asks for at least 1.
            if (value == "off" || value == "0") {
                config.intervalSeconds = 0;
            } else if (!parseDuration(value, config.intervalSeconds) || config.intervalSeconds > 86400) {
                fail("interval = '" + value + "': expected a duration such as 900, 900s, 15m or 1h (at most 24h)");
            }
        } else if (key == "occupancy_reset") {
            if (value == "off" || value == "never") {
                config.occupancyResetMinute = -1;
            } else if (!parseTimeOfDay(value, config.occupancyResetMinute)) {
                fail("occupancy_reset = '" + value + "': expected a time of day HH:MM (local time) or 'never'");
            }
        } else if (key == "mqtt") {
            std::string host;
            int port = 0;
            // Host and port are parsed only to check the value; the config keeps the text itself,
            // so whoever connects has to parse it again. The http key works the same way.
            if (!parseMqttUrl(value, host, port)) fail("mqtt = '" + value + "': expected mqtt://HOST:PORT");
            config.mqttUrl = value;
        } else if (key == "topic_prefix") {
            // The test for empty comes first because back() on an empty string is undefined. The
            // characters + and # are MQTT wildcards, which a topic used for publishing must not
            // contain.
            if (value.empty() || value.find_first_of("+#") != std::string::npos || value.back() == '/')
                fail("topic_prefix = '" + value + "': expected a topic without wildcards or a trailing '/'");
            config.topicPrefix = value;
        } else if (key == "client_id") {
            config.mqttClientId = value;
        } else if (key == "mqtt_queue") {
            config.mqttQueue = integer(key, value, 1, 10000000);
        } else if (key == "http") {
            std::string host;
            int port = 0;
            if (!parseHostPort(value, host, port)) fail("http = '" + value + "': expected HOST:PORT, e.g. 127.0.0.1:9108");
            config.httpAddress = value;
        } else if (key == "events") {
            config.eventsPath = resolve(value, base_);
        } else if (key == "frame_queue") {
            config.frameQueue = integer(key, value, 1, 1000);
        } else if (key == "reconnect_max") {
            if (!parseDuration(value, config.reconnectMaxSeconds) || config.reconnectMaxSeconds < 1)
                fail("reconnect_max = '" + value + "': expected a duration of at least 1s");
        } else {
            fail("unknown key '" + key + "' in [serve] (known: interval, occupancy_reset, mqtt, topic_prefix, "
                 "client_id, mqtt_queue, http, events, frame_queue, reconnect_max)");
        }
    }

    // Stores one key of a [camera] section. fence and entrance add an element each time they
    // appear, while the other keys replace the earlier value. The order of the fence lines gives
    // the fences their numbers, counted from 1, which entrance refers to.
    void cameraKey(CameraConfig& camera, const std::string& key, const std::string& value) {
        if (key == "input") {
            if (value.empty()) fail("input is empty");
            // Decides which values are left alone: anything with "://" is a stream, and one to
            // three digits are an index, so 0 and 999 pass unchanged. Everything else is a file
            // path, 1234 included, and is resolved against the base directory.
            const bool stream = value.find("://") != std::string::npos;
            const bool index = value.size() < 4 && std::all_of(value.begin(), value.end(), [](char c) {
                                   return std::isdigit(static_cast<unsigned char>(c));
                               });
            camera.input = stream || index ? value : resolve(value, base_);
        } else if (key == "fence") {
            std::string compact = value;  // "1, 2, 3, 4" reads as "1,2,3,4"
            compact.erase(std::remove_if(compact.begin(), compact.end(),
                                         [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
                          compact.end());
            const std::optional<FenceLine> fence = host::parseFence(compact);
            if (!fence) fail("bad fence '" + value + "': expected X1,Y1,X2,Y2 (four integers, frame pixels)");
            camera.fences.push_back(*fence);
        } else if (key == "person_height") {
            camera.personHeightPercent = int(integer(key, value, 0, 100));
        } else if (key == "morph") {
            camera.morphIterations = int(integer(key, value, 0, 50));
        } else if (key == "settings") {
            camera.settingsPath = resolve(value, base_);
        } else if (key == "entrance") {
            // FENCE or FENCE,in=TYPE
            Entrance entrance;
            // Example: "2, in=1" splits at the comma into fence 2 and the rest "in=1", whose text
            // after the third character gives type 1. With no comma the whole value is the fence
            // number and the type stays 1.
            const size_t comma = value.find(',');
            long fence = 0, type = 1;
            // Only the library's channel limit can be checked here, because the camera's fence
            // lines may still follow; parse() compares with the real count at the end.
            bool ok = parseLong(trimBlanks(value.substr(0, comma)), 1, FENCECOUNT_MAX_CHANNELS, fence);
            if (ok && comma != std::string::npos) {
                const std::string rest = lowerCase(trimBlanks(value.substr(comma + 1)));
                ok = rest.rfind("in=", 0) == 0 && parseLong(trimBlanks(rest.substr(3)), 1, 2, type);
            }
            if (!ok) fail("entrance = '" + value + "': expected FENCE or FENCE,in=TYPE (fence number, type 1 or 2)");
            entrance.fence = int(fence);
            entrance.inType = int(type);
            camera.entrances.push_back(entrance);
        } else {
            fail("unknown key '" + key + "' in [camera " + camera.name +
                 "] (known: input, fence, person_height, morph, settings, entrance)");
        }
    }

    // Works in two passes: first the lines, filling config as they come, then the cameras, for
    // rules that depend on a whole section. Keys may therefore stand in any order within their
    // section.
    ServeConfig parse(const std::string& text) {
        ServeConfig config;
        enum { kNone, kServe, kCamera } section = kNone;
        std::set<std::string> names;
        std::istringstream stream(text);
        std::string raw;
        line_ = 0;
        while (std::getline(stream, raw)) {
            ++line_;
            const std::string content = trimBlanks(withoutComment(raw));
            if (content.empty()) continue;
            if (content[0] == '[') {
                if (content.back() != ']') fail("section header '" + content + "' has no closing ']'");
                const std::string inner = trimBlanks(content.substr(1, content.size() - 2));
                const std::string kind = lowerCase(inner.substr(0, inner.find_first_of(" \t")));
                // The length test refuses extra words, as in [serve x]. A second [serve] header is
                // allowed and simply continues the section.
                if (kind == "serve" && inner.size() == 5) {
                    section = kServe;
                } else if (kind == "camera") {
                    // Skips the six letters of "camera". The name keeps its case, unlike the
                    // section kind, so Gate and gate are two cameras. A bare [camera] leaves an
                    // empty name, which validName() refuses.
                    const std::string name = trimBlanks(inner.substr(6));
                    if (!validName(name))
                        fail("camera name '" + name + "': expected letters, digits, '-', '_' or '.' (1 to 64)");
                    if (!names.insert(name).second) fail("duplicate camera name '" + name + "'");
                    config.cameras.push_back({});
                    config.cameras.back().name = name;
                    // Kept so that the checks after the loop can point at the header of the camera
                    // concerned.
                    config.cameras.back().line = line_;
                    section = kCamera;
                } else {
                    fail("unknown section '" + content + "' (expected [serve] or [camera NAME])");
                }
                continue;
            }
            const size_t equals = content.find('=');
            if (equals == std::string::npos) fail("expected KEY = VALUE, got '" + content + "'");
            const std::string key = lowerCase(trimBlanks(content.substr(0, equals)));
            const std::string value = trimBlanks(content.substr(equals + 1));
            if (section == kNone) fail("key '" + key + "' before any section ([serve] or [camera NAME])");
            if (section == kServe)
                serveKey(config, key, value);
            else
                cameraKey(config.cameras.back(), key, value);
        }
        if (config.cameras.empty()) {
            // By now line_ is the last line read, which has nothing to do with this error, so the
            // number is cleared.
            line_ = 0;
            fail("no [camera NAME] section");
        }
        // Fences of all cameras share one set of channels, so they are added up: three cameras
        // with two fences each need six.
        size_t channels = 0;
        for (CameraConfig& camera : config.cameras) {
            line_ = camera.line;
            if (camera.input.empty()) fail("[camera " + camera.name + "] has no input");
            if (camera.fences.empty()) fail("[camera " + camera.name + "] has no fence");
            // Numbers start at 1, so with three fences an entrance may name 1 to 3, and 4 is an
            // error.
            for (const Entrance& entrance : camera.entrances)
                if (entrance.fence > int(camera.fences.size()))
                    fail("[camera " + camera.name + "] entrance names fence " + std::to_string(entrance.fence) +
                         " of " + std::to_string(camera.fences.size()));
            channels += camera.fences.size();
        }
        if (channels > FENCECOUNT_MAX_CHANNELS) {
            line_ = 0;
            fail(std::to_string(channels) + " fences in all: the library has " +
                 std::to_string(FENCECOUNT_MAX_CHANNELS) + " channels, one per fence");
        }
        return config;
    }

private:
    std::string origin_;
    std::string base_;
    int line_ = 0;
};

}  // namespace

// A number without a suffix counts as seconds, so 15m gives 15 * 60 = 900 and 90 gives 90. The
// limits of 1 and 1000000 apply to the number before the unit is applied; callers set their own
// limit on the result. seconds is written only on success.
bool parseDuration(const std::string& text, long& seconds) {
    if (text.empty()) return false;
    long unit = 1;
    std::string number = text;
    switch (text.back()) {
        case 's': unit = 1; number.pop_back(); break;
        case 'm': unit = 60; number.pop_back(); break;
        case 'h': unit = 3600; number.pop_back(); break;
        default: break;
    }
    long value = 0;
    if (!parseLong(number, 1, 1000000, value)) return false;
    seconds = value * unit;
    return true;
}

bool parseTimeOfDay(const std::string& text, int& minute) {
    const size_t colon = text.find(':');
    // The text from the colon on must be three characters long, so minutes take exactly two: 6:30
    // gives 6 * 60 + 30 = 390, while 6:5 is refused.
    if (colon == std::string::npos || colon == 0 || text.size() - colon != 3) return false;
    long hours = 0, minutes = 0;
    if (!parseLong(text.substr(0, colon), 0, 23, hours) || !parseLong(text.substr(colon + 1), 0, 59, minutes))
        return false;
    minute = int(hours * 60 + minutes);
    return true;
}

// Splits at the last colon, so a host may itself contain colons. Port 0 is refused. host may
// already be overwritten when this returns false, so use it only on success.
bool parseHostPort(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    long parsed = 0;
    if (!parseLong(text.substr(colon + 1), 1, 65535, parsed)) return false;
    host = text.substr(0, colon);
    if (host.find_first_of("/ ") != std::string::npos) return false;
    port = int(parsed);
    return true;
}

bool parseMqttUrl(const std::string& url, std::string& host, int& port) {
    const std::string scheme = "mqtt://";
    if (url.rfind(scheme, 0) != 0) return false;
    std::string rest = url.substr(scheme.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find(':') == std::string::npos) {
        if (rest.empty() || rest.find_first_of("/ ") != std::string::npos) return false;
        host = rest;
        port = 1883;
        return true;
    }
    return parseHostPort(rest, host, port);
}

ServeConfig parseConfig(const std::string& text, const std::string& origin, const std::string& baseDirectory) {
    return Parser(origin, baseDirectory).parse(text);
}

// The empty base leaves a relative events path to the working directory, and errors carry no line
// number. The key is compared as given, so it must already be in lower case.
void applyServeKey(ServeConfig& config, const std::string& key, const std::string& value, const std::string& origin) {
    Parser(origin, "").serveKey(config, key, value);
}

ServeConfig loadConfig(const std::string& path) {
    std::string text;
    std::string error;
    // An unreadable file ends in the same exception type as a bad value, so callers need only one
    // handler.
    if (!hostlib::readSmallFile(path, "config file", text, error)) throw ConfigError(error);
    const size_t slash = path.rfind('/');
    // For /etc/fc/serve.conf the base is /etc/fc; a bare serve.conf gives an empty base.
    return parseConfig(text, path, slash == std::string::npos ? "" : path.substr(0, slash));
}

}  // namespace fencecount::serve
