// Decodes the input once, runs the background model and the fence-point
// motion once for each closing-pass value, then replays only the map and
// the counting for every candidate (on the static core; the counting
// command keeps to the five exported functions), and writes the best as a
// settings file that --settings takes.
#include "calibrate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "accuracy/calibration.h"
#include "hostlib/crossing_score.h"
#include "options.h"
#include "result.h"
#include "text.h"
#include "timeline.h"

namespace fencecount::host {
namespace {

// More still frames than any margin the grid tries: every passage on the
// map is counted, as the counting command's flush does.
constexpr int kFlushFrames = 60;

// Hands back the exit code the failure carries, so a command can end with `return report(...)` at
// whichever step went wrong.
int report(const Failure& failure) {
    std::fprintf(stderr, "fencecount: %s\n", failure.message.c_str());
    return failure.exitCode;
}

// False for directories, FIFOs and missing paths; a symbolic link counts as what it points to.
bool isPlainFile(const std::string& input) {
    struct stat info;
    return ::stat(input.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A bar on a terminal, a line every few seconds elsewhere.
void showCount(const char* what, size_t done, size_t total, bool enabled) {
    if (!enabled || total == 0) return;
    // Starts an hour back so that the first call prints at once. This one static is shared by the
    // frame and the candidate counts, so a new count may first have to wait out the interval since
    // the last line shown.
    static auto lastShown = std::chrono::steady_clock::now() - std::chrono::hours(1);
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const auto now = std::chrono::steady_clock::now();
    const bool final = done == total;
    // The last call is exempt from the interval, so a finished count is shown at 100 %.
    if (!final && std::chrono::duration<double>(now - lastShown).count() < (terminal ? 0.1 : 5.0)) return;
    lastShown = now;
    if (terminal) {
        char bar[31];
        // Multiplies before dividing, since done / total in whole numbers is 0 until the end: 250
        // of 1000 fills 7 of the 30 cells.
        const int filled = int(30 * done / total);
        for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
        bar[30] = '\0';
        std::fprintf(stderr, "\r%-10s [%s] %zu/%zu %3d%% ", what, bar, done, total, int(100 * done / total));
        if (final) std::fputs("\n", stderr);
    } else {
        std::fprintf(stderr, "fencecount: %s %zu/%zu\n", what, done, total);
    }
}

struct CalibrateOptions {
    std::string input, truthPath, outPath;
    int threads = 1;
    bool quiet = false;
    bool help = false;
};

Result<CalibrateOptions> parse(const std::vector<std::string>& args) {
    CalibrateOptions options;
    // hardware_concurrency() may return 0 when it cannot tell, hence the lower bound. The cap of 6
    // holds only for this default; --threads takes up to 64.
    options.threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 6u));
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        // Checked once here, so that the branches below can step to args[++i] without running past
        // the end.
        if ((a == "--truth" || a == "--out" || a == "--threads") && !hasValue)
            return usageError("option " + a + " needs a value (see --help)");
        if (a == "--truth") {
            options.truthPath = args[++i];
        } else if (a == "--out") {
            options.outPath = args[++i];
        } else if (a == "--threads") {
            const int n = std::atoi(args[++i].c_str());
            // atoi() gives 0 for text without a number, which this range refuses. `i` already
            // stands on the value, so the message quotes the value and not the option.
            if (n < 1 || n > 64) return usageError("invalid --threads '" + args[i] + "': expected 1 to 64");
            options.threads = n;
        } else if (a == "-q" || a == "--quiet") {
            options.quiet = true;
        } else if (a == "-h" || a == "--help") {
            options.help = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" is too short for this branch and is taken as the input.
            return usageError("unknown option " + a + " for calibrate (see --help)");
        } else if (options.input.empty()) {
            options.input = a;
        } else {
            return usageError("more than one input given: '" + options.input + "' and '" + a + "'");
        }
    }
    // Stands ahead of the checks for required options, so --help works on its own; a bad option
    // anywhere has already failed in the loop.
    if (options.help) return options;
    if (options.input.empty()) return usageError("calibrate needs an INPUT (see --help)");
    if (options.truthPath.empty()) return usageError("calibrate needs --truth FILE.csv, the marked crossings");
    if (options.outPath.empty()) return usageError("calibrate needs --out FILE.ini for the settings it chooses");
    return options;
}

}  // namespace

