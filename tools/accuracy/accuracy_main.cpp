// fencecount_accuracy: measures counting accuracy on marked crossings.
//
//   fencecount_accuracy record INPUT MARKS.csv OUT.rec [--extra-fence X1,Y1,X2,Y2]... [--morphs 0,1,2,3]
//   fencecount_accuracy score REC MARKS.csv [--set key=value,...] [--window LO,HI] [--details] [--flush N]
//   fencecount_accuracy search REC MARKS.csv [--grid key=v1,v2,...]... [--set ...] [--top N] [--threads N] [--out FILE.ini]
//
// Keys: morph person minW minH margin mergeRows mergeCols perspStart
// perspEnd column colours.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "accuracy/calibration.h"
#include "accuracy/fence_replay.h"
#include "hostlib/crossing_score.h"

namespace {

using namespace fencecount;
using replay::CounterSettings;

// Prints to stderr and ends the process with status 1. It never returns, so callers can use a
// checked value right after the test without a return path of their own.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "fencecount_accuracy: %s\n", message.c_str());
    std::exit(1);
}

// Reads the pieces with std::getline, which keeps empty pieces in the middle but adds none after a
// trailing separator: "1,,2" gives three parts, "1,2," gives two, and empty text gives none.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

// The returned pointer points into s and is never null, because an unknown key ends the program
// here. Callers may write through it at once.
int* fieldOrFail(CounterSettings& s, const std::string& key) {
    int* field = replay::settingField(s, key);
    if (field == nullptr) fail("unknown key '" + key + "'");
    return field;
}

// Applies the items from left to right, so a key given twice keeps its last value, and fields that
// are not named keep what they had. An empty item, as in "morph=1,,margin=2", has no '=' and is
// refused.
void applyAssignments(CounterSettings& s, const std::string& text) {
    for (const std::string& item : split(text, ',')) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) fail("expected key=value, got '" + item + "'");
        *fieldOrFail(s, item.substr(0, eq)) = std::atoi(item.c_str() + eq + 1);
    }
}

// The fences are derived from the crossings in readMarks, so the two lists belong together and
// should be filled together.
struct Marks {
    std::vector<scoring::MarkedCrossing> crossings;
    std::vector<scoring::MarkedFence> fences;
};

Marks readMarks(const std::string& path) {
    Marks marks;
    std::string error;
    if (!scoring::readMarkedCrossingsFile(path, marks.crossings, error)) fail(error);
    marks.fences = scoring::fencesOf(marks.crossings);
    return marks;
}

replay::Recording readRecording(const std::string& path) {
    replay::Recording recording;
    std::string error;
    if (!replay::loadRecording(path, recording, error)) fail(error);
    return recording;
}

// Events come out grouped by fence, in the order of the recording, not sorted by frame across
// fences. An empty only list selects every fence; otherwise fences whose number is not listed are
// skipped.
std::vector<scoring::CountEvent> replayAll(const replay::Recording& recording, const CounterSettings& s,
                                           int flush = 0, const std::vector<int>& only = {}) {
    std::vector<scoring::CountEvent> events;
    for (const replay::FenceRecording& fence : recording.fences) {
        if (!only.empty() && std::find(only.begin(), only.end(), fence.fence) == only.end()) continue;
        const auto more = replay::replayFence(fence, recording, s, flush);
        events.insert(events.end(), more.begin(), more.end());
    }
    return events;
}

// Lets score() limit the matching to fences that have marks, since a recording may also hold extra
// fences with nothing to compare against.
std::vector<int> markedFenceNumbers(const Marks& marks) {
    std::vector<int> numbers;
    for (const auto& f : marks.fences) numbers.push_back(f.fence);
    return numbers;
}

// Needs exactly two parts: "-5,20" gives minDelay -5 and maxDelay 20. picture() also uses it to
// read its --range pair.
scoring::MatchWindow parseWindow(const std::string& text) {
    const auto parts = split(text, ',');
    if (parts.size() != 2) fail("--window LO,HI");
    return {std::atol(parts[0].c_str()), std::atol(parts[1].c_str())};
}

