// fencecount: counts the people who cross one or more fences in a video.
//
// A reference host for libfencecount, built on its five exported functions
// only: one channel per fence (channel.h), frames from input.h, pictures
// and event lines from overlay.h, timeline.h and events.h. Every step
// returns its failure up to here; the run then releases its writers and
// channels and exits with the failure's code.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "calibrate.h"
#include "channel.h"
#include "events.h"
#include "hostlib/crossing_score.h"
#include "hostlib/ini_file.h"
#include "fences.h"
#include "input.h"
#include "options.h"
#include "overlay.h"
#include "progress.h"
#include "result.h"
#include "summary.h"
#include "text.h"
#include "timeline.h"
#include "flow.h"
#ifdef FENCECOUNT_HAVE_SERVE
#include "serve/service.h"
#endif

namespace fencecount::host {
namespace {

// The signal that asked the run to stop (SIGINT, SIGTERM), 0 while none did.
volatile sig_atomic_t stopSignal = 0;

void onStopSignal(int signalNumber) {
    stopSignal = signalNumber;
    // A second signal of either kind ends the program at once.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

// The input ends well before the frame count its container announces
// (counts can be a few frames off, so small shortfalls pass).
bool endedWellShort(long framesRead, long framesAnnounced) {
    if (framesAnnounced <= 0) return false;
    return framesRead < framesAnnounced - std::max(5L, framesAnnounced / 100);
}

void warn(const std::string& message) { std::fprintf(stderr, "fencecount: warning: %s\n", message.c_str()); }

int report(const Failure& failure) {
    std::fprintf(stderr, "fencecount: %s\n", failure.message.c_str());
    return failure.exitCode;
}

// What a counting run opens. Outputs are opened before any work, so that a
// bad path fails at once.
struct CountRun {
    Options options;
    InputSource input;
    EventWriter events;
    cv::VideoWriter overlay;
    std::vector<Timeline> timelines;  // one per fence, with --timeline
    ChannelSet channels;
    RunFacts facts;
    std::vector<scoring::MarkedCrossing> marked;
    std::vector<scoring::CountEvent> counted;  // fences numbered as in the marked crossings
    int flushMargin = 10;                      // MIN_X_MARGIN of the settings in use
    hostlib::IniFile settings;                 // the file the library reads, when known
    bool settingsRead = false;
    cv::Mat lastFrame;                         // bottom row first, for the flush
    long nextFrameIndex = 0;
    FlowMeter flow;

    bool wantOverlay() const { return !options.overlayPath.empty(); }
    bool wantTimeline() const { return !options.timelinePath.empty(); }
};

// The bundled sample and its walkway fence when no input is given.
Status chooseInput(Options& options) {
    if (options.inputGiven) return {};
    options.input = findSampleVideo();
    if (options.input.empty())
        return runtimeError("no INPUT given and the sample data/vtest.avi was not found (run make setup)");
    if (options.fences.empty()) options.fences.push_back(sampleWalkwayFence());
    return {};
}

Status openOutputs(CountRun& run) {
    const Options& options = run.options;
    if (!options.eventsPath.empty()) {
        const Status status = openEventWriter(options.eventsPath, run.events);
        if (!status.ok()) return status;
    }
    for (size_t c = 0; c < options.fences.size() && run.wantTimeline(); ++c) {
        const Status status = checkWritable(timelinePathFor(options.timelinePath, c), "timeline");
        if (!status.ok()) return status;
    }
    if (run.wantTimeline()) run.timelines.assign(options.fences.size(), Timeline{{}, {}, options.startFrame});
    if (run.wantOverlay()) return openOverlayVideo(options.overlayPath, run.input.fps, run.input.frameSize, run.overlay);
    return {};
}

// Marked crossings: their fences are counted unless --fence names others,
// which are then scored as fences 1, 2, ... of the file.
Status readTruth(CountRun& run) {
    Options& options = run.options;
    if (options.truthPath.empty()) return {};
    std::string error;
    if (!scoring::readMarkedCrossingsFile(options.truthPath, run.marked, error))
        return runtimeError("cannot use marked crossings: " + error);
    run.facts.scored = true;
    if (!options.fences.empty()) return {};
    for (const scoring::MarkedFence& f : scoring::fencesOf(run.marked)) {
        options.fences.push_back({f.x1, f.y1, f.x2, f.y2});
        run.facts.truthFences.push_back(f.fence);
    }
    return {};
}

// The settings file the library will read, when the host can tell (named
// here or by the environment): its keys go into the summary, unknown ones
// are warned about, the host's own section supplies what the command line
// does not, and its margin sets the flush.
void readHostSettings(CountRun& run) {
    const char* named = std::getenv("FENCECOUNT_SETTINGS");
    if (named == nullptr || named[0] == '\0') return;
    run.facts.settingsPath = named;
    hostlib::IniFile& ini = run.settings;
    run.settingsRead = ini.load(named);
    if (!run.settingsRead) return;
    for (const std::string& ignored : hostlib::ignoredKeys(ini))
        warn("settings file '" + run.facts.settingsPath + "' " + ignored + " (ignored)");
    for (const std::string& replaced : hostlib::outOfRangeKeys(ini))
        warn("settings file '" + run.facts.settingsPath + "' " + replaced);
    for (const auto& entry : ini.entries())
        if (entry.section.rfind("channel", 0) == 0)
            run.flushMargin = std::max(run.flushMargin, ini.integer(entry.section, "MIN_X_MARGIN", 10));
    Options& options = run.options;
    const char* host = hostlib::kHostSection;
    if (!options.morphGiven && ini.has(host, "morph")) {
        options.morphIterations = std::clamp(ini.integer(host, "morph", 0), 0, 50);
        run.facts.settingsInUse.push_back("morph=" + std::to_string(options.morphIterations));
    }
    if (!options.personHeightGiven && ini.has(host, "person_height")) {
        options.personHeightPercent = std::clamp(ini.integer(host, "person_height", 0), 0, 100);
        run.facts.settingsInUse.push_back("person_height=" + std::to_string(options.personHeightPercent));
    }
}

// The library's values for the summary: once when every fence's channel
// reads the same section, otherwise per fence.
void describeLibrarySettings(CountRun& run) {
    if (!run.settingsRead) return;
    std::vector<std::string> sections;
    for (const FenceChannel& channel : run.channels.fences)
        sections.push_back(hostlib::channelSection(run.settings, channel.handle + 1));
    if (std::adjacent_find(sections.begin(), sections.end(), std::not_equal_to<>()) == sections.end()) {
        const std::vector<std::string> inUse =
            hostlib::settingsInUse(run.settings, sections.empty() ? "channel1" : sections[0]);
        run.facts.settingsInUse.insert(run.facts.settingsInUse.begin(), inUse.begin(), inUse.end());
        return;
    }
    for (const std::string& section : sections)
        run.facts.fenceSettings.push_back({section, hostlib::settingsInUse(run.settings, section)});
}

// Everything up to the first frame's work: the checks that need no input,
// then the input, the fences, the outputs and the channels.
Status prepare(CountRun& run, cv::Mat& firstFrame) {
    Options& options = run.options;
    Status status = readTruth(run);
    if (status.ok()) status = chooseInput(options);
    if (status.ok() && !options.settingsPath.empty()) status = useSettingsFile(options.settingsPath);
    if (status.ok()) readHostSettings(run);
    if (status.ok()) status = checkChannelCount(options.fences.size());
    if (status.ok() && run.wantTimeline()) status = checkImageType(options.timelinePath);
    if (status.ok() && !options.previewPath.empty()) status = checkImageType(options.previewPath);
    if (!status.ok()) return status;

    status = openInput(options.input, options.startFrame, run.input, firstFrame);
    if (!status.ok()) return status;

    const cv::Size frameSize = run.input.frameSize;
    if (options.fences.empty()) {
        options.fences.push_back(middleFence(frameSize));
        if (!options.quiet)
            std::fprintf(stderr, "fencecount: no --fence given: using %s\n", fenceText(options.fences[0]).c_str());
    }
    for (size_t c = 0; c < options.fences.size(); ++c)
        if (!insideFrame(options.fences[c], frameSize)) warn(outsideFrameWarning(int(c + 1), options.fences[c], frameSize));
    for (size_t c = run.facts.truthFences.size(); c < options.fences.size(); ++c)
        run.facts.truthFences.push_back(int(c + 1));

    status = openOutputs(run);
    if (status.ok()) status = openChannels(options.fences, run.channels);
    if (status.ok()) describeLibrarySettings(run);
    return status;
}

// Frames from `frame` (already read) to the end, --frames or an interrupt.
Status countFrames(CountRun& run, cv::Mat& frame, Progress& progress) {
    const Options& options = run.options;
    const FrameSettings settings{options.personHeightPercent, options.morphIterations};
    std::vector<FenceChannel>& fences = run.channels.fences;
    bool sizeWarned = false;
    bool setupChecked = false;
    cv::Mat bottomFirst, picture;
    std::vector<Crossing> crossings;
    long frameIndex = options.startFrame;
    for (;;) {
        if (frame.size() != run.input.frameSize && !sizeWarned) {
            warn("frame " + std::to_string(frameIndex) + " changes size; frames are resized to the first frame's");
            sizeWarned = true;
        }
        toLibraryLayout(frame, run.input.frameSize, bottomFirst);
        crossings.clear();
        const Status status = feedFrame(run.channels, settings, bottomFirst, frameIndex, crossings,
                                        run.wantOverlay() ? &picture : nullptr);
        if (!status.ok()) return status;
        run.flow.addFrame(frame, run.input.frameSize, frameIndex, fences);
        for (const Crossing& crossing : crossings) {
            writeEvent(run.events, frameIndex, frameIndex / run.input.fps, crossing);
            run.counted.push_back(
                {run.facts.truthFences[size_t(crossing.fence - 1)], frameIndex, crossing.type, crossing.persons});
            if (run.wantTimeline()) addMark(run.timelines[size_t(crossing.fence - 1)], crossing.type);
        }
        if (!setupChecked) {
            setupChecked = true;
            for (size_t c = 0; c < fences.size(); ++c)
                if (!fences[c].fenceSetUp) {
                    warn(tooShortWarning(int(c + 1), fences[c].fence));
                } else if (fences[c].workEndsKnown) {
                    const std::string sparse = sparseFenceWarning(int(c + 1), fences[c].fence, fences[c].workEnds,
                                                                  fences[c].pixels.count);
                    if (!sparse.empty()) warn(sparse);
                }
        }
        for (size_t c = 0; c < run.timelines.size(); ++c) addColumn(run.timelines[c], fences[c]);
        if (run.wantOverlay()) {
            drawOverlay(picture, fences, frameIndex);
            run.overlay.write(picture);
        }
        ++run.facts.frames;
        ++frameIndex;
        showProgress(progress, run.facts.frames, false);
        if (stopSignal != 0 || run.facts.frames == options.maxFrames || !readFrame(run.input, frame)) break;
    }
    bottomFirst.copyTo(run.lastFrame);
    run.nextFrameIndex = frameIndex;
    return {};
}

// A passage still on the map when the input ends is counted once its newest
// column is older than MIN_X_MARGIN: the last frame again, in which nothing
// moves, until it is. These are not input frames: no timeline column, no
// overlay frame; their events carry on the stream's frame numbers.
Status flushMap(CountRun& run) {
    const FrameSettings settings{run.options.personHeightPercent, run.options.morphIterations};
    std::vector<Crossing> crossings;
    for (long k = 0; k < run.flushMargin + 2 && stopSignal == 0; ++k) {
        const long frameIndex = run.nextFrameIndex + k;
        crossings.clear();
        const Status status = feedFrame(run.channels, settings, run.lastFrame, frameIndex, crossings, nullptr);
        if (!status.ok()) return status;
        for (const Crossing& crossing : crossings) {
            writeEvent(run.events, frameIndex, frameIndex / run.input.fps, crossing);
            run.counted.push_back(
                {run.facts.truthFences[size_t(crossing.fence - 1)], frameIndex, crossing.type, crossing.persons});
            if (run.wantTimeline()) addMark(run.timelines[size_t(crossing.fence - 1)], crossing.type);
        }
        ++run.facts.flushFrames;
    }
    return {};
}

// Closes the outputs, writes the timelines and prints the summary; the
// exit code of the run. An output that could not be written is an error
// (exit 1) after everything else is done.
int finish(CountRun& run) {
    bool outputFailed = false;
    auto check = [&](const Status& status) {
        if (status.ok()) return;
        report(status.failure());
        outputFailed = true;
    };
    check(closeEventWriter(run.events));
    check(closeOverlayVideo(run.options.overlayPath, run.overlay, run.facts.frames));
    for (size_t c = 0; c < run.timelines.size(); ++c) {
        const std::string path = timelinePathFor(run.options.timelinePath, c);
        const cv::Mat image = timelineImage(run.timelines[c], run.input.fps);
        if (image.empty())
            warn("fence " + std::to_string(c + 1) + " has no points: timeline '" + path + "' not written");
        else
            check(writeTimeline(path, image));
    }
    for (size_t c = 0; c < run.flow.fences().size(); ++c) {
        const std::string along = alongFlowWarning(int(c + 1), run.flow.fences()[c]);
        if (!along.empty()) warn(along);
        run.facts.alongShares.push_back(alongShare(run.flow.fences()[c]));
    }
    if (run.facts.scored)
        run.facts.score = scoring::scoreEvents(run.marked, run.counted, run.facts.window, run.facts.truthFences);
    const std::string summary = run.options.json ? summaryJson(run.facts, run.channels.fences)
                                                 : summaryText(run.facts, run.channels.fences);
    if (std::fputs(summary.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        const int error = errno;
        std::fprintf(stderr, "fencecount: cannot write the summary to standard output: %s; here it is:\n%s",
                     std::strerror(error), summary.c_str());
        outputFailed = true;
    }
    closeChannels(run.channels);
    if (outputFailed) return kExitRuntimeError;
    return run.facts.interrupted ? 128 + int(stopSignal) : kExitOk;
}

int abandon(CountRun& run, const Failure& failure);

// The first frame sets every fence up (the library counts nothing on it);
// the picture shows where the points fell.
int preview(CountRun& run, const cv::Mat& frame) {
    cv::Mat bottomFirst;
    toLibraryLayout(frame, run.input.frameSize, bottomFirst);
    std::vector<Crossing> crossings;
    const FrameSettings settings{run.options.personHeightPercent, run.options.morphIterations};
    const Status fed = feedFrame(run.channels, settings, bottomFirst, run.options.startFrame, crossings, nullptr);
    if (!fed.ok()) return abandon(run, fed.failure());
    cv::Mat picture;
    cv::flip(bottomFirst, picture, 0);
    drawPreview(picture, run.channels.fences);
    for (size_t c = 0; c < run.channels.fences.size(); ++c) {
        const FenceChannel& channel = run.channels.fences[c];
        if (!channel.fenceSetUp) warn(tooShortWarning(int(c + 1), channel.fence));
    }
    if (!cv::imwrite(run.options.previewPath, picture))
        return abandon(run, runtimeError("cannot write preview '" + run.options.previewPath + "'"));
    if (!run.options.quiet) std::fprintf(stderr, "fencecount: wrote %s\n", run.options.previewPath.c_str());
    closeEventWriter(run.events);
    closeChannels(run.channels);
    return kExitOk;
}

// A run that ends early: release what is open, then say why.
int abandon(CountRun& run, const Failure& failure) {
    closeEventWriter(run.events);
    run.overlay.release();
    closeChannels(run.channels);
    return report(failure);
}

int count(const std::vector<std::string>& args) {
    Result<Options> parsed = parseArguments(args);
    if (!parsed.ok()) return report(parsed.failure());
    if (parsed.value().help) {
        const Status written = writeUsage(usageText());
        return written.ok() ? kExitOk : report(written.failure());
    }
    CountRun run;
    run.options = std::move(parsed.value());
    cv::Mat frame;
    const Status prepared = prepare(run, frame);
    if (!prepared.ok()) return abandon(run, prepared.failure());

    run.facts.input = run.input.name;
    run.facts.frameSize = run.input.frameSize;
    run.facts.fps = run.input.fps;
    run.facts.fpsKnown = run.input.fpsKnown;
    run.facts.startFrame = run.options.startFrame;

    if (!run.options.previewPath.empty()) return preview(run, frame);

    signal(SIGINT, onStopSignal);
    signal(SIGTERM, onStopSignal);
    long total = run.input.framesLeft;
    const long maxFrames = run.options.maxFrames;
    if (maxFrames > 0) total = total < 0 ? maxFrames : std::min(total, maxFrames);
    Progress progress = startProgress(!run.options.quiet, total);

    const Status counted = countFrames(run, frame, progress);
    if (!counted.ok()) return abandon(run, counted.failure());
    if (run.options.flush && stopSignal == 0) {
        const Status flushed = flushMap(run);
        if (!flushed.ok()) return abandon(run, flushed.failure());
    }
    run.facts.interrupted = stopSignal != 0;
    run.facts.seconds = elapsedSeconds(progress);
    showProgress(progress, run.facts.frames, true);
    const bool stoppedByFrames = run.facts.frames == maxFrames;
    if (!run.facts.interrupted && !stoppedByFrames && endedWellShort(run.facts.frames, run.input.framesLeft))
        warn("input '" + run.input.name + "' ended after " + std::to_string(run.facts.frames) + " of the " +
             std::to_string(run.input.framesLeft) + " frames it announces; it may be truncated");
    return finish(run);
}

}  // namespace
}  // namespace fencecount::host

int main(int argc, char** argv) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
#ifdef FENCECOUNT_HAVE_SERVE
    // `fencecount serve CONFIG ...`: the service; anything else counts one input.
    if (argc > 1 && std::string(argv[1]) == "serve") return fencecount::serve::runServe(argc - 1, argv + 1);
#endif
    // ffmpeg's own messages too (the tool says what failed in one line),
    // unless the user asks for them.
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Counting has no command word.
    if (!args.empty() && args[0] == "calibrate")
        return fencecount::host::calibrateCommand(std::vector<std::string>(args.begin() + 1, args.end()));
    return fencecount::host::count(args);
}
