// fencecount: counts the people who cross one or more fences in a video.
//
// A reference host for libfencecount: it opens one channel per fence, hands
// every frame to each of them bottom row first with the fence written in its
// own frame pixels before every call, and reads the totals and the fence
// points back. Only the five exported functions are used.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "fencecount/fencecount.h"

namespace {

// Working picture size of the library. describeDirections and drawOverlay convert between it and
// frame pixels, so both values have to agree with the size the library really uses.
constexpr int kWorkWidth = 352;
constexpr int kWorkHeight = 288;
// The overlay takes a channel of its own, so 32 fences fit without --overlay and 31 with it.
constexpr int kMaxChannels = 32;
// Stands in when the input reports no usable rate. Event times and the real-time factor are then
// based on it, and the text summary marks the rate as assumed.
constexpr double kUnknownFps = 25.0;

// Exit codes.
constexpr int kExitRuntimeError = 1;
constexpr int kExitUsage = 2;
// 128 plus the number of SIGINT (2), as shells report it. SIGTERM shares the handler and so ends
// with the same code.
constexpr int kExitInterrupted = 130;

// Across the walkway of the bundled sample (768x576), long enough that one
// person covers about a quarter of it.
constexpr int kSampleFence[4] = {340, 100, 340, 460};

const char* const kUsage =
    "usage: fencecount [INPUT] [options]\n"
    "\n"
    "Counts the people who cross a fence line in a video. INPUT is a video\n"
    "file, an image sequence pattern (frame_%04d.png), a camera index or a\n"
    "stream URL; without it the bundled sample vtest.avi is used.\n"
    "\n"
    "options:\n"
    "  --fence X1,Y1,X2,Y2  fence ends in input-frame pixels; repeat for more\n"
    "                       fences (default: the sample's walkway, or a\n"
    "                       horizontal line across the middle of the frame)\n"
    "  --settings FILE      channel settings file (INI, section [channel1])\n"
    "  --person-height PCT  one person's extent along the fence, percent of\n"
    "                       the fence (0: the library's default, 25)\n"
    "  --morph N            closing iterations on the foreground mask (0)\n"
    "  --start N            skip the first N frames\n"
    "  --frames N           process at most N frames\n"
    "  --overlay OUT.mp4    write the video with foreground, fence, moving\n"
    "                       points and totals drawn in\n"
    "  --timeline OUT.png   write the fence timeline: one row per fence point,\n"
    "                       one column per frame (more fences: OUT-2.png, ...)\n"
    "  --events FILE        one line per counted crossing (.csv or .json)\n"
    "  --json               print the summary as JSON\n"
    "  -q                   no progress display and no notes\n"
    "  -h, --help           this text\n";

// Set by the handler and polled by the frame loop in main. volatile sig_atomic_t is the type a
// signal handler may write portably.
volatile sig_atomic_t stopRequested = 0;

// Sets a flag and does no output here, because stdio is not allowed in a signal handler. The frame
// in progress is finished, then main closes the outputs and prints the summary for the frames done
// so far.
void onInterrupt(int) {
    stopRequested = 1;
    signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program at once
}

// Being noreturn, it lets callers go on without a return after a failed check. std::exit does not
// unwind the stack, so locals of main such as the capture are not destroyed on this path.
[[noreturn]] void fail(int exitCode, const std::string& message) {
    std::fprintf(stderr, "fencecount: %s\n", message.c_str());
    std::exit(exitCode);
}

void warn(const std::string& message) { std::fprintf(stderr, "fencecount: warning: %s\n", message.c_str()); }

struct Fence {
    int x1, y1, x2, y2;  // input-frame pixels, row 0 at the top
};

// An empty path means that output is off. maxFrames stays -1 for no limit; the option accepts 1 or
// more, so a frame count can never equal the unset value.
struct Options {
    std::string input;
    bool inputGiven = false;
    std::vector<Fence> fences;
    std::string settingsPath;
    int personHeightPercent = 0;
    int morphIterations = 0;
    long startFrame = 0;
    long maxFrames = -1;
    std::string overlayPath;
    std::string timelinePath;
    std::string eventsPath;
    bool json = false;
    bool quiet = false;
};

// ---------------------------------------------------------------- arguments

bool parseInteger(const std::string& text, long minimum, long maximum, long& value) {
    // strtol reads an empty string as 0 and leaves end on the terminator, so without this test ""
    // would pass as a valid zero.
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Checking *end rejects trailing text such as "12px". Leading blanks and a sign are accepted
    // by strtol. On failure value is left untouched.
    if (errno != 0 || *end != '\0' || parsed < minimum || parsed > maximum) return false;
    value = parsed;
    return true;
}

// Cuts the text at its commas and ends the program on anything but four integers. Coordinates
// outside the frame, negative ones included, are accepted here; main warns about them once the
// frame size is known.
Fence parseFence(const std::string& text) {
    long values[4];
    size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(',', begin);
        const bool last = i == 3;
        // A comma must follow the first three numbers and must not follow the fourth. "1,2,3"
        // fails at i = 2, where the comma is missing, and "1,2,3,4,5" fails at i = 3, where one is
        // found.
        if (last != (comma == std::string::npos) ||
            !parseInteger(text.substr(begin, last ? std::string::npos : comma - begin), -100000, 100000, values[i]))
            fail(kExitUsage, "malformed fence '" + text + "': expected X1,Y1,X2,Y2 (four integers, frame pixels)");
        // After the fourth number comma is npos and this wraps to 0, which does no harm because
        // the loop ends there.
        begin = comma + 1;
    }
    return {int(values[0]), int(values[1]), int(values[2]), int(values[3])};
}

