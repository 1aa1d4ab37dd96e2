// The fencecount host tool, run as a separate process on a synthetic clip
// written as a PNG sequence (lossless, so the tool sees exactly the frames
// that a direct feed through the exported functions sees).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "fencecount/fencecount.h"
#include "support/settings_file.h"
#include "support/synthetic_scene.h"
#include "tools/fencecount/timeline.h"

namespace fencecount {
namespace {

namespace fs = std::filesystem;
using testing::SceneLayout;
using testing::ScopedSettingsFile;

// Starts the built tool as a child process with its output going to files, then checks its exit
// code, both texts and the files it wrote. The fixture keeps one directory for the whole suite,
// with synthetic clips written on first use, and most tests go through its run(), which starts the
// tool, waits for it and reads the results back. Expected counts come from the known paths of the
// walkers, and in some tests from feeding the same frames to the exported functions. The signal
// tests start and finish the tool in separate steps, so that they can act on it while it runs.
const std::string kTool = FENCECOUNT_BINARY_DIR "/fencecount";

// What a finished run leaves behind. The exit code stays -1 until finishTool has reaped the
// process.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A file that does not exist gives an empty string rather than an error. waitForProgress depends
// on this, as it may look before the child has created its file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Blank lines are dropped, so the size of the result is the number of lines with text in them.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        if (!line.empty()) result.push_back(line);
    return result;
}

// Starts the tool with stdout and stderr going to files; returns its pid.
pid_t startTool(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath) {
    // The parent gets the pid back at once while the tool runs; the caller has to pass it to
    // finishTool, or the ended child stays unreaped.
    const pid_t pid = fork();
    if (pid == 0) {
        // Mode "w" empties what an earlier run left under the same name, and the program started
        // by execv inherits the redirected streams.
        std::freopen(outPath.c_str(), "w", stdout);
        std::freopen(errPath.c_str(), "w", stderr);
        std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the argument list by this null pointer. The first entry is the
        // tool's own path, by custom argv[0].
        argv.push_back(nullptr);
        execv(kTool.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves without running the exit handlers or
        // flushing the buffers copied from the test process; 127 is the shell's code for a command
        // that was not found.
        _exit(127);
    }
    return pid;
}

// Waits first and reads afterwards, so the texts are complete. The paths must be the ones the
// process was started with.
ToolRun finishTool(pid_t pid, const std::string& outPath, const std::string& errPath) {
    ToolRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    // A process killed by a signal gives 128 plus the signal number, as in a shell: SIGKILL,
    // number 9, becomes 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

// Integer field of a flat JSON object, or of the n-th object in the text
// that carries it.
long jsonInt(const std::string& json, const std::string& key, int occurrence = 0) {
    // The quotes and the colon make the whole key match, so "type1" does not find "type1_meaning".
    // The key goes into the pattern unescaped and must hold no regex characters. Of a decimal
    // value only the digits before the point are taken.
    const std::regex pattern("\"" + key + "\":(-?[0-9]+)");
    auto it = std::sregex_iterator(json.begin(), json.end(), pattern);
    // Occurrences count from 0, so 1 means the second object with this key. The end test stops the
    // loop early, since stepping past the end iterator is undefined.
    for (int i = 0; i < occurrence && it != std::sregex_iterator(); ++i) ++it;
    if (it == std::sregex_iterator()) {
        ADD_FAILURE() << "no \"" << key << "\" #" << occurrence << " in " << json;
        // The failure is already recorded; -1 lets the calling test go on to its other checks.
        return -1;
    }
    return std::stol((*it)[1]);
}

// The part of an event that the tool's file and a direct feed have in common; time, fence and
// running totals are left out.
struct Event {
    long frame;
    int type;
    int persons;
};

// Turns the CSV event file into events and checks its header on the way. It uses EXPECT and an
// early return because the ASSERT macros work only in functions that return void.
std::vector<Event> parseCsvEvents(const std::string& text) {
    std::vector<std::string> rows = lines(text);
    EXPECT_FALSE(rows.empty());
    if (rows.empty()) return {};
    EXPECT_EQ(rows[0], "frame,time,fence,type,persons,type1_total,type2_total");
    std::vector<Event> events;
    for (size_t i = 1; i < rows.size(); ++i) {
        long frame;
        double time;
        int fence, type, persons, total1, total2;
        // sscanf returns the number of fields it converted, so a row that is short or has text in
        // a number's place gives less than 7 and is reported with its content.
        EXPECT_EQ(std::sscanf(rows[i].c_str(), "%ld,%lf,%d,%d,%d,%d,%d", &frame, &time, &fence, &type, &persons,
                              &total1, &total2),
                  7)
            << rows[i];
        events.push_back({frame, type, persons});
    }
    return events;
}

// The clip: 352x288 frames (scaled 2x: 704x576), one person walking down
// across a horizontal fence, then one walking up.
constexpr int kClipFrames = 170;
// The ends are 400 frame pixels apart, 200 at the halved working size, which is where the 200
// points expected below come from.
const cv::Point kFenceA(152, 288), kFenceB(552, 288);  // frame pixels, the middle row
// The same two ends as text. Both forms must change together, since the tool gets this one and
// directFeed uses the points.
const std::string kFenceArg = "152,288,552,288";

// Shared ground of the tool tests. The directory and the clips are static, so they are made once
// per suite and reused, while each test gets its own settings member. Tests choose their own names
// inside the directory, and a later one may overwrite an earlier one's files.
class HostTool : public ::testing::Test {
protected:
    // Runs once before the suite's first test, and again for the derived HostToolErrors, which
    // googletest treats as a suite of its own.
    static void SetUpTestSuite() {
        directory_ = new std::string(::testing::TempDir() + "fencecount-host-" + std::to_string(getpid()));
        fs::create_directories(*directory_);
        std::ofstream(*directory_ + "/not-a-video.avi") << "plain text\n";
    }
    static void TearDownTestSuite() {
        fs::remove_all(*directory_);
        delete directory_;
        directory_ = nullptr;
        // An empty pattern means "not written yet". Without the two clears a suite that runs later
        // in this process would be handed the path of a clip that was just removed.
        clipPattern_.clear();
        shortClipPattern_.clear();
    }

    // The walkers' clip, written on first use.
    static const std::string& clip() {
        // Positions are in working pixels. Row 144 is the fence, so the first walker, starting at
        // row 64 on frame 40 with 4 pixels a frame, is on it at frame 40 + 80/4 = 60, and the
        // second, starting on frame 100, at 120.
        if (clipPattern_.empty()) {
            SceneLayout layout;
            layout.frameSize = {704, 576};
            layout.seed = 5;
            layout.persons.push_back(testing::walkingPerson({130, 64}, {130, 224}, 40, 4.0, 1));
            layout.persons.push_back(testing::walkingPerson({220, 224}, {220, 64}, 100, 4.0, 2));
            clipPattern_ = testing::writePngSequence(testing::makeScene(layout), kClipFrames, *directory_ + "/clip");
        }
        return clipPattern_;
    }

    // Five frames of an empty scene, for runs that stop early.
    static const std::string& shortClip() {
        // No person is added to the layout, so runs on this clip have nobody to count.
        if (shortClipPattern_.empty()) {
            SceneLayout layout;
            layout.frameSize = {704, 576};
            shortClipPattern_ = testing::writePngSequence(testing::makeScene(layout), 5, *directory_ + "/short");
        }
        return shortClipPattern_;
    }

    std::string path(const std::string& name) const { return *directory_ + "/" + name; }

    // Runs the tool to its end. Each call overwrites the same two files, which does no harm
    // because the texts are already copied into the returned ToolRun.
    ToolRun run(const std::vector<std::string>& args) const {
        const std::string out = path("stdout.txt"), err = path("stderr.txt");
        return finishTool(startTool(args, out, err), out, err);
    }

    // The same frames through the exported functions: the events a host
    // sees when it feeds them itself.
    static std::vector<Event> directFeed(int maxFrames) {
        // The exported functions give running totals, not events. The loop keeps the totals of the
        // frame before and records an event wherever one has risen, with the rise as the number of
        // persons.
        const int handle = ZRV_Init();
        std::vector<Event> events;
        int last1 = 0, last2 = 0;
        // Called for its effect alone: it writes the clip if no test has yet, and the loop below
        // opens the frames by name.
        clip();
        for (int i = 0; i < maxFrames; ++i) {
            char name[32];
            // Must agree with the names that writePngSequence gives its files. A mismatch shows up
            // as an empty first image, and so as no events.
            std::snprintf(name, sizeof name, "/clip/frame_%04d.png", i);
            cv::Mat frame = cv::imread(*directory_ + name);
            if (frame.empty()) break;
            // The frame is handed over with its bottom row first. The copy has to outlive the
            // ZRV_setFrame call, which gets a bare pointer to its pixels.
            cv::Mat bottomFirst = testing::bottomRowFirst(frame);
            // The braces zero the fields that are not set below.
            ProcessParams params{};
            params.fenceX1 = kFenceA.x;
            params.fenceX2 = kFenceB.x;
            params.fenceY1 = kFenceA.y;
            params.fenceY2 = kFenceB.y;
            ZRV_setFrame(handle, &params, bottomFirst.data, frame.cols, frame.rows);
            const int total1 = ZRV_getProcessResults(handle, 0, 1), total2 = ZRV_getProcessResults(handle, 0, 2);
            // When both totals rise on one frame, type 1 is listed before type 2. expectSameEvents
            // compares by position, so the order matters.
            if (total1 > last1) events.push_back({i, 1, total1 - last1});
            if (total2 > last2) events.push_back({i, 2, total2 - last2});
            last1 = total1;
            last2 = total2;
        }
        ZRV_Close(handle);
        return events;
    }

    // Constructed with empty text before each test body and destroyed after it, so it covers the
    // tool runs and the direct feeds of a test alike.
    ScopedSettingsFile settings_{""};
    static std::string* directory_;
    static std::string clipPattern_;
    static std::string shortClipPattern_;
};

std::string* HostTool::directory_ = nullptr;
std::string HostTool::clipPattern_;
std::string HostTool::shortClipPattern_;

// The size check uses ASSERT because the loop indexes both lists. It ends only this function, not
// the test that called it.
void expectSameEvents(const std::vector<Event>& got, const std::vector<Event>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].frame, want[i].frame) << "event " << i;
        EXPECT_EQ(got[i].type, want[i].type) << "event " << i;
        EXPECT_EQ(got[i].persons, want[i].persons) << "event " << i;
    }
}

