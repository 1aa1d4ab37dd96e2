// fencecount serve as a process: a synthetic clip with six crossings,
// counted and published to a mosquitto broker that the test starts, stops
// and starts again; config errors; the monitoring endpoint.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "serve/serve_support.h"
#include "support/synthetic_scene.h"

namespace fencecount {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Broker;
using testing::Child;
using testing::jsonInteger;
using testing::jsonText;
using testing::nonEmptyLines;
using testing::readWholeFile;
using testing::Subscriber;
using testing::waitUntil;

const std::string kTool = FENCECOUNT_BINARY_DIR "/fencecount";
const std::string kFence = "76,144,276,144";  // across the middle, frame = working pixels
constexpr int kClipFrames = 290;
constexpr double kClipFps = 25;

std::vector<std::string> linesWith(const std::string& text, const std::string& what) {
    std::vector<std::string> result;
    for (const std::string& line : nonEmptyLines(text))
        if (line.find(what) != std::string::npos) result.push_back(line);
    return result;
}

class Serve : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        directory_ = new std::string(::testing::TempDir() + "fencecount-serve-" + std::to_string(getpid()));
        fs::remove_all(*directory_);
        fs::create_directories(*directory_);
        // Six walkers, alternately down (type 2) and up (type 1) the picture.
        testing::SceneLayout layout;
        layout.seed = 11;
        for (int i = 0; i < 6; ++i) {
            const double x = 120 + 25 * (i % 4);
            const bool down = i % 2 == 0;
            layout.persons.push_back(testing::walkingPerson({x, down ? 40.0 : 250.0}, {x, down ? 250.0 : 40.0},
                                                            30 + 40 * i, 5.0, uint32_t(i + 1)));
        }
        const testing::SyntheticScene scene = testing::makeScene(layout);
        clip_ = new std::string(*directory_ + "/clip.avi");
        cv::VideoWriter writer(*clip_, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kClipFps,
                               layout.frameSize);
        ASSERT_TRUE(writer.isOpened());
        writer.set(cv::VIDEOWRITER_PROP_QUALITY, 95);
        for (int f = 0; f < kClipFrames; ++f) writer.write(testing::renderFrame(scene, f));
        writer.release();

        // What the one-shot program counts on the same file.
        Child oneShot({kTool, *clip_, "--fence", kFence, "--json", "-q"}, path("oneshot.out"), path("oneshot.err"));
        ASSERT_EQ(oneShot.wait(), 0) << readWholeFile(path("oneshot.err"));
        const std::string summary = readWholeFile(path("oneshot.out"));
        oneShotType1_ = int(jsonInteger(summary, "type1"));
        oneShotType2_ = int(jsonInteger(summary, "type2"));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*directory_);
        delete directory_;
        delete clip_;
    }
    static std::string path(const std::string& name) { return *directory_ + "/" + name; }

    static std::string writeConfig(const std::string& name, const std::string& text) {
        std::ofstream(path(name)) << text;
        return path(name);
    }

    static std::string* directory_;
    static std::string* clip_;
    static int oneShotType1_, oneShotType2_;
};

std::string* Serve::directory_ = nullptr;
std::string* Serve::clip_ = nullptr;
int Serve::oneShotType1_ = -1;
int Serve::oneShotType2_ = -1;