// Returns only on success, so callers can narrow the result to int as long as the maximum they
// pass fits one.
long integerOption(const std::string& name, const std::string& text, long minimum, long maximum) {
    long value = 0;
    if (!parseInteger(text, minimum, maximum, value))
        fail(kExitUsage, "invalid " + name + " '" + text + "': expected an integer from " +
                             std::to_string(minimum) + " to " + std::to_string(maximum));
    return value;
}

// Goes through the arguments once, left to right. Repeated --fence options add up, while for the
// other options with a value the last one wins.
Options parseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        std::string value;
        bool hasInlineValue = false;
        // Splits at the first '=', so "--events=a=b.csv" gives the option "--events" and the value
        // "a=b.csv". Arguments without the leading "--" are left whole, which keeps an input name
        // containing '=' intact.
        if (argument.rfind("--", 0) == 0 && argument.find('=') != std::string::npos) {
            value = argument.substr(argument.find('=') + 1);
            argument = argument.substr(0, argument.find('='));
            hasInlineValue = true;
        }
        // Captures i by reference and steps over the argument it takes, so a branch must call it
        // exactly once. The next argument is taken as it stands, which lets "--fence -5,10,300,10"
        // work although the value starts with a dash.
        auto takeValue = [&]() -> std::string {
            if (hasInlineValue) return value;
            if (i + 1 >= argc) fail(kExitUsage, "option " + argument + " needs a value (see --help)");
            return argv[++i];
        };
        if (argument == "-h" || argument == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (argument == "-q" || argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--fence") {
            options.fences.push_back(parseFence(takeValue()));
        } else if (argument == "--settings") {
            options.settingsPath = takeValue();
        } else if (argument == "--person-height") {
            options.personHeightPercent = int(integerOption(argument, takeValue(), 0, 100));
        } else if (argument == "--morph") {
            options.morphIterations = int(integerOption(argument, takeValue(), 0, 50));
        } else if (argument == "--start") {
            options.startFrame = integerOption(argument, takeValue(), 0, 1000000000);
        } else if (argument == "--frames") {
            options.maxFrames = integerOption(argument, takeValue(), 1, 1000000000);
        } else if (argument == "--overlay") {
            options.overlayPath = takeValue();
        } else if (argument == "--timeline") {
            options.timelinePath = takeValue();
        } else if (argument == "--events") {
            options.eventsPath = takeValue();
        } else if (argument.size() > 1 && argument[0] == '-') {
            // The size test lets a lone "-" through, so it is treated as an input name and not as
            // an option.
            fail(kExitUsage, "unknown option " + argument + " (see --help)");
        } else if (!options.inputGiven) {
            options.input = argv[i];
            options.inputGiven = true;
        } else {
            fail(kExitUsage, "more than one input given: '" + options.input + "' and '" + argument + "'");
        }
    }
    return options;
}

// ---------------------------------------------------------------- input

