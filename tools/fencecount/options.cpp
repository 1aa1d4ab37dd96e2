/*
 * Turns the command line into one Options value, or into the first usage error met. parseArguments
 * walks the arguments once from left to right: it splits off an inline value, matches the option
 * name, and lets small local helpers fetch and check the value through parseInteger and
 * parseFence. Those two write or return a result only when the whole text is valid. No path is
 * opened here; count() in main.cpp takes the finished Options and does that later, filling in a
 * missing input or fence itself.
 */
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "text.h"

namespace fencecount::host {
namespace {

const char* const kUsage =
    "usage: fencecount [INPUT] [options]\n"
    "       fencecount serve CONFIG [options]  (a service for many streams; serve --help)\n"
    "       fencecount calibrate INPUT --truth FILE.csv --out FILE.ini [--threads N] [-q]\n"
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
    "                       points and totals drawn in (.mp4, .m4v, .mov,\n"
    "                       .mkv or .avi)\n"
    "  --timeline OUT.png   write the fence timeline: one row per fence point,\n"
    "                       one column per frame (more fences: OUT-2.png, ...)\n"
    "  --events FILE        one line per counted crossing (.csv or .json)\n"
    "  --truth FILE.csv     score the counts against marked crossings (the\n"
    "                       fences come from the file unless --fence is given)\n"
    "  --preview OUT.png    write the first frame with each fence, its points,\n"
    "                       number and the type 2 side, and count nothing\n"
    "  --no-flush           stop at the last frame; by default still frames\n"
    "                       follow it until every passage on the map is counted\n"
    "  --json               print the summary as JSON\n"
    "  -q                   no progress display and no notes\n"
    "  -h, --help           this text\n"
    "\n"
    "calibrate: decodes INPUT once, tries a few hundred settings against the\n"
    "marked crossings and writes the best as a settings file for --settings.\n";

}  // namespace

// Accepts the text only if all of it is one decimal number within minimum and maximum, both
// included. On failure value is left untouched, so callers can pass an option's field directly and
// keep its default.
bool parseInteger(const std::string& text, long minimum, long maximum, long& value) {
    // Without this test an empty text would pass as 0: strtol converts nothing, returns 0 and
    // leaves end on the terminator.
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // "12px" stops at 'p' and "abc" does not advance at all, so in both cases *end is not the
    // terminator.
    if (errno != 0 || *end != '\0' || parsed < minimum || parsed > maximum) return false;
    value = parsed;
    return true;
}

std::optional<Fence> parseFence(const std::string& text) {
    long values[4];
    size_t begin = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = text.find(',', begin);
        const bool last = i == 3;
        // Only the fourth number may lack a comma after it. "1,2,3" fails at the third number,
        // which has none, and "1,2,3,4,5" at the fourth, which still has one. An empty field, as
        // in "1,,3,4", is refused by parseInteger.
        if (last != (comma == std::string::npos) ||
            !parseInteger(text.substr(begin, last ? std::string::npos : comma - begin), -100000, 100000, values[i]))
            return std::nullopt;
        // For "10,20,300,20" begin takes the values 0, 3, 6 and 10. After the last number comma is
        // npos and the sum wraps to 0, which is not used again.
        begin = comma + 1;
    }
    // The range of 100000 either way, checked above, lets the casts to int keep every value.
    return Fence{int(values[0]), int(values[1]), int(values[2]), int(values[3])};
}

namespace {

// An argument that is itself an option, never a value: "--x", "-q", "-h"
// (a value may start with '-', as a fence like -10,5,300,5 does).
bool looksLikeOption(const std::string& argument) {
    // A lone "-" is too short to be an option, so it can be a value or the input.
    if (argument.size() < 2 || argument[0] != '-') return false;
    // The cast is needed because isalpha is undefined for negative char values, which bytes beyond
    // ASCII can be.
    return argument[1] == '-' || std::isalpha(static_cast<unsigned char>(argument[1]));
}

// The same endings are spelled out in the usage text and in the --overlay error message; keep the
// three in step.
const char* const kVideoExtensions[] = {".mp4", ".m4v", ".mov", ".mkv", ".avi"};

bool isVideoName(const std::string& path) {
    for (const char* extension : kVideoExtensions)
        if (hasSuffix(path, extension)) return true;
    return false;
}

}  // namespace

const char* usageText() { return kUsage; }

