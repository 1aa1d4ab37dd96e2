/*
 * Searches for counter settings whose counts come closest to the marked crossings of one
 * recording. expandGrid turns a grid into candidates, and calibrate hands them to worker threads
 * that replay and score them through evaluate. The results are ranked over all marked fences, then
 * again with each fence left out in turn, to show how a choice does on a fence it was not picked
 * on. Fences are addressed by position, and a position means the same fence in the report and in
 * each candidate's result.
 */
#include "accuracy/calibration.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace fencecount::replay {

// The indices are positions in fences, not fence numbers: with fences 4 and 7, {1} asks for fence
// 7. An empty list gives zero figures.
Figures CandidateResult::figures(const std::vector<size_t>& fenceIndices) const {
    Figures f;
    for (size_t i : fenceIndices)
        for (const auto& t : fences[i].types) {
            f.marked += t.marked;
            f.counted += t.counted;
            f.matched += t.matched;
            // Taken per fence and type, so a surplus cannot hide a shortfall: 12 counted for 10
            // marked and 8 for 10 give a difference of 4, though both totals are 20.
            f.difference += std::abs(t.counted - t.marked);
        }
    return f;
}

Figures CandidateResult::all() const {
    std::vector<size_t> every(fences.size());
    for (size_t i = 0; i < every.size(); ++i) every[i] = i;
    return figures(every);
}

namespace {

// Lower count error first, then higher F1 (compared without division).
bool better(const Figures& a, const Figures& b) {
    // The error is difference / marked, compared here by cross-multiplying. With 3 off in 100
    // against 2 off in 50, 3 * 50 = 150 is below 2 * 100 = 200, so a is better.
    if (a.difference * b.marked != b.difference * a.marked) return a.difference * b.marked < b.difference * a.marked;
    // F1 is 2 * matched / (marked + counted); the 2 stands on both sides and drops out.
    return a.matched * (b.marked + b.counted) > b.matched * (a.marked + a.counted);
}

std::vector<size_t> rankedBy(const std::vector<CandidateResult>& results, const std::vector<size_t>& subset) {
    std::vector<size_t> order(results.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Being stable, the sort gives a tie to the candidate earlier in the input, whichever thread
    // finished first.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return better(results[a].figures(subset), results[b].figures(subset));
    });
    return order;
}

CandidateResult evaluate(const Recording& recording, const std::vector<scoring::MarkedCrossing>& marked,
                         const std::vector<int>& fences, const CounterSettings& settings,
                         const scoring::MatchWindow& window, int flushFrames) {
    std::vector<scoring::CountEvent> events;
    for (const FenceRecording& fence : recording.fences) {
        if (std::find(fences.begin(), fences.end(), fence.fence) == fences.end()) continue;
        const auto more = replayFence(fence, recording, settings, flushFrames);
        events.insert(events.end(), more.begin(), more.end());
    }
    const scoring::Score score = scoring::scoreEvents(marked, events, window, fences);
    CandidateResult result;
    result.settings = settings;
    // One entry per marked fence, in the order given, is what lets calibrate use one index across
    // all candidates. A fence absent from the score keeps a default entry with its number.
    for (int number : fences) {
        scoring::FenceScore fs;
        fs.fence = number;
        for (const auto& f : score.fences)
            if (f.fence == number) fs = f;
        result.fences.push_back(fs);
    }
    return result;
}

}  // namespace

// The result points into s, so it must be looked up again for each copy, as expandGrid does. A
// static table would keep pointing into the first s it was built from.
int* settingField(CounterSettings& s, const std::string& name) {
    ChannelSettings& l = s.library;
    const std::map<std::string, int*> fields = {
        {"morph", &s.morph},
        {"person", &s.personHeightPercent},
        {"minW", &l.minBlobWidth},
        {"minH", &l.minBlobHeight},
        {"margin", &l.minXMargin},
        {"mergeRows", &l.mergeGapRows},
        {"mergeCols", &l.mergeGapColumns},
        {"perspStart", &l.personHeightStart},
        {"perspEnd", &l.personHeightEnd},
        {"column", &l.personExtentByColumn},
        {"colours", &l.separateColours},
    };
    const auto found = fields.find(name);
    return found == fields.end() ? nullptr : found->second;
}

bool expandGrid(const CounterSettings& base, const GridAxes& axes, std::vector<CounterSettings>& out,
                std::string& error) {
    std::vector<CounterSettings> candidates = {base};
    // Each axis multiplies the list so far: axes of 3 and 4 values turn the base into 3, then 12
    // candidates, the last axis varying fastest. An axis without values leaves no candidates.
    for (const auto& axis : axes) {
        std::vector<CounterSettings> next;
        for (const CounterSettings& c : candidates)
            for (int v : axis.second) {
                CounterSettings s = c;
                int* field = settingField(s, axis.first);
                if (field == nullptr) {
                    error = "unknown setting '" + axis.first + "'";
                    return false;
                }
                *field = v;
                next.push_back(s);
            }
        candidates = std::move(next);
    }
    out = std::move(candidates);
    return true;
}

GridAxes standardGrid() {
    // This makes 3 * 4 * 3 * 2 * 3 = 216 combinations. Each morph value must be among the
    // recording's morphs, as replayFence returns no events for one that is not.
    return {{"morph", {1, 2, 3}},   {"person", {0, 20, 22, 28}}, {"minH", {25, 35, 45}},
            {"minW", {1, 3}},       {"mergeRows", {-1, 8, 20}}};
}

CounterSettings standardBase() {
    CounterSettings base;
    // standardGrid has no axis for these two fields, so they stay 1 in every candidate it expands
    // from this base.
    base.library.separateColours = 1;
    base.library.personExtentByColumn = 1;
    return base;
}

