// Benchmark report on the sample footage (data/vtest.avi, 768x576):
//  1. ZRV_setFrame per frame with the production library and with the same
//     library built around the plainly written model, on the same frames in
//     the same run, calls alternating;
//  2. the model's steps and the rest of the frame;
//  3. memory per channel, typical and after a long run;
//  4. aggregate frames/s with N channels on N threads, channels per core;
//  5. late frames against early ones on a long run (the sample looped).
// Optional: --compare LIBRARY runs section 4 also with another build of the
// library (for example today's main) in the same run; --sections 24 runs
// only those sections. Memory goes first, before the heap has been used.
#include <dlfcn.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "fencecount/fencecount.h"
#include "api/intake.h"
#include "foreground/fgd_model.h"
#include "foreground/foreground.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time of the calling thread: what a frame costs that thread, without
// the time a loaded machine gives to others.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The five entry points of one build of the library, loaded on its own.
struct Library {
    std::string path;
    int (*init)() = nullptr;
    bool (*close)(int) = nullptr;
    bool (*setFrame)(int, ProcessParams*, unsigned char*, int, int) = nullptr;
    int (*results)(int, int, int) = nullptr;
};

// F is taken from the Library field, and the cast trusts that type: the field's signature must
// match the exported function exactly, since dlsym checks the name alone. A missing name throws,
// so a Library that openLibrary returns has all its pointers set.
template <typename F>
void bind(void* handle, const char* name, F& target) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("no ") + name + " in the library");
    target = reinterpret_cast<F>(symbol);
}

// RTLD_LOCAL keeps the symbols of each build to itself, which matters because the builds export
// the same names. RTLD_NOW resolves everything at load time, so an unresolved function fails here
// and not in the middle of a timed run. The handle is not closed, so the function pointers stay
// valid until the process ends.
Library openLibrary(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) throw std::runtime_error("cannot load " + path + ": " + dlerror());
    Library library;
    library.path = path;
    bind(handle, "ZRV_Init", library.init);
    bind(handle, "ZRV_Close", library.close);
    bind(handle, "ZRV_setFrame", library.setFrame);
    bind(handle, "ZRV_getProcessResults", library.results);
    return library;
}

ProcessParams walkwayFence() {
    ProcessParams params{};
    params.fenceX1 = 80;
    params.fenceY1 = 330;
    params.fenceX2 = 700;
    params.fenceY2 = 330;
    return params;
}

// The sample's frames one after another, bottom row first as a host hands
// them, looping when `loop` is set.
class SampleReader {
public:
    explicit SampleReader(bool loop) : loop_(loop) { open(); }
    // At the end of a looping sample the file is opened again and read once more. If that read
    // fails too the method returns false, so a file without readable frames ends the caller's
    // loop.
    bool next(cv::Mat& bottomFirst) {
        cv::Mat frame;
        if (!capture_.read(frame)) {
            if (!loop_) return false;
            open();
            if (!capture_.read(frame)) return false;
        }
        cv::flip(frame, bottomFirst, 0);
        return true;
    }

private:
    void open() {
        // The source directory is joined to the path as a string literal when the program is
        // built, so the report can be started from any directory but needs that source tree in
        // place.
        capture_.open(FENCECOUNT_SOURCE_DIR "/data/vtest.avi");
        if (!capture_.isOpened()) throw std::runtime_error("data/vtest.avi missing: run scripts/setup.sh");
    }
    bool loop_;
    cv::VideoCapture capture_;
};

// Decodes up to count frames ahead of time, fewer if the sample is shorter. Each frame is cloned
// because next() writes into the same pixel buffer again; storing frame itself would leave entries
// that share the pixels of the last one read.
std::vector<cv::Mat> readFrames(int count) {
    SampleReader reader(false);
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    while (static_cast<int>(frames.size()) < count && reader.next(frame)) frames.push_back(frame.clone());
    return frames;
}