TEST(ServeErrors, ConfigErrorsAreOneLineWithAUsageExit) {
    const std::string directory = ::testing::TempDir() + "fencecount-serve-errors-" + std::to_string(getpid());
    fs::create_directories(directory);
    auto path = [&](const std::string& name) { return directory + "/" + name; };
    auto writeConfig = [&](const std::string& name, const std::string& text) {
        std::ofstream(path(name)) << text;
        return path(name);
    };
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[camera a]\ninput = x.avi\nfence = 1,2,3,4\nspeed = 3\n", "bad.ini:4: unknown key 'speed' in [camera a]"},
        {"[camera a]\ninput = x.avi\nfence = 1,2,3,x\n", "bad.ini:3: bad fence '1,2,3,x'"},
        {"[camera a]\ninput = x.avi\nfence = 1,2,3,4\n[camera a]\ninput = y.avi\nfence = 1,2,3,4\n",
         "bad.ini:4: duplicate camera name 'a'"},
    };
    for (const Case& c : cases) {
        Child run({kTool, "serve", writeConfig("bad.ini", c.text)}, path("bad.out"), path("bad.err"));
        EXPECT_EQ(run.wait(), 2) << c.text;
        const std::string err = readWholeFile(path("bad.err"));
        EXPECT_EQ(nonEmptyLines(err).size(), 1u) << err;
        EXPECT_EQ(err.rfind("fencecount serve: " + path(c.message), 0), 0u) << err;
        EXPECT_EQ(readWholeFile(path("bad.out")), "");
    }
    // A missing input file fails at once, before anything is counted.
    Child missing({kTool, "serve", writeConfig("missing.ini", "[camera a]\ninput = nothing.avi\nfence = 1,2,3,4\n")},
                  path("bad.out"), path("bad.err"));
    EXPECT_EQ(missing.wait(), 1);
    EXPECT_EQ(readWholeFile(path("bad.err")),
              "fencecount serve: camera a: no such input file '" + path("nothing.avi") + "'\n");
    // A camera's settings file that the library would read as none fails at
    // once, naming it; a FIFO without writer is not waited on.
    ASSERT_EQ(mkfifo(path("fifo.ini").c_str(), 0600), 0);
    std::ofstream(path("clip.avi")) << "not read\n";
    const std::pair<std::string, std::string> badSettings[] = {
        {"fifo.ini", "' is not a regular file"}, {"absent.ini", "': No such file or directory"}};
    // Runs the service on a config that must fail at once; its one line of
    // error output, or empty when it waited.
    auto quickFailure = [&](const std::string& config, int exitCode) -> std::string {
        Child bad({kTool, "serve", config}, path("bad.out"), path("bad.err"));
        const bool ended = waitUntil([&] { return !bad.running(); }, 60s);
        if (!ended) bad.stop(SIGKILL);
        EXPECT_TRUE(ended) << "waits on " << config;
        EXPECT_EQ(bad.wait(), exitCode) << config;
        const std::string err = readWholeFile(path("bad.err"));
        EXPECT_EQ(nonEmptyLines(err).size(), 1u) << err;
        return ended ? err : "";
    };
    for (const auto& [settings, reason] : badSettings) {
        const std::string config = "[camera a]\ninput = clip.avi\nfence = 1,2,3,4\nsettings = " + settings + "\n";
        const std::string err = quickFailure(writeConfig("settings.ini", config), 1);
        EXPECT_EQ(err.rfind("fencecount serve: camera a: ", 0), 0u) << err;
        EXPECT_NE(err.find("settings file '" + path(settings) + reason), std::string::npos) << err;
    }
    // So does a config file that is no small regular file.
    ASSERT_EQ(mkfifo(path("fifo-config.ini").c_str(), 0600), 0);
    fs::create_directories(path("config-dir"));
    const std::pair<std::string, std::string> badConfigs[] = {{"fifo-config.ini", "' is not a regular file"},
                                                              {"config-dir", "' is a directory"},
                                                              {"absent-config.ini", "': No such file or directory"}};
    for (const auto& [config, reason] : badConfigs) {
        const std::string err = quickFailure(path(config), 2);
        EXPECT_NE(err.find("config file '" + path(config) + reason), std::string::npos) << err;
    }
    // One that is no video: that camera ends at once and the exit status says so.
    std::ofstream(path("text.avi")) << "plain text\n";
    Child unreadable({kTool, "serve", writeConfig("text.ini", "[camera a]\ninput = text.avi\nfence = 1,2,3,4\n"),
                      "--until-end"},
                     path("bad.out"), path("bad.err"));
    EXPECT_EQ(unreadable.wait(), 1);
    EXPECT_NE(readWholeFile(path("bad.err")).find("camera a: cannot read input '" + path("text.avi") + "'"),
              std::string::npos)
        << readWholeFile(path("bad.err"));
    fs::remove_all(directory);
}