CalibrationReport calibrate(const Recording& recording, const std::vector<scoring::MarkedCrossing>& marked,
                            const std::vector<CounterSettings>& candidates, const scoring::MatchWindow& window,
                            int flushFrames, int threads, const std::function<void(size_t, size_t)>& progress) {
    CalibrationReport report;
    for (const auto& f : scoring::fencesOf(marked)) report.fences.push_back(f.fence);
    // Sized before the threads start: each worker writes only the element whose index it drew from
    // next, so the results need no lock.
    std::vector<CandidateResult> results(candidates.size());
    std::atomic<size_t> next{0}, done{0};
    std::mutex reporting;
    auto worker = [&]() {
        for (size_t i = next++; i < candidates.size(); i = next++) {
            results[i] = evaluate(recording, marked, report.fences, candidates[i], window, flushFrames);
            // Counted before the lock is taken, so progress may be given 6 ahead of 5.
            const size_t d = ++done;
            if (progress) {
                std::lock_guard<std::mutex> lock(reporting);
                progress(d, candidates.size());
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();

    // CounterSettings{} has morph 0, so this row holds counts only if the recording includes 0
    // closing passes.
    report.defaults = evaluate(recording, marked, report.fences, CounterSettings{}, window, flushFrames);
    std::vector<size_t> all(report.fences.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    for (size_t i : rankedBy(results, all)) report.ranked.push_back(results[i]);
    if (report.fences.size() < 2) return report;
    for (size_t out = 0; out < report.fences.size(); ++out) {
        std::vector<size_t> others;
        for (size_t i : all)
            if (i != out) others.push_back(i);
        // Ranked anew on the other fences alone, so the held-out fence has no say in the settings
        // it is measured with.
        const CandidateResult& best = results[rankedBy(results, others).front()];
        HeldOut h;
        h.fence = report.fences[out];
        h.figures = best.figures({out});
        h.trainedOn = best.settings;
        h.training = best.figures(others);
        // Pooling sums weighs fences by their marks: 1 off in 10 and 1 off in 40 give 2 / 50 = 4
        // %, not the 6.25 % mean of the two errors.
        report.heldOut.marked += h.figures.marked;
        report.heldOut.counted += h.figures.counted;
        report.heldOut.matched += h.figures.matched;
        report.heldOut.difference += h.figures.difference;
        report.leaveOneOut.push_back(h);
    }
    return report;
}

std::string resultLine(const CandidateResult& r) {
    const Figures f = r.all();
    std::string perFence;
    for (size_t i = 0; i < r.fences.size(); ++i) {
        const Figures one = r.figures({i});
        char text[64];
        std::snprintf(text, sizeof text, " f%d %d/%d", r.fences[i].fence, one.counted, one.marked);
        perFence += text;
    }
    char line[512];
    std::snprintf(line, sizeof line, "error %5.1f %%  F1 %.3f  counted %d/%d |%s | %s", 100 * f.error(), f.f1(),
                  f.counted, f.marked, perFence.c_str(), describe(r.settings).c_str());
    return line;
}

std::string reportText(const CalibrationReport& report, size_t top) {
    std::string text = "defaults:\n  " + resultLine(report.defaults) + "\nbest:\n";
    for (size_t k = 0; k < top && k < report.ranked.size(); ++k) text += "  " + resultLine(report.ranked[k]) + "\n";
    if (report.leaveOneOut.empty()) return text;
    text += "leave one out (each fence with the best settings of the others):\n";
    char line[512];
    for (const HeldOut& h : report.leaveOneOut) {
        std::snprintf(line, sizeof line, "  fence %d: error %5.1f %%  F1 %.3f  counted %d/%d  (trained: %s, %.1f %% there)\n",
                      h.fence, 100 * h.figures.error(), h.figures.f1(), h.figures.counted, h.figures.marked,
                      describe(h.trainedOn).c_str(), 100 * h.training.error());
        text += line;
    }
    std::snprintf(line, sizeof line, "  all held out: error %.1f %%  F1 %.3f\n", 100 * report.heldOut.error(),
                  report.heldOut.f1());
    return text + line;
}

bool writeSettingsFile(const std::string& path, const CounterSettings& settings, const std::string& comment,
                       std::string& error) {
    const ChannelSettings& s = settings.library;
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        error = "cannot write '" + path + "'";
        return false;
    }
    std::fprintf(file, "; calibrated on marked crossings: %s\n[channel1]\n", comment.c_str());
    std::fprintf(file, "MIN_BLOB_WIDTH=%d\nMIN_BLOB_HEIGHT=%d\nMIN_X_MARGIN=%d\n", s.minBlobWidth, s.minBlobHeight,
                 s.minXMargin);
    // Optional keys are written under the same conditions as describe prints them, so the file and
    // the report line agree on what is on.
    if (s.mergeGapRows >= 0)
        std::fprintf(file, "MERGE_GAP_ROWS=%d\nMERGE_GAP_COLUMNS=%d\n", s.mergeGapRows, s.mergeGapColumns);
    if (s.personHeightStart > 0 && s.personHeightEnd > 0)
        std::fprintf(file, "PERSON_HEIGHT_START=%d\nPERSON_HEIGHT_END=%d\n", s.personHeightStart, s.personHeightEnd);
    if (s.personExtentByColumn == 1) std::fprintf(file, "PERSON_EXTENT_BY_COLUMN=1\n");
    if (s.separateColours == 1) std::fprintf(file, "SEPARATE_COLOURS=1\n");
    std::fprintf(file, "\n[fencecount]\nmorph=%d\nperson_height=%d\n", settings.morph, settings.personHeightPercent);
    // Output is buffered, so a full disk may show only when closing writes out the rest.
    if (std::fclose(file) != 0) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

}  // namespace fencecount::replay
