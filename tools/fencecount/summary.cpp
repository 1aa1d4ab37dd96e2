#include "summary.h"

#include <cstdarg>
#include <cstdio>

#include "text.h"

namespace fencecount::host {
namespace {

// printf into a string.
__attribute__((format(printf, 2, 3))) void appendf(std::string& out, const char* format, ...) {
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        std::string text(size_t(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.pop_back();
        out += text;
    }
    va_end(args);
}

double processingFps(const RunFacts& run) { return run.seconds > 0 ? run.frames / run.seconds : 0.0; }

}  // namespace

std::string summaryJson(const RunFacts& run, const std::vector<FenceChannel>& channels) {
    int events = 0;
    for (const FenceChannel& channel : channels) events += channel.events;
    std::string out;
    appendf(out,
            "{\"input\":%s,\"frames\":%ld,\"start\":%ld,\"width\":%d,\"height\":%d,\"fps\":%.3f,"
            "\"seconds\":%.3f,\"frames_per_second\":%.2f,\"realtime_factor\":%.2f,\"interrupted\":%s,"
            "\"events\":%d,\"fences\":[",
            jsonString(run.input).c_str(), run.frames, run.startFrame, run.frameSize.width, run.frameSize.height,
            run.fps, run.seconds, processingFps(run), processingFps(run) / run.fps, run.interrupted ? "true" : "false",
            events);
    for (size_t c = 0; c < channels.size(); ++c) {
        const FenceChannel& ch = channels[c];
        const DirectionMeaning meaning = describeDirections(ch.workEnds, run.frameSize);
        appendf(out,
                "%s{\"fence\":%zu,\"x1\":%d,\"y1\":%d,\"x2\":%d,\"y2\":%d,\"points\":%d,\"type1\":%d,"
                "\"type2\":%d,\"events\":%d,\"type1_meaning\":%s,\"type2_meaning\":%s}",
                c == 0 ? "" : ",", c + 1, ch.fence.x1, ch.fence.y1, ch.fence.x2, ch.fence.y2, ch.pixels.count,
                ch.total1, ch.total2, ch.events, jsonString(meaning.type1).c_str(), jsonString(meaning.type2).c_str());
    }
    return out + "]}\n";
}

std::string summaryText(const RunFacts& run, const std::vector<FenceChannel>& channels) {
    std::string out;
    appendf(out, "%s%s\n", run.input.c_str(), run.interrupted ? "  (interrupted)" : "");
    appendf(out, "  frames   %ld from frame %ld, %dx%d, %.3g fps%s\n", run.frames, run.startFrame, run.frameSize.width,
            run.frameSize.height, run.fps, run.fpsKnown ? "" : " (assumed)");
    appendf(out, "  speed    %.1f frames/s, %.2fx real time\n", processingFps(run), processingFps(run) / run.fps);
    for (size_t c = 0; c < channels.size(); ++c) {
        const FenceChannel& ch = channels[c];
        const DirectionMeaning meaning = describeDirections(ch.workEnds, run.frameSize);
        appendf(out, "  fence %zu  %s, %d points\n", c + 1, fenceText(ch.fence).c_str(), ch.pixels.count);
        appendf(out, "    type 1  %6d  %s\n", ch.total1, meaning.type1.c_str());
        appendf(out, "    type 2  %6d  %s\n", ch.total2, meaning.type2.c_str());
        appendf(out, "    events  %6d\n", ch.events);
    }
    return out;
}

}  // namespace fencecount::host