// Played at its own frame rate while the broker goes away after the first
// crossing and comes back after the next one.
TEST_F(Serve, CountsAFileAsTheOneShotProgramAndPublishesEverythingAcrossABrokerRestart) {
    ASSERT_GT(oneShotType1_ + oneShotType2_, 3);
    Broker broker(path("broker"));
    broker.start();
    Subscriber subscriber(broker.port(), "fencecount/#", "serve-e2e-sub");
    ASSERT_TRUE(subscriber.waitConnected(10s));
    const int httpPort = testing::freeLoopbackPort();
    const std::string config = writeConfig("door.ini", "[serve]\ninterval = 2s\n\n[camera door]\ninput = " + *clip_ +
                                                           "\nfence = " + kFence + "\nentrance = 1\n");
    Child service({kTool, "serve", config, "--until-end", "--mqtt", broker.url(), "--events", path("events.jsonl"),
                   "--http", "127.0.0.1:" + std::to_string(httpPort)},
                  path("serve.out"), path("serve.err"));
    auto crossings = [&] { return linesWith(readWholeFile(path("serve.out")), "\"crossing\"").size(); };
    ASSERT_TRUE(waitUntil([&] { return crossings() >= 1 || !service.running(); }, 60s));
    ASSERT_TRUE(service.running()) << readWholeFile(path("serve.err"));

    // The endpoint while it runs.
    const testing::HttpResult health = testing::httpGet(httpPort, "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok\n");
    const testing::HttpResult metrics = testing::httpGet(httpPort, "/metrics");
    EXPECT_EQ(metrics.status, 200);
    for (const char* line : {"# TYPE fencecount_frames_total counter", "fencecount_stream_up{camera=\"door\"} 1",
                             "fencecount_mqtt_connected 1", "fencecount_frame_processing_seconds_count{camera=\"door\"}",
                             "fencecount_crossings_total{camera=\"door\",fence=\"1\",type=\"1\"}",
                             "fencecount_occupancy{camera=\"door\"}"})
        EXPECT_NE(metrics.body.find(line), std::string::npos) << line << "\n" << metrics.body;
    EXPECT_EQ(testing::httpGet(httpPort, "/other").status, 404);

    broker.stop();
    const size_t seen = crossings();
    ASSERT_TRUE(waitUntil([&] { return crossings() > seen || !service.running(); }, 60s));
    broker.start();
    ASSERT_EQ(service.wait(), 0) << readWholeFile(path("serve.err"));

    const std::string out = readWholeFile(path("serve.out"));
    const std::string err = readWholeFile(path("serve.err"));
    EXPECT_EQ(readWholeFile(path("events.jsonl")), out);
    EXPECT_NE(err.find("mqtt: connection lost"), std::string::npos) << err;
    EXPECT_NE(err.find(" 0 dropped"), std::string::npos) << err;

    // Exactly the one-shot program's counts, totals running in order.
    const std::vector<std::string> crossingLines = linesWith(out, "\"crossing\"");
    int total[3] = {0, 0, 0};
    int occupancy = 0;
    for (const std::string& line : crossingLines) {
        const int type = int(jsonInteger(line, "type"));
        ASSERT_TRUE(type == 1 || type == 2) << line;
        total[type] += int(jsonInteger(line, "persons"));
        EXPECT_EQ(jsonInteger(line, "type1_total"), total[1]) << line;
        EXPECT_EQ(jsonInteger(line, "type2_total"), total[2]) << line;
        EXPECT_EQ(jsonText(line, "camera"), "door");
        EXPECT_EQ(jsonText(line, "time").size(), 24u) << line;
        occupancy = type == 1 ? occupancy + int(jsonInteger(line, "persons"))
                              : std::max(0, occupancy - int(jsonInteger(line, "persons")));
    }
    EXPECT_EQ(total[1], oneShotType1_);
    EXPECT_EQ(total[2], oneShotType2_);

    // Intervals: on the 2 s clock, adding up to the totals.
    int intervalSum[3] = {0, 0, 0};
    const std::vector<std::string> intervals = linesWith(out, "\"interval\"");
    ASSERT_GE(intervals.size(), 5u);  // more than ten seconds of playing
    for (size_t i = 0; i < intervals.size(); ++i) {
        intervalSum[1] += int(jsonInteger(intervals[i], "type1"));
        intervalSum[2] += int(jsonInteger(intervals[i], "type2"));
        const std::string end = jsonText(intervals[i], "end");
        const bool last = i + 1 == intervals.size();
        EXPECT_EQ(intervals[i].find("\"complete\":false") != std::string::npos, last) << intervals[i];
        if (!last) {
            EXPECT_EQ(std::stoi(end.substr(17, 2)) % 2, 0) << end;
            EXPECT_EQ(end.substr(19), ".000Z") << end;
        }
        if (i > 0) {
            EXPECT_EQ(jsonText(intervals[i], "start"), jsonText(intervals[i - 1], "end"));
        }
    }
    EXPECT_EQ(intervalSum[1], total[1]);
    EXPECT_EQ(intervalSum[2], total[2]);
    const std::vector<std::string> occupancyLines = linesWith(out, "\"occupancy\"");
    ASSERT_EQ(occupancyLines.size(), crossingLines.size());
    EXPECT_EQ(jsonInteger(occupancyLines.back(), "occupancy"), occupancy);

    // Every line went to the broker too, none lost while it was away.
    std::set<std::string> published;
    ASSERT_TRUE(waitUntil(
        [&] {
            published.clear();
            for (const auto& m : subscriber.messages())
                if (m.topic.find("/totals") == std::string::npos) published.insert(m.payload);
            return published.size() >= nonEmptyLines(out).size();
        },
        20s));
    for (const std::string& line : nonEmptyLines(out)) EXPECT_EQ(published.count(line), 1u) << line;
    EXPECT_EQ(subscriber.count([](const auto& m) { return m.topic == "fencecount/door/fence1/crossing"; }),
              crossingLines.size());

    // A late subscriber gets the last totals and occupancy, retained.
    Subscriber late(broker.port(), "fencecount/door/#", "serve-e2e-late");
    ASSERT_TRUE(waitUntil([&] { return late.messages().size() >= 2; }, 10s));
    for (const auto& m : late.messages()) {
        EXPECT_TRUE(m.retained) << m.topic;
        if (m.topic == "fencecount/door/fence1/totals") {
            EXPECT_EQ(jsonInteger(m.payload, "type1_total"), total[1]);
            EXPECT_EQ(jsonInteger(m.payload, "type2_total"), total[2]);
        } else {
            EXPECT_EQ(m.topic, "fencecount/door/occupancy");
            EXPECT_EQ(jsonInteger(m.payload, "occupancy"), occupancy);
        }
    }
}

