// A live RTSP stream on loopback (our GStreamer test server), counted by
// fencecount serve; the server is killed mid-run and started again: the
// service retries, reconnects and its totals go on from where they were.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "serve/serve_support.h"
#include "support/synthetic_scene.h"

namespace fencecount {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::jsonInteger;
using testing::nonEmptyLines;
using testing::readWholeFile;
using testing::waitUntil;

#ifdef FENCECOUNT_RTSP_SERVER
// The two literals are joined at compile time, so FENCECOUNT_BINARY_DIR must expand to a string
// literal.
const std::string kTool = FENCECOUNT_BINARY_DIR "/fencecount";

// One server that can be killed and started again under the same address. Directory, port and clip
// stay fixed for the object's life; only process_ changes, and it is null whenever no server has
// been launched or the last one was killed.
class RtspServer {
public:
    RtspServer(const std::string& directory, int port, const std::string& clip)
        : directory_(directory), port_(port), clip_(clip) {}
    void start() {
        // The output file is opened for appending, so a "ready" left by the previous run would end
        // the wait below before the new server is up. The error file is kept, so it gathers the
        // messages of both runs.
        std::remove((directory_ + "/rtsp.out").c_str());
        process_ = std::make_unique<Child>(
            std::vector<std::string>{FENCECOUNT_RTSP_SERVER, std::to_string(port_), clip_}, directory_ + "/rtsp.out",
            directory_ + "/rtsp.err", true);
        // The wait also ends when the process dies, so a server that fails at once doesn't use up
        // the 20 s. The next check then tells "ready" from "exited". ASSERT macros return without
        // a value, so this method has to stay void.
        ASSERT_TRUE(waitUntil([&] { return readWholeFile(directory_ + "/rtsp.out").find("ready") != std::string::npos ||
                                           !process_->running(); },
                              20s));
        ASSERT_TRUE(process_->running()) << readWholeFile(directory_ + "/rtsp.err");
    }
    // SIGKILL gives the server no chance to say goodbye to its client. A second call, or one
    // before start(), does nothing.
    void kill() {
        if (process_) process_->stop(SIGKILL);
        process_.reset();
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/clip"; }

private:
    std::string directory_;
    int port_;
    std::string clip_;
    std::unique_ptr<Child> process_;
};

// Sum of type1_total and type2_total of the last crossing line.
long lastTotal(const std::string& out) {
    // Stays -1 when no crossing has been printed, so a test for a total of at least 1 keeps
    // waiting.
    long total = -1;
    for (const std::string& line : nonEmptyLines(out))
        if (line.find("\"crossing\"") != std::string::npos)
            total = jsonInteger(line, "type1_total") + jsonInteger(line, "type2_total");
    return total;
}

long metric(const std::string& text, const std::string& name) {
    // The newline before and the blank after make this match a whole sample name at the start of a
    // line, not a longer name or a comment line. The value begins name.size() + 2 characters on,
    // past both. A name that is absent gives -1, as does the empty body of a failed request.
    const size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stol(text.substr(at + name.size() + 2));
}

TEST(ServeRtsp, ReconnectsToALiveStreamAndTheTotalsContinue) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const std::string directory = ::testing::TempDir() + "fencecount-rtsp-" + std::to_string(getpid());
    fs::remove_all(directory);
    fs::create_directories(directory);
    testing::SceneLayout layout;
    layout.seed = 3;
    // The three paths run straight down at x = 140, 170 and 200, from y = 40 to 250, so each one
    // meets the fence configured below at y = 144.
    for (int i = 0; i < 3; ++i)
        layout.persons.push_back(testing::walkingPerson({140.0 + 30 * i, 40}, {140.0 + 30 * i, 250}, 25 + 40 * i, 5.0,
                                                        uint32_t(i + 1)));
    const testing::SyntheticScene scene = testing::makeScene(layout);
    const std::string clip = directory + "/clip.avi";
    {
        // The inner scope destroys the writer, which completes the AVI before the server opens it.
        // 200 frames at 25 per second make a clip of 8 s.
        cv::VideoWriter writer(clip, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, layout.frameSize);
        ASSERT_TRUE(writer.isOpened());
        for (int f = 0; f < 200; ++f) writer.write(testing::renderFrame(scene, f));
    }
    RtspServer server(directory, testing::freeLoopbackPort(), clip);
    server.start();
    const int httpPort = testing::freeLoopbackPort();
    // A queue for the whole clip: a slow counter (sanitizers) drops nothing.
    std::ofstream(directory + "/live.ini") << "[serve]\nreconnect_max = 2s\nframe_queue = 400\nhttp = 127.0.0.1:" << httpPort
                                           << "\n[camera live]\ninput = " << server.url()
                                           << "\nfence = 76,144,276,144\n";
    const std::string out = directory + "/serve.out", err = directory + "/serve.err";
    Child service({kTool, "serve", directory + "/live.ini"}, out, err);
    auto logHas = [&](const std::string& text) { return readWholeFile(err).find(text) != std::string::npos; };