// Takes its values by copy, because sorting must not disturb the caller's list, which is in frame
// order and is sliced by frame number. With an even count it gives the upper of the two middle
// values: for 1, 2, 3, 4 it returns 3.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / values.size();
}

// The second number in statm is the resident size in pages, hence the product with the page size:
// 2560 pages of 4096 bytes are 10 MiB.
long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Bytes the allocator has handed out and not got back.
double heapBytes() {
    // Large blocks are mapped on their own and counted in hblkhd, not in uordblks, so both are
    // needed to see big images and tables.
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

constexpr double kMiB = 1024.0 * 1024.0;

// Runs work in a child process and returns what it writes (doubles): a
// fresh heap for each memory figure.
std::vector<double> inChild(const std::function<std::vector<double>()>& work) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    // The child starts with a copy of the parent's memory, so work can use the loaded libraries
    // and everything it captured. Only the doubles sent through the pipe come back; other changes
    // made in the child are lost to the parent.
    if (child == 0) {
        close(fds[0]);
        std::vector<double> values = work();
        const ssize_t written = write(fds[1], values.data(), values.size() * sizeof(double));
        // _exit leaves without running the exit handlers or flushing the output buffers inherited
        // from the parent.
        _exit(written < 0 ? 1 : 0);
    }
    // The parent has to give up its own write end: read reports the end of the data only when no
    // writer is left, and the loop below would otherwise wait forever after the child has
    // finished.
    close(fds[1]);
    std::vector<double> values;
    double value;
    while (read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value)) values.push_back(value);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return values;
}

// 1. Whole frames, production against the plainly written model.
void compareWholeFrames(const Library& production, const Library& straightforward, int frameCount) {
    std::printf("\n1. ZRV_setFrame, 768x576, %d frames of the sample, the two builds alternating per frame\n",
                frameCount);
    std::fflush(stdout);
    SampleReader reader(false);
    // Each build numbers its channels from its own table, so a and b may be the same number and
    // must go back to the library they came from.
    const int a = production.init();
    const int b = straightforward.init();
    std::vector<double> timesA, timesB;
    cv::Mat frame, copy;
    for (int i = 0; i < frameCount && reader.next(frame); ++i) {
        // Both builds get a frame before the next one is read, so a change in the machine's load
        // falls on both lists of times alike.
        for (int which = 0; which < 2; ++which) {
            const Library& library = which == 0 ? production : straightforward;
            // A new copy for each call, made before the clock starts: setFrame may write into the
            // buffer it is given, and the second build must see the same pixels as the first.
            frame.copyTo(copy);
            ProcessParams params = walkwayFence();
            const auto start = Clock::now();
            library.setFrame(which == 0 ? a : b, &params, copy.data, copy.cols, copy.rows);
            (which == 0 ? timesA : timesB).push_back(secondsSince(start) * 1e3);
        }
        if ((i + 1) % 200 == 0) std::fprintf(stderr, "  ... %d frames\n", i + 1);
    }
    // Read before the channels are closed, as a closed handle yields -1 instead of a total. Types
    // 1 and 2 are the two counts; the middle argument is ignored.
    const bool sameTotals = production.results(a, 0, 1) == straightforward.results(b, 0, 1) &&
                            production.results(a, 0, 2) == straightforward.results(b, 0, 2);
    std::printf("   %-28s %10s %10s\n", "", "mean ms", "median ms");
    std::printf("   %-28s %10.2f %10.2f\n", "production model", mean(timesA), median(timesA));
    std::printf("   %-28s %10.2f %10.2f\n", "straightforward model", mean(timesB), median(timesB));
    std::printf("   whole frame speed-up: %.2fx (mean), %.2fx (median); totals %d/%d, %s\n",
                mean(timesB) / mean(timesA), median(timesB) / median(timesA), production.results(a, 0, 1),
                production.results(a, 0, 2), sameTotals ? "the same in both builds" : "DIFFERENT between the builds");
    // The late slice ends at index 795, so a shorter run skips this line of the report.
    if (timesA.size() >= 795) {
        // Both models' tables fill as the run goes on.
        const auto growth = [](const std::vector<double>& times) {
            // The first 50 frames are left out as a warm-up. A median of 12 ms in the late slice
            // against 10 ms in the early one prints as 1.20x.
            return median(std::vector<double>(times.begin() + 695, times.begin() + 795)) /
                   median(std::vector<double>(times.begin() + 50, times.begin() + 150));
        };
        std::printf("   frames 695-795 against frames 50-150 (median): production %.2fx, straightforward %.2fx\n",
                    growth(timesA), growth(timesB));
    }
    production.close(a);
    straightforward.close(b);
}

