/*
 * Runs the counting service: one reader thread and one counter thread per camera, joined by that
 * camera's frame queue. The reader opens the input, paces files, reconnects live streams and
 * pushes frames; the counter pops them, feeds the camera's fence channels and passes crossings to
 * a shared Outputs object, which writes JSON lines and MQTT messages under one mutex. That mutex
 * also guards fence totals and occupancy, while progress figures in Camera are atomics that the
 * metrics, health and status texts read. The main thread opens channels before starting threads,
 * then ticks intervals until a stop. At exit it joins the threads before flushing intervals, and
 * flushes before draining the broker.
 */
#include "serve/service.h"

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "fence/ini_text.h"
#include "fencecount/fencecount.h"
#include "serve/channel_settings.h"
#include "serve/frame_queue.h"
#include "serve/http_endpoint.h"
#include "serve/messages.h"
#include "serve/mqtt_publisher.h"
#include "serve/serve_config.h"
#include "serve/tally.h"
#include "tools/fencecount/channel.h"
#include "tools/fencecount/input.h"

namespace fencecount::serve {
namespace {

constexpr int kExitRuntimeError = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUndelivered = 3;
constexpr double kStatusSeconds = 30;

const char* const kUsage =
    "usage: fencecount serve CONFIG [options]\n"
    "\n"
    "Counts every [camera NAME] stream of CONFIG on its own thread and writes\n"
    "each crossing, interval total and occupancy change as a JSON line to\n"
    "standard output (and to --events FILE, and to an MQTT broker).\n"
    "\n"
    "options (override the [serve] section of CONFIG):\n"
    "  --fast                 count file inputs as fast as possible\n"
    "  --until-end            exit once every input has ended, after publishing\n"
    "  --mqtt mqtt://HOST:PORT  publish to this broker (QoS 1)\n"
    "  --events FILE          also append the JSON lines to FILE\n"
    "  --http HOST:PORT       serve /metrics and /healthz (e.g. 127.0.0.1:9108)\n"
    "  --interval DURATION    totals per interval, e.g. 15m (0: none)\n"
    "  --drain-timeout SEC    at exit, wait this long for the broker (10)\n"
    "  -q                     no JSON lines on standard output\n"
    "  -h, --help             this text\n"
    "\n"
    "exit status: 0 after --until-end or a stop signal, 1 when an input or an\n"
    "output fails, 2 for a bad option or config, 3 when MQTT messages were\n"
    "dropped or left undelivered.\n";

// Set by the signal handler, and by runServe itself once its main loop is over. Readers,
// interruptible sleeps and the main loop poll it. An atomic is used because a handler may
// interrupt a thread at any point, where taking a mutex could deadlock.
std::atomic<bool> stopRequested{false};

// The first signal stops the service in order (intervals flushed, the
// broker given time); a second one ends it at once.
void onStopSignal(int) {
    // _exit skips destructors and stdio flushing, so the temporary settings directory stays behind
    // on this path. The status is the shell convention 128 + 2 for SIGINT, used here for SIGTERM
    // too. Because runServe sets the flag when it winds down, even a first signal arriving then
    // ends the process here.
    if (stopRequested) _exit(130);
    stopRequested = true;
}

// Separate from the mutex in Outputs, so a thread may log whether or not it holds that one.
// Readers, counters and the main thread log through here, and the MQTT publisher is handed logLine
// as its callback.
std::mutex logMutex;
void logLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex);
    std::fprintf(stderr, "fencecount: %s\n", text.c_str());
}

// Milliseconds since the epoch, for message timestamps, interval bounds and occupancy resets.
// Durations in this code come from steady_clock instead, since the system clock can be set
// forwards or backwards while the service runs.
Millis wallNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// stat follows symbolic links, so a link to a regular file passes; a directory, a device or a
// missing path does not.
bool isFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isLive(const std::string& input) { return host::isCameraIndex(input) || input.find("://") != std::string::npos; }

// Streams get open and read timeouts, so that a silent source counts as
// stopped instead of hanging the reader.
cv::VideoCapture openCapture(const std::string& input) {
    // The capture may come back unopened; readStream checks for that and decides between retrying
    // and giving up.
    cv::VideoCapture capture;
    if (host::isCameraIndex(input)) {
        capture.open(std::atoi(input.c_str()));
    } else if (input.find("://") != std::string::npos) {
        capture.open(input, cv::CAP_FFMPEG, {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, 5000, cv::CAP_PROP_READ_TIMEOUT_MSEC, 5000});
    } else {
        // A '%' marks a numbered image pattern such as img_%04d.png, which goes straight to the
        // image reader. Any other path is tried with FFmpeg first and as images only when that
        // fails.
        if (input.find('%') == std::string::npos) capture.open(input, cv::CAP_FFMPEG);
        if (!capture.isOpened()) capture.open(input, cv::CAP_IMAGES);
    }
    return capture;
}

// An empty string means the option was not given, and the value from the config file then stands.
struct Options {
    std::string configPath;
    bool fast = false;
    bool untilEnd = false;
    bool quiet = false;
    double drainSeconds = 10;
    std::string mqtt, events, http, interval;
};

// Exits directly, which is possible because arguments are parsed before any thread, channel or
// file is opened. Being noreturn, it lets callers go on without handling a return.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "fencecount serve: %s\n", message.c_str());
    std::exit(kExitUsage);
}