TEST_F(HostTool, SummaryAndEventsMatchTheSceneAndADirectFeed) {
    // With -q the run must leave stderr empty, so a stray warning fails the test too.
    const ToolRun result = run({clip(), "--fence", kFenceArg, "--json", "-q", "--events", path("events.csv")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(jsonInt(result.out, "frames"), kClipFrames);
    EXPECT_EQ(jsonInt(result.out, "width"), 704);
    EXPECT_EQ(jsonInt(result.out, "height"), 576);
    // One point per column at working size: (552 - 152) / 2 = 200.
    EXPECT_EQ(jsonInt(result.out, "points"), 200);
    EXPECT_EQ(jsonInt(result.out, "type1"), 1);
    EXPECT_EQ(jsonInt(result.out, "type2"), 1);
    EXPECT_EQ(jsonInt(result.out, "events"), 2);

    const std::vector<Event> events = parseCsvEvents(readFile(path("events.csv")));
    ASSERT_EQ(events.size(), 2u);
    // Down the picture first (type 2), whose body leaves the fence on frame
    // 68, then up (type 1), off the fence on frame 128: each counted 11 or
    // 12 frames later (see counting_e2e_test.cpp).
    EXPECT_EQ(events[0].type, 2);
    EXPECT_EQ(events[1].type, 1);
    EXPECT_GE(events[0].frame, 68 + 11);
    EXPECT_LE(events[0].frame, 68 + 12);
    EXPECT_GE(events[1].frame, 128 + 11);
    EXPECT_LE(events[1].frame, 128 + 12);
    // directFeed adds no still frames after the input. The lists can agree because both counts
    // fall before the clip ends, the later one on frame 140 at most of 170.
    expectSameEvents(events, directFeed(kClipFrames));
}

// Runs the same clip with and without the drawing options. The event files are compared as whole
// texts, so a count that moves by a single frame is enough to fail.
TEST_F(HostTool, OverlayAndTimelineLeaveTheCountsAlone) {
    const ToolRun plain = run({clip(), "--fence", kFenceArg, "--json", "-q", "--events", path("plain.csv")});
    const ToolRun drawn = run({clip(), "--fence", kFenceArg, "--json", "-q", "--events", path("drawn.csv"),
                               "--overlay", path("overlay.mp4"), "--timeline", path("timeline.png")});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    EXPECT_EQ(jsonInt(drawn.out, "type1"), jsonInt(plain.out, "type1"));
    EXPECT_EQ(jsonInt(drawn.out, "type2"), jsonInt(plain.out, "type2"));
    EXPECT_EQ(readFile(path("drawn.csv")), readFile(path("plain.csv")));

    cv::VideoCapture overlay(path("overlay.mp4"));
    ASSERT_TRUE(overlay.isOpened());
    // The overlay has the size of the input frame, not the halved working size.
    EXPECT_EQ(overlay.get(cv::CAP_PROP_FRAME_WIDTH), 704);
    EXPECT_EQ(overlay.get(cv::CAP_PROP_FRAME_HEIGHT), 576);
    int frames = 0;
    cv::Mat frame, lastFrame;
    while (overlay.read(frame)) {
        ++frames;
        frame.copyTo(lastFrame);
    }
    // One picture per input frame: the still frames that the flush feeds at the end must not show
    // up in the video.
    EXPECT_EQ(frames, kClipFrames);

    const cv::Mat timeline = cv::imread(path("timeline.png"));
    ASSERT_FALSE(timeline.empty());
    // 170 columns are narrower than the legend, so the picture is 430 wide.
    EXPECT_EQ(timeline.cols, std::max(kClipFrames, 430));
    EXPECT_EQ(timeline.rows, host::kTimelineBandTop + 200 + host::kTimelineFooter);
    // Cut to the columns that hold frames. The legend below the band has blue and red of its own,
    // which would spoil the pixel counts.
    const cv::Mat band = timeline(cv::Rect(0, host::kTimelineBandTop, kClipFrames, 200));
    // The set-up frame is black, the empty scene grey; the walkers leave
    // blue (type 2) and red (type 1) marks.
    EXPECT_EQ(band.at<cv::Vec3b>(100, 0), cv::Vec3b(0, 0, 0));
    // Column 20 comes before the first walker appears on frame 40, so the point in the middle of
    // the fence is still.
    EXPECT_EQ(band.at<cv::Vec3b>(100, 20), cv::Vec3b(128, 128, 128));
    int blue = 0, red = 0;
    for (int y = 0; y < band.rows; ++y)
        for (int x = 1; x < band.cols; ++x) {
            // The comparison is true only when all three channels agree, and it adds 0 or 1.
            blue += band.at<cv::Vec3b>(y, x) == cv::Vec3b(255, 0, 0);
            red += band.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 0, 255);
        }
    EXPECT_GT(blue, 100);
    EXPECT_GT(red, 100);
    // A mark of the event's colour just above its column, and none where
    // nothing was counted.
    const std::vector<Event> events = parseCsvEvents(readFile(path("drawn.csv")));
    ASSERT_EQ(events.size(), 2u);
    // The clip is read from its first frame, so an event's stream frame is also its column in the
    // picture.
    for (const Event& event : events)
        EXPECT_EQ(timeline.at<cv::Vec3b>(host::kTimelineBandTop - 3, int(event.frame)),
                  event.type == 1 ? cv::Vec3b(0, 0, 255) : cv::Vec3b(255, 0, 0))
            << "event on frame " << event.frame;
    // Nothing is counted on frame 20, so the strip above the band stays white there.
    EXPECT_EQ(timeline.at<cv::Vec3b>(host::kTimelineBandTop - 3, 20), cv::Vec3b(255, 255, 255));
}

// One person walking along a horizontal fence, or across it: the motion
// the tool measures at the fence runs along it in the first clip only, and
// only there does it warn.
TEST_F(HostTool, WarnsWhenTheMotionRunsAlongTheFence) {
    // Each clip lasts just longer than its walk: 270 pixels at 3 a frame from frame 2 end near
    // frame 92 of 95, and 230 pixels end near frame 79 of 80.
    struct Case {
        const char* name;
        cv::Point2d from, to;
        int frames;
        bool warned;
    } cases[] = {
        {"along", {40, 150}, {310, 150}, 95, true},
        {"across", {176, 30}, {176, 260}, 80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SceneLayout layout;
        layout.seed = 7;
        layout.persons.push_back(testing::walkingPerson(c.from, c.to, 2, 3.0, 3));
        const std::string clipPath =
            testing::writePngSequence(testing::makeScene(layout), c.frames, path(std::string("flow-") + c.name));
        const ToolRun json = run({clipPath, "--fence", "20,144,332,144", "--json", "-q"});
        ASSERT_EQ(json.exitCode, 0) << json.err;
        // A match object keeps iterators into the searched string instead of a copy. json is a
        // named variable that outlives it, so reading share[1] further down is valid.
        const std::smatch share = [&] {
            std::smatch m;
            std::regex_search(json.out, m, std::regex("\"along_flow_share\":([0-9.]+)"));
            return m;
        }();
        // Stops here when the field is missing, since std::stod throws on an empty string.
        ASSERT_FALSE(share.empty()) << json.out;
        const double along = std::stod(share[1]);
        if (c.warned)
            EXPECT_GT(along, 0.85) << json.out;
        else
            EXPECT_LT(along, 0.3) << json.out;
        // Checks both directions in one line: the warning must be there for the walk along the
        // fence and absent for the walk across it. It is expected even under -q.
        EXPECT_EQ(json.err.find("put the fence across the flow") != std::string::npos, c.warned) << json.err;
    }
}

// The ending of the --events path picks the format. The JSON file has one object per line and no
// header, so its line count equals the number of events.
TEST_F(HostTool, JsonEventLinesCarryTheSameCrossings) {
    const ToolRun csv = run({clip(), "--fence", kFenceArg, "-q", "--events", path("e.csv")});
    const ToolRun json = run({clip(), "--fence", kFenceArg, "-q", "--events", path("e.json")});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const std::vector<Event> fromCsv = parseCsvEvents(readFile(path("e.csv")));
    const std::vector<std::string> rows = lines(readFile(path("e.json")));
    ASSERT_EQ(rows.size(), fromCsv.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(jsonInt(rows[i], "frame"), fromCsv[i].frame);
        EXPECT_EQ(jsonInt(rows[i], "type"), fromCsv[i].type);
        EXPECT_EQ(jsonInt(rows[i], "persons"), fromCsv[i].persons);
        // Fences are numbered from 1 in the output.
        EXPECT_EQ(jsonInt(rows[i], "fence"), 1);
    }
    // The human summary names both totals and what they mean.
    EXPECT_NE(json.out.find("type 2       1  moved towards the lower side of the line (down in the picture)"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("type 1       1  the other way, towards the upper side (up)"), std::string::npos);
}

TEST_F(HostTool, StartAndFramesCutTheStreamAndEventsKeepStreamFrameNumbers) {
    // Frames 90 to 169: only the second walker, counted on the same stream
    // frame as in the whole clip.
    const ToolRun whole = run({clip(), "--fence", kFenceArg, "-q", "--events", path("whole.csv")});
    // 500 is more than the 80 frames left after frame 90; the run ends with the clip and this is
    // no error.
    const ToolRun cut = run({clip(), "--fence", kFenceArg, "--json", "-q", "--start", "90", "--frames", "500",
                             "--events", path("cut.csv")});
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_EQ(jsonInt(cut.out, "frames"), kClipFrames - 90);
    EXPECT_EQ(jsonInt(cut.out, "start"), 90);
    const std::vector<Event> all = parseCsvEvents(readFile(path("whole.csv")));
    const std::vector<Event> part = parseCsvEvents(readFile(path("cut.csv")));
    ASSERT_EQ(all.size(), 2u);
    ASSERT_EQ(part.size(), 1u);
    EXPECT_EQ(part[0].type, 1);
    // The event keeps the number it has in the whole clip. Counted from --start it would be 90
    // lower.
    EXPECT_EQ(part[0].frame, all[1].frame);

    // Frames 0 to 59 end just before the first walker's centre reaches the line, and --no-flush
    // keeps the tool from adding frames that might complete a passage.
    const ToolRun first = run({clip(), "--fence", kFenceArg, "--json", "-q", "--frames", "60", "--no-flush"});
    EXPECT_EQ(jsonInt(first.out, "frames"), 60);
    EXPECT_EQ(jsonInt(first.out, "type1") + jsonInt(first.out, "type2"), 0);  // nobody has left the fence yet
}

TEST_F(HostTool, ACrossingThatEndsWithTheInputIsCountedByTheFlush) {
    // The first walker leaves the fence on frame 68; the input ends four
    // frames later, before the library counts the passage (frame 79 or 80).
    const ToolRun raw = run({clip(), "--fence", kFenceArg, "--json", "-q", "--frames", "72", "--no-flush"});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_EQ(jsonInt(raw.out, "type1") + jsonInt(raw.out, "type2"), 0);
    // With --no-flush not a single still frame is fed.
    EXPECT_EQ(jsonInt(raw.out, "flush_frames"), 0);

    const ToolRun flushed =
        run({clip(), "--fence", kFenceArg, "--json", "-q", "--frames", "72", "--events", path("flush.csv")});
    ASSERT_EQ(flushed.exitCode, 0) << flushed.err;
    EXPECT_EQ(jsonInt(flushed.out, "frames"), 72) << "still frames are not input frames";
    // The default margin is 10, so 10 + 2 = 12. With a margin of 20 in the settings file the same
    // field reads 22.
    EXPECT_EQ(jsonInt(flushed.out, "flush_frames"), 12);  // MIN_X_MARGIN + 2
    EXPECT_EQ(jsonInt(flushed.out, "type2"), 1);
    EXPECT_EQ(jsonInt(flushed.out, "type1"), 0);
    const std::vector<Event> events = parseCsvEvents(readFile(path("flush.csv")));
    ASSERT_EQ(events.size(), 1u);
    // Counted on the frame the whole clip counts it on: the still frames
    // carry on the stream's frame numbers.
    const std::vector<Event> whole = directFeed(kClipFrames);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(events[0].frame, whole[0].frame);
    // The input's frames are 0 to 71, so an event from frame 72 on can only come from the still
    // frames.
    EXPECT_GE(events[0].frame, 72);
}

// The clip's crossings as marked: the first walker's centre is on the line
// on frame 60 (type 2), the second's on frame 120 (type 1).
const std::string kClipMarks = "fence,x1,y1,x2,y2,frame,type,person\n1,152,288,552,288,60,2,1\n1,152,288,552,288,120,1,2\n";

// Scores the tool's counts against a file of marked crossings. The count for a mark comes later
// than the mark itself: the walker marked on frame 60 is counted on frame 79 or 80, and the two
// still have to be matched.
TEST_F(HostTool, TruthScoresTheCountsAgainstMarkedCrossings) {
    const std::string marks = testing::writeTemporaryFile("marks.csv", kClipMarks);
    // The fence comes from the file.
    const ToolRun exact = run({clip(), "--json", "-q", "--truth", marks});
    ASSERT_EQ(exact.exitCode, 0) << exact.err;
    // No --fence was given, so this value can only have been read from the marks.
    EXPECT_EQ(jsonInt(exact.out, "x1"), 152);
    EXPECT_EQ(jsonInt(exact.out, "marked"), 2);
    EXPECT_EQ(jsonInt(exact.out, "matched"), 2);
    EXPECT_NE(exact.out.find("\"count_error\":0.0000,\"f1\":1.0000"), std::string::npos) << exact.out;
    EXPECT_EQ(jsonInt(exact.out, "missed1"), 0);
    EXPECT_EQ(jsonInt(exact.out, "extra2"), 0);

    // A third crossing that nobody makes, and the second marked the wrong way.
    const std::string wrong = testing::writeTemporaryFile(
        "wrong.csv", "fence,x1,y1,x2,y2,frame,type,person\n1,152,288,552,288,60,2,1\n"
                     "1,152,288,552,288,120,2,2\n1,152,288,552,288,150,1,3\n");
    const ToolRun off = run({clip(), "--fence", kFenceArg, "-q", "--truth", wrong});
    ASSERT_EQ(off.exitCode, 0) << off.err;
    // The type 1 count comes on frame 139 or 140, before the only type 1 mark at frame 150. The
    // two are not paired, so the same type shows one missed and one extra.
    EXPECT_NE(off.out.find("marked type 1    1: 0 matched, 1 missed, 1 extra"), std::string::npos) << off.out;
    // The mark on frame 60 finds its count; the one on frame 120 has the wrong type and finds
    // none.
    EXPECT_NE(off.out.find("marked type 2    2: 1 matched, 1 missed, 0 extra"), std::string::npos) << off.out;
    // |1-1| + |1-2| over 3 marked; F1 2*1/(3+2).
    EXPECT_NE(off.out.find("count error 33.3 %, event F1 0.400"), std::string::npos) << off.out;

    // The header stops after x1, so y1 is the first column found missing. Bad content in a file
    // exits with 1, while a mistake on the command line exits with 2.
    const ToolRun broken = run({clip(), "-q", "--truth", testing::writeTemporaryFile("bad.csv", "fence,x1\n")});
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_NE(broken.err.find("no column 'y1'"), std::string::npos) << broken.err;
}

// Carries the output of one command into the other: calibrate writes a settings file, and a normal
// run must then take it and reach the score that calibrate printed.
TEST_F(HostTool, CalibrateWritesSettingsThatTheHostTakes) {
    const std::string marks = testing::writeTemporaryFile("cal.csv", kClipMarks);
    const std::string ini = path("calibrated.ini");
    const ToolRun cal = run({"calibrate", clip(), "--truth", marks, "--out", ini, "--threads", "2"});
    // The default settings already count this clip perfectly, so both "defaults" and "best" must
    // show no error. The test is about the file and the report, not about an improvement.
    ASSERT_EQ(cal.exitCode, 0) << cal.err;
    EXPECT_NE(cal.out.find("defaults:\n  error   0.0 %  F1 1.000"), std::string::npos) << cal.out;
    EXPECT_NE(cal.out.find("best:\n  error   0.0 %  F1 1.000"), std::string::npos) << cal.out;
    EXPECT_NE(cal.err.find("candidates"), std::string::npos) << "progress is shown";
    const std::string written = readFile(ini);
    // The file needs both sections: [channel1] for the library's keys and [fencecount] for the
    // host's own.
    EXPECT_NE(written.find("[channel1]\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\n[fencecount]\nmorph="), std::string::npos) << written;
    // The host reads the file it wrote: library keys and its own section,
    // nothing unknown, and the counts score as calibrate said.
    const ToolRun used = run({clip(), "--json", "-q", "--truth", marks, "--settings", ini});
    ASSERT_EQ(used.exitCode, 0) << used.err;
    // An empty stderr shows that no key in the written file was reported as unknown or out of
    // range.
    EXPECT_EQ(used.err, "");
    EXPECT_NE(used.out.find("\"count_error\":0.0000,\"f1\":1.0000"), std::string::npos) << used.out;
    EXPECT_NE(used.out.find("\"morph="), std::string::npos) << used.out;

    // Leaving out --truth or --out is a usage error with code 2. An input that does not exist is
    // found at run time and gives code 1.
    EXPECT_EQ(run({"calibrate", clip(), "--out", ini}).exitCode, 2);
    EXPECT_EQ(run({"calibrate", clip(), "--truth", marks}).exitCode, 2);
    const ToolRun missing = run({"calibrate", path("none.avi"), "--truth", marks, "--out", ini});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("no such file"), std::string::npos) << missing.err;
}

// An unknown key is warned about with its line number, and the run goes on. The list of settings
// in use then holds the known keys alone, from both sections.
TEST_F(HostTool, SettingsInUseAndUnknownKeysAreReported) {
    const std::string settings = testing::writeTemporaryFile(
        "mixed.ini", "[channel1]\nMIN_X_MARGIN=20\nMIN_BLOB_HIGHT=30\n[fencecount]\nmorph=2\nperson_height=10\n");
    const ToolRun result = run({clip(), "--fence", kFenceArg, "--json", "-q", "--settings", settings, "--frames", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("line 3: unknown key MIN_BLOB_HIGHT in [channel1]"), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("\"settings_in_use\":[\"MIN_X_MARGIN=20\",\"morph=2\",\"person_height=10\"]"),
              std::string::npos)
        << result.out;
    // 20 from the file plus 2, which shows that the flush length follows the settings.
    EXPECT_EQ(jsonInt(result.out, "flush_frames"), 22);  // the file's margin + 2
    // Options given on the command line win over the host's section.
    const ToolRun given = run({clip(), "--fence", kFenceArg, "--json", "-q", "--settings", settings, "--frames", "20",
                               "--morph", "1", "--person-height", "30"});
    // Both host keys are overruled by options, so neither is listed any more; MIN_X_MARGIN has no
    // option here and stays.
    EXPECT_NE(given.out.find("\"settings_in_use\":[\"MIN_X_MARGIN=20\"]"), std::string::npos) << given.out;
}

// Fence n's channel reads [channel<n>] where the file has one: the summary
// then names the values per fence, as the library uses them.
TEST_F(HostTool, SettingsInUseArePerFenceWhenTheirSectionsDiffer) {
    // 5000 is beyond the STMAP_WIDTH limit of 1800 and falls back to 180. The same number is
    // accepted for MIN_BLOB_HEIGHT, where it is more than any blob here reaches and so suppresses
    // every count.
    const std::string settings = testing::writeTemporaryFile(
        "two.ini", "[channel1]\nMIN_X_MARGIN=12\nSTMAP_WIDTH=5000\n[channel2]\nMIN_BLOB_HEIGHT=5000\n"
                   "[fencecount]\nmorph=0\n");
    const std::string warning = "fencecount: warning: settings file '" + settings +
                                "' line 3: STMAP_WIDTH=5000 in [channel1] is out of range 2..1800, the default 180 "
                                "is used\n";
    const ToolRun json =
        run({clip(), "--fence", kFenceArg, "--fence", kFenceArg, "--json", "-q", "--settings", settings});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // Compared as a whole: one warning, although two channels are open, and nothing else on
    // stderr.
    EXPECT_EQ(json.err, warning);
    // The host's own section applies to the whole run, so its value stands once outside the
    // fences.
    EXPECT_NE(json.out.find("\"settings_in_use\":[\"morph=0\"]"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"settings_section\":\"channel1\","
                            "\"settings_in_use\":[\"STMAP_WIDTH=180\",\"MIN_X_MARGIN=12\"]"),
              std::string::npos)
        << json.out;
    // A channel with a section of its own takes nothing from [channel1]: the margin of 12 does not
    // appear for fence 2.
    EXPECT_NE(json.out.find("\"settings_section\":\"channel2\",\"settings_in_use\":[\"MIN_BLOB_HEIGHT=5000\"]"),
              std::string::npos)
        << json.out;
    // Those are the sections the channels read: the same fence counts both
    // crossings in the first and none under the second's blob height.
    EXPECT_EQ(jsonInt(json.out, "type1", 0) + jsonInt(json.out, "type2", 0), 2) << json.out;
    EXPECT_EQ(jsonInt(json.out, "type1", 1) + jsonInt(json.out, "type2", 1), 0) << json.out;

    // The same settings in the readable summary: the host's values on the line with the file, the
    // library's under the fence they apply to.
    const ToolRun text =
        run({clip(), "--fence", kFenceArg, "--fence", kFenceArg, "-q", "--settings", settings, "--frames", "20"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.err, warning);
    EXPECT_NE(text.out.find("  settings " + settings + ": morph=0\n  fence 1"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" points\n    settings [channel1]: STMAP_WIDTH=180, MIN_X_MARGIN=12\n"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find(" points\n    settings [channel2]: MIN_BLOB_HEIGHT=5000\n"), std::string::npos) << text.out;

    // Every channel reads [channel1]: the values once, as for one fence.
    const std::string one = testing::writeTemporaryFile("one.ini", "[channel1]\nSTMAP_HEIGHT=9000\n[channel3]\nA=1\n");
    // Two fences use channels 1 and 2. The file has no [channel2], so the second falls back to
    // [channel1], and [channel3] belongs to no fence of this run.
    const ToolRun shared =
        run({clip(), "--fence", kFenceArg, "--fence", kFenceArg, "--json", "-q", "--settings", one, "--frames", "20"});
    ASSERT_EQ(shared.exitCode, 0) << shared.err;
    EXPECT_NE(shared.err.find("line 2: STMAP_HEIGHT=9000 in [channel1] is out of range 1..4800, the default 600 "
                              "is used\n"),
              std::string::npos)
        << shared.err;
    EXPECT_NE(shared.out.find("\"settings_in_use\":[\"STMAP_HEIGHT=600\"]"), std::string::npos) << shared.out;
    // With one section shared by the channels, the field that names the section is left out
    // altogether.
    EXPECT_EQ(shared.out.find("settings_section"), std::string::npos) << shared.out;
}

TEST_F(HostTool, EveryFenceIsItsOwnChannel) {
    // The second fence, a vertical line in the left quarter that nobody
    // crosses, counts nothing; the first is unaffected by it.
    const ToolRun result =
        run({clip(), "--fence", kFenceArg, "--fence", "80,100,80,480", "--json", "-q", "--timeline", path("t.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(jsonInt(result.out, "type1", 0), 1);
    EXPECT_EQ(jsonInt(result.out, "type2", 0), 1);
    // The last argument of jsonInt picks the fence: 0 for the first, 1 for the second.
    EXPECT_EQ(jsonInt(result.out, "type1", 1), 0);
    EXPECT_EQ(jsonInt(result.out, "type2", 1), 0);
    EXPECT_EQ(jsonInt(result.out, "points", 1), 190);  // rows 50 to 239 at working size
    EXPECT_EQ(cv::imread(path("t.png")).rows, host::kTimelineBandTop + 200 + host::kTimelineFooter);
    // The second fence's picture goes to a file with "-2" in its name, and its height follows that
    // fence's own 190 points.
    EXPECT_EQ(cv::imread(path("t-2.png")).rows, host::kTimelineBandTop + 190 + host::kTimelineFooter);
}

TEST_F(HostTool, SettingsFileReachesTheLibrary) {
    // A larger MIN_X_MARGIN delays every count by the same number of frames.
    const std::string settings = testing::writeTemporaryFile("late.ini", "[channel1]\nMIN_X_MARGIN=20\n");
    const ToolRun base = run({clip(), "--fence", kFenceArg, "-q", "--events", path("base.csv")});
    const ToolRun late =
        run({clip(), "--fence", kFenceArg, "-q", "--settings", settings, "--events", path("late.csv")});
    ASSERT_EQ(late.exitCode, 0) << late.err;
    const std::vector<Event> early = parseCsvEvents(readFile(path("base.csv")));
    const std::vector<Event> delayed = parseCsvEvents(readFile(path("late.csv")));
    ASSERT_EQ(early.size(), 2u);
    ASSERT_EQ(delayed.size(), 2u);
    // The margin goes from the default 10 to 20, so both events move by exactly 10 frames. Their
    // order and number stay the same.
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(delayed[i].frame, early[i].frame + 10);
    // Removes the whole directory that the settings file lies in, so nothing else that is still
    // needed may be kept there.
    fs::remove_all(fs::path(settings).parent_path());
}

TEST_F(HostTool, PersonHeightOptionReachesTheLibrary) {
    // 10 % of the fence, 60 map rows: one walker's blob of about 132 rows
    // (44 of the fence's 200 pixels) counts as two persons.
    const ToolRun result =
        run({clip(), "--fence", kFenceArg, "-q", "--person-height", "10", "--events", path("tall.csv")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<Event> events = parseCsvEvents(readFile(path("tall.csv")));
    ASSERT_EQ(events.size(), 2u);
    // 132 rows divided by 60 rows per person is 2.2, which counts as 2. The number of events does
    // not change, only the persons in each.
    for (const Event& event : events) EXPECT_EQ(event.persons, 2);
}

// ------------------------------------------------------------ errors

struct ErrorCase {
    // Becomes part of the googletest name, so it must be unique in the list and made of letters,
    // digits or underscores.
    const char* name;
    std::vector<std::string> args;  // "@clip" stands for a short clip, "@dir" for the test directory
    // 2 for a command line that is wrong in itself, 1 for files and inputs that fail when they are
    // used.
    int exitCode;
    // A part of the expected line, not all of it. "@dir" is replaced here as well.
    const char* message;
};

// Found by googletest through the argument's namespace, so a failing case is printed by name
// rather than as raw bytes.
void PrintTo(const ErrorCase& errorCase, std::ostream* out) { *out << errorCase.name; }

// Takes the clips and run() from HostTool and adds the parameter. The shared directory is set up
// and removed again for this suite.
class HostToolErrors : public HostTool, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(HostToolErrors, FailWithOneLineAndNonZeroExit) {
    // The placeholders are filled in here because the cases are built before the suite's directory
    // exists.
    std::vector<std::string> args;
    for (std::string arg : GetParam().args) {
        if (arg == "@clip") arg = shortClip();
        // Only the leading "@dir" is replaced, so "@dir/t.xyz" keeps its file name.
        if (arg.rfind("@dir", 0) == 0) arg = *directory_ + arg.substr(4);
        args.push_back(arg);
    }
    const ToolRun result = run(args);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
    // Exactly one line with text: neither a usage page nor a second message may follow the error.
    ASSERT_EQ(lines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("fencecount: ", 0), 0u) << result.err;
    std::string message = GetParam().message;
    if (message.find("@dir") != std::string::npos) message.replace(message.find("@dir"), 4, *directory_);
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    // A failed run must leave stdout empty, so a reader of the JSON is never given half a result.
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostToolErrors,
    ::testing::Values(
        ErrorCase{"MissingInput", {"@dir/no-such-video.avi", "--fence", "1,2,300,2"}, 1, "no such file"},
        ErrorCase{"InputNotAVideo", {"@dir/not-a-video.avi"}, 1, "cannot open input"},
        ErrorCase{"FenceWithThreeValues", {"@clip", "--fence", "1,2,3"}, 2, "malformed fence '1,2,3'"},
        ErrorCase{"FenceWithText", {"@clip", "--fence", "1,2,3,x"}, 2, "malformed fence"},
        ErrorCase{"FenceWithFiveValues", {"@clip", "--fence", "1,2,3,4,5"}, 2, "malformed fence"},
        ErrorCase{"FenceWithoutValue", {"@clip", "--fence"}, 2, "needs a value"},
        ErrorCase{"UnknownOption", {"@clip", "--fencing"}, 2, "unknown option --fencing"},
        ErrorCase{"TwoInputs", {"@clip", "@clip"}, 2, "more than one input"},
        ErrorCase{"BadPersonHeight", {"@clip", "--person-height", "abc"}, 2, "invalid --person-height 'abc'"},
        ErrorCase{"ZeroFrames", {"@clip", "--frames", "0"}, 2, "invalid --frames"},
        ErrorCase{"StartBeyondTheEnd", {"@clip", "--start", "5000"}, 1, "before --start 5000"},
        ErrorCase{"MissingSettings", {"@clip", "--settings", "@dir/none.ini"}, 1,
                  "cannot read settings file '@dir/none.ini': No such file or directory"},
        ErrorCase{"UnwritableEvents", {"@clip", "-q", "--events", "@dir/no/such/dir/e.csv"}, 1, "cannot write events file"},
        ErrorCase{"EventsOfUnknownKind", {"@clip", "-q", "--events", "@dir/e.txt"}, 2, "must end in .csv or .json"},
        ErrorCase{"UnwritableOverlay", {"@clip", "-q", "--overlay", "@dir/no/such/dir/o.mp4"}, 1, "cannot write overlay video"},
        ErrorCase{"UnwritableTimeline", {"@clip", "-q", "--timeline", "@dir/no/such/dir/t.png"}, 1, "cannot write timeline"},
        ErrorCase{"TimelineOfUnknownKind", {"@clip", "-q", "--timeline", "@dir/t.xyz"}, 2, "unknown image type"},
        ErrorCase{"OverlayNotAVideo", {"@clip", "-q", "--overlay", "@dir/o.png"}, 2, "must end in .mp4, .m4v, .mov"},
        ErrorCase{"OptionTakenAsValue", {"@clip", "--overlay", "--frames", "1"}, 2, "option --overlay needs a value"},
        ErrorCase{"ShortOptionTakenAsValue", {"@clip", "--events", "-q"}, 2, "option --events needs a value"},
        ErrorCase{"FlagWithValue", {"@clip", "--json=1"}, 2, "option --json takes no value"},
        ErrorCase{"QuietWithValue", {"@clip", "--quiet=yes"}, 2, "option --quiet takes no value"},
        ErrorCase{"InputIsADirectory", {"@dir"}, 1, "cannot open input '@dir': it is a directory"},
        ErrorCase{"SettingsIsADirectory", {"@clip", "--settings", "@dir"}, 1, "settings file '@dir' is a directory"},
        ErrorCase{"SettingsNotARegularFile", {"@clip", "--settings", "/dev/zero"}, 1, "is not a regular file"}),
    [](const ::testing::TestParamInfo<ErrorCase>& testInfo) { return std::string(testInfo.param.name); });

// A fence that reaches outside the picture is a warning, not an error. The first end lies at x =
// -50, and the run still handles its 5 frames and exits with 0.
TEST_F(HostTool, FenceOutsideTheFrameWarnsAndRunsOn) {
    const ToolRun result = run({shortClip(), "--fence", "-50,288,552,288", "--json", "-q", "--frames", "5"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.err.find("warning: fence 1 (-50,288)-(552,288) reaches outside the 704x576 frame"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(jsonInt(result.out, "frames"), 5);
}

TEST_F(HostTool, PreviewDrawsTheFencesAndCountsNothing) {
    const std::string picture = path("preview.png");
    const ToolRun result = run({clip(), "--fence", kFenceArg, "--fence", "80,100,80,480", "--preview", picture});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "") << "no summary: nothing was counted";
    const cv::Mat image = cv::imread(picture);
    // The preview has the full frame size, so the frame coordinates used below can be read from it
    // directly.
    ASSERT_EQ(image.size(), cv::Size(704, 576));
    // The fence line in green, and the type 2 arrow (towards larger y for
    // this horizontal fence) in blue below its middle, not above.
    const cv::Vec3b onLine = image.at<cv::Vec3b>(288, 250);
    // Index 1 is green. A threshold is used rather than one exact colour.
    EXPECT_GT(onLine[1], 200) << onLine;
    // Counts clearly blue pixels in a 7x7 square around a point, so the arrow need not hit one
    // exact pixel. The point must lie at least 3 pixels inside the picture, since a release build
    // of OpenCV does not check the range in at().
    auto blueNear = [&](int x, int y) {
        int blue = 0;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const cv::Vec3b p = image.at<cv::Vec3b>(y + dy, x + dx);
                blue += p[0] > 200 && p[1] < 80 && p[2] < 80;
            }
        return blue;
    };
    // The fence's middle is at x = 352, y = 288; the two probes lie 22 pixels below and above it.
    EXPECT_GT(blueNear(352, 310), 0);
    EXPECT_EQ(blueNear(352, 266), 0);
    // The file ending cannot be used for a picture, which counts as a usage error.
    EXPECT_EQ(run({clip(), "--preview", path("preview.nope")}).exitCode, 2);
}

TEST_F(HostTool, SparselySampledFenceIsReported) {
    // 340 working pixels long but only 30 high: sampled by rows, 30 points.
    const ToolRun sparse = run({shortClip(), "--fence", "20,250,700,310", "--json", "-q", "--frames", "3"});
    EXPECT_EQ(sparse.exitCode, 0);
    // The fence spans 680x60 frame pixels, 340x30 at working size. Its length is the root of 340²
    // + 30², about 341, against 30 points.
    EXPECT_NE(sparse.err.find("sampled sparsely: 30 points for a 341-pixel line at working size (one per row)"),
              std::string::npos)
        << sparse.err;
    // Flatter, it is sampled by columns, a point per pixel: no warning.
    const ToolRun dense = run({shortClip(), "--fence", "20,250,700,290", "--json", "-q", "--frames", "3"});
    EXPECT_EQ(dense.err.find("sparsely"), std::string::npos) << dense.err;
}

// The fence is 10x5 pixels at working size. The run still succeeds, and a warning together with 0
// points is the sign that this fence cannot count.
TEST_F(HostTool, FenceTooShortToSetUpIsReported) {
    const ToolRun result = run({shortClip(), "--fence", "100,100,120,110", "--json", "-q", "--frames", "3"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.err.find("too short to be set up"), std::string::npos) << result.err;
    EXPECT_EQ(jsonInt(result.out, "points"), 0);
}

// Takes the library to its limit of 32 channels and then one past it.
TEST_F(HostTool, EveryChannelCountsEvenWithTheOverlay) {
    // The overlay comes from fence 1's channel: 32 fences fill the library.
    std::vector<std::string> args{shortClip(), "-q", "--json", "--frames", "2", "--overlay", path("all.avi")};
    // The fences may be identical, since each one still takes a channel of its own.
    for (int i = 0; i < 32; ++i) args.insert(args.end(), {"--fence", kFenceArg});
    const ToolRun full = run(args);
    ASSERT_EQ(full.exitCode, 0) << full.err;
    // Occurrence 31 is the 32nd fence, which shows that the last channel was opened and set up
    // too.
    EXPECT_EQ(jsonInt(full.out, "fence", 31), 32);
    EXPECT_EQ(jsonInt(full.out, "points", 31), 200);

    args.insert(args.end(), {"--fence", kFenceArg});
    const ToolRun over = run(args);
    // The 33rd fence is refused as a usage error, and no summary is printed for the 32 that would
    // fit.
    EXPECT_EQ(over.exitCode, 2);
    EXPECT_NE(over.err.find("too many fences: the library has 32 channels"), std::string::npos) << over.err;
    EXPECT_EQ(over.out, "");
}

// An MJPG clip of an empty scene, `frames` long.
void writeAviClip(const std::string& path, int frames) {
    SceneLayout layout;
    layout.seed = 9;
    const testing::SyntheticScene scene = testing::makeScene(layout);
    std::vector<cv::Mat> pictures;
    // Four renderings are enough for a clip of any length, as the loop below repeats them in turn.
    // This keeps the 3000-frame clip quick to write.
    for (int i = 0; i < 4; ++i) pictures.push_back(testing::renderFrame(scene, i));
    // MJPG codes each picture on its own, so the frames in front of a cut can still be decoded.
    // The truncated-input test needs that.
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0, layout.frameSize);
    ASSERT_TRUE(writer.isOpened());
    // The writer's destructor completes the file when the function returns, so callers may open it
    // right after the call.
    for (int i = 0; i < frames; ++i) writer.write(pictures[i % pictures.size()]);
}

// Must be more than the tool can count before it has shown progress and received the signal. With
// fewer frames the run would end by itself and the interrupt tests would fail.
constexpr int kLongFrames = 3000;

// kLongFrames of an empty scene, written once for the tests that stop the
// tool part way.
std::string longClip(const std::string& directory) {
    const std::string clip = directory + "/long.avi";
    // The file itself is the sign that it was already written; it goes away with the suite's
    // directory.
    if (!fs::exists(clip)) writeAviClip(clip, kLongFrames);
    return clip;
}

// Waits until the tool has shown a plain progress line (after a few
// seconds): its signal handlers are in place and it is counting.
bool waitForProgress(const std::string& errPath) {
    // Looks every 50 ms, 1200 times, so it gives up after about a minute. It returns false instead
    // of failing the test, which leaves the caller free to stop the child first.
    for (int i = 0; i < 1200; ++i) {
        if (readFile(errPath).find(" frames, ") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST_F(HostTool, InterruptStopsCleanlyWithSummaryAndEvents) {
    // A long clip, interrupted once the tool reports progress.
    const std::string clip = longClip(*directory_);
    const std::string out = path("int.out"), err = path("int.err"), events = path("int.csv");
    // Runs without -q, because the test waits for the progress line on stderr.
    const pid_t pid = startTool({clip, "--fence", "76,144,276,144", "--json", "--events", events}, out, err);
    const bool progressShown = waitForProgress(err);
    // Sent even if no progress was seen, so that finishTool need not wait for the whole clip. The
    // assertion about the progress comes after the child has been reaped.
    kill(pid, SIGINT);
    const ToolRun result = finishTool(pid, out, err);
    ASSERT_TRUE(progressShown) << result.err;
    // 128 plus 2, the number of SIGINT.
    EXPECT_EQ(result.exitCode, 130) << result.err;
    EXPECT_NE(result.out.find("\"interrupted\":true"), std::string::npos) << result.out;
    EXPECT_GT(jsonInt(result.out, "frames"), 0);
    // Fewer frames than the clip has shows that the signal, not the end of the input, stopped the
    // run.
    EXPECT_LT(jsonInt(result.out, "frames"), kLongFrames);
    // The event file is complete: its header, and one line per event counted.
    const std::vector<Event> written = parseCsvEvents(readFile(events));
    // The summary's event count and the lines in the file must agree although the run was cut off.
    EXPECT_EQ(long(written.size()), jsonInt(result.out, "events"));
}

TEST_F(HostTool, TerminateStopsCleanlyAndExits143) {
    const std::string clip = longClip(*directory_);
    const std::string out = path("term.out"), err = path("term.err");
    const pid_t pid = startTool({clip, "--json"}, out, err);
    const bool progressShown = waitForProgress(err);
    kill(pid, SIGTERM);
    const ToolRun result = finishTool(pid, out, err);
    ASSERT_TRUE(progressShown) << result.err;
    EXPECT_EQ(result.exitCode, 143) << result.err;
    // finishTool also gives 143 for a process that SIGTERM killed outright. The summary shows that
    // the tool ended by itself, after handling the signal.
    EXPECT_NE(result.out.find("\"interrupted\":true"), std::string::npos) << result.out;
}

// After the first signal the tool finishes its run; a second one ends it at
// once, even while it is stuck (here: writing its summary into a pipe that
// nobody reads).
TEST_F(HostTool, SecondSignalEndsTheToolAtOnce) {
    const std::string clip = longClip(*directory_);
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Without blocking, the filling loop below ends with a refused write once the pipe is
        // full. With it, the test itself would hang there.
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const std::string filler(4096, 'x');
        // Nobody reads the pipe, so it stays full from here on.
        while (write(fds[1], filler.data(), filler.size()) > 0) {
        }
        // The flag belongs to the open pipe, which the child shares. If it stayed set, the tool's
        // write would fail at once instead of getting stuck.
        fcntl(fds[1], F_SETFL, 0);
        const std::string err = path("stuck.err");
        const pid_t pid = fork();
        if (pid == 0) {
            // Only stdout goes to the full pipe. stderr goes to a file, so the progress can still
            // be watched.
            dup2(fds[1], STDOUT_FILENO);
            std::freopen(err.c_str(), "w", stderr);
            execl(kTool.c_str(), kTool.c_str(), clip.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent is done writing but keeps the read end open: with no reader left, a write to
        // the pipe would raise an error instead of blocking.
        close(fds[1]);
        ASSERT_TRUE(waitForProgress(err)) << readFile(err);
        kill(pid, SIGTERM);
        // The first signal is handled long before this: the tool is then
        // blocked on the full pipe for good.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // By now the first signal has been used up and the tool hangs in its write, so this one
        // has to end it.
        kill(pid, SIGTERM);
        int status = 0;
        pid_t ended = 0;
        // Polls for up to 30 seconds. With WNOHANG waitpid returns 0 as long as the child is
        // running, so a tool that does not end cannot hang the test.
        for (int i = 0; i < 600 && ended == 0; ++i) {
            ended = waitpid(pid, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (ended == 0) {
            // SIGKILL cannot be caught, so the wait that follows is sure to return and no process
            // is left behind.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the second signal did not end the tool";
        } else {
            // The tool must have died from SIGTERM itself. Exiting with code 143 would not satisfy
            // this check.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        }
        close(fds[0]);
    }
}

// Outputs that cannot be written: a clear message and exit 1, while the run
// still counts to the end and prints its summary (to stderr when stdout is
// the output that failed). Links to a device stay links.
TEST_F(HostTool, FullOutputsFailWithAMessageAndTheRunStillFinishes) {
    for (const char* name : {"full.csv", "full.png"}) {
        // create_symlink fails on a name that already exists. Removing a link takes away the link,
        // not the device it points to.
        fs::remove(path(name));
        fs::create_symlink("/dev/full", path(name));
    }
    // /dev/full refuses every write with "No space left on device". The first two cases reach it
    // through a link with the ending the tool expects, the third gets it as stdout.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;  // where stdout goes
        std::string message;
    };
    const Case cases[] = {
        {"events", {"--events", path("full.csv")}, path("full.out"),
         "cannot write events file '" + path("full.csv") + "': No space left on device"},
        {"timeline", {"--timeline", path("full.png")}, path("full.out"),
         "cannot write timeline '" + path("full.png") + "': No space left on device"},
        {"summary", {}, "/dev/full", "cannot write the summary to standard output: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{shortClip(), "-q", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string err = path("full.err");
        // Reading /dev/full gives zeros without end, so finishTool is given the name of a file
        // that is not there and returns an empty text instead.
        const ToolRun result = finishTool(startTool(args, c.out, err), c.out == "/dev/full" ? path("none") : c.out, err);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        EXPECT_NE(result.err.find("fencecount: " + c.message), std::string::npos) << result.err;
        // When stdout is what failed, the summary is looked for on stderr, next to the error
        // message.
        const std::string& summary = c.out == "/dev/full" ? result.err : result.out;
        EXPECT_EQ(jsonInt(summary, "frames"), 5) << summary;
    }
    for (const char* name : {"full.csv", "full.png"}) {
        // The tool has to write through the link. Replacing it by a new file, or removing it after
        // the failure, would break these checks.
        EXPECT_TRUE(fs::is_symlink(path(name))) << name;
        EXPECT_EQ(fs::read_symlink(path(name)), "/dev/full") << name;
    }
    // When run as root, a clean-up that followed the link could delete the device itself.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(HostTool, FullFileSystemFailsEveryOutputThatDidNotFit) {
    const std::string mountPoint = path("small");
    fs::create_directories(mountPoint);
    // Room for a few blocks: the overlay video fills it, the timeline finds
    // no room left.
    if (geteuid() != 0 || std::system(("mount -t tmpfs -o size=16k tmpfs " + mountPoint + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    const ToolRun result = run({shortClip(), "-q", "--json", "--fence", kFenceArg, "--overlay",
                                mountPoint + "/o.mp4", "--timeline", mountPoint + "/t.png"});
    // Unmounted before the checks: the run is over and its texts are already in result, and the
    // suite's directory can be removed later.
    std::system(("umount " + mountPoint).c_str());
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("cannot write overlay video '" + mountPoint + "/o.mp4'"), std::string::npos)
        << result.err;
    // Both outputs must be named, so the tool may not stop reporting after the first one that
    // fails.
    EXPECT_NE(result.err.find("cannot write timeline '" + mountPoint + "/t.png': No space left on device"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(jsonInt(result.out, "frames"), 5);
}

// The counterpart of the full device: /dev/null accepts everything, so the run succeeds, and the
// link and the device must still be there afterwards.
TEST_F(HostTool, TimelineOntoADeviceWritesIntoItAndRemovesNothing) {
    fs::remove(path("null.png"));
    fs::create_symlink("/dev/null", path("null.png"));
    const ToolRun result = run({shortClip(), "-q", "--json", "--timeline", path("null.png")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(fs::is_symlink(path("null.png")));
    EXPECT_EQ(fs::read_symlink(path("null.png")), "/dev/null");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(HostTool, InputEndingWellBeforeItsAnnouncedLengthIsReported) {
    const std::string clip = path("truncated.avi");
    writeAviClip(clip, 200);
    // Cutting off the second half leaves the start of the file as it was, where the announced
    // length of 200 frames stands.
    fs::resize_file(clip, fs::file_size(clip) / 2);
    const ToolRun result = run({clip, "-q", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const long frames = jsonInt(result.out, "frames");
    // About half of the frames are left, and 150 leaves room for how they are spread over the
    // file.
    EXPECT_LT(frames, 150);
    EXPECT_NE(result.err.find("warning: input '" + clip + "' ended after " + std::to_string(frames) +
                              " of the 200 frames it announces"),
              std::string::npos)
        << result.err;

    // A whole clip, and one cut short by --frames, end without a warning.
    writeAviClip(path("whole.avi"), 40);
    // The second run uses the truncated clip again, but --frames 20 stops it long before the cut,
    // so there is nothing to warn about.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{path("whole.avi"), "-q"}, std::vector<std::string>{clip, "-q", "--frames", "20"}}) {
        const ToolRun whole = run(args);
        EXPECT_EQ(whole.exitCode, 0) << whole.err;
        EXPECT_EQ(whole.err, "");
    }
}

TEST_F(HostTool, UnreadableSettingsFileIsReportedAsUnreadable) {
    const std::string settings = path("locked.ini");
    std::ofstream(settings) << "[channel1]\nSTMAP_WIDTH=90\n";
    // Without any permission bits, opening the file fails for its owner too, unless the process
    // has root's capabilities.
    fs::permissions(settings, fs::perms::none);
    std::vector<std::string> args{shortClip(), "-q", "--settings", settings};
    std::vector<std::string> command;
    // Root reads any file: run the tool as root without the capabilities
    // that allow it (as another user it might not reach its own build tree).
    if (geteuid() == 0) command = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", kTool};
    else command = {kTool};
    // setpriv runs the command that follows its options, so the tool's arguments can be appended
    // in either case.
    command.insert(command.end(), args.begin(), args.end());
    const std::string out = path("locked.out"), err = path("locked.err");
    // Forks here instead of calling startTool, which can start only the tool itself and not
    // setpriv in front of it.
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen(out.c_str(), "w", stdout);
        std::freopen(err.c_str(), "w", stderr);
        std::vector<char*> argv;
        for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    const ToolRun result = finishTool(pid, out, err);
    // Given back before the checks, so the file is readable again whatever they find.
    fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("cannot read settings file '" + settings + "': Permission denied"), std::string::npos)
        << result.err;
}

TEST_F(HostTool, WithoutInputItCountsTheSampleWalkway) {
    // The first 200 frames of the sample: watching them, two people cross
    // the default fence walking right (frames 10 and 97) and three walking
    // left (frames 65, 163 and 185).
    const std::string sample = FENCECOUNT_SOURCE_DIR "/data/vtest.avi";
    if (!fs::exists(sample)) GTEST_SKIP() << "no sample video (scripts/setup.sh extracts it)";
    // No input and no --fence: both defaults are under test here.
    const ToolRun result = run({"--json", "-q", "--frames", "200"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("vtest.avi"), std::string::npos);
    EXPECT_EQ(jsonInt(result.out, "width"), 768);
    EXPECT_EQ(jsonInt(result.out, "x1"), 340);
    // The two people watched walking right are type 1, the three walking left type 2, as the
    // meanings checked below say.
    EXPECT_EQ(jsonInt(result.out, "type1"), 2);
    EXPECT_EQ(jsonInt(result.out, "type2"), 3);
    EXPECT_NE(result.out.find("\"type1_meaning\":\"the other way (right)\""), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\"type2_meaning\":\"moved left across the vertical line\""), std::string::npos);
}

TEST_F(HostTool, OverlayOnTheSampleLeavesItsEventsAlone) {
    // On this fence across the walkway, painting into the very image the
    // optical flow reads next moves a count by a frame and another by a
    // person within the first 60 frames.
    const std::string sample = FENCECOUNT_SOURCE_DIR "/data/vtest.avi";
    if (!fs::exists(sample)) GTEST_SKIP() << "no sample video (scripts/setup.sh extracts it)";
    // Ends with --events on purpose of order: the next argument added to either copy is taken as
    // its value, so the file name has to come first.
    const std::vector<std::string> args{"-q", "--frames", "60", "--fence", "400,50,400,550", "--events"};
    std::vector<std::string> plainArgs = args, drawnArgs = args;
    plainArgs.push_back(path("sample-plain.csv"));
    drawnArgs.insert(drawnArgs.end(), {path("sample-drawn.csv"), "--overlay", path("sample.avi")});
    const ToolRun plain = run(plainArgs);
    const ToolRun drawn = run(drawnArgs);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    const std::string events = readFile(path("sample-plain.csv"));
    // Makes sure there is something to compare; two empty event files would also be equal.
    EXPECT_GE(parseCsvEvents(events).size(), 3u);
    EXPECT_EQ(readFile(path("sample-drawn.csv")), events);
}

// Help is a success: it goes to stdout with exit code 0 and needs no input. A new option has to be
// added to this list by hand to be covered.
TEST_F(HostTool, HelpListsTheOptions) {
    const ToolRun result = run({"--help"});
    EXPECT_EQ(result.exitCode, 0);
    for (const char* option : {"--fence", "--settings", "--person-height", "--morph", "--start", "--frames",
                               "--overlay", "--timeline", "--events", "--truth", "--no-flush", "--json", "-q",
                               "calibrate"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace fencecount