// 2. The model's steps on the working images, and the rest of the frame.
void stageTimes(const Library& production, int frameCount) {
    std::printf("\n2. Per-stage CPU time of the calling thread, ms per frame (%d frames; OpenCV's own\n"
                "   worker threads not counted)\n", frameCount);
    std::fflush(stdout);
    SampleReader reader(false);
    cv::Mat frame, top, work(FENCECOUNT_WORK_HEIGHT, FENCECOUNT_WORK_WIDTH, CV_8UC3), plain, copy;
    // The channel's own model cannot be seen through the entry points, so a second model in this
    // program gets the same frames, and its stage times stand in for those inside the channel.
    fencecount::IntakeBuffers buffers;
    fencecount::FgdModelPtr model;
    double intake = 0;
    double plainIntake = 0;
    double whole = 0;
    int frames = 0;
    const int handle = production.init();
    for (; frames < frameCount && reader.next(frame); ++frames) {
        // The library works on a copy, which leaves frame untouched for the intake and model
        // measurements that follow.
        frame.copyTo(copy);
        ProcessParams params = walkwayFence();
        double start = threadSeconds();
        production.setFrame(handle, &params, copy.data, copy.cols, copy.rows);
        whole += threadSeconds() - start;
        start = threadSeconds();
        fencecount::intakeFrame(frame.data, frame.cols, frame.rows, buffers, work);
        intake += threadSeconds() - start;
        start = threadSeconds();
        // The flip-first order is timed for comparison only; the model below is fed from
        // intakeFrame's result in work.
        cv::flip(frame, top, 0);
        cv::resize(top, plain, work.size(), 0, 0, cv::INTER_LINEAR);
        plainIntake += threadSeconds() - start;
        // The model is created from the first working image and then updated with that same image,
        // so every frame read passes through updateFgdModel.
        if (!model) model = fencecount::createFgdModel(work, fencecount::foregroundModelParams());
        fencecount::updateFgdModel(*model, work);
    }
    production.close(handle);
    const fencecount::FgdStageTimes& t = fencecount::fgdStageTimes(*model);
    const double modelTotal = t.changeDetection + t.classification + t.smoothing + t.regionFilter + t.learning + t.reference;
    // Takes seconds summed over the run. With 400 frames and 8 s for the whole, a stage of 4 s
    // prints as 10.000 ms and 50.0 %.
    const auto row = [&](const char* name, double seconds) {
        std::printf("   %-40s %8.3f  %5.1f %%\n", name, seconds * 1e3 / frames, 100 * seconds / whole);
    };
    row("whole ZRV_setFrame", whole);
    row("  intake: resize, row flip (alone)", intake);
    row("    (the plain order, flip then resize)", plainIntake);
    row("  model: change detection", t.changeDetection);
    row("  model: classification", t.classification);
    row("  model: smoothing", t.smoothing);
    row("  model: region filter", t.regionFilter);
    row("  model: learning", t.learning);
    row("  model: reference image, previous frame", t.reference);
    // Found by subtraction from parts that were measured separately, so noise can push it just
    // below zero; max holds it at 0. plainIntake is not subtracted, being an alternative to intake
    // and not a further part of the frame.
    row("  rest: mask cleaning, fence, counting", std::max(0.0, whole - intake - modelTotal));
}