Options parseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::string value;
        bool inlineValue = false;
        if (argument.rfind("--", 0) == 0 && argument.find('=') != std::string::npos) {
            value = argument.substr(argument.find('=') + 1);
            argument = argument.substr(0, argument.find('='));
            inlineValue = true;
        }
        // Gives the inline value if there is one, else consumes the next argument by advancing the
        // loop's own index, so the loop does not see that argument again. A next argument that
        // starts with '-' is taken as the value all the same.
        auto take = [&]() -> std::string {
            if (inlineValue) return value;
            if (i + 1 >= argc) usageError("option " + argument + " needs a value (see --help)");
            return argv[++i];
        };
        if (argument == "-h" || argument == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (argument == "--fast") {
            options.fast = true;
        } else if (argument == "--until-end") {
            options.untilEnd = true;
        } else if (argument == "-q" || argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--mqtt") {
            options.mqtt = take();
        } else if (argument == "--events") {
            options.events = take();
        } else if (argument == "--http") {
            options.http = take();
        } else if (argument == "--interval") {
            options.interval = take();
        } else if (argument == "--drain-timeout") {
            const std::string text = take();
            char* end = nullptr;
            options.drainSeconds = std::strtod(text.c_str(), &end);
            // Rejects text with no number, trailing characters ("10s") and values out of range.
            // The negated comparison also catches NaN, which a plain test for less than 0 would
            // let through.
            if (end == text.c_str() || *end != '\0' || !(options.drainSeconds >= 0) || options.drainSeconds > 3600)
                usageError("invalid --drain-timeout '" + text + "': expected seconds from 0 to 3600");
        } else if (argument.size() > 1 && argument[0] == '-') {
            usageError("unknown option " + argument + " (see --help)");
        } else if (options.configPath.empty()) {
            options.configPath = argument;
        } else {
            usageError("more than one config file given: '" + options.configPath + "' and '" + argument + "'");
        }
    }
    if (options.configPath.empty()) usageError("no CONFIG given (see --help)");
    return options;
}

// ---------------------------------------------------------------- state

// What the service keeps per fence beside its library channel.
struct FenceState {
    // Indexed by type - 1 and guarded by the Outputs mutex: the camera's counter thread adds to it
    // while metrics are rendered from it.
    int total[2] = {0, 0};  // the service's own, across library restarts
    // Null when the configured interval is 0, so users test it first.
    std::unique_ptr<IntervalTally> intervals;
    int entranceInType = 0;  // 1 or 2 for an entrance fence, else 0
};

// Lives behind a unique_ptr because its threads hold references to it and its atomics make it
// immovable. The reader writes up, failed and reconnects; the counter writes ended, frames and
// processingSeconds; other threads just read them.
struct Camera {
    CameraConfig config;
    bool live = false;
    std::vector<FenceState> fences;
    host::ChannelSet channels;  // one per fence, in the same order
    // Null unless the camera has an entrance fence. Once the threads run it is used under the
    // Outputs mutex.
    std::unique_ptr<Occupancy> occupancy;
    std::unique_ptr<FrameQueue> queue;
    std::thread reader, counter;
    // True from the first frame of a connection until that connection stops delivering, so it is
    // false during reconnect attempts.
    std::atomic<bool> up{false};
    // Set by the counter, not the reader, once the queue is closed and popped to its end. Waiting
    // for it therefore also waits for frames that were read but not yet counted.
    std::atomic<bool> ended{false};
    std::atomic<bool> failed{false};  // a file input that could not be read
    std::atomic<long> frames{0};
    std::atomic<long> reconnects{0};
    std::atomic<double> processingSeconds{0};
};

// Everything that leaves the process goes through here, one message at a
// time, so that lines never interleave and intervals close in order.
class Outputs {
public:
    // Borrows the file and the publisher, which must outlive this object; a null pointer switches
    // that output off.
    Outputs(const ServeConfig& config, bool toStdout, std::FILE* events, MqttPublisher* mqtt)
        : prefix_(config.topicPrefix), stdout_(toStdout), events_(events), mqtt_(mqtt) {}

