/*
 * Turns the facts of a finished run and its fence channels into a report, as JSON or as plain
 * text. Both forms build one string through appendf and take their per-fence extras from the same
 * lookup helpers, which tie a channel index to its settings, motion share and score. Those helpers
 * return a null pointer or a negative number when a fact is absent. The text form then leaves the
 * line out, while the JSON form omits the key or writes null.
 */
#include "summary.h"

#include <cstdarg>
#include <cstdio>

#include "text.h"

namespace fencecount::host {
namespace {

// printf into a string.
__attribute__((format(printf, 2, 3))) void appendf(std::string& out, const char* format, ...) {
    // Formats twice: the first pass only measures the length, the second writes. The measuring
    // pass uses a copy because a va_list cannot be reused once vsnprintf has walked through it.
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        // One extra character makes room for the terminating zero that vsnprintf writes; pop_back
        // then drops it, so it does not end up inside the report.
        std::string text(size_t(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, args);
        text.pop_back();
        out += text;
    }
    va_end(args);
}

// Gives 0 for a run with no measured time instead of dividing by zero.
double processingFps(const RunFacts& run) { return run.seconds > 0 ? run.frames / run.seconds : 0.0; }

// Goes from channel index to marked fence number through truthFences, then searches the scores for
// that number. Null when the run was not scored, the channel has no marked fence or no score
// carries the number. The pointer refers into run and is valid only as long as run is unchanged.
const scoring::FenceScore* scoreOf(const RunFacts& run, size_t channel) {
    if (!run.scored || channel >= run.truthFences.size()) return nullptr;
    for (const auto& f : run.score.fences)
        if (f.fence == run.truthFences[channel]) return &f;
    return nullptr;
}

// Null when there is no per-fence entry, as when all fences share one set of settings. The pointer
// refers into run.
const RunFacts::FenceSettings* fenceSettingsOf(const RunFacts& run, size_t channel) {
    return channel < run.fenceSettings.size() ? &run.fenceSettings[channel] : nullptr;
}

// A JSON array of strings; an empty list gives [] rather than null.
std::string jsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t k = 0; k < items.size(); ++k) out += (k == 0 ? "" : ",") + jsonString(items[k]);
    return out + "]";
}

std::string commaList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Uses -1 for a channel without an entry, the same sign of an unknown share that the stored values
// use, so callers need only one test.
double alongShareOf(const RunFacts& run, size_t channel) {
    return channel < run.alongShares.size() ? run.alongShares[channel] : -1;
}

}  // namespace

std::string summaryJson(const RunFacts& run, const std::vector<FenceChannel>& channels) {
    // The run's event count is not stored anywhere, so it is summed over the channels.
    int events = 0;
    for (const FenceChannel& channel : channels) events += channel.events;
    std::string out;
    // The temporary strings behind the c_str() calls live until the end of the whole call, so they
    // can be passed directly. The real-time factor is processing speed over stream speed: 60
    // frames/s on a 30 fps input gives 2.00. The trailing comma is valid because the fences array
    // always follows.
    appendf(out,
            "{\"input\":%s,\"frames\":%ld,\"start\":%ld,\"width\":%d,\"height\":%d,\"fps\":%.3f,"
            "\"seconds\":%.3f,\"frames_per_second\":%.2f,\"realtime_factor\":%.2f,\"interrupted\":%s,"
            "\"events\":%d,\"flush_frames\":%ld,\"settings\":%s,\"settings_in_use\":%s,",
            jsonString(run.input).c_str(), run.frames, run.startFrame, run.frameSize.width, run.frameSize.height,
            run.fps, run.seconds, processingFps(run), processingFps(run) / run.fps, run.interrupted ? "true" : "false",
            events, run.flushFrames, run.settingsPath.empty() ? "null" : jsonString(run.settingsPath).c_str(),
            jsonList(run.settingsInUse).c_str());
    // Written between the run's facts and the fences, with its own trailing comma, so the object
    // stays well formed whether or not it appears.
    if (run.scored)
        appendf(out,
                "\"truth\":{\"marked\":%d,\"counted\":%d,\"matched\":%d,\"count_error\":%.4f,\"f1\":%.4f,"
                "\"window\":[%ld,%ld]},",
                run.score.marked(), run.score.counted(), run.score.matched(), run.score.countError(), run.score.f1(),
                run.window.minDelay, run.window.maxDelay);
    out += "\"fences\":[";
    for (size_t c = 0; c < channels.size(); ++c) {
        const FenceChannel& ch = channels[c];
        const DirectionMeaning meaning = describeDirections(ch.workEnds, run.frameSize);
        appendf(out,
                "%s{\"fence\":%zu,\"x1\":%d,\"y1\":%d,\"x2\":%d,\"y2\":%d,\"points\":%d,\"type1\":%d,"
                "\"type2\":%d,\"events\":%d,\"type1_meaning\":%s,\"type2_meaning\":%s",
                c == 0 ? "" : ",", c + 1, ch.fence.x1, ch.fence.y1, ch.fence.x2, ch.fence.y2, ch.pixels.count,
                ch.total1, ch.total2, ch.events, jsonString(meaning.type1).c_str(), jsonString(meaning.type2).c_str());
        if (const RunFacts::FenceSettings* settings = fenceSettingsOf(run, c))
            appendf(out, ",\"settings_section\":%s,\"settings_in_use\":%s", jsonString(settings->section).c_str(),
                    jsonList(settings->inUse).c_str());
        const double along = alongShareOf(run, c);
        // The key is present for each fence, with null for an unknown share, so a reader need not
        // test for it.
        if (along >= 0)
            appendf(out, ",\"along_flow_share\":%.3f", along);
        else
            out += ",\"along_flow_share\":null";
        if (const scoring::FenceScore* f = scoreOf(run, c)) {
            appendf(out, ",\"truth\":{\"fence\":%d", f->fence);
            // Index 0 is type 1 and index 1 is type 2, so t + 1 builds key names such as marked1
            // and extra2.
            for (int t = 0; t < 2; ++t)
                appendf(out, ",\"marked%d\":%d,\"matched%d\":%d,\"missed%d\":%d,\"extra%d\":%d", t + 1,
                        f->types[t].marked, t + 1, f->types[t].matched, t + 1, f->types[t].misses(), t + 1,
                        f->types[t].extras());
            out += "}";
        }
        out += "}";
    }
    return out + "]}\n";
}