// 3. Memory per channel.
void memoryPerChannel(const Library& production, const Library& straightforward, int loops) {
    std::printf("\n3. Memory per channel, MiB (a second channel in a fresh process; resident and allocated)\n");
    // Flushed before the forks, so that no pending text is copied into the children's output
    // buffers.
    std::fflush(stdout);
    const auto channelRun = [](const Library& library, int frames) {
        // The returned function holds library by reference and frames by value. That is enough
        // because inChild runs it before the Library can go away.
        return [&library, frames]() {
            SampleReader reader(true);
            cv::Mat frame;
            // A first channel sets up what every process has once (the
            // decoder, the image library's thread pool); the second one is
            // measured.
            const int first = library.init();
            for (int i = 0; i < 30 && reader.next(frame); ++i) {
                ProcessParams params = walkwayFence();
                library.setFrame(first, &params, frame.data, frame.cols, frame.rows);
            }
            // Taken before init, so the difference covers the channel object itself as well as
            // what its frames allocate. The first channel stays open, so its memory is in both
            // readings and cancels out.
            const long before = residentBytes();
            const double heapBefore = heapBytes();
            const int handle = library.init();
            std::vector<double> out;
            for (int i = 0; i < frames && reader.next(frame); ++i) {
                ProcessParams params = walkwayFence();
                library.setFrame(handle, &params, frame.data, frame.cols, frame.rows);
                // Each hit adds a pair, resident then heap. A run of 3180 frames gives four
                // values, at frames 795 and 3180; a run of 795 meets both conditions on one frame
                // and gives two. The size check and the indexes further down rely on this layout.
                if (i + 1 == 795 || i + 1 == frames) {
                    out.push_back((residentBytes() - before) / kMiB);
                    out.push_back((heapBytes() - heapBefore) / kMiB);
                }
            }
            return out;
        };
    };
    const std::vector<double> production795 = inChild(channelRun(production, 795 * loops));
    const std::vector<double> straight795 = inChild(channelRun(straightforward, 795));
    // The model alone: its own count of table bytes, and the worst case.
    const std::vector<double> modelBytes = inChild([loops]() {
        SampleReader reader(true);
        cv::Mat frame, top, work(FENCECOUNT_WORK_HEIGHT, FENCECOUNT_WORK_WIDTH, CV_8UC3);
        fencecount::FgdModelPtr model;
        std::vector<double> out;
        for (int i = 0; i < 795 * loops && reader.next(frame); ++i) {
            cv::flip(frame, top, 0);
            cv::resize(top, work, work.size(), 0, 0, cv::INTER_LINEAR);
            if (!model) model = fencecount::createFgdModel(work, fencecount::foregroundModelParams());
            fencecount::updateFgdModel(*model, work);
            if (i + 1 == 795 || i + 1 == 795 * loops) out.push_back(fencecount::fgdModelBytes(*model) / kMiB);
        }
        return out;
    });
    // A child that ends early sends fewer values, and this test keeps the indexing below within
    // what arrived.
    if (production795.size() < 4 || straight795.size() < 2 || modelBytes.size() < 2) {
        std::printf("   measurement failed\n");
        return;
    }
    const fencecount::FgdParams p = fencecount::foregroundModelParams();
    const double pixels = FENCECOUNT_WORK_WIDTH * FENCECOUNT_WORK_HEIGHT;
    // With 25 and 40 entries this is 25 * 11 + 40 * 14 = 835 bytes for each pixel of the working
    // size.
    const double fullTables = pixels * (p.N2c * (8 + 3) + p.N2cc * (8 + 6)) / kMiB;
    const std::string longRun = std::to_string(795 * loops) + " frames (the sample looped)";
    std::printf("   %-62s %9s %9s\n", "", "resident", "heap");
    std::printf("   %-62s %9.1f %9.1f\n", "production channel after the sample (795 frames)", production795[0],
                production795[1]);
    std::printf("   %-62s %9.1f %9.1f\n", ("production channel after " + longRun).c_str(), production795[2],
                production795[3]);
    std::printf("   %-62s %9.1f %9.1f\n", "straightforward-model channel after 795 frames", straight795[0],
                straight795[1]);
    std::printf("   %-62s %9.1f\n", "production model's own bytes after 795 frames", modelBytes[0]);
    std::printf("   %-62s %9.1f\n", ("production model's own bytes after " + longRun).c_str(), modelBytes[1]);
    std::printf("   %-62s %9.1f\n", "worst case for the tables: every one full (25 and 40 entries)", fullTables);
    // Both figures are heap after 795 frames, so the longer production run does not enter the
    // ratio.
    std::printf("   channel heap ratio straightforward / production: %.2fx\n", straight795[1] / production795[1]);
}