    // Takes no lock itself: the caller must hold mutex_, or lines from two cameras could mix.
    // Flushing after each line lets a program reading the pipe or file see an event as it happens.
    // An empty topic keeps the message off MQTT.
    void emit(const std::string& json, const std::string& topic, bool retain) {
        if (stdout_) {
            std::fputs(json.c_str(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        if (events_ != nullptr) {
            std::fputs(json.c_str(), events_);
            std::fputc('\n', events_);
            std::fflush(events_);
        }
        if (mqtt_ != nullptr && !topic.empty()) mqtt_->publish(topic, json, retain);
    }
    // For state rather than events: always retained, so the broker hands the latest value to a
    // client that subscribes later, and never written to standard output or the events file. The
    // caller holds mutex_.
    void publishOnly(const std::string& json, const std::string& topic) {
        if (mqtt_ != nullptr) mqtt_->publish(topic, json, true);
    }

    // Emits nothing for an empty list, the usual case between interval ends. The fence number
    // counts from 1, and mutex_ must be held.
    void closedIntervals(Millis now, const Camera& camera, int fence, const std::vector<IntervalTotals>& closed) {
        for (const IntervalTotals& interval : closed)
            emit(intervalJson(now, camera.config.name, fence, interval),
                 fenceTopic(prefix_, camera.config.name, fence, "interval"), false);
    }

    void crossing(Camera& camera, size_t fenceIndex, int type, int persons, double streamTime) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Read after the lock is taken, so that a camera which had to wait does not stamp its
        // message earlier than one already written.
        const Millis now = wallNow();
        FenceState& fence = camera.fences[fenceIndex];
        const int number = int(fenceIndex + 1);
        // Intervals that this crossing shows to be over go out ahead of it, so a consumer sees the
        // old interval closed before the first event of the next.
        if (fence.intervals) closedIntervals(now, camera, number, fence.intervals->add(now, type, persons));
        Crossing c;
        c.time = now;
        c.streamTime = streamTime;
        c.camera = camera.config.name;
        c.fence = number;
        c.type = type;
        c.persons = persons;
        // The totals must already include this crossing: countStream adds to them before calling.
        // With 7 persons so far and 2 crossing, the message carries 9.
        c.type1Total = fence.total[0];
        c.type2Total = fence.total[1];
        emit(crossingJson(c), fenceTopic(prefix_, c.camera, number, "crossing"), false);
        publishOnly(totalsJson(now, c.camera, number, c.type1Total, c.type2Total),
                    fenceTopic(prefix_, c.camera, number, "totals"));
        if (fence.entranceInType != 0 && camera.occupancy) {
            // A due reset comes before the crossing is applied; the other way round, a person
            // entering just after the reset time would be wiped out again by the reset. The
            // message below carries the resulting value, so the reset gets none of its own here.
            camera.occupancy->resetIfDue(now);
            // A crossing that is not of the in type counts as leaving: with in type 1, a type 2
            // crossing of 3 persons takes 3 out.
            if (type == fence.entranceInType)
                camera.occupancy->enter(persons);
            else
                camera.occupancy->leave(persons);
            emit(occupancyJson(now, c.camera, *camera.occupancy, false), cameraTopic(prefix_, c.camera, "occupancy"),
                 true);
        }
    }

    // Once a second or so: intervals that have ended, resets that are due.
    void tick(std::vector<std::unique_ptr<Camera>>& cameras) {
        // Covers quiet periods: without this pass an interval would stay open until the next
        // person crossed its fence, and a reset would wait just as long. crossing may have done
        // either already, in which case there is nothing left to report.
        std::lock_guard<std::mutex> lock(mutex_);
        const Millis now = wallNow();
        for (auto& camera : cameras) {
            for (size_t f = 0; f < camera->fences.size(); ++f)
                if (camera->fences[f].intervals)
                    closedIntervals(now, *camera, int(f + 1), camera->fences[f].intervals->advance(now));
            if (camera->occupancy && camera->occupancy->resetIfDue(now))
                emit(occupancyJson(now, camera->config.name, *camera->occupancy, true),
                     cameraTopic(prefix_, camera->config.name, "occupancy"), true);
        }
    }

    void totals(const Camera& camera, bool withOccupancy) {
        // Takes the mutex itself, so it must not be called with it held. runServe calls it before
        // a camera's threads start, replacing totals a previous run left retained at the broker,
        // and finish calls it at the end.
        std::lock_guard<std::mutex> lock(mutex_);
        const Millis now = wallNow();
        for (size_t f = 0; f < camera.fences.size(); ++f)
            publishOnly(totalsJson(now, camera.config.name, int(f + 1), camera.fences[f].total[0], camera.fences[f].total[1]),
                        fenceTopic(prefix_, camera.config.name, int(f + 1), "totals"));
        if (withOccupancy && camera.occupancy)
            publishOnly(occupancyJson(now, camera.config.name, *camera.occupancy, false),
                        cameraTopic(prefix_, camera.config.name, "occupancy"));
    }

    // At exit: the open intervals as incomplete ones, then the last totals.
    void finish(std::vector<std::unique_ptr<Camera>>& cameras) {
        {
            // The scope ends the lock before totals is called below; std::mutex is not recursive,
            // and locking it twice on one thread would hang the exit.
            std::lock_guard<std::mutex> lock(mutex_);
            const Millis now = wallNow();
            for (auto& camera : cameras)
                for (size_t f = 0; f < camera->fences.size(); ++f)
                    if (camera->fences[f].intervals) {
                        // advance comes first, so intervals whose end has passed are reported as
                        // complete and flush is left with just the one still open.
                        closedIntervals(now, *camera, int(f + 1), camera->fences[f].intervals->advance(now));
                        closedIntervals(now, *camera, int(f + 1), {camera->fences[f].intervals->flush(now)});
                    }
        }
        for (auto& camera : cameras) totals(*camera, true);
    }

    // Lent to countStream and metricsText, which touch fence totals and occupancy outside this
    // class. Release it before calling crossing, tick, totals or finish, as they lock it
    // themselves.
    std::mutex& mutex() { return mutex_; }

private:
    std::string prefix_;
    bool stdout_;
    std::FILE* events_;
    MqttPublisher* mqtt_;
    std::mutex mutex_;
};

// ---------------------------------------------------------------- streams

// Sleeps up to `seconds`, waking early on a stop request.
void sleepInterruptibly(double seconds) {
    // Sleeps in slices of 50 ms, so a stop is noticed about that soon even in the middle of a long
    // reconnect delay.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!stopRequested && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void readStream(Camera& camera, const ServeConfig& config, bool fast) {
    // Body of the reader thread. The outer loop runs once per connection, the inner one once per
    // frame. A file leaves after one play or a failed open, a live stream on a stop; all ways out
    // lead to the close at the end.
    const std::string& name = camera.config.name;
    const std::string& input = camera.config.input;
    long attempt = 0;
    double delay = 1;
    bool everConnected = false;
    const auto firstStart = std::chrono::steady_clock::now();
    long index = 0;  // file frames, for stream time
    while (!stopRequested) {
        cv::VideoCapture capture = openCapture(input);
        cv::Mat frame;
        // Opening is not enough: a source counts as connected once it has delivered a frame. That
        // frame is kept and becomes the first one queued below.
        if (!capture.isOpened() || !capture.read(frame) || frame.empty()) {
            if (!camera.live) {
                logLine("camera " + name + ": cannot read input '" + input + "'");
                camera.failed = true;
                break;
            }
            ++attempt;
            logLine("camera " + name + ": cannot open '" + input + "' (attempt " + std::to_string(attempt) +
                    "), retrying in " + std::to_string(int(delay)) + " s");
            sleepInterruptibly(delay);
            // The wait doubles after use up to the configured limit: with a limit of 30 the waits
            // are 1, 2, 4, 8, 16, 30 and then 30 again.
            delay = std::min(delay * 2, double(config.reconnectMaxSeconds));
            continue;
        }
        if (everConnected) ++camera.reconnects;
        double fps = capture.get(cv::CAP_PROP_FPS);
        // Some sources report no rate, NaN or nonsense. fps divides the frame index below, so a
        // zero must not get through.
        if (!std::isfinite(fps) || fps <= 0 || fps >= 1000) fps = host::kUnknownFps;
        logLine("camera " + name + ": " + (everConnected ? "reconnected to '" : "reading '") + input + "' (" +
                std::to_string(frame.cols) + "x" + std::to_string(frame.rows) + ", " +
                std::to_string(int(std::lround(fps))) + " fps)" +
                (attempt > 0 ? " after " + std::to_string(attempt) + " failed attempts" : ""));
        everConnected = true;
        // Starts the next outage afresh, with attempt 1 and a wait of 1 s.
        attempt = 0;
        delay = 1;
        camera.up = true;
        const auto playStart = std::chrono::steady_clock::now();
        long frames = 0;
        do {
            QueuedFrame queued;
            // Cloned because a Mat copy shares its pixels: the next read may decode into the same
            // buffer while the counter is still working on this frame.
            queued.image = frame.clone();
            // Live time runs from the start of the thread and so includes outages. File time
            // follows from the frame number whatever the playing speed: frame 50 at 25 fps is at
            // 2.0 s, with --fast too.
            queued.streamTime = camera.live ? std::chrono::duration<double>(std::chrono::steady_clock::now() - firstStart).count()
                                            : index / fps;
            // Sleeps until a time reckoned from the start of play, not for a fixed span, so
            // decoding time does not add up. At 25 fps frame 50 is due 2 s after the start; a late
            // frame goes out at once.
            if (!camera.live && !fast) {
                // A file plays at its own frame rate.
                std::this_thread::sleep_until(playStart + std::chrono::duration<double>(frames / fps));
            }
            // A frame the queue refuses ends this play. runServe abandons a queue only after a
            // stop was requested, so the check after the loop then ends the thread as well.
            if (!camera.queue->push(std::move(queued))) break;
            ++index;
            ++frames;
        } while (!stopRequested && capture.read(frame) && !frame.empty());
        camera.up = false;
        // Checked before the log lines, so a requested stop is not reported as an ended file or a
        // lost stream.
        if (stopRequested) break;
        if (!camera.live) {
            logLine("camera " + name + ": input ended after " + std::to_string(frames) + " frames");
            break;
        }
        logLine("camera " + name + ": stream stopped delivering after " + std::to_string(frames) +
                " frames; reconnecting");
    }
    // Tells the counter that no more frames will come. Without it countStream would keep waiting
    // in pop, ended would stay false and runServe would hang when joining the counter.
    camera.queue->close();
}

void countStream(Camera& camera, Outputs& outputs) {
    // Body of the counter thread. The frame, the layout buffer and the crossings list live outside
    // the loop so that their memory can be reused.
    QueuedFrame queued;
    cv::Size size;
    cv::Mat bottomFirst;
    std::vector<host::Crossing> crossings;
    const host::FrameSettings settings{camera.config.personHeightPercent, camera.config.morphIterations};
    // Counts frames fed, not frames read: dropped frames leave no gap in it, and it runs on across
    // reconnects.
    long frameIndex = 0;
    while (camera.queue->pop(queued)) {
        const auto started = std::chrono::steady_clock::now();
        // The first frame fixes the size passed for the whole run, even if a stream comes back
        // after a reconnect with another resolution.
        if (size.empty()) size = queued.image.size();
        host::toLibraryLayout(queued.image, size, bottomFirst);
        // The list is reused, and a crossing left over from the previous frame would be counted
        // again.
        crossings.clear();
        const host::Status fed = host::feedFrame(camera.channels, settings, bottomFirst, frameIndex++, crossings, nullptr);
        // A failed frame is logged and the loop goes on; crossings already in the list are still
        // counted.
        if (!fed.ok()) logLine("camera " + camera.config.name + ": " + fed.failure().message);
        for (const host::Crossing& crossing : crossings) {
            // Fences and types count from 1, arrays from 0: fence 1, type 2 adds to
            // fences[0].total[1].
            const size_t f = size_t(crossing.fence - 1);
            {
                // Held for the addition alone, because outputs.crossing locks the same mutex. This
                // thread is the only writer of its camera's totals, so they cannot change between
                // the two locks.
                std::lock_guard<std::mutex> lock(outputs.mutex());
                camera.fences[f].total[crossing.type - 1] += crossing.persons;
            }
            outputs.crossing(camera, f, crossing.type, crossing.persons, queued.streamTime);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // A separate load and store rather than an atomic addition; it loses nothing because only
        // this thread writes the value.
        camera.processingSeconds = camera.processingSeconds + seconds;
        ++camera.frames;
    }
    camera.ended = true;
}

// ---------------------------------------------------------------- settings

// As the library reads a settings file: anything but a small regular file
// reads as empty.
std::string readText(const std::string& path) {
    std::string text;
    ini::readSmallRegularFile(path, text);
    return text;
}

// The settings file the library reads when nothing is said.
std::string processSettingsPath() {
    const char* fromEnvironment = std::getenv("FENCECOUNT_SETTINGS");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    Dl_info info{};
    // dladdr names the shared object that contains ZRV_Init, so the default settings file is
    // looked for beside the library and not in the working directory.
    if (dladdr(reinterpret_cast<void*>(&ZRV_Init), &info) != 0 && info.dli_fname != nullptr) {
        std::string library = info.dli_fname;
        // Resolves links and relative names: a library found through a link uses the settings
        // beside the real file. realpath allocates the result here, hence the free.
        if (char* absolute = realpath(info.dli_fname, nullptr)) {
            library = absolute;
            std::free(absolute);
        }
        const size_t slash = library.rfind('/');
        // "/opt/a/lib.so" gives "/opt/a/fencecount.ini"; a bare file name gives
        // "./fencecount.ini".
        return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/fencecount.ini";
    }
    return {};
}

// With a settings file on any camera, one file for the process holds a
// section per channel, copied from the [channel1] of the camera the channel
// counts for (cameras without one: the process's usual file). Removed with
// its directory when the run ends.
class ChannelSettingsFile {
public:
    ChannelSettingsFile() = default;
    // Not copyable, since the destructor deletes the directory and a copy would delete it from
    // under the other object.
    ChannelSettingsFile(const ChannelSettingsFile&) = delete;
    ChannelSettingsFile& operator=(const ChannelSettingsFile&) = delete;
    ~ChannelSettingsFile() {
        // Empty means that write never made a directory. The file goes first because rmdir removes
        // only empty directories.
        if (directory_.empty()) return;
        std::remove(path().c_str());
        ::rmdir(directory_.c_str());
    }

    // handles: the channel of each fence, cameras in config order.
    host::Status write(const std::vector<std::unique_ptr<Camera>>& cameras, const std::vector<int>& handles) {
        const std::string fallback = channelOneSection(readText(processSettingsPath()));
        std::vector<std::string> sections;
        // Walks the flat handle list in step with the nested loops. With cameras of 2 and 1 fences
        // and handles 0, 1, 2, the second camera's text lands in sections[2].
        size_t next = 0;
        for (const auto& camera : cameras) {
            const std::string own = camera->config.settingsPath.empty()
                                        ? fallback
                                        : channelOneSection(readText(camera->config.settingsPath));
            for (size_t f = 0; f < camera->config.fences.size(); ++f, ++next) {
                const size_t handle = size_t(handles[next]);
                // Handles need not be consecutive; a handle that no fence uses keeps an empty
                // section.
                if (sections.size() <= handle) sections.resize(handle + 1);
                sections[handle] = own;
            }
        }
        // A second call reuses the directory, so the path already put into the environment stays
        // valid.
        if (directory_.empty()) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/fencecount-serve-XXXXXX";
            // mkdtemp replaces the X characters inside the buffer it is given, so pattern holds
            // the real name afterwards. The directory is open to the current user only.
            if (mkdtemp(pattern.data()) == nullptr)
                return host::runtimeError("cannot make a directory for the channel settings: " +
                                          std::string(std::strerror(errno)));
            directory_ = pattern;
        }
        std::ofstream out(path());
        out << composeChannelSettings(sections);
        if (!out) return host::runtimeError("cannot write the channel settings file '" + path() + "'");
        return {};
    }

    std::string path() const { return directory_ + "/settings.ini"; }

private:
    std::string directory_;
};

// Opens every camera's channels, in config order. The settings file is
// written first for the handles the library will hand out (from 0, in
// order), so that each channel reads its own section from the start, and
// again should the handles differ.
host::Status openCameraChannels(std::vector<std::unique_ptr<Camera>>& cameras, ChannelSettingsFile& settings) {
    // With no settings file on any camera the environment is left alone and the library finds its
    // usual file.
    const bool ownSettings = std::any_of(cameras.begin(), cameras.end(),
                                         [](const auto& c) { return !c->config.settingsPath.empty(); });
    std::vector<int> expected;
    // Pushing the current size yields 0, 1, 2 and so on, one number per fence across all cameras.
    for (const auto& camera : cameras)
        for (size_t f = 0; f < camera->config.fences.size(); ++f) expected.push_back(int(expected.size()));
    if (ownSettings) {
        const host::Status written = settings.write(cameras, expected);
        if (!written.ok()) return written;
        // Must precede openChannels, so that the library finds the file when the channels open. It
        // replaces a value set by the user, which write has already consulted for the fallback. No
        // camera thread runs yet that could read the environment at the same moment.
        setenv("FENCECOUNT_SETTINGS", settings.path().c_str(), 1);
    }
    std::vector<int> opened;
    for (auto& camera : cameras) {
        const host::Status status = host::openChannels(camera->config.fences, camera->channels);
        if (!status.ok()) return status;
        for (const host::FenceChannel& channel : camera->channels.fences) opened.push_back(channel.handle);
    }
    if (ownSettings && opened != expected) return settings.write(cameras, opened);
    return {};
}

// The stream and its per-fence bookkeeping; fails for a file input that is
// not there or a settings file that cannot be read.
host::Result<std::unique_ptr<Camera>> makeCamera(const CameraConfig& cameraConfig, const ServeConfig& config,
                                                 Millis started) {
    auto camera = std::make_unique<Camera>();
    camera->config = cameraConfig;
    camera->live = isLive(cameraConfig.input);
    // An image pattern names no single file, so it cannot be checked here; a wrong one shows up in
    // readStream, which marks the camera failed.
    if (!camera->live && cameraConfig.input.find('%') == std::string::npos && !isFile(cameraConfig.input))
        return host::runtimeError("camera " + cameraConfig.name + ": no such input file '" + cameraConfig.input + "'");
    if (!cameraConfig.settingsPath.empty()) {
        const host::Status settings = host::checkSettingsFile(cameraConfig.settingsPath);
        if (!settings.ok()) return host::runtimeError("camera " + cameraConfig.name + ": " + settings.failure().message);
    }
    // The queue is told whether the input is live: a file reader can be made to wait for the
    // counter, a camera goes on delivering.
    camera->queue = std::make_unique<FrameQueue>(size_t(config.frameQueue), camera->live);
    camera->fences.resize(cameraConfig.fences.size());
    for (FenceState& fence : camera->fences)
        if (config.intervalSeconds > 0) fence.intervals = std::make_unique<IntervalTally>(config.intervalSeconds, started);
    // entrance.fence counts from 1 and must not exceed the camera's number of fences, since it is
    // used as an index. Fences without an entrance keep 0 and leave occupancy alone.
    for (const Entrance& entrance : cameraConfig.entrances)
        camera->fences[size_t(entrance.fence - 1)].entranceInType = entrance.inType;
    if (!cameraConfig.entrances.empty())
        camera->occupancy = std::make_unique<Occupancy>(config.occupancyResetMinute, started);
    return camera;
}

// ---------------------------------------------------------------- metrics

std::string metricsText(const std::vector<std::unique_ptr<Camera>>& cameras, Outputs& outputs, const MqttPublisher* mqtt) {
    std::ostringstream out;
    // The Prometheus text format wants the HELP and TYPE lines once per metric, ahead of its
    // samples, so the loops over cameras run inside each family.
    auto family = [&](const char* name, const char* type, const char* help) {
        out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    };
    auto label = [](const Camera& c) { return "{camera=\"" + c.config.name + "\"}"; };
    family("fencecount_frames_total", "counter", "Frames counted.");
    for (const auto& c : cameras) out << "fencecount_frames_total" << label(*c) << ' ' << c->frames << '\n';
    family("fencecount_frames_dropped_total", "counter", "Frames dropped because counting fell behind a live stream.");
    for (const auto& c : cameras) out << "fencecount_frames_dropped_total" << label(*c) << ' ' << c->queue->dropped() << '\n';
    family("fencecount_frames_waiting", "gauge", "Frames read and not yet counted.");
    for (const auto& c : cameras) out << "fencecount_frames_waiting" << label(*c) << ' ' << c->queue->size() << '\n';
    family("fencecount_reconnects_total", "counter", "Times a stream came back after it was lost.");
    for (const auto& c : cameras) out << "fencecount_reconnects_total" << label(*c) << ' ' << c->reconnects << '\n';
    family("fencecount_stream_up", "gauge", "1 while the stream delivers frames.");
    for (const auto& c : cameras) out << "fencecount_stream_up" << label(*c) << ' ' << (c->up ? 1 : 0) << '\n';
    family("fencecount_frame_processing_seconds", "summary", "Counting time per frame, all fences of the stream.");
    // Sum and count let a reader derive the mean: 12 s over 600 frames is 20 ms per frame. The two
    // are read one after the other and may be a frame apart.
    for (const auto& c : cameras) {
        out << "fencecount_frame_processing_seconds_sum" << label(*c) << ' ' << c->processingSeconds.load() << '\n';
        out << "fencecount_frame_processing_seconds_count" << label(*c) << ' ' << c->frames << '\n';
    }
    family("fencecount_crossings_total", "counter", "Persons counted crossing a fence, per direction type.");
    {
        // Keeps the counters from changing totals or occupancy during the listing. A crossing
        // updates its total and its occupancy under separate locks, so the text can show the first
        // without the second.
        std::lock_guard<std::mutex> lock(outputs.mutex());
        for (const auto& c : cameras)
            for (size_t f = 0; f < c->fences.size(); ++f)
                for (int type = 1; type <= 2; ++type)
                    out << "fencecount_crossings_total{camera=\"" << c->config.name << "\",fence=\"" << f + 1
                        << "\",type=\"" << type << "\"} " << c->fences[f].total[type - 1] << '\n';
        // Skips the heading when no camera tracks occupancy, as it would stand without samples.
        if (std::any_of(cameras.begin(), cameras.end(), [](const auto& c) { return c->occupancy != nullptr; }))
            family("fencecount_occupancy", "gauge", "Persons in: entries minus exits through the entrance fences.");
        for (const auto& c : cameras)
            if (c->occupancy) out << "fencecount_occupancy" << label(*c) << ' ' << c->occupancy->value() << '\n';
    }
    if (mqtt != nullptr) {
        // One snapshot, so the four values below belong together.
        const MqttStats s = mqtt->stats();
        family("fencecount_mqtt_connected", "gauge", "1 while connected to the broker.");
        out << "fencecount_mqtt_connected " << (s.connected ? 1 : 0) << '\n';
        family("fencecount_mqtt_queued_messages", "gauge", "Messages waiting for the broker.");
        out << "fencecount_mqtt_queued_messages " << s.queued << '\n';
        family("fencecount_mqtt_published_total", "counter", "Messages acknowledged by the broker.");
        out << "fencecount_mqtt_published_total " << s.published << '\n';
        family("fencecount_mqtt_dropped_total", "counter", "Messages dropped from the full queue.");
        out << "fencecount_mqtt_dropped_total " << s.dropped << '\n';
    }
    return out.str();
}

// Replies 503 while a stream or the broker is being waited for, with a body such as "waiting for:
// gate, the MQTT broker". A camera that has ended is not waited for, and that includes a file that
// could not be read.
HttpReply healthReply(const std::vector<std::unique_ptr<Camera>>& cameras, const MqttPublisher* mqtt) {
    std::string down;
    for (const auto& c : cameras)
        if (!c->up && !c->ended) down += (down.empty() ? "" : ", ") + c->config.name;
    if (mqtt != nullptr && !mqtt->stats().connected) down += (down.empty() ? "" : ", ") + std::string("the MQTT broker");
    if (down.empty()) return {200, "ok\n"};
    return {503, "waiting for: " + down + "\n"};
}

// Every half minute on standard error: how each stream and the broker are doing.
std::string statusLine(const std::vector<std::unique_ptr<Camera>>& cameras, std::vector<long>& lastFrames,
                       double seconds, const MqttPublisher* mqtt) {
    std::string line = "status:";
    for (size_t i = 0; i < cameras.size(); ++i) {
        const Camera& c = *cameras[i];
        const long frames = c.frames;
        char rate[64];
        // The rate covers the time since the last status line: 750 more frames in 30 s show as
        // 25.0/s. lastFrames has one entry per camera, in the same order, and is updated here for
        // the next call.
        std::snprintf(rate, sizeof rate, " %ld frames (%.1f/s)", frames, (frames - lastFrames[i]) / seconds);
        lastFrames[i] = frames;
        line += std::string(i == 0 ? " " : "; ") + c.config.name + rate;
        if (c.queue->dropped() > 0) line += ", " + std::to_string(c.queue->dropped()) + " dropped";
        if (!c.up && !c.ended) line += ", waiting for the stream";
        if (c.ended) line += ", ended";
    }
    if (mqtt != nullptr) {
        const MqttStats s = mqtt->stats();
        line += std::string("; mqtt ") + (s.connected ? "connected" : "disconnected") + ", " +
                std::to_string(s.queued) + " waiting, " + std::to_string(s.dropped) + " dropped";
    }
    return line;
}

}  // namespace

// Sets up in dependency order, runs until a stop signal or the end of the inputs, then shuts down
// from the producers to the outputs. The return value is the exit status that the usage text
// describes.
int runServe(int argc, char** argv) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    // ffmpeg would print its own line for every failed connection attempt;
    // the service logs each attempt itself. (OpenCV's switches for ffmpeg's
    // log level; a user's own setting wins.)
    setenv("OPENCV_FFMPEG_DEBUG", "1", 0);
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    const Options options = parseArguments(argc, argv);
    ServeConfig config;
    try {
        // Options go through the same applyServeKey as config keys, with the option's name passed
        // along as the origin. A ConfigError from the file or from an option ends in exit status
        // 2.
        config = loadConfig(options.configPath);
        // The command line wins over the file.
        if (!options.mqtt.empty()) applyServeKey(config, "mqtt", options.mqtt, "--mqtt");
        if (!options.http.empty()) applyServeKey(config, "http", options.http, "--http");
        if (!options.interval.empty()) applyServeKey(config, "interval", options.interval, "--interval");
        if (!options.events.empty()) config.eventsPath = options.events;
    } catch (const ConfigError& error) {
        std::fprintf(stderr, "fencecount serve: %s\n", error.what());
        return kExitUsage;
    }