// A bar redrawn in place on a terminal; elsewhere a line at each tenth.
void showProgress(const char* what, long done, long total) {
    // Being static, the terminal check runs on the first call only and its answer is kept for the
    // rest of the run.
    static const bool terminal = isatty(STDERR_FILENO) != 0;
    // The divisions below need a total above zero, so a zero or negative total shows no progress
    // at all.
    if (total <= 0) return;
    // Whole number of bar cells out of 30, rounded down: 45 of 90 gives 15, and only done == total
    // fills the bar.
    const int filled = int(30 * done / total);
    if (terminal) {
        // The carriage return moves back to the start of the line so the next call overwrites this
        // one, and %-30s pads the bar to a fixed width. The newline comes only with the last step.
        std::fprintf(stderr, "\r[%-30s] %ld/%ld %s", std::string(size_t(filled), '#').c_str(), done, total, what);
        if (done == total) std::fprintf(stderr, "\n");
    } else if ((done * 10 / total) != ((done - 1) * 10 / total) || done == total) {
        // Reached when this step enters a new tenth. With a total of 50, step 5 gives 50/50 = 1
        // against 40/50 = 0 for the step before, so it prints; step 6 gives 1 against 1 and stays
        // quiet.
        std::fprintf(stderr, "%ld/%ld %s\n", done, total, what);
    }
}

// ---------------------------------------------------------------- record

int record(int argc, char** argv) {
    // argv[1] is the command itself, so three operands mean an argc of at least 5.
    if (argc < 5) fail("record INPUT MARKS.csv OUT.rec [--extra-fence X1,Y1,X2,Y2]... [--morphs 0,1,2,3]");
    const std::string input = argv[2];
    Marks marks = readMarks(argv[3]);
    const std::string out = argv[4];
    // Closing-pass values to record. Point states are stored per value, and picture() refuses a
    // setting whose value is not among them.
    std::vector<int> morphs = {0, 1, 2, 3};
    std::vector<scoring::MarkedFence> fences = marks.fences;
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        // The i + 1 < argc test keeps ++i inside argv. An option given last without its value
        // therefore falls through to the unknown argument error.
        if (a == "--extra-fence" && i + 1 < argc) {
            const auto v = split(argv[++i], ',');
            if (v.size() != 4) fail("--extra-fence X1,Y1,X2,Y2");
            // Numbers continue from the last fence in the list: after marked fences 1 to 4 the
            // extras become 5, 6 and so on. score() tells marked from unmarked fences by number
            // alone, so this relies on the last fence having the highest one.
            const int number = fences.empty() ? 1 : fences.back().fence + 1;
            fences.push_back({number, std::atoi(v[0].c_str()), std::atoi(v[1].c_str()), std::atoi(v[2].c_str()),
                              std::atoi(v[3].c_str())});
        } else if (a == "--morphs" && i + 1 < argc) {
            // The option replaces the default list instead of adding to it.
            morphs.clear();
            for (const auto& v : split(argv[++i], ',')) morphs.push_back(std::atoi(v.c_str()));
        } else {
            fail("unknown argument " + a);
        }
    }
    replay::Recording recording;
    std::string error;
    const bool ok = replay::recordVideo(input, fences, morphs, -1, recording, error, [](long done, long total) {
        // Reports every 25th frame, and also the last one, which is what makes showProgress end
        // its line.
        if (done % 25 == 0 || done == total) showProgress("frames", done, total);
    });
    if (!ok) fail(error);
    if (!replay::saveRecording(recording, out, error)) fail(error);
    for (const auto& f : recording.fences)
        std::printf("fence %d (%d,%d)-(%d,%d): %d points\n", f.fence, f.x1, f.y1, f.x2, f.y2, f.points);
    std::printf("%ld frames, %zu closing-pass values -> %s\n", recording.frames, morphs.size(), out.c_str());
    return 0;
}

// ---------------------------------------------------------------- score