// Three cameras on their own threads and channels, as fast as they count.
// Each camera's settings reach its own channels only: the first camera's
// let no blob count (its channels are 1 and 2); the others have no
// settings file and count what the one-shot program counts.
TEST_F(Serve, CamerasCountAtOnceEachWithItsOwnSettings) {
    std::ofstream(path("strict.ini")) << "[channel1]\nMIN_BLOB_HEIGHT=5000\n[channel3]\nMIN_BLOB_HEIGHT=15\n";
    const std::string config = writeConfig(
        "three.ini", "[camera strict]\ninput = clip.avi\nfence = " + kFence + "\nfence = " + kFence +
                         "\nsettings = strict.ini\n[camera a]\ninput = " + *clip_ + "\nfence = " + kFence +
                         "\n[camera b]\ninput = clip.avi\nfence = " + kFence + "\nfence = 10,10,20,280\n");
    Child service({kTool, "serve", config, "--fast", "--until-end", "-q", "--events", path("three.jsonl")},
                  path("three.out"), path("three.err"));
    ASSERT_EQ(service.wait(), 0) << readWholeFile(path("three.err"));
    EXPECT_EQ(readWholeFile(path("three.out")), "");  // -q
    std::map<std::string, std::array<int, 3>> totals{{"strict", {}}, {"a", {}}, {"b", {}}};
    for (const std::string& line : linesWith(readWholeFile(path("three.jsonl")), "\"crossing\"")) {
        EXPECT_EQ(jsonInteger(line, "fence"), 1) << line;  // nobody walks along the left edge
        totals[jsonText(line, "camera")][size_t(jsonInteger(line, "type"))] += int(jsonInteger(line, "persons"));
    }
    EXPECT_EQ(totals.size(), 3u);
    EXPECT_EQ(totals["strict"][1] + totals["strict"][2], 0);
    for (const char* camera : {"a", "b"}) {
        EXPECT_EQ(totals[camera][1], oneShotType1_) << camera;
        EXPECT_EQ(totals[camera][2], oneShotType2_) << camera;
    }
    // Files wait for their counter: every frame counted.
    const std::string err = readWholeFile(path("three.err"));
    for (const char* camera : {"strict", "a", "b"})
        EXPECT_NE(err.find("camera " + std::string(camera) + ": " + std::to_string(kClipFrames) + " frames; fence 1"),
                  std::string::npos)
            << err;
}