    // Declared before the outputs and the HTTP endpoint, which refer to it, so it is destroyed
    // after them. The early returns below all come before the camera threads start: destroying a
    // std::thread that was not joined would terminate the process.
    std::vector<std::unique_ptr<Camera>> cameras;
    // One start time for all cameras, so their intervals and occupancy begin from the same moment.
    const Millis started = wallNow();
    auto failed = [](const host::Failure& failure) {
        std::fprintf(stderr, "fencecount serve: %s\n", failure.message.c_str());
        return failure.exitCode;
    };
    for (const CameraConfig& cameraConfig : config.cameras) {
        host::Result<std::unique_ptr<Camera>> camera = makeCamera(cameraConfig, config, started);
        if (!camera.ok()) return failed(camera.failure());
        cameras.push_back(std::move(camera.value()));
    }
    ChannelSettingsFile channelSettings;
    const host::Status opened = openCameraChannels(cameras, channelSettings);
    if (!opened.ok()) return failed(opened.failure());

    // Opened for appending, so lines of earlier runs are kept. Stays null when no path is
    // configured, which turns this output off.
    std::FILE* eventsFile = nullptr;
    if (!config.eventsPath.empty() && (eventsFile = std::fopen(config.eventsPath.c_str(), "a")) == nullptr) {
        std::fprintf(stderr, "fencecount serve: cannot write events file '%s': %s\n", config.eventsPath.c_str(),
                     std::strerror(errno));
        return kExitRuntimeError;
    }