    // At least one crossing must come from the first connection, or there would be no total to
    // carry over. Here and below, a service that exits ends the wait early.
    ASSERT_TRUE(waitUntil([&] { return lastTotal(readWholeFile(out)) >= 1 || !service.running(); }, 60s))
        << readWholeFile(err);
    server.kill();
    ASSERT_TRUE(waitUntil([&] { return logHas("stream stopped delivering") || !service.running(); }, 30s))
        << readWholeFile(err);
    ASSERT_TRUE(waitUntil([&] { return logHas("cannot open") || !service.running(); }, 30s)) << readWholeFile(err);
    // With its only camera offline the service still answers HTTP, but reports itself unhealthy.
    EXPECT_EQ(testing::httpGet(httpPort, "/healthz").status, 503);
    // What the first connection delivered is counted before it comes back.
    ASSERT_TRUE(waitUntil(
        [&] { return metric(testing::httpGet(httpPort, "/metrics").body, "fencecount_frames_waiting{camera=\"live\"}") == 0; },
        60s));
    // Read only once the queue is empty. A frame of the first connection counted later could
    // otherwise raise the total and pass for a crossing of the second one.
    const long before = lastTotal(readWholeFile(out));
    // Same object and so same port: the address in live.ini is still right.
    server.start();
    ASSERT_TRUE(waitUntil([&] { return logHas("reconnected") || !service.running(); }, 60s)) << readWholeFile(err);
    ASSERT_TRUE(waitUntil([&] { return lastTotal(readWholeFile(out)) > before || !service.running(); }, 60s))
        << readWholeFile(err);
    const std::string metrics = testing::httpGet(httpPort, "/metrics").body;
    // Failed attempts don't count here, only the one that succeeded.
    EXPECT_EQ(metric(metrics, "fencecount_reconnects_total{camera=\"live\"}"), 1) << metrics;
    EXPECT_EQ(metric(metrics, "fencecount_frames_dropped_total{camera=\"live\"}"), 0) << metrics;
    EXPECT_EQ(service.stop(SIGTERM), 0) << readWholeFile(err);
    server.kill();

    // Each failed attempt is logged once, with its number.
    const std::string log = readWholeFile(err);
    EXPECT_NE(log.find("(attempt 1), retrying in 1 s"), std::string::npos) << log;
    // The totals only grow: the second connection's crossings add to the first's.
    long previous = 0;
    for (const std::string& line : nonEmptyLines(readWholeFile(out))) {
        if (line.find("\"crossing\"") == std::string::npos) continue;
        const long total = jsonInteger(line, "type1_total") + jsonInteger(line, "type2_total");
        // Each line must continue from the one before: after a total of 2, a line with 1 person
        // must show 3. A total that began again at zero after the reconnect would fail here.
        EXPECT_EQ(total, previous + jsonInteger(line, "persons")) << line;
        previous = total;
    }
    EXPECT_GT(previous, before);
    // A failed ASSERT returns earlier and leaves the logs and the clip in place.
    fs::remove_all(directory);
}
#endif

}  // namespace
}  // namespace fencecount