int score(int argc, char** argv) {
    if (argc < 4) fail("score REC MARKS.csv [--set k=v,...] [--window LO,HI] [--details] [--flush N]");
    const replay::Recording recording = readRecording(argv[2]);
    const Marks marks = readMarks(argv[3]);
    CounterSettings settings;
    scoring::MatchWindow window;
    bool details = false;
    int flush = 0;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--set" && i + 1 < argc) applyAssignments(settings, argv[++i]);
        else if (a == "--window" && i + 1 < argc) window = parseWindow(argv[++i]);
        else if (a == "--details") details = true;
        else if (a == "--flush" && i + 1 < argc) flush = std::atoi(argv[++i]);
        else fail("unknown argument " + a);
    }
    // Replays extra fences too; their events are needed for the unmarked totals further down.
    const auto events = replayAll(recording, settings, flush);
    scoring::MatchDetails matchDetails;
    const scoring::Score s =
        scoring::scoreEvents(marks.crossings, events, window, markedFenceNumbers(marks), &matchDetails);
    std::printf("%s\n%s", replay::describe(settings).c_str(), scoring::scoreReport(s).c_str());
    for (const auto& f : recording.fences) {
        // Marked fences are left to the score report. The others have no crossings to match, so
        // only their totals are printed.
        if (std::any_of(marks.fences.begin(), marks.fences.end(), [&](const auto& m) { return m.fence == f.fence; }))
            continue;
        int totals[2] = {0, 0};
        // Sums persons, not events, so one event of two persons adds 2. Types must be 1 or 2, as
        // type - 1 is the index into totals.
        for (const auto& e : events)
            if (e.fence == f.fence) totals[e.type - 1] += e.persons;
        std::printf("unmarked fence %d (%d,%d)-(%d,%d): type 1 %d, type 2 %d\n", f.fence, f.x1, f.y1, f.x2, f.y2,
                    totals[0], totals[1]);
    }
    if (details) {
        // The map keeps the delays in ascending order. Delays 3, 3 and -1 print as " -1:1 3:2",
        // where a negative delay means the event came before the marked crossing.
        std::map<long, int> histogram;
        for (long d : matchDetails.delays) ++histogram[d];
        std::printf("delays (event - crossing) of matched pairs:");
        for (const auto& h : histogram) std::printf(" %ld:%d", h.first, h.second);
        std::printf("\n");
        for (const auto& m : matchDetails.missed)
            std::printf("missed  fence %d frame %ld type %d person %d\n", m.fence, m.frame, m.type, m.person);
        for (const auto& e : matchDetails.extra)
            std::printf("extra   fence %d frame %ld type %d persons %d\n", e.fence, e.frame, e.type, e.persons);
        // Lists events only up to the last marked fence number, which leaves out extra fences
        // numbered after it. An entry such as f2@130:t1x2 is fence 2, frame 130, type 1, two
        // persons; the x part is left off for a single person.
        std::printf("events:");
        for (const auto& e : events)
            if (e.fence <= (marks.fences.empty() ? 0 : marks.fences.back().fence))
                std::printf(" f%d@%ld:t%d%s", e.fence, e.frame, e.type, e.persons > 1 ? ("x" + std::to_string(e.persons)).c_str() : "");
        std::printf("\n");
    }
    return 0;
}

// ---------------------------------------------------------------- picture