    std::unique_ptr<MqttPublisher> mqtt;
    if (!config.mqttUrl.empty()) {
        std::string host;
        int port = 0;
        parseMqttUrl(config.mqttUrl, host, port);
        // The process id keeps two services on one host apart: a broker disconnects a client when
        // another connects with the same id.
        const std::string clientId =
            config.mqttClientId.empty() ? "fencecount-" + std::to_string(getpid()) : config.mqttClientId;
        mqtt = std::make_unique<MqttPublisher>(host, port, clientId, size_t(config.mqttQueue), logLine);
        if (!mqtt->start()) return kExitRuntimeError;
    }
    Outputs outputs(config, !options.quiet, eventsFile, mqtt.get());

    std::unique_ptr<HttpEndpoint> http;
    if (!config.httpAddress.empty()) {
        std::string host;
        int port = 0;
        parseHostPort(config.httpAddress, host, port);
        // Both callbacks hold references to locals of this function and can be called as soon as
        // start succeeds, before the first frame has been read. Cameras not yet delivering then
        // make the health reply a 503.
        http = std::make_unique<HttpEndpoint>(
            [&] { return HttpReply{200, metricsText(cameras, outputs, mqtt.get())}; },
            [&] { return healthReply(cameras, mqtt.get()); });
        std::string error;
        if (!http->start(host, port, error)) {
            std::fprintf(stderr, "fencecount serve: %s\n", error.c_str());
            return kExitRuntimeError;
        }
        logLine("metrics on http://" + host + ":" + std::to_string(http->port()) + "/metrics");
    }