Result<Options> parseArguments(const std::vector<std::string>& args) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string argument = args[i];
        std::string value;
        bool hasInlineValue = false;
        // Only the first '=' splits, so "--events=a=b.csv" gives the value "a=b.csv". Arguments
        // without a leading "--" stay whole, which keeps an input such as a URL containing '='
        // intact.
        if (argument.rfind("--", 0) == 0 && argument.find('=') != std::string::npos) {
            value = argument.substr(argument.find('=') + 1);
            argument = argument.substr(0, argument.find('='));
            hasInlineValue = true;
        }
        // The option's value, inline (--frames=10) or the next argument
        // unless that is an option itself.
        auto takeValue = [&](std::string& out) {
            // An inline value is taken as it is, so this form can pass a value that begins like an
            // option.
            if (hasInlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size() || looksLikeOption(args[i + 1])) return false;
            // Moves the outer loop's index on, so that the value is not read again as an argument
            // of its own. Each option may therefore take its value only once.
            out = args[++i];
            return true;
        };
        auto noValue = [&]() -> Status {
            if (hasInlineValue) return usageError("option " + argument + " takes no value (see --help)");
            return {};
        };
        auto integer = [&](long minimum, long maximum, long& out) -> Status {
            std::string text;
            if (!takeValue(text)) return usageError("option " + argument + " needs a value (see --help)");
            if (!parseInteger(text, minimum, maximum, out))
                return usageError("invalid " + argument + " '" + text + "': expected an integer from " +
                                  std::to_string(minimum) + " to " + std::to_string(maximum));
            return {};
        };
        auto text = [&](std::string& out) -> Status {
            if (!takeValue(out)) return usageError("option " + argument + " needs a value (see --help)");
            return {};
        };

        Status status;
        long number = 0;
        if (argument == "-h" || argument == "--help") {
            if (!(status = noValue()).ok()) return status.failure();
            options.help = true;
            // Help ends the parsing at once: later arguments are not examined, but an error in an
            // earlier one has already been returned.
            return options;
        } else if (argument == "-q" || argument == "--quiet") {
            status = noValue();
            options.quiet = true;
        } else if (argument == "--json") {
            status = noValue();
            options.json = true;
        } else if (argument == "--fence") {
            std::string fenceArgument;
            status = text(fenceArgument);
            // When the value is missing the text is still empty and gives no fence; testing status
            // first keeps the "needs a value" message.
            const std::optional<Fence> fence = parseFence(fenceArgument);
            if (status.ok() && !fence)
                status = usageError("malformed fence '" + fenceArgument +
                                    "': expected X1,Y1,X2,Y2 (four integers, frame pixels)");
            // Repeated fences add up, and their order gives the numbers 1, 2, ... used in
            // warnings. Repeating an option that holds a single value replaces the earlier one.
            if (status.ok()) options.fences.push_back(*fence);
        } else if (argument == "--settings") {
            status = text(options.settingsPath);
        } else if (argument == "--person-height") {
            if ((status = integer(0, 100, number)).ok()) options.personHeightPercent = int(number);
            // Records that the user chose a value, even 0, so that person_height in the settings
            // file does not replace it. --morph does the same below.
            options.personHeightGiven = true;
        } else if (argument == "--morph") {
            if ((status = integer(0, 50, number)).ok()) options.morphIterations = int(number);
            options.morphGiven = true;
        } else if (argument == "--start") {
            status = integer(0, 1000000000, options.startFrame);
        } else if (argument == "--frames") {
            // Starts at 1 because main.cpp takes only a positive maxFrames as a limit.
            status = integer(1, 1000000000, options.maxFrames);
        } else if (argument == "--overlay") {
            status = text(options.overlayPath);
            // The ending is checked here, before any input is opened; the image types of
            // --timeline and --preview are checked later, in prepare().
            if (status.ok() && !isVideoName(options.overlayPath))
                status = usageError("overlay video '" + options.overlayPath +
                                    "' must end in .mp4, .m4v, .mov, .mkv or .avi");
        } else if (argument == "--timeline") {
            status = text(options.timelinePath);
        } else if (argument == "--truth") {
            status = text(options.truthPath);
        } else if (argument == "--preview") {
            status = text(options.previewPath);
        } else if (argument == "--no-flush") {
            options.flush = false;
        } else if (argument == "--events") {
            // Must follow all the known options, since it catches whatever else starts with '-'. A
            // lone "-" passes on to the input branch.
            status = text(options.eventsPath);
        } else if (argument.size() > 1 && argument[0] == '-') {
            status = usageError("unknown option " + argument + " (see --help)");
        } else if (!options.inputGiven) {
            options.input = args[i];
            options.inputGiven = true;
        } else {
            status = usageError("more than one input given: '" + options.input + "' and '" + argument + "'");
        }
        // The branches only set status; leaving here makes the first error the one reported.
        if (!status.ok()) return status.failure();
    }
    return options;
}

}  // namespace fencecount::host