// One picture per fence: its point states over time (type 1 red, type 2
// blue), marked crossings above (bright) and counted events below, each
// drawn on its frame; matched and unmatched are told apart by shade.
int picture(int argc, char** argv) {
    if (argc < 5) fail("picture REC MARKS.csv OUT_PREFIX [--set k=v,...] [--window LO,HI] [--flush N]");
    const replay::Recording recording = readRecording(argv[2]);
    const Marks marks = readMarks(argv[3]);
    const std::string prefix = argv[4];
    CounterSettings settings;
    scoring::MatchWindow window;
    int flush = 0;
    long from = 0, to = -1;
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--set" && i + 1 < argc) applyAssignments(settings, argv[++i]);
        else if (a == "--window" && i + 1 < argc) window = parseWindow(argv[++i]);
        else if (a == "--flush" && i + 1 < argc) flush = std::atoi(argv[++i]);
        else if (a == "--range" && i + 1 < argc) {
            // The pair is a half-open frame range: "100,300" draws frames 100 to 299.
            const auto r = parseWindow(argv[++i]);
            from = r.minDelay;
            to = r.maxDelay;
        } else fail("unknown argument " + a);
    }
    // Without a range the picture runs past the recorded frames by the flush length, so that
    // events counted during the flush still have a place.
    if (to < 0) to = recording.frames + flush;
    // Finds the position of the chosen closing-pass value in the recording; the states are indexed
    // by that position, not by the value itself.
    size_t m = 0;
    while (m < recording.morphs.size() && recording.morphs[m] != settings.morph) ++m;
    // Must stop here, because m would otherwise index past the recorded states below.
    if (m == recording.morphs.size()) fail("closing-pass value not recorded");
    const auto events = replayAll(recording, settings, flush);
    scoring::MatchDetails details;
    // The returned score is not used; only the missed and extra lists in details matter, for
    // colouring the marks.
    scoring::scoreEvents(marks.crossings, events, window, {}, &details);
    // Height in pixels of the strips above and below the point rows, for crossings and events.
    const int band = 24;
    for (const replay::FenceRecording& f : recording.fences) {
        // Each frame is two pixels wide, so every x below is (frame - from) * 2.
        const int width = int(to - from) * 2;
        cv::Mat image(f.points + 2 * band, width, CV_8UC3, cv::Scalar::all(40));
        // Indexed by point state, so states must lie in 0 to 3. OpenCV stores blue first, which
        // makes {0, 0, 255} red.
        const cv::Vec3b colours[4] = {{0, 0, 0}, {0, 0, 255}, {255, 0, 0}, {80, 80, 80}};
        // Stops at the recorded frames even when the range is longer, since flush frames have no
        // states; their columns keep the grey background.
        for (long frame = std::max(1L, from); frame < std::min(to, recording.frames); ++frame) {
            const auto& column = f.states[m][size_t(frame)];
            for (size_t j = 0; j < column.size(); ++j)
                for (int dx = 0; dx < 2; ++dx)
                    image.at<cv::Vec3b>(band + int(j), int(frame - from) * 2 + dx) = colours[column[j]];
        }
        // Grid lines at multiples of 50, starting from the first one not before from: 120 gives
        // 169 / 50 * 50 = 150, and 100 stays 100.
        for (long x = (from + 49) / 50 * 50; x < to; x += 50)
            cv::line(image, {int(x - from) * 2, band - 4}, {int(x - from) * 2, band + f.points}, cv::Scalar::all(90));
        auto missed = [&](const scoring::MarkedCrossing& c) {
            return std::any_of(details.missed.begin(), details.missed.end(), [&](const auto& d) {
                return d.fence == c.fence && d.frame == c.frame && d.type == c.type && d.person == c.person;
            });
        };
        // Persons are not compared, so two events of the same fence, frame and type get the same
        // colour if either one is extra.
        auto extra = [&](const scoring::CountEvent& e) {
            return std::any_of(details.extra.begin(), details.extra.end(), [&](const auto& d) {
                return d.fence == e.fence && d.frame == e.frame && d.type == e.type;
            });
        };
        for (const auto& c : marks.crossings) {
            if (c.fence != f.fence) continue;
            const cv::Scalar colour = c.type == 1 ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 0);
            if (c.frame < from || c.frame >= to) continue;
            const int x = int(c.frame - from) * 2;
            // Yellow replaces the type colour when the crossing was missed.
            cv::line(image, {x, 2}, {x, band - 6}, missed(c) ? cv::Scalar(0, 255, 255) : colour, 2);
            cv::putText(image, std::to_string(c.frame), {x + 2, 10}, cv::FONT_HERSHEY_PLAIN, 0.6, cv::Scalar::all(255));
        }
        for (const auto& e : events) {
            if (e.fence != f.fence) continue;
            const cv::Scalar colour = e.type == 1 ? cv::Scalar(0, 0, 255) : cv::Scalar(255, 0, 0);
            if (e.frame < from || e.frame >= to) continue;
            const int x = int(e.frame - from) * 2;
            // First row below the last fence point, where the event strip begins.
            const int y = band + f.points;
            cv::line(image, {x, y + 2}, {x, y + band - 2}, extra(e) ? cv::Scalar(0, 255, 255) : colour, 2);
            cv::putText(image, std::to_string(e.frame) + (e.persons > 1 ? "x" + std::to_string(e.persons) : ""),
                        {x + 2, y + band - 2}, cv::FONT_HERSHEY_PLAIN, 0.6, cv::Scalar::all(255));
        }
        const std::string path = prefix + "-fence" + std::to_string(f.fence) + ".png";
        if (!cv::imwrite(path, image)) fail("cannot write " + path);
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