    signal(SIGINT, onStopSignal);
    signal(SIGTERM, onStopSignal);
    // Writing to a closed socket or pipe then returns an error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    // Every camera counts on a thread of its own: once they are as many as
    // the hardware threads, OpenCV's workers only compete with them (make
    // bench: +40 % frames/s with 32 channels on 15 threads; -15 % with 4).
    const unsigned hardwareThreads = std::thread::hardware_concurrency();
    // hardware_concurrency gives 0 when the number is unknown, and OpenCV keeps its default then.
    // Setting 0 threads makes OpenCV run its parallel sections on the calling thread.
    if (hardwareThreads != 0 && cameras.size() >= hardwareThreads) {
        cv::setNumThreads(0);
        logLine(std::to_string(cameras.size()) + " cameras on " + std::to_string(hardwareThreads) +
                " hardware threads: OpenCV's worker threads off");
    }

    for (auto& camera : cameras) {
        outputs.totals(*camera, true);
        Camera& c = *camera;
        // The threads refer to the Camera object itself, not to the loop variable, and to config
        // and options in this frame; they are joined before this function returns.
        camera->reader = std::thread([&c, &config, &options] { readStream(c, config, options.fast); });
        camera->counter = std::thread([&c, &outputs] { countStream(c, outputs); });
    }