// 4. N channels on N threads.
double throughput(const Library& library, int channels, const std::vector<cv::Mat>& frames) {
    std::vector<int> handles;
    for (int i = 0; i < channels; ++i) handles.push_back(library.init());
    // Two-step start: each thread reports in through ready and then spins on go. The clock starts
    // once all have reported and before go is set, so creating the threads is not timed and no
    // frame is processed ahead of the clock.
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < channels; ++i) {
        // i is captured by value because the loop moves on while the thread runs; by reference,
        // threads could pick up the wrong handle. Each thread drives one channel, as a channel may
        // be used by one thread at a time.
        threads.emplace_back([&, i]() {
            cv::Mat copy;
            ++ready;
            while (!go) std::this_thread::yield();
            for (const cv::Mat& frame : frames) {
                // The decoded frames are shared by all threads and must stay unchanged, so each
                // thread hands over its own copy. The copying is part of the measured time,
                // equally for each library compared.
                frame.copyTo(copy);
                ProcessParams params = walkwayFence();
                library.setFrame(handles[i], &params, copy.data, copy.cols, copy.rows);
            }
        });
    }
    while (ready < channels) std::this_thread::yield();
    const auto start = Clock::now();
    go = true;
    for (std::thread& t : threads) t.join();
    const double seconds = secondsSince(start);
    for (int handle : handles) library.close(handle);
    // Frames of all channels together: 4 channels with 150 frames each in 2 s give 300 frames/s.
    return channels * frames.size() / seconds;
}