// The broker is away for the whole run: a queue of 3 keeps the newest
// three messages, the rest are dropped, counted and reported in the exit code.
TEST_F(Serve, DropsBeyondTheQueueBoundAreCountedAndReported) {
    Broker broker(path("broker-drops"));
    broker.start();
    {
        Subscriber subscribe(broker.port(), "fencecount/#", "serve-drops-sub");
        ASSERT_TRUE(subscribe.waitConnected(10s));
    }
    broker.stop();  // the subscription stays in the saved session
    const std::string config =
        writeConfig("drops.ini", "[serve]\nmqtt_queue = 3\n[camera door]\ninput = " + *clip_ + "\nfence = " + kFence + "\n");
    Child service({kTool, "serve", config, "--fast", "--until-end", "--mqtt", broker.url(), "--drain-timeout", "60"},
                  path("drops.out"), path("drops.err"));
    // Back only once the service has produced its last message, so that
    // none of them can reach the broker before the queue is full.
    ASSERT_TRUE(waitUntil([&] { return readWholeFile(path("drops.err")).find("every message produced") != std::string::npos ||
                                       !service.running(); },
                          120s));
    broker.start();
    Subscriber subscriber(broker.port(), "fencecount/#", "serve-drops-sub");
    EXPECT_EQ(service.wait(), 3) << readWholeFile(path("drops.err"));
    const std::string out = readWholeFile(path("drops.out"));
    const size_t crossings = linesWith(out, "\"crossing\"").size();
    ASSERT_GT(crossings, 3u);
    // A crossing and its totals each, and the totals at the start and the end.
    const size_t produced = 2 * crossings + 2;
    const std::string err = readWholeFile(path("drops.err"));
    EXPECT_NE(err.find("mqtt: 3 messages published, " + std::to_string(produced - 3) + " dropped"), std::string::npos)
        << err;
    ASSERT_TRUE(waitUntil([&] { return subscriber.messages().size() >= 3; }, 20s));
    const std::vector<testing::ReceivedMessage> got = subscriber.messages();
    ASSERT_EQ(got.size(), 3u);
    // The newest three: the last crossing, its totals, the final totals.
    const std::vector<std::string> crossingLines = linesWith(out, "\"crossing\"");
    EXPECT_EQ(got[0].payload, crossingLines.back());
    EXPECT_EQ(got[1].topic, "fencecount/door/fence1/totals");
    EXPECT_EQ(got[2].topic, "fencecount/door/fence1/totals");
}

}  // namespace
}  // namespace fencecount