    std::vector<long> lastFrames(cameras.size(), 0);
    auto lastStatus = std::chrono::steady_clock::now();
    // The 200 ms pause bounds how late a stop, an ended interval or the end of all inputs is
    // noticed.
    while (!stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        outputs.tick(cameras);
        const double sinceStatus = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastStatus).count();
        if (sinceStatus >= kStatusSeconds) {
            logLine(statusLine(cameras, lastFrames, sinceStatus, mqtt.get()));
            lastStatus = std::chrono::steady_clock::now();
        }
        // Tests ended rather than up, so queued frames are counted first. A live stream does not
        // end by itself, so with one configured the service runs on until a signal.
        if (options.untilEnd && std::all_of(cameras.begin(), cameras.end(), [](const auto& c) { return c->ended.load(); }))
            break;
    }
    // Read before the flag is set below; afterwards a signal could no longer be told from the
    // normal end of the inputs.
    const bool interrupted = stopRequested;
    stopRequested = true;  // readers and counters wind down
    for (auto& camera : cameras) {
        // After a signal the waiting frames are given up, before the joins, so that the threads
        // need not work through them. After --until-end the queues have already been emptied.
        if (interrupted) camera->queue->abandon();
        camera->reader.join();
        camera->counter.join();
    }
    // Comes after the joins: with no counter left to report a crossing, the flushed intervals and
    // the last totals are final.
    outputs.finish(cameras);

    int exitCode = 0;
    if (mqtt) {
        // Every message has been produced by now; what follows only delivers.
        logLine("mqtt: every message produced, delivering what is queued");
        if (!mqtt->drain(std::chrono::milliseconds(long(options.drainSeconds * 1000))))
            logLine("mqtt: broker did not take every message within " + std::to_string(int(options.drainSeconds)) + " s");
        mqtt->stop();
        // Taken after stop, so that undelivered covers what the drain left behind.
        const MqttStats s = mqtt->stats();
        logLine("mqtt: " + std::to_string(s.published) + " messages published, " + std::to_string(s.dropped) +
                " dropped" + (s.undelivered > 0 ? ", " + std::to_string(s.undelivered) + " not delivered at exit" : ""));
        // Overwritten below when an input or the events file failed, so exit status 1 takes
        // precedence over 3.
        if (s.dropped + s.undelivered > 0) exitCode = kExitUndelivered;
    }
    // Stopped only after the drain, so metrics can still be fetched while messages are being
    // delivered.
    if (http) http->stop();
    for (const auto& camera : cameras) {
        std::string line = "camera " + camera->config.name + ": " + std::to_string(camera->frames) + " frames";
        if (camera->queue->dropped() > 0) line += ", " + std::to_string(camera->queue->dropped()) + " dropped";
        if (camera->reconnects > 0) line += ", " + std::to_string(camera->reconnects) + " reconnects";
        for (size_t f = 0; f < camera->fences.size(); ++f)
            line += "; fence " + std::to_string(f + 1) + " type 1 " + std::to_string(camera->fences[f].total[0]) +
                    ", type 2 " + std::to_string(camera->fences[f].total[1]);
        logLine(line);
        // Possible only now that the counter is joined, as feedFrame uses these channels.
        host::closeChannels(camera->channels);
        if (camera->failed) exitCode = kExitRuntimeError;
    }
    // fclose writes out whatever is still buffered and can fail where earlier writes did not, for
    // example on a full disk, so its result decides the exit status too.
    if (eventsFile != nullptr && std::fclose(eventsFile) != 0) {
        logLine("events file '" + config.eventsPath + "' may be incomplete: " + std::strerror(errno));
        exitCode = kExitRuntimeError;
    }
    return exitCode;
}

}  // namespace fencecount::serve