// ---------------------------------------------------------------- search

int search(int argc, char** argv) {
    if (argc < 4) fail("search REC MARKS.csv [--grid key=v1,v2,...]... [--set k=v,...] [--top N] [--threads N] [--out FILE.ini]");
    const replay::Recording recording = readRecording(argv[2]);
    const Marks marks = readMarks(argv[3]);
    CounterSettings base;
    replay::GridAxes grid;
    scoring::MatchWindow window;
    int top = 10, threads = 6, flush = 0;
    std::string iniPath;
    for (int i = 4; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) {
            iniPath = argv[++i];
        } else if (a == "--grid" && i + 1 < argc) {
            const std::string item = argv[++i];
            const size_t eq = item.find('=');
            if (eq == std::string::npos) fail("--grid key=v1,v2,...");
            std::vector<int> values;
            for (const auto& v : split(item.substr(eq + 1), ',')) values.push_back(std::atoi(v.c_str()));
            // Only collects the axis. The key is not checked here; errors from expandGrid are
            // reported after the loop.
            grid.emplace_back(item.substr(0, eq), values);
        } else if (a == "--set" && i + 1 < argc) {
            // Changes the base that expandGrid receives after the whole command line is read, so
            // --set may come before or after --grid.
            applyAssignments(base, argv[++i]);
        } else if (a == "--window" && i + 1 < argc) {
            window = parseWindow(argv[++i]);
        } else if (a == "--flush" && i + 1 < argc) {
            flush = std::atoi(argv[++i]);
        } else if (a == "--top" && i + 1 < argc) {
            top = std::atoi(argv[++i]);
        } else if (a == "--threads" && i + 1 < argc) {
            // Zero, a negative number or text that is not a number all become one thread.
            threads = std::max(1, std::atoi(argv[++i]));
        } else {
            fail("unknown argument " + a);
        }
    }
    std::vector<CounterSettings> candidates;
    std::string error;
    if (!replay::expandGrid(base, grid, candidates, error)) fail(error);
    const replay::CalibrationReport report =
        replay::calibrate(recording, marks.crossings, candidates, window, flush, threads,
                          [](size_t done, size_t total) { showProgress("candidates", long(done), long(total)); });
    // A negative --top is raised to 0 before the cast, as size_t would turn it into a huge count.
    std::printf("%zu candidates, window %ld..%ld frames\n%s", candidates.size(), window.minDelay, window.maxDelay,
                replay::reportText(report, size_t(std::max(top, 0))).c_str());
    // front() needs a non-empty ranking, so without any ranked candidate no settings file is
    // written.
    if (!iniPath.empty() && !report.ranked.empty()) {
        const replay::Figures f = report.ranked.front().all();
        char comment[256];
        // The error is a fraction shown as a percentage: 0.05 prints as 5.0 %. snprintf cuts the
        // text to fit the buffer.
        std::snprintf(comment, sizeof comment, "count error %.1f %%, event F1 %.3f on %zu fences, %d marked crossings",
                      100 * f.error(), f.f1(), report.fences.size(), f.marked);
        if (!replay::writeSettingsFile(iniPath, report.ranked.front().settings, comment, error)) fail(error);
        std::printf("wrote %s\n", iniPath.c_str());
    }
    return 0;
}

}  // namespace

// Passes the whole argv on, so in each command the operands start at argv[2]. OpenCV logging is
// silenced first to keep its messages out of the progress output.
int main(int argc, char** argv) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    if (argc < 2) fail("usage: fencecount_accuracy record|score|search ...");
    const std::string command = argv[1];
    if (command == "record") return record(argc, argv);
    if (command == "score") return score(argc, argv);
    if (command == "search") return search(argc, argv);
    if (command == "picture") return picture(argc, argv);
    fail("unknown command " + command);
}