bool fileExists(const std::string& path) {
    // stat follows symbolic links, so a link to a video counts as a file. Directories, devices and
    // pipes count as absent.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Finds the directory of the running binary through the Linux /proc link, so the result does not
// depend on the current directory. Falls back to "." when the link cannot be read.
std::string executableDirectory() {
    char path[4096];
    // readlink writes no terminator; asking for one byte less than the buffer keeps room for the
    // one added below.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    path[length] = '\0';
    std::string full(path);
    const size_t slash = full.rfind('/');
    return slash == std::string::npos ? "." : full.substr(0, slash);
}

// The path in FENCECOUNT_SAMPLE_VIDEO comes first, then one relative to the binary, which still
// works after the whole tree has been moved. An empty result means neither exists, and main turns
// that into an error.
std::string findSampleVideo() {
    const std::string candidates[] = {FENCECOUNT_SAMPLE_VIDEO, executableDirectory() + "/../data/vtest.avi"};
    for (const std::string& candidate : candidates)
        if (fileExists(candidate)) return candidate;
    return {};
}

// One to three digits select a camera, so "0" is a camera and "1234" a file name. A file really
// called "7" has to be given as "./7".
bool isCameraIndex(const std::string& input) {
    return !input.empty() && input.size() < 4 &&
           std::all_of(input.begin(), input.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Files and streams go to the ffmpeg backend, sequence patterns and still
// images to the image reader. Other backends are not probed: that is slow
// and wakes camera libraries (one of which leaks).
cv::VideoCapture openInput(const std::string& input) {
    cv::VideoCapture capture;
    if (isCameraIndex(input)) {
        capture.open(std::atoi(input.c_str()));
    } else {
        const bool stream = input.find("://") != std::string::npos;
        const bool pattern = input.find('%') != std::string::npos;
        // Gives a plain message for a mistyped name before a backend is tried. Stream addresses
        // and patterns name no single file, so they cannot be checked this way.
        if (!stream && !pattern && !fileExists(input))
            fail(kExitRuntimeError, "cannot open input '" + input + "': no such file");
        if (!pattern) capture.open(input, cv::CAP_FFMPEG);
        // Second try for a regular file that ffmpeg could not open, and the first one for a
        // pattern, which skipped the call above.
        if (!capture.isOpened() && !stream) capture.open(input, cv::CAP_IMAGES);
    }
    if (!capture.isOpened()) fail(kExitRuntimeError, "cannot open input '" + input + "'");
    return capture;
}

// Frames as the library takes them: 8-bit, 3 channels, one block of memory.
cv::Mat asBgr(const cv::Mat& frame, cv::Size size) {
    // For a frame that already fits, the result shares its pixels with the argument. Callers must
    // therefore not write to it; main flips it into a separate buffer.
    cv::Mat bgr;
    if (frame.channels() == 1)
        cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
    else if (frame.channels() == 4)
        cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
    else
        bgr = frame;
    if (bgr.depth() != CV_8U) bgr.convertTo(bgr, CV_8U);
    // Frames after the first may differ in size. Bringing them to the first frame's size keeps
    // fence coordinates valid and matches the size the overlay writer was opened with.
    if (bgr.size() != size) cv::resize(bgr, bgr, size);
    return bgr;
}

// ---------------------------------------------------------------- fences

// The library's scaling of a coordinate to the working image.
int scaleToWork(int coordinate, int frameSize, int workSize) {
    // The cast cuts the fraction off: x = 340 in a 768 wide frame gives 155.83 and so 155. Because
    // of that cut, a last-bit difference can move the result by a whole pixel, so the float step
    // and the order of operations matter.
    return static_cast<int>(coordinate / static_cast<double>(static_cast<float>(frameSize)) * workSize);
}

// Screen y grows downwards, so the names run clockwise from "right". Each covers 45 degrees,
// centred on its direction.
std::string compassName(double dx, double dy) {
    static const char* const names[8] = {"right", "down-right", "down", "down-left",
                                         "left",  "up-left",    "up",   "up-right"};
    const double degrees = std::atan2(dy, dx) * 180.0 / CV_PI;
    const int sector = static_cast<int>(std::lround(degrees / 45.0));
    // sector runs from -4 to 4, and % keeps the sign in C++. For straight up (0,-1) the angle is
    // -90 degrees and sector is -2, which becomes 6, "up".
    return names[(sector % 8 + 8) % 8];
}

// What the two totals mean for this fence, in words. The library marks a
// motion as type 2 when it goes towards the side of the fence vector
// (pointing to the end with the smaller x) turned a quarter turn on screen.
void describeDirections(const Fence& fence, cv::Size frameSize, std::string& type1, std::string& type2) {
    // The ends are compared after scaling, because the cut to whole pixels can make a slightly
    // slanted fence vertical: x = 339 and x = 340 in a 768 wide frame both become 155.
    const int x1 = scaleToWork(fence.x1, frameSize.width, kWorkWidth);
    const int y1 = scaleToWork(fence.y1, frameSize.height, kWorkHeight);
    const int x2 = scaleToWork(fence.x2, frameSize.width, kWorkWidth);
    const int y2 = scaleToWork(fence.y2, frameSize.height, kWorkHeight);
    // Takes the vector towards the end with the smaller x, so fx is never positive. With equal x
    // it runs from the second end to the first, and the order in which the ends were given then
    // decides the sides.
    const double fx = x1 > x2 ? x2 - x1 : x1 - x2;
    const double fy = x1 > x2 ? y2 - y1 : y1 - y2;
    // Normal of the type 2 side, taken back to frame proportions.
    const double nx = fy / (frameSize.width / double(kWorkWidth));
    // A normal scales inversely to the points, hence the division. For the sample fence both x
    // become 155 and fy is negative, so nx is negative and ny zero: type 2 is "left".
    const double ny = -fx / (frameSize.height / double(kWorkHeight));
    // With different x values fx is below zero and ny above it, so the type 2 side is the lower
    // one whichever end was given first. A vertical fence has no lower side and is described by
    // direction alone.
    if (x1 != x2) {
        type2 = "moved towards the lower side of the line (" + compassName(nx, ny) + " in the picture)";
        type1 = "the other way, towards the upper side (" + compassName(-nx, -ny) + ")";
    } else {
        type2 = "moved " + compassName(nx, ny) + " across the vertical line";
        type1 = "the other way (" + compassName(-nx, -ny) + ")";
    }
}

// Testing the two ends is enough: the frame is a rectangle, so a straight line between two points
// inside it stays inside.
bool fenceInsideFrame(const Fence& fence, cv::Size size) {
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < size.width && y < size.height; };
    return inside(fence.x1, fence.y1) && inside(fence.x2, fence.y2);
}

std::string fenceText(const Fence& fence) {
    return "(" + std::to_string(fence.x1) + "," + std::to_string(fence.y1) + ")-(" + std::to_string(fence.x2) +
           "," + std::to_string(fence.y2) + ")";
}

// ---------------------------------------------------------------- channels

// Fence point state per frame, for the timeline. The frame that sets the
// fence up adds no column to the library's map; it is drawn black.
enum PointState : uint8_t { kStill = 0, kMovingType1 = 1, kMovingType2 = 2, kSetUp = 3 };

// One fence with its library channel. The totals are the values read after the last frame, and
// countFrame needs them to work out what the next frame adds.
struct CountingChannel {
    Fence fence;
    int handle = -1;
    int total1 = 0;
    int total2 = 0;
    // Counts increases, not people: two persons of one type counted in the same frame are one
    // event, while one of each type in the same frame are two.
    int events = 0;
    // Turns true at the first frame that yields fence points and stays true, so that one frame
    // alone is drawn as set-up.
    bool fenceSetUp = false;
    // Overwritten at each frame. The overlay draws from it, and the summary takes its number of
    // points from the last reading.
    FencePixVect pixels{};
    // Filled only when a timeline was asked for. It is kept in memory until the end of the run, so
    // it grows with the number of frames.
    std::vector<std::vector<uint8_t>> timeline;  // one column per frame
    std::string type1Meaning, type2Meaning;
};

// Builds a fresh block for each call. The braces zero the fields that are not set here, so no
// stray values reach the library.
ProcessParams paramsFor(const Fence& fence, const Options& options, int drawOverlay) {
    ProcessParams params{};
    params.fenceX1 = fence.x1;
    params.fenceX2 = fence.x2;
    params.fenceY1 = fence.y1;
    params.fenceY2 = fence.y2;
    params.personHeightPercent = options.personHeightPercent;
    params.maskMorphIterations = options.morphIterations;
    params.drawOverlay = drawOverlay;
    return params;
}

// Increase of a total since the last frame; the library restarts a total at
// 0 once it has reached one million, before it counts that frame.
int countedSince(int before, int now) { return now >= before ? now - before : now; }

// ---------------------------------------------------------------- outputs

struct EventWriter {
    // Null means no events file was asked for; writeEvent then does nothing, so callers need no
    // test of their own.
    std::FILE* file = nullptr;
    bool json = false;
};

// Compares backwards from the last character and ignores case, so "OUT.CSV" matches ".csv". The
// length test comes first because std::equal would otherwise read past the start of a shorter
// text.
bool hasSuffix(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// The suffix selects the format and is checked before fopen, so a refused name creates no file. An
// existing file is emptied when it is opened.
EventWriter openEventWriter(const std::string& path) {
    EventWriter writer;
    if (hasSuffix(path, ".json") || hasSuffix(path, ".jsonl"))
        writer.json = true;
    else if (!hasSuffix(path, ".csv"))
        fail(kExitUsage, "events file '" + path + "' must end in .csv or .json");
    writer.file = std::fopen(path.c_str(), "w");
    if (writer.file == nullptr)
        fail(kExitRuntimeError, "cannot write events file '" + path + "': " + std::strerror(errno));
    // The column order has to stay the same as in the CSV branch of writeEvent.
    if (!writer.json) std::fputs("frame,time,fence,type,persons,type1_total,type2_total\n", writer.file);
    return writer;
}

// JSON output is one object per line and not an array, so the file can be read while it is still
// growing.
void writeEvent(EventWriter& writer, long frame, double seconds, int fence, int type, int persons, int total1,
                int total2) {
    if (writer.file == nullptr) return;
    if (writer.json)
        std::fprintf(writer.file,
                     "{\"frame\":%ld,\"time\":%.3f,\"fence\":%d,\"type\":%d,\"persons\":%d,"
                     "\"type1_total\":%d,\"type2_total\":%d}\n",
                     frame, seconds, fence, type, persons, total1, total2);
    else
        std::fprintf(writer.file, "%ld,%.3f,%d,%d,%d,%d,%d\n", frame, seconds, fence, type, persons, total1, total2);
    // Flushed after each line, so a program following the file sees a crossing at once and a
    // killed run keeps the lines written so far.
    std::fflush(writer.file);
}

// OUT.png for the first fence, OUT-2.png, OUT-3.png ... for the others.
std::string timelinePathFor(const std::string& path, size_t fenceIndex) {
    if (fenceIndex == 0) return path;
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot counts as the start of an extension only after the last slash. For the second fence
    // "a/map.png" becomes "a/map-2.png", while the dot in "out.d/map" belongs to the directory and
    // the result is "out.d/map-2".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string suffix = "-" + std::to_string(fenceIndex + 1);
    return hasExtension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

// Opens in append mode, which leaves the contents of an existing file alone: a run that fails
// later has not wiped an older timeline. A file that exists only because of this test is removed
// again.
void checkWritable(const std::string& path, const std::string& what) {
    const bool existed = fileExists(path);
    std::ofstream probe(path, std::ios::app);
    if (!probe) fail(kExitRuntimeError, "cannot write " + what + " '" + path + "': " + std::strerror(errno));
    probe.close();
    if (!existed) std::remove(path.c_str());
}

// The height is that of the longest column, and shorter columns stay black below their last point.
// Without any points the image has no rows, which main tests before writing.
cv::Mat timelineImage(const CountingChannel& channel) {
    size_t rows = 0;
    for (const auto& column : channel.timeline) rows = std::max(rows, column.size());
    cv::Mat image(int(rows), int(channel.timeline.size()), CV_8UC3, cv::Scalar::all(0));
    // Indexed by PointState, so the order must follow the enum. The values are blue, green, red,
    // as OpenCV stores them.
    const cv::Vec3b colours[4] = {{128, 128, 128}, {0, 0, 255}, {255, 0, 0}, {0, 0, 0}};  // type 1 red, type 2 blue
    for (size_t x = 0; x < channel.timeline.size(); ++x)
        for (size_t y = 0; y < channel.timeline[x].size(); ++y)
            image.at<cv::Vec3b>(int(y), int(x)) = colours[channel.timeline[x][y]];
    return image;
}

// origin is the left end of the text's baseline. The box reaches below it by the descender height
// and above it by the text height, with 3 pixels to spare on each side.
void drawLabel(cv::Mat& image, const std::string& text, cv::Point origin, double scale) {
    int baseline = 0;
    const int thickness = std::max(1, int(std::lround(scale * 2)));
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    cv::rectangle(image, origin + cv::Point(-3, baseline + 3), origin + cv::Point(size.width + 3, -size.height - 3),
                  cv::Scalar::all(0), cv::FILLED);
    cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar::all(255), thickness, cv::LINE_AA);
}

// The library has painted the foreground red; add fences, moving points and totals.
void drawOverlay(cv::Mat& image, const std::vector<CountingChannel>& channels, long frameIndex) {
    // Fence ends are already in frame pixels, but the points from the library are in working
    // pixels and need these factors.
    const double sx = image.cols / double(kWorkWidth);
    const double sy = image.rows / double(kWorkHeight);
    const double textScale = std::max(0.4, image.rows / 900.0);
    // Dots grow with the frame but never fall below 2 pixels. At 768x576 the factors are 2.18 and
    // 2, so the radius is 3.
    const int radius = std::max(2, int(std::lround(1.5 * std::min(sx, sy))));
    for (size_t c = 0; c < channels.size(); ++c) {
        const CountingChannel& channel = channels[c];
        const cv::Point a(channel.fence.x1, channel.fence.y1), b(channel.fence.x2, channel.fence.y2);
        cv::line(image, a, b, cv::Scalar(0, 255, 0), std::max(1, radius / 2), cv::LINE_AA);
        const FencePixVect& pixels = channel.pixels;
        // The lower of the reported count and the array size is the limit, so a larger count
        // cannot lead past the end of the array.
        for (int j = 0; j < std::min(pixels.count, FENCECOUNT_MAX_FENCE_PIXELS); ++j) {
            const FencePixEntry& p = pixels.pixels[j];
            if (p.moving != 1) continue;
            // Half a pixel is added to hit the middle of the enlarged working pixel: x = 155 at
            // 768 wide gives 155.5 * 2.18 = 339, next to the sample fence at 340.
            const cv::Point centre(int((p.x + 0.5) * sx), int((p.y + 0.5) * sy));
            // Direction 1 belongs to type 2, not to type 1; countFrame uses the same mapping for
            // the timeline. In BGR order the first colour is blue.
            const cv::Scalar colour = p.direction == 1 ? cv::Scalar(255, 0, 0) : cv::Scalar(0, 0, 255);
            // A white disc one pixel larger goes underneath, so the dot stands out from the red
            // foreground.
            cv::circle(image, centre, radius + 1, cv::Scalar::all(255), cv::FILLED);
            cv::circle(image, centre, radius, colour, cv::FILLED);
        }
        drawLabel(image, std::to_string(c + 1), a + cv::Point(6, 0), textScale);
        const std::string totals = "fence " + std::to_string(c + 1) + "  type 1 (red): " +
                                   std::to_string(channel.total1) + "  type 2 (blue): " + std::to_string(channel.total2);
        // One line per fence: at 576 rows the text scale is 0.64, which puts the baselines at 23
        // and 42 for the first two.
        drawLabel(image, totals, cv::Point(10, int(30 * textScale * (c + 1.2))), textScale);
    }
    drawLabel(image, "frame " + std::to_string(frameIndex), cv::Point(10, image.rows - 10), textScale);
}

// Hands one frame (bottom row first) to a counting channel and records what
// came of it: events, fence points, the timeline column.
void countFrame(CountingChannel& channel, int fenceNumber, const Options& options, cv::Mat& bottomFirst,
                long frameIndex, double fps, EventWriter& events) {
    // Written before every call: the library overwrites the fence with working-size values.
    ProcessParams params = paramsFor(channel.fence, options, 0);
    if (!ZRV_setFrame(channel.handle, &params, bottomFirst.data, bottomFirst.cols, bottomFirst.rows))
        fail(kExitRuntimeError, "the library refused frame " + std::to_string(frameIndex));
    // Read after ZRV_setFrame, so they include the frame just handed over. The last argument
    // selects the type.
    const int total1 = ZRV_getProcessResults(channel.handle, 0, 1);
    const int total2 = ZRV_getProcessResults(channel.handle, 0, 2);
    // Compared before the stored totals are replaced. If the last total was 1000001 and the next
    // frame counts two people, the library returns 2; that is less than before, so the increase is
    // 2 and not a negative number.
    const int counted[2] = {countedSince(channel.total1, total1), countedSince(channel.total2, total2)};
    channel.total1 = total1;
    channel.total2 = total2;
    for (int type = 1; type <= 2; ++type) {
        if (counted[type - 1] == 0) continue;
        // The time comes from the frame number, which includes the frames skipped by --start:
        // frame 250 at 25 fps is 10.000 s. fps is never zero, because main replaces an unusable
        // rate.
        writeEvent(events, frameIndex, frameIndex / fps, fenceNumber, type, counted[type - 1], total1, total2);
        ++channel.events;
    }

    ZRV_getFencePixVect(channel.handle, &channel.pixels);
    // Has to be worked out before the flag below is updated, or the set-up frame could not be told
    // from later ones.
    const bool setUpNow = !channel.fenceSetUp && channel.pixels.count > 0;
    channel.fenceSetUp = channel.fenceSetUp || setUpNow;
    // Stands after the reading of the points, because the overlay and the summary need them even
    // without a timeline.
    if (options.timelinePath.empty()) return;
    // Clamped at both ends: a negative count would turn into a huge size_t, and one above the
    // limit would read past the array.
    std::vector<uint8_t> column(size_t(std::clamp(channel.pixels.count, 0, FENCECOUNT_MAX_FENCE_PIXELS)));
    for (size_t j = 0; j < column.size(); ++j) {
        const FencePixEntry& p = channel.pixels.pixels[j];
        // Set-up goes first, so the whole column is black in that frame whatever the entries say.
        column[j] = setUpNow ? kSetUp : p.moving != 1 ? kStill : p.direction == 1 ? kMovingType2 : kMovingType1;
    }
    // Added even when it has no points, so that column x of the image stays the x-th processed
    // frame.
    channel.timeline.push_back(std::move(column));
}

// ---------------------------------------------------------------- progress

std::string clockText(double seconds) {
    // The time left is NAN while no speed is known, and negative when more frames arrive than the
    // input announced. Both are shown as dashes.
    if (!std::isfinite(seconds) || seconds < 0) return "--:--";
    // Rounded before it is split, so 59.6 s becomes 1:00 and not 0:60. 3725 s gives 1:02:05.
    const long whole = long(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// started is also the base for the run time in the summary, so main sets it even when the display
// is off.
struct Progress {
    bool enabled = false;
    bool terminal = false;
    long total = -1;  // frames to process, -1 when unknown
    std::chrono::steady_clock::time_point started, lastShown;
};

// A terminal gets one line that is rewritten with a carriage return; a log file gets whole lines,
// far less often. The final call ignores the interval, so the last state is shown in any case.
void showProgress(Progress& progress, long done, bool final) {
    if (!progress.enabled) return;
    const auto now = std::chrono::steady_clock::now();
    const double sinceShown = std::chrono::duration<double>(now - progress.lastShown).count();
    if (!final && sinceShown < (progress.terminal ? 0.1 : 5.0)) return;
    progress.lastShown = now;
    const double elapsed = std::chrono::duration<double>(now - progress.started).count();
    const double fps = elapsed > 0 ? done / elapsed : 0.0;
    char line[256];
    if (progress.total > 0) {
        // Frame counts from containers can be too low, so done may pass total. The limit keeps the
        // bar within its 30 cells and the percentage at 100.
        const double fraction = std::min(1.0, double(done) / progress.total);
        const double left = fps > 0 ? (progress.total - done) / fps : NAN;
        if (progress.terminal) {
            char bar[31];
            const int filled = int(fraction * 30);
            for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
            bar[30] = '\0';
            std::snprintf(line, sizeof line, "\r[%s] %ld/%ld %3d%%  %.1f fps  %s left ", bar, done, progress.total,
                          int(fraction * 100), fps, clockText(left).c_str());
        } else {
            std::snprintf(line, sizeof line, "fencecount: %ld/%ld frames, %.1f fps, %s left\n", done, progress.total,
                          fps, clockText(left).c_str());
        }
    } else {
        // The two formats must take the same arguments in the same order, since they share one
        // argument list.
        std::snprintf(line, sizeof line, progress.terminal ? "\r%ld frames  %.1f fps " : "fencecount: %ld frames, %.1f fps\n",
                      done, fps);
    }
    std::fputs(line, stderr);
    // The rewritten line carries no newline of its own; without this one the next message would
    // start on it.
    if (final && progress.terminal) std::fputs("\n", stderr);
}

// ---------------------------------------------------------------- summary

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    // unsigned char matters: with a signed char, bytes from 0x80 up would be negative, fall under
    // 0x20 and be escaped. As it is they pass unchanged, so UTF-8 names survive.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Filled in by main. fps is positive by the time the summary is printed, because an unusable rate
// has been replaced; fpsKnown records whether that happened.
struct RunFacts {
    std::string input;
    cv::Size frameSize;
    double fps = 0;
    bool fpsKnown = false;
    long startFrame = 0;
    // Frames processed, without those skipped by --start.
    long frames = 0;
    double seconds = 0;
    bool interrupted = false;
};

// Works on the data kept in the channels and makes no library call. The JSON form is a single line
// on stdout, while notes, warnings and progress go to stderr, so the output can be piped.
void printSummary(const RunFacts& run, const std::vector<CountingChannel>& channels, bool json) {
    const double processingFps = run.seconds > 0 ? run.frames / run.seconds : 0.0;
    // Above 1 means faster than playback: 100 frames/s on a 25 fps video gives 4.
    const double realtimeFactor = processingFps / run.fps;
    int events = 0;
    for (const CountingChannel& channel : channels) events += channel.events;
    if (json) {
        std::printf("{\"input\":%s,\"frames\":%ld,\"start\":%ld,\"width\":%d,\"height\":%d,\"fps\":%.3f,"
                    "\"seconds\":%.3f,\"frames_per_second\":%.2f,\"realtime_factor\":%.2f,\"interrupted\":%s,"
                    "\"events\":%d,\"fences\":[",
                    jsonString(run.input).c_str(), run.frames, run.startFrame, run.frameSize.width,
                    run.frameSize.height, run.fps, run.seconds, processingFps, realtimeFactor,
                    run.interrupted ? "true" : "false", events);
        for (size_t c = 0; c < channels.size(); ++c) {
            const CountingChannel& ch = channels[c];
            std::printf("%s{\"fence\":%zu,\"x1\":%d,\"y1\":%d,\"x2\":%d,\"y2\":%d,\"points\":%d,\"type1\":%d,"
                        "\"type2\":%d,\"events\":%d,\"type1_meaning\":%s,\"type2_meaning\":%s}",
                        c == 0 ? "" : ",", c + 1, ch.fence.x1, ch.fence.y1, ch.fence.x2, ch.fence.y2,
                        ch.pixels.count, ch.total1, ch.total2, ch.events, jsonString(ch.type1Meaning).c_str(),
                        jsonString(ch.type2Meaning).c_str());
        }
        std::printf("]}\n");
        return;
    }
    std::printf("%s%s\n", run.input.c_str(), run.interrupted ? "  (interrupted)" : "");
    std::printf("  frames   %ld from frame %ld, %dx%d, %.3g fps%s\n", run.frames, run.startFrame, run.frameSize.width,
                run.frameSize.height, run.fps, run.fpsKnown ? "" : " (assumed)");
    std::printf("  speed    %.1f frames/s, %.2fx real time\n", processingFps, realtimeFactor);
    for (size_t c = 0; c < channels.size(); ++c) {
        const CountingChannel& ch = channels[c];
        std::printf("  fence %zu  %s, %d points\n", c + 1, fenceText(ch.fence).c_str(), ch.pixels.count);
        std::printf("    type 1  %6d  %s\n", ch.total1, ch.type1Meaning.c_str());
        std::printf("    type 2  %6d  %s\n", ch.total2, ch.type2Meaning.c_str());
        std::printf("    events  %6d\n", ch.events);
    }
}

}  // namespace

// Checks arguments and opens outputs first, then runs the frame loop, then writes the timelines
// and the summary. An interrupted run takes the same closing path as a complete one.
int main(int argc, char** argv) {
    // Keeps OpenCV's own log lines out of stderr; failed opens are reported by fail with this
    // program's messages.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    Options options = parseArguments(argc, argv);
    const bool note = !options.quiet;

    const bool useSample = !options.inputGiven;
    if (useSample) {
        options.input = findSampleVideo();
        if (options.input.empty())
            fail(kExitRuntimeError, "no INPUT given and the sample data/vtest.avi was not found (run make setup)");
        // The default fence suits the sample only. Other inputs get theirs further down, when the
        // frame size is known.
        if (options.fences.empty())
            options.fences.push_back({kSampleFence[0], kSampleFence[1], kSampleFence[2], kSampleFence[3]});
    }
    if (!options.settingsPath.empty()) {
        if (!std::ifstream(options.settingsPath))
            fail(kExitRuntimeError, "cannot read settings file '" + options.settingsPath + "'");
        // The library reads this variable on every settings read.
        setenv("FENCECOUNT_SETTINGS", options.settingsPath.c_str(), 1);
    }
    const bool wantOverlay = !options.overlayPath.empty();
    // Without --fence the list is still empty here but one default fence will be added, hence at
    // least 1.
    const int channelsNeeded = int(std::max<size_t>(options.fences.size(), 1)) + (wantOverlay ? 1 : 0);
    if (channelsNeeded > kMaxChannels)
        fail(kExitUsage, "too many fences: the library has " + std::to_string(kMaxChannels) + " channels" +
                             (wantOverlay ? " (one is used for the overlay)" : ""));
    // The image format follows from the file name, so a bad one is caught before the video is
    // processed and not after it.
    if (!options.timelinePath.empty() && !cv::haveImageWriter(options.timelinePath))
        fail(kExitUsage, "cannot write timeline '" + options.timelinePath + "': unknown image type");

    cv::VideoCapture capture = openInput(options.input);
    cv::Mat frame;
    // grab moves on without handing out the picture, which is cheaper than read. skipped equals
    // the number of frames the input did have when it ends early.
    for (long skipped = 0; skipped < options.startFrame; ++skipped)
        if (!capture.grab())
            fail(kExitRuntimeError, "input '" + options.input + "' ends after " + std::to_string(skipped) +
                                        " frames, before --start " + std::to_string(options.startFrame));
    // The first frame is read ahead of the loop because its size fixes the default fence, the
    // fence check and the overlay format. The loop therefore processes first and reads at its end.
    if (!capture.read(frame) || frame.empty())
        fail(kExitRuntimeError, "cannot read a frame from input '" + options.input + "'");

    RunFacts run;
    run.input = options.input;
    run.frameSize = frame.size();
    run.startFrame = options.startFrame;
    run.fps = capture.get(cv::CAP_PROP_FPS);
    // Rejects NaN, zero, negative and implausibly high rates, which would spoil the event times or
    // the division in the summary.
    run.fpsKnown = std::isfinite(run.fps) && run.fps > 0 && run.fps < 1000;
    if (!run.fpsKnown) run.fps = kUnknownFps;

    if (options.fences.empty()) {
        const cv::Size s = run.frameSize;
        // Leaves a tenth of the width free on each side: a 768x576 frame gives (76,288)-(692,288).
        options.fences.push_back({s.width / 10, s.height / 2, s.width - s.width / 10, s.height / 2});
        if (note) std::fprintf(stderr, "fencecount: no --fence given: using %s\n", fenceText(options.fences[0]).c_str());
    }
    for (size_t c = 0; c < options.fences.size(); ++c)
        if (!fenceInsideFrame(options.fences[c], run.frameSize))
            warn("fence " + std::to_string(c + 1) + " " + fenceText(options.fences[c]) + " reaches outside the " +
                 std::to_string(run.frameSize.width) + "x" + std::to_string(run.frameSize.height) +
                 " frame; its points outside are not counted");

    // Outputs are opened before any work, so that a bad path fails at once.
    EventWriter events;
    if (!options.eventsPath.empty()) events = openEventWriter(options.eventsPath);
    for (size_t c = 0; c < options.fences.size() && !options.timelinePath.empty(); ++c)
        checkWritable(timelinePathFor(options.timelinePath, c), "timeline");
    cv::VideoWriter overlayWriter;
    if (wantOverlay) {
        const bool avi = hasSuffix(options.overlayPath, ".avi");
        const int fourcc = avi ? cv::VideoWriter::fourcc('M', 'J', 'P', 'G') : cv::VideoWriter::fourcc('m', 'p', '4', 'v');
        // The writer is fixed to this size; asBgr brings later frames to it, so frames of another
        // size do not reach it.
        overlayWriter.open(options.overlayPath, cv::CAP_FFMPEG, fourcc, run.fps, run.frameSize);
        if (!overlayWriter.isOpened())
            fail(kExitRuntimeError, "cannot write overlay video '" + options.overlayPath + "' (" +
                                        (avi ? "MJPG" : "mp4v") + " writer did not open)");
    }

    std::vector<CountingChannel> channels(options.fences.size());
    for (size_t c = 0; c < channels.size(); ++c) {
        channels[c].fence = options.fences[c];
        channels[c].handle = ZRV_Init();
        if (channels[c].handle < 0) fail(kExitRuntimeError, "the library has no free channel");
        describeDirections(channels[c].fence, run.frameSize, channels[c].type1Meaning, channels[c].type2Meaning);
    }
    // Painting the overlay changes what the optical flow sees, so the
    // picture comes from a channel of its own that counts nothing.
    int overlayHandle = -1;
    // ZRV_Init is called only when an overlay is wanted. Otherwise the handle stays -1, and the
    // end of main uses that to skip closing it.
    if (wantOverlay && (overlayHandle = ZRV_Init()) < 0) fail(kExitRuntimeError, "the library has no free channel");

    // Installed only now, so Ctrl-C during opening or a long --start still ends the program
    // directly. From here on there are results worth finishing.
    signal(SIGINT, onInterrupt);
    signal(SIGTERM, onInterrupt);

    long totalFrames = long(capture.get(cv::CAP_PROP_FRAME_COUNT));
    // An input that reports no length gives -1, unknown. With 1000 frames, --start 100 and
    // --frames 500 the total is 900, then 500. It serves the progress display alone and does not
    // end the loop.
    totalFrames = totalFrames > 0 ? std::max(0L, totalFrames - options.startFrame) : -1;
    if (options.maxFrames > 0) totalFrames = totalFrames < 0 ? options.maxFrames : std::min(totalFrames, options.maxFrames);
    Progress progress;
    progress.enabled = note;
    progress.terminal = isatty(STDERR_FILENO) != 0;
    progress.total = totalFrames;
    // The clock starts after opening and skipping, so the reported speed covers the frame loop.
    progress.started = progress.lastShown = std::chrono::steady_clock::now();

    bool sizeWarned = false;
    bool setupChecked = false;
    // Kept outside the loop so that their memory is reused. bottomFirst is allocated by flip as
    // one continuous block, which passing a bare data pointer with width and height relies on.
    cv::Mat bottomFirst, overlayFrame;
    long frameIndex = options.startFrame;
    for (;;) {
        if (frame.size() != run.frameSize && !sizeWarned) {
            warn("frame " + std::to_string(frameIndex) + " changes size; frames are resized to the first frame's");
            sizeWarned = true;
        }
        cv::flip(asBgr(frame, run.frameSize), bottomFirst, 0);  // the library takes the bottom row first

        // The channels share one buffer, and the overlay copy is taken from it afterwards, so the
        // counting calls pass drawOverlay 0 to keep paint out of it.
        for (size_t c = 0; c < channels.size(); ++c)
            countFrame(channels[c], int(c + 1), options, bottomFirst, frameIndex, run.fps, events);
        // Checked once, after the first frame, because the number of points is not known before a
        // channel has been given a frame.
        if (!setupChecked) {
            setupChecked = true;
            for (size_t c = 0; c < channels.size(); ++c)
                if (channels[c].pixels.count == 0)
                    warn("fence " + std::to_string(c + 1) + " " + fenceText(channels[c].fence) +
                         " is too short to be set up at the library's 352x288 working size; it counts nothing");
        }
        if (wantOverlay) {
            // The library paints into the buffer it is given, so it gets a copy. The drawing below
            // comes after countFrame and thus shows the totals of this same frame.
            bottomFirst.copyTo(overlayFrame);
            ProcessParams params = paramsFor({0, 0, 0, 0}, options, 1);
            ZRV_setFrame(overlayHandle, &params, overlayFrame.data, run.frameSize.width, run.frameSize.height);
            // Written back top row first, that is upright.
            drawOverlay(overlayFrame, channels, frameIndex);
            overlayWriter.write(overlayFrame);
        }
        ++run.frames;
        ++frameIndex;
        showProgress(progress, run.frames, false);
        // The order matters: the stop flag and the limit are tested before read, so no frame is
        // fetched that will not be processed. This is also the read that supplies the next pass.
        if (stopRequested || run.frames == options.maxFrames || !capture.read(frame) || frame.empty()) break;
    }
    run.interrupted = stopRequested != 0;
    // Taken before the files are closed and the timelines written, so that work does not lower the
    // reported speed.
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.started).count();
    showProgress(progress, run.frames, true);

    // Buffered data may be written only at this point, so a full disk can show up here first.
    if (events.file != nullptr && std::fclose(events.file) != 0)
        warn("events file '" + options.eventsPath + "' may be incomplete: " + std::strerror(errno));
    // Finishes the video file; an MP4 is not playable until its index has been written.
    overlayWriter.release();
    int exitCode = run.interrupted ? kExitInterrupted : 0;
    for (size_t c = 0; c < channels.size() && !options.timelinePath.empty(); ++c) {
        const std::string path = timelinePathFor(options.timelinePath, c);
        const cv::Mat image = timelineImage(channels[c]);
        if (image.empty()) {
            warn("fence " + std::to_string(c + 1) + " has no points: timeline '" + path + "' not written");
        } else if (!cv::imwrite(path, image)) {
            // Does not call fail, so the remaining timelines and the summary still come out. The
            // error code replaces 130 if the run was also interrupted.
            std::fprintf(stderr, "fencecount: cannot write timeline '%s'\n", path.c_str());
            exitCode = kExitRuntimeError;
        }
    }
    printSummary(run, channels, options.json);
    for (const CountingChannel& channel : channels) ZRV_Close(channel.handle);
    if (overlayHandle >= 0) ZRV_Close(overlayHandle);
    return exitCode;
}