std::string summaryText(const RunFacts& run, const std::vector<FenceChannel>& channels) {
    std::string out;
    appendf(out, "%s%s\n", run.input.c_str(), run.interrupted ? "  (interrupted)" : "");
    // Three significant digits: a rate of 29.97 prints as 30, while the JSON form keeps 29.970.
    appendf(out, "  frames   %ld from frame %ld, %dx%d, %.3g fps%s\n", run.frames, run.startFrame, run.frameSize.width,
            run.frameSize.height, run.fps, run.fpsKnown ? "" : " (assumed)");
    appendf(out, "  speed    %.1f frames/s, %.2fx real time\n", processingFps(run), processingFps(run) / run.fps);
    if (run.flushFrames > 0) appendf(out, "  flush    %ld still frames after the input\n", run.flushFrames);
    // Without a settings path the line is left out. With a path but no values set, the path stands
    // alone without the colon.
    if (!run.settingsPath.empty()) {
        const std::string keys = commaList(run.settingsInUse);
        appendf(out, "  settings %s%s%s\n", run.settingsPath.c_str(), keys.empty() ? "" : ": ", keys.c_str());
    }
    for (size_t c = 0; c < channels.size(); ++c) {
        const FenceChannel& ch = channels[c];
        const DirectionMeaning meaning = describeDirections(ch.workEnds, run.frameSize);
        appendf(out, "  fence %zu  %s, %d points\n", c + 1, fenceText(ch.fence).c_str(), ch.pixels.count);
        if (const RunFacts::FenceSettings* settings = fenceSettingsOf(run, c)) {
            const std::string keys = commaList(settings->inUse);
            appendf(out, "    settings [%s]%s%s\n", settings->section.c_str(), keys.empty() ? "" : ": ", keys.c_str());
        }
        appendf(out, "    type 1  %6d  %s\n", ch.total1, meaning.type1.c_str());
        appendf(out, "    type 2  %6d  %s\n", ch.total2, meaning.type2.c_str());
        appendf(out, "    events  %6d\n", ch.events);
        // A share of 0 is known and prints as 0 %; only negative values drop the line.
        if (alongShareOf(run, c) >= 0)
            appendf(out, "    motion  %5.0f %% along the fence\n", 100 * alongShareOf(run, c));
        if (const scoring::FenceScore* f = scoreOf(run, c))
            for (int t = 0; t < 2; ++t)
                appendf(out, "    marked type %d %4d: %d matched, %d missed, %d extra\n", t + 1, f->types[t].marked,
                        f->types[t].matched, f->types[t].misses(), f->types[t].extras());
    }
    // The count error is a fraction, shown here as a percentage: 0.05 prints as 5.0 %. The JSON
    // form keeps the fraction.
    if (run.scored)
        appendf(out,
                "  accuracy count error %.1f %%, event F1 %.3f (%d marked, %d counted, %d matched; events %ld to %ld "
                "frames after their crossing)\n",
                100.0 * run.score.countError(), run.score.f1(), run.score.marked(), run.score.counted(),
                run.score.matched(), run.window.minDelay, run.window.maxDelay);
    return out;
}

}  // namespace fencecount::host
