// fencecount: counts the people who cross one or more fences in a video.
//
// A reference host for libfencecount, built on its five exported functions
// only: one channel per fence (channel.h), frames from input.h, pictures
// and event lines from overlay.h, timeline.h and events.h. Every step
// returns its failure up to here; the run then releases its writers and
// channels and exits with the failure's code.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "channel.h"
#include "events.h"
#include "fences.h"
#include "input.h"
#include "options.h"
#include "overlay.h"
#include "progress.h"
#include "result.h"
#include "summary.h"
#include "timeline.h"

namespace fencecount::host {
namespace {

volatile sig_atomic_t stopRequested = 0;

void onInterrupt(int) {
    stopRequested = 1;
    signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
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
    if (run.wantTimeline()) run.timelines.resize(options.fences.size());
    if (run.wantOverlay()) return openOverlayVideo(options.overlayPath, run.input.fps, run.input.frameSize, run.overlay);
    return {};
}

// Everything up to the first frame's work: the checks that need no input,
// then the input, the fences, the outputs and the channels.
Status prepare(CountRun& run, cv::Mat& firstFrame) {
    Options& options = run.options;
    Status status = chooseInput(options);
    if (status.ok() && !options.settingsPath.empty()) status = useSettingsFile(options.settingsPath);
    if (status.ok()) status = checkChannelCount(options.fences.size());
    if (status.ok() && run.wantTimeline()) status = checkImageType(options.timelinePath);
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

    status = openOutputs(run);
    if (!status.ok()) return status;
    return openChannels(options.fences, run.channels);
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
        for (const Crossing& crossing : crossings)
            writeEvent(run.events, frameIndex, frameIndex / run.input.fps, crossing);
        if (!setupChecked) {
            setupChecked = true;
            for (size_t c = 0; c < fences.size(); ++c)
                if (!fences[c].fenceSetUp) warn(tooShortWarning(int(c + 1), fences[c].fence));
        }
        for (size_t c = 0; c < run.timelines.size(); ++c) addColumn(run.timelines[c], fences[c]);
        if (run.wantOverlay()) {
            drawOverlay(picture, fences, frameIndex);
            run.overlay.write(picture);
        }
        ++run.facts.frames;
        ++frameIndex;
        showProgress(progress, run.facts.frames, false);
        if (stopRequested || run.facts.frames == options.maxFrames || !readFrame(run.input, frame)) break;
    }
    return {};
}

// Closes the outputs, writes the timelines and prints the summary; the
// exit code of the run.
int finish(CountRun& run) {
    const Status eventsClosed = closeEventWriter(run.events);
    if (!eventsClosed.ok()) warn(eventsClosed.failure().message);
    run.overlay.release();
    int exitCode = run.facts.interrupted ? kExitInterrupted : kExitOk;
    for (size_t c = 0; c < run.timelines.size(); ++c) {
        const std::string path = timelinePathFor(run.options.timelinePath, c);
        const cv::Mat image = timelineImage(run.timelines[c]);
        if (image.empty()) {
            warn("fence " + std::to_string(c + 1) + " has no points: timeline '" + path + "' not written");
        } else if (!cv::imwrite(path, image)) {
            std::fprintf(stderr, "fencecount: cannot write timeline '%s'\n", path.c_str());
            exitCode = kExitRuntimeError;
        }
    }
    const std::string summary = run.options.json ? summaryJson(run.facts, run.channels.fences)
                                                 : summaryText(run.facts, run.channels.fences);
    std::fputs(summary.c_str(), stdout);
    closeChannels(run.channels);
    return exitCode;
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
        std::fputs(usageText(), stdout);
        return kExitOk;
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

    signal(SIGINT, onInterrupt);
    signal(SIGTERM, onInterrupt);
    long total = run.input.framesLeft;
    const long maxFrames = run.options.maxFrames;
    if (maxFrames > 0) total = total < 0 ? maxFrames : std::min(total, maxFrames);
    Progress progress = startProgress(!run.options.quiet, total);

    const Status counted = countFrames(run, frame, progress);
    if (!counted.ok()) return abandon(run, counted.failure());
    run.facts.interrupted = stopRequested != 0;
    run.facts.seconds = elapsedSeconds(progress);
    showProgress(progress, run.facts.frames, true);
    return finish(run);
}

}  // namespace
}  // namespace fencecount::host

int main(int argc, char** argv) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Only one command so far: counting, with no command word.
    return fencecount::host::count(args);
}
