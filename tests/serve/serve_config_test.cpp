// The service's config file: what it accepts and the one-line errors for
// what it does not.
#include <gtest/gtest.h>

#include "serve/serve_config.h"

namespace fencecount::serve {
namespace {

// Hands configuration text straight to parseConfig, along with the name to print in errors and the
// directory that relative paths start from. Accepted text is compared field by field; rejected
// text must throw ConfigError. The small parsers for durations, times of day and broker addresses
// are also called on their own: they report failure by returning false and pass the value out
// through a reference.
TEST(ServeConfig, ReadsCamerasFencesAndServiceKeys) {
    // The text mixes spellings on purpose: a capital and extra blanks in the second camera's
    // header, blanks inside a fence, and both comment signs after values. The semicolon in
    // "clip;a=1" has no blank before it and must stay part of the URL.
    const ServeConfig config = parseConfig(
        "# two cameras\n"
        "[serve]\n"
        "interval = 15m\n"
        "occupancy_reset = 04:30\n"
        "mqtt = mqtt://127.0.0.1:1884\n"
        "http = 127.0.0.1:9108\n"
        "events = events.jsonl\n"
        "mqtt_queue = 50\n"
        "\n"
        "[camera lobby]\n"
        "input = data/vtest.avi\n"
        "fence = 340,100,340,460   ; across the walkway\n"
        "fence = 100, 400, 700, 300\n"
        "person_height = 30\n"
        "morph = 2\n"
        "settings = lobby.ini\n"
        "entrance = 2,in=2\n"
        "[Camera  door-2 ]\n"
        "; a stream\n"
        "input = rtsp://127.0.0.1:8554/clip;a=1 # the door\n"
        "fence = 1,2,3,4\n",
        "cams.ini", "/etc/fc");
    EXPECT_EQ(config.intervalSeconds, 900);
    // Kept as minutes since midnight: 04:30 is 270.
    EXPECT_EQ(config.occupancyResetMinute, 4 * 60 + 30);
    EXPECT_EQ(config.mqttUrl, "mqtt://127.0.0.1:1884");
    EXPECT_EQ(config.httpAddress, "127.0.0.1:9108");
    EXPECT_EQ(config.eventsPath, "/etc/fc/events.jsonl");
    EXPECT_EQ(config.mqttQueue, 50);
    ASSERT_EQ(config.cameras.size(), 2u);
    const CameraConfig& lobby = config.cameras[0];
    EXPECT_EQ(lobby.name, "lobby");
    EXPECT_EQ(lobby.input, "/etc/fc/data/vtest.avi");  // relative to the config file
    // Repeated fence keys add up in file order instead of replacing each other.
    ASSERT_EQ(lobby.fences.size(), 2u);
    EXPECT_EQ(lobby.fences[0].y2, 460);
    EXPECT_EQ(lobby.fences[1].x1, 100);
    EXPECT_EQ(lobby.fences[1].y1, 400);
    EXPECT_EQ(lobby.fences[1].x2, 700);
    EXPECT_EQ(lobby.fences[1].y2, 300);
    EXPECT_EQ(lobby.personHeightPercent, 30);
    EXPECT_EQ(lobby.morphIterations, 2);
    EXPECT_EQ(lobby.settingsPath, "/etc/fc/lobby.ini");
    ASSERT_EQ(lobby.entrances.size(), 1u);
    // Fence numbers count from 1, so 2 is fences[1] here.
    EXPECT_EQ(lobby.entrances[0].fence, 2);
    EXPECT_EQ(lobby.entrances[0].inType, 2);
    EXPECT_EQ(config.cameras[1].name, "door-2");
    EXPECT_EQ(config.cameras[1].input, "rtsp://127.0.0.1:8554/clip;a=1");  // URLs stay as given
}

TEST(ServeConfig, ErrorsNameTheFileLineAndProblem) {
    const std::string camera = "[camera a]\ninput = x.avi\nfence = 1,2,3,4\n";
    struct Case {
        const char* text;
        const char* expected;  // the whole message
    } cases[] = {
        {"[camera a]\ninput = x.avi\nfence = 1,2,3,4\ncolour = red\n",
         "c.ini:4: unknown key 'colour' in [camera a] (known: input, fence, person_height, morph, settings, entrance)"},
        {"[camera a]\ninput = x.avi\nfence = 1,2,3\n",
         "c.ini:3: bad fence '1,2,3': expected X1,Y1,X2,Y2 (four integers, frame pixels)"},
        {"[camera a]\ninput = x.avi\nfence = 1,2,3,4x\n",
         "c.ini:3: bad fence '1,2,3,4x': expected X1,Y1,X2,Y2 (four integers, frame pixels)"},
        {"[camera a]\ninput = x.avi\nfence = 1,2,3,4\n[camera a]\n", "c.ini:4: duplicate camera name 'a'"},
        {"[camera a]\nfence = 1,2,3,4\n", "c.ini:1: [camera a] has no input"},
        {"[camera a]\ninput = x.avi\n", "c.ini:1: [camera a] has no fence"},
        {"[camera a/b]\n", "c.ini:1: camera name 'a/b': expected letters, digits, '-', '_' or '.' (1 to 64)"},
        {"input = x.avi\n", "c.ini:1: key 'input' before any section ([serve] or [camera NAME])"},
        {"[serve]\ninterval = soon\n",
         "c.ini:2: interval = 'soon': expected a duration such as 900, 900s, 15m or 1h (at most 24h)"},
        {"[serve]\noccupancy_reset = 24:00\n",
         "c.ini:2: occupancy_reset = '24:00': expected a time of day HH:MM (local time) or 'never'"},
        {"[serve]\nmqtt = 127.0.0.1:1883\n", "c.ini:2: mqtt = '127.0.0.1:1883': expected mqtt://HOST:PORT"},
        {"[cameras]\n", "c.ini:1: unknown section '[cameras]' (expected [serve] or [camera NAME])"},
        {"[camera a]\ninput = x.avi\nfence = 1,2,3,4\nentrance = 2\n", "c.ini:1: [camera a] entrance names fence 2 of 1"},
        {"[camera a]\ninput = x.avi\nfence = 1,2,3,4\nentrance = 1,out=2\n",
         "c.ini:4: entrance = '1,out=2': expected FENCE or FENCE,in=TYPE (fence number, type 1 or 2)"},
        {"[camera a]\ninput = x.avi\nfence 1,2,3,4\n", "c.ini:3: expected KEY = VALUE, got 'fence 1,2,3,4'"},
        {"# nothing\n", "c.ini: no [camera NAME] section"},
    };
    for (const Case& c : cases) {
        try {
            parseConfig(c.text, "c.ini", "");
            // Reached only when parseConfig returns normally, which would otherwise let a wrongly
            // accepted text pass unnoticed.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ConfigError& error) {
            // The whole message must match, so a new camera key also changes the list of known
            // keys expected above.
            EXPECT_EQ(std::string(error.what()), c.expected) << c.text;
        }
    }
}

TEST(ServeConfig, AtMostOneLibraryChannelPerFenceInAll) {
    std::string text;
    for (int camera = 0; camera < 3; ++camera) {
        // Distinct names keep the duplicate-name error from being the one that is thrown.
        text += "[camera c" + std::to_string(camera) + "]\ninput = x.avi\n";
        // Eleven fences for each of three cameras: the limit is on the sum, not on one camera.
        for (int f = 0; f < 11; ++f) text += "fence = 1,2,3,4\n";
    }
    EXPECT_THROW(parseConfig(text, "c.ini", ""), ConfigError);  // 33 fences
}

TEST(ServeConfig, DurationsTimesAndAddresses) {
    long seconds = 0;
    // A bare number means seconds. The value is looked at only after the parser has returned true.
    EXPECT_TRUE(parseDuration("90", seconds) && seconds == 90);
    EXPECT_TRUE(parseDuration("15m", seconds) && seconds == 900);
    EXPECT_TRUE(parseDuration("2h", seconds) && seconds == 7200);
    // A unit needs digits before it, and a sign is refused.
    EXPECT_FALSE(parseDuration("m", seconds));
    EXPECT_FALSE(parseDuration("-5s", seconds));
    int minute = 0;
    EXPECT_TRUE(parseTimeOfDay("00:00", minute) && minute == 0);
    // The last minute of the day: 23 * 60 + 59 = 1439.
    EXPECT_TRUE(parseTimeOfDay("23:59", minute) && minute == 1439);
    // Hour and minute need two digits each, and minutes end at 59.
    EXPECT_FALSE(parseTimeOfDay("7:5", minute));
    EXPECT_FALSE(parseTimeOfDay("12:60", minute));
    std::string host;
    int port = 0;
    // Without a port the MQTT default 1883 applies; the next case shows that a closing slash is
    // tolerated.
    EXPECT_TRUE(parseMqttUrl("mqtt://broker.local", host, port) && host == "broker.local" && port == 1883);
    EXPECT_TRUE(parseMqttUrl("mqtt://127.0.0.1:1999/", host, port) && host == "127.0.0.1" && port == 1999);
    // Port 0 is refused, and so is any scheme but mqtt in the case below.
    EXPECT_FALSE(parseMqttUrl("mqtt://127.0.0.1:0", host, port));
    EXPECT_FALSE(parseMqttUrl("http://127.0.0.1:80", host, port));
}

}  // namespace
}  // namespace fencecount::serve