void scaling(const Library& production, const Library* other, int frameCount) {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    std::vector<int> counts;
    // Doubles up to, but not including, the core count, which is then added once: 12 cores give 1,
    // 2, 4, 8, 12 and 32, and 8 cores give 1, 2, 4, 8 and 32.
    for (int n = 1; n < cores; n *= 2) counts.push_back(n);
    counts.push_back(cores);
    if (cores < 32) counts.push_back(32);
    // Decoded once, before any run, so reading the video costs the measured threads nothing.
    const std::vector<cv::Mat> frames = readFrames(frameCount);
    std::printf("\n4. Aggregate frames/s, N channels on N threads, %d frames each (%d cores)\n", frameCount, cores);
    std::printf("   no OpenCV threads: the host called cv::setNumThreads(0) (its setting, not the library's)\n");
    std::printf("   %8s %14s %18s", "channels", "production", "no OpenCV threads");
    if (other != nullptr) std::printf(" %14s %8s", "compared", "ratio");
    std::printf("\n");
    std::fflush(stdout);
    double atCores = 0;
    // Kept so that the setting can be put back after each serial run. Without that, the next
    // channel count and the compared library would run without OpenCV's threads, and the ratio
    // would set unlike runs against each other.
    const int openCvThreads = cv::getNumThreads();
    for (int n : counts) {
        const double fps = throughput(production, n, frames);
        cv::setNumThreads(0);
        const double serialFps = throughput(production, n, frames);
        cv::setNumThreads(openCvThreads);
        if (n == cores) atCores = fps;
        std::printf("   %8d %14.1f %18.1f", n, fps, serialFps);
        if (other != nullptr) {
            const double otherFps = throughput(*other, n, frames);
            std::printf(" %14.1f %7.2fx", otherFps, fps / otherFps);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    // 800 frames/s on 8 cores is 100 per core, enough for 4.0 channels at 25 frames/s. The figure
    // comes from the run with OpenCV's threads left as they were.
    std::printf("   channels per core at 25 frames/s, all cores busy: %.1f\n", atCores / cores / 25.0);
}

// 5. Early against late frames on a long run.
void lateFrames(const Library& production, int loops) {
    const int total = 795 * loops;
    std::printf("\n5. Long run: the sample looped %d times (%d frames), ms per frame\n", loops, total);
    std::fflush(stdout);
    SampleReader reader(true);
    // One channel sees all the loops, so what its model has learned carries over from one pass of
    // the sample to the next.
    const int handle = production.init();
    std::vector<double> times;
    cv::Mat frame;
    for (int i = 0; i < total && reader.next(frame); ++i) {
        ProcessParams params = walkwayFence();
        const auto start = Clock::now();
        // No copy is needed here: a single library gets the frame, and the next read overwrites
        // it.
        production.setFrame(handle, &params, frame.data, frame.cols, frame.rows);
        times.push_back(secondsSince(start) * 1e3);
    }
    production.close(handle);
    const auto slice = [&](int from, int to) {
        return median(std::vector<double>(times.begin() + from, times.begin() + std::min<int>(to, times.size())));
    };
    // Skips the first 50 frames, as in section 1. With four loops there are 3180 frames, and the
    // late slice covers 3080 to 3180.
    const double early = slice(50, 150);
    const double late = slice(static_cast<int>(times.size()) - 100, static_cast<int>(times.size()));
    std::printf("   median of frames 50-150: %.2f; of the last 100: %.2f; late / early %.2f\n", early, late, late / early);
    std::printf("   median of frames 695-795 (end of the first pass): %.2f\n", slice(695, 795));
}

std::string machine() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // Takes the first processor listed and skips the colon and the blank after it. Where the
        // system lists no such field, the fallback name is used.
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown CPU";
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string compare;
        std::string sections = "12345";
        for (int i = 1; i < argc; ++i) {
            // An option given last, without its value, fails the i + 1 < argc test and ends in the
            // usage message with exit code 2. Otherwise ++i consumes the value, so it is not read
            // as an option itself.
            if (std::strcmp(argv[i], "--compare") == 0 && i + 1 < argc) {
                compare = argv[++i];
            } else if (std::strcmp(argv[i], "--sections") == 0 && i + 1 < argc) {
                sections = argv[++i];
            } else {
                std::fprintf(stderr, "usage: %s [--compare LIBRARY] [--sections DIGITS]\n", argv[0]);
                return 2;
            }
        }
        // Only the presence of a digit counts: "42" runs sections 2 and 4, in the fixed order
        // below.
        const auto wanted = [&sections](char section) { return sections.find(section) != std::string::npos; };
        const Library production = openLibrary(PRODUCTION_LIBRARY);
        const Library straightforward = openLibrary(STRAIGHTFORWARD_LIBRARY);
        Library other;
        if (!compare.empty()) other = openLibrary(compare);
        std::printf("fencecount benchmark report: %s, %u hardware threads, background model kernel %s\n",
                    machine().c_str(), std::thread::hardware_concurrency(),
                    fencecount::fgdKernelAvailable(fencecount::FgdKernel::Avx2) ? "AVX2" : "portable");
        std::printf("(run on a shared machine, the figures move with its load; compare ratios from one run)\n");
        // The memory section forks, and a fork carries over only the calling thread, so it also
        // has to come before the sections that start worker threads in this process.
        if (wanted('3')) memoryPerChannel(production, straightforward, 4);
        if (wanted('1')) compareWholeFrames(production, straightforward, 795);
        if (wanted('2')) stageTimes(production, 795);
        // A null pointer drops the two comparison columns.
        if (wanted('4')) scaling(production, compare.empty() ? nullptr : &other, 150);
        if (wanted('5')) lateFrames(production, 4);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fencecount_report: %s\n", error.what());
        return 1;
    }
}