int calibrateCommand(const std::vector<std::string>& args) {
    Result<CalibrateOptions> parsed = parse(args);
    if (!parsed.ok()) return report(parsed.failure());
    const CalibrateOptions& options = parsed.value();
    if (options.help) {
        const Status written = writeUsage(usageText());
        return written.ok() ? kExitOk : report(written.failure());
    }
    // URLs and sequence patterns name no single file on disk, so only other names are checked. A
    // bare camera number gets no special treatment and is looked up as a file.
    const bool stream = options.input.find("://") != std::string::npos || options.input.find('%') != std::string::npos;
    if (!stream && !isPlainFile(options.input))
        return report(runtimeError("cannot open input '" + options.input + "': no such file"));
    std::vector<scoring::MarkedCrossing> marked;
    std::string error;
    if (!scoring::readMarkedCrossingsFile(options.truthPath, marked, error))
        return report(runtimeError("cannot use marked crossings: " + error));
    // The fences to record are taken from these crossings, so an empty list would leave nothing to
    // measure.
    if (marked.empty()) return report(runtimeError("no marked crossings in '" + options.truthPath + "'"));
    // Tested before the long part, so that an unwritable path does not cost a whole run.
    const Status writable = checkWritable(options.outPath, "settings file");
    if (!writable.ok()) return report(writable.failure());

    const auto started = std::chrono::steady_clock::now();
    replay::Recording recording;
    if (!replay::recordVideo(options.input, scoring::fencesOf(marked), {0, 1, 2, 3}, -1, recording, error,
                             [&](long done, long total) {
                                 // A total of 0 or less shows no count; a negative one would turn
                                 // into a huge number when cast to size_t.
                                 if (total > 0) showCount("frames", size_t(done), size_t(total), !options.quiet);
                             }))
        return report(runtimeError(error));
    std::vector<replay::CounterSettings> candidates;
    if (!replay::expandGrid(replay::standardBase(), replay::standardGrid(), candidates, error))
        return report(runtimeError(error));
    const replay::CalibrationReport result =
        replay::calibrate(recording, marked, candidates, scoring::MatchWindow{}, kFlushFrames, options.threads,
                          [&](size_t done, size_t total) { showCount("candidates", done, total, !options.quiet); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const replay::CandidateResult& best = result.ranked.front();
    const replay::Figures f = best.all();
    char comment[512];
    // snprintf() cuts the text at 511 characters, so a long path shortens the comment instead of
    // overrunning the buffer. The error is a fraction: 0.125 prints as 12.5 %.
    std::snprintf(comment, sizeof comment, "count error %.1f %%, event F1 %.3f on %zu fences, %d marked crossings of %s",
                  100 * f.error(), f.f1(), result.fences.size(), f.marked, options.truthPath.c_str());
    // Saved before anything goes to stdout, so the closing "wrote" line appears only once the file
    // has been written.
    if (!replay::writeSettingsFile(options.outPath, best.settings, comment, error))
        return report(runtimeError(error));
    std::printf("%s: %ld frames, %zu fences, %zu candidates in %.0f s\n%s", options.input.c_str(), recording.frames,
                result.fences.size(), candidates.size(), seconds, replay::reportText(result, 5).c_str());
    std::printf("wrote %s: use it as --settings %s (its [fencecount] section holds the closing passes and the "
                "person height)\n",
                options.outPath.c_str(), options.outPath.c_str());
    return kExitOk;
}

}  // namespace fencecount::host
