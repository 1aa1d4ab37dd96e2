// The host reads the settings file to name the values in use and to warn
// about unknown keys: it must read every text exactly as the library does,
// or its summary describes a run that did not happen.
#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fence/settings.h"
#include "hostlib/ini_file.h"
#include "support/settings_file.h"

namespace fencecount {
namespace {

// Stands for "no value taken" in the expected column. No text in the table spells -7 as a value,
// so a result of -7 there can come only from a key that gave nothing.
constexpr int kDefault = -7;

// One settings text and one lookup in it. The single expected number drives both host checks: the
// value that integer() returns and, by comparison with kDefault, whether has() must say the key is
// taken.
struct ReadCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    int expected;  // as the library reads it; kDefault: the library takes no value
};

// What the library takes from the text: the value, or kDefault when it
// takes none (asked with two defaults, so that a value equal to the default
// is not mistaken for none).
int libraryValue(const IniDocument& document, const ReadCase& c) {
    const int value = document.integer(c.section, c.key, kDefault);
    return value == kDefault && document.integer(c.section, c.key, kDefault - 1) == kDefault - 1 ? kDefault : value;
}

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase. Without it a failure would print the struct as raw bytes instead of the case name.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SettingsReadersTest : public ::testing::TestWithParam<ReadCase> {};

// Runs one text through three readers: the library's document parsed from memory, the library's
// document parsed from a file, and the host's own parser. Each result is compared with the written
// expectation rather than with the other readers, so a mistake shared by all three still fails.
TEST_P(SettingsReadersTest, HostReadsWhatTheLibraryReads) {
    const ReadCase& c = GetParam();
    const IniDocument document(c.text);
    SettingsFile file;
    // The same text goes through the disk as well, so the library's file reading is held to the
    // same result as its parsing of a string in memory.
    file.refresh(testing::writeTemporaryFile("settings.ini", c.text));
    hostlib::IniFile host;
    // The host must accept every text in the table, even the empty one. With a failed parse the
    // lookups below would say nothing, so the test stops here.
    ASSERT_TRUE(host.parse(c.text));

    EXPECT_EQ(libraryValue(document, c), c.expected) << "library";
    EXPECT_EQ(libraryValue(file.document(), c), c.expected) << "library, from a file";
    EXPECT_EQ(host.integer(c.section, c.key, kDefault), c.expected) << "host";
    // A key can be present and still not count as taken. "A=" expects kDefault, so has() must be
    // false, while "A=abc" expects 0, so has() must be true.
    EXPECT_EQ(host.has(c.section, c.key), c.expected != kDefault) << "host: the key is taken";
}

// Keep 0 and kDefault apart when adding a row: a value without leading digits reads as 0, an empty
// or blank one as no value. One pair of quotes is removed before the number is read, so ""42""
// becomes "42", which still starts with a quote and gives 0. Numbers beyond int saturate:
// 2147483648 reads as INT_MAX. Where A follows the byte order mark, the literal is split, as the
// compiler would otherwise take A as a further digit of the \xBF escape.
const ReadCase kReadCases[] = {
    {"plain", "[channel1]\nSTMAP_WIDTH=240\n", "channel1", "STMAP_WIDTH", 240},
    {"empty_file", "", "channel1", "STMAP_WIDTH", kDefault},
    {"missing_key", "[channel1]\nOTHER=5\n", "channel1", "STMAP_WIDTH", kDefault},
    {"other_section", "[channel2]\nSTMAP_WIDTH=240\n", "channel1", "STMAP_WIDTH", kDefault},
    {"mixed_line_ends", "[channel1]\r\nA=1\rSTMAP_WIDTH=240\n", "channel1", "STMAP_WIDTH", 240},
    {"byte_order_mark", "\xEF\xBB\xBF[channel1]\nA=5\n", "channel1", "A", 5},
    {"byte_order_mark_later_is_text", "[channel1]\n\xEF\xBB\xBF" "A=5\n", "channel1", "A", kDefault},
    {"cr_only_first", "[channel1]\rA=5\rB=6", "channel1", "A", 5},
    {"cr_only_last", "[channel1]\rA=5\rB=6", "channel1", "B", 6},
    {"crlf", "[channel1]\r\nA=5\r\nB=6\r\n", "channel1", "B", 6},
    {"lf_cr_is_two_ends", "[channel1]\n\rA=5\n\r", "channel1", "A", 5},
    {"double_quotes", "[channel1]\nA=\"42\"\n", "channel1", "A", 42},
    {"single_quotes", "[channel1]\nA='42'\n", "channel1", "A", 42},
    {"mismatched_quotes", "[channel1]\nA=\"42'\n", "channel1", "A", 0},
    {"lone_quote", "[channel1]\nA=\"\n", "channel1", "A", 0},
    {"empty_quotes", "[channel1]\nA=\"\"\n", "channel1", "A", kDefault},
    {"empty_single_quotes", "[channel1]\nA=''\n", "channel1", "A", kDefault},
    {"one_pair_only", "[channel1]\nA=\"\"42\"\"\n", "channel1", "A", 0},
    {"blanks_inside_quotes", "[channel1]\nA=\" 42\"\n", "channel1", "A", 0},
    {"plus_sign", "[channel1]\nA=+42\n", "channel1", "A", 42},
    {"minus_sign", "[channel1]\nA=-42\n", "channel1", "A", -42},
    {"sign_alone", "[channel1]\nA=-\n", "channel1", "A", 0},
    {"two_signs", "[channel1]\nA=+-5\n", "channel1", "A", 0},
    {"blank_after_sign", "[channel1]\nA=- 5\n", "channel1", "A", 0},
    {"int_max", "[channel1]\nA=2147483647\n", "channel1", "A", INT_MAX},
    {"above_int_max", "[channel1]\nA=2147483648\n", "channel1", "A", INT_MAX},
    {"overflow", "[channel1]\nA=99999999999999999999999\n", "channel1", "A", INT_MAX},
    {"int_min", "[channel1]\nA=-2147483648\n", "channel1", "A", INT_MIN},
    {"below_int_min", "[channel1]\nA=-2147483649\n", "channel1", "A", INT_MIN},
    {"negative_overflow", "[channel1]\nA=-99999999999999999999999\n", "channel1", "A", INT_MIN},
    {"leading_zeros", "[channel1]\nA=007\n", "channel1", "A", 7},
    {"leading_integer", "[channel1]\nA=12px\n", "channel1", "A", 12},
    {"no_digits", "[channel1]\nA=abc\n", "channel1", "A", 0},
    {"hexadecimal", "[channel1]\nA=0x10\n", "channel1", "A", 0},
    {"second_equals_in_value", "[channel1]\nA==5\n", "channel1", "A", 0},
    {"equals_after_value", "[channel1]\nA=5=6\n", "channel1", "A", 5},
    {"decimal_point", "[channel1]\nA=2.9\n", "channel1", "A", 2},
    {"empty_value", "[channel1]\nA=\n", "channel1", "A", kDefault},
    {"blank_value", "[channel1]\nA=  \t\n", "channel1", "A", kDefault},
    {"trailing_blanks", "[channel1]\nA=5   \t\n", "channel1", "A", 5},
    {"text_after_value", "[channel1]\nA = 5 ; five\n", "channel1", "A", 5},
    {"form_feed_is_blank", "[channel1]\n\fA\v=\f5\v\n", "channel1", "A", 5},
    {"duplicate_key_first_wins", "[channel1]\nA=5\nA=6\n", "channel1", "A", 5},
    {"duplicate_key_in_other_case", "[channel1]\na=5\nA=6\n", "channel1", "A", 5},
    {"empty_first_key_still_wins", "[channel1]\nA=\nA=6\n", "channel1", "A", kDefault},
    {"repeated_section_is_not_read", "[channel1]\nA=1\n[channel1]\nB=2\n", "channel1", "B", kDefault},
    {"repeated_section_other_case", "[channel1]\nA=1\n[CHANNEL1]\nA=2\n", "channel1", "A", 1},
    {"key_before_any_section", "A=5\n[channel1]\n", "channel1", "A", kDefault},
    {"key_before_any_section_is_in_none", "A=5\n[]\nB=1\n", "", "A", kDefault},
    {"empty_section_name", "[]\nA=5\n", "", "A", 5},
    {"blank_section_name", "[  ]\nA=5\n", "", "A", 5},
    {"bracket_alone", "[\nA=5\n", "", "A", 5},
    {"empty_key", "[channel1]\n=5\n", "channel1", "", 5},
    {"blank_key", "[channel1]\n  \t = 5\n", "channel1", "", 5},
    {"semicolon_comment", "[channel1]\n;A=5\nA=6\n", "channel1", "A", 6},
    {"indented_comment", "[channel1]\n   ; A=5\n", "channel1", "A", kDefault},
    {"hash_is_no_comment", "[channel1]\n#A=5\n", "channel1", "#A", 5},
    {"hash_key_is_not_the_key", "[channel1]\n#A=5\n", "channel1", "A", kDefault},
    {"line_without_equals", "[channel1]\nA 5\n", "channel1", "A 5", kDefault},
    {"key_without_equals_is_skipped", "[channel1]\nA\nA=5\n", "channel1", "A", 5},
    {"section_case", "[ChAnNeL1]\nA=5\n", "channel1", "A", 5},
    {"key_case", "[channel1]\nmin_x_margin=5\n", "channel1", "MIN_X_MARGIN", 5},
    {"blanks_in_header", "  [  channel1  ]  \nA=5\n", "channel1", "A", 5},
    {"text_after_header", "[channel1] ; main camera\nA=5\n", "channel1", "A", 5},
    {"header_without_bracket", "[channel1\nA=5\n", "channel1", "A", 5},
    {"first_bracket_closes", "[channel1]x]\nA=5\n", "channel1", "A", 5},
    {"blank_inside_name", "[channel 1]\nA=5\n", "channel1", "A", kDefault},
    {"next_section_ends_it", "[channel1]\n[channel2]\nA=5\n", "channel1", "A", kDefault},
    {"no_final_line_end", "[channel1]\nA=5", "channel1", "A", 5},
};

// The case name becomes the last part of the test name, so googletest needs each to be unique and
// made of letters, digits and underscores. A duplicate or a blank in a name stops the test program
// when it registers its tests.
INSTANTIATE_TEST_SUITE_P(Texts, SettingsReadersTest, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.name); });

// A settings text and the notes the host gives on it.
struct NoteCase {
    const char* name;
    std::string text;
    // Compared as a whole vector, so wording, number and order of the notes all matter. An empty
    // list demands that the host gives no note.
    std::vector<std::string> notes;
};

// The host warns about every line the library does not use, naming the line
// as the library splits the text.
TEST(SettingsReadersNotes, EveryIgnoredKeyIsNamedByItsLine) {
    const NoteCase cases[] = {
        {"lf", "[channel1]\n\nTYPO=1\n", {"line 3: unknown key TYPO in [channel1]"}},
        {"crlf", "[channel1]\r\n\r\nTYPO=1\r\n", {"line 3: unknown key TYPO in [channel1]"}},
        {"cr", "[channel1]\r\rTYPO=1\r", {"line 3: unknown key TYPO in [channel1]"}},
        {"lf_cr", "[channel1]\n\rTYPO=1\n", {"line 3: unknown key TYPO in [channel1]"}},
        {"byte_order_mark", "\xEF\xBB\xBF[channel1]\nTYPO=1\n", {"line 2: unknown key TYPO in [channel1]"}},
        {"before_any_section", "MIN_X_MARGIN=3\n[channel1]\n", {"line 1: unknown key MIN_X_MARGIN outside any section"}},
        {"unknown_section", "[camera]\nMIN_X_MARGIN=3\n", {"line 2: unknown key MIN_X_MARGIN in [camera]"}},
        {"known_keys", "[channel1]\nmin_x_margin=3\n[FenceCount]\nMORPH=1\n", {}},
        {"repeated_key",
         "[channel1]\nMIN_X_MARGIN=3\nmin_x_margin=4\n",
         {"line 3: min_x_margin in [channel1] again, line 2 counts"}},
        {"repeated_empty_key", "[channel1]\nMIN_X_MARGIN=\nMIN_X_MARGIN=4\n",
         {"line 3: MIN_X_MARGIN in [channel1] again, line 2 counts"}},
        {"repeated_section",
         "[channel1]\nMIN_X_MARGIN=3\n\n[Channel1]\nSTMAP_WIDTH=200\nTYPO=1\n",
         {"line 5: STMAP_WIDTH in a second [channel1], only the one on line 1 is read",
          "line 6: unknown key TYPO in [channel1]"}},
    };
    for (const NoteCase& c : cases) {
        hostlib::IniFile host;
        // A text that fails to parse ends the whole test, while a wrong list of notes below is
        // reported and the loop goes on.
        ASSERT_TRUE(host.parse(c.text));
        EXPECT_EQ(hostlib::ignoredKeys(host), c.notes) << c.name;
    }
}

// The values the host names for a channel are those the library's channel
// of that number uses: its own section where the file has one, and a map
// size out of bounds as the default that replaces it.
TEST(SettingsReadersInUse, HostNamesWhatEachChannelUses) {
    // One channel number asked of one text. The section is the one the host should choose for that
    // number, in lower case even where the file writes [Channel2], and inUse lists what it should
    // then name.
    struct Case {
        const char* name;
        std::string text;
        int channelNumber;
        const char* section;
        std::vector<std::string> inUse;
    };
    // Channels 1 and 2 have sections with no key in common, so a value taken from the wrong one
    // shows. Channel 3 has no section and must be given channel1's.
    const std::string two = "[channel1]\nSTMAP_WIDTH=240\nMIN_X_MARGIN=5\n[Channel2]\nSTMAP_HEIGHT=300\n";
    // The list holds just the keys that the section itself gives: channel 2 names STMAP_HEIGHT=300
    // and neither a default width nor the margin of channel1. The limits are tried from both
    // sides: width 2 and 1800 stay, 1 and 1801 become 180; height 1 and 4800 stay, 0 and 4801
    // become 600. The quoted '-5' is read as -5 and so becomes 600 too.
    const Case cases[] = {
        {"own_section", two, 2, "channel2", {"STMAP_HEIGHT=300"}},
        {"first_section", two, 1, "channel1", {"STMAP_WIDTH=240", "MIN_X_MARGIN=5"}},
        {"no_own_section", two, 3, "channel1", {"STMAP_WIDTH=240", "MIN_X_MARGIN=5"}},
        {"lowest_sizes", "[channel1]\nSTMAP_WIDTH=2\nSTMAP_HEIGHT=1\n", 1, "channel1",
         {"STMAP_WIDTH=2", "STMAP_HEIGHT=1"}},
        {"highest_sizes", "[channel1]\nSTMAP_WIDTH=1800\nSTMAP_HEIGHT=4800\n", 1, "channel1",
         {"STMAP_WIDTH=1800", "STMAP_HEIGHT=4800"}},
        {"too_small", "[channel1]\nSTMAP_WIDTH=1\nSTMAP_HEIGHT=0\n", 1, "channel1",
         {"STMAP_WIDTH=180", "STMAP_HEIGHT=600"}},
        {"too_large", "[channel2]\nSTMAP_WIDTH=1801\nSTMAP_HEIGHT=4801\n", 2, "channel2",
         {"STMAP_WIDTH=180", "STMAP_HEIGHT=600"}},
        {"no_digits", "[channel1]\nSTMAP_WIDTH=abc\nSTMAP_HEIGHT='-5'\n", 1, "channel1",
         {"STMAP_WIDTH=180", "STMAP_HEIGHT=600"}},
    };
    for (const Case& c : cases) {
        hostlib::IniFile host;
        ASSERT_TRUE(host.parse(c.text));
        // The chosen section is passed on to settingsInUse, so the two host calls are tested in
        // the order in which they depend on each other.
        const std::string section = hostlib::channelSection(host, c.channelNumber);
        EXPECT_EQ(section, c.section) << c.name;
        const std::vector<std::string> inUse = hostlib::settingsInUse(host, section);
        EXPECT_EQ(inUse, c.inUse) << c.name;
        // The library's own channel settings agree on the map size.
        SettingsFile file;
        file.refresh(testing::writeTemporaryFile("in_use.ini", c.text));
        const ChannelSettings library = file.channelSettings(c.channelNumber);
        // Built in the same KEY=number form as the host's entries, so that the two can be compared
        // as plain strings.
        const std::string libraryWidth = "STMAP_WIDTH=" + std::to_string(library.stMapWidth);
        const std::string libraryHeight = "STMAP_HEIGHT=" + std::to_string(library.stMapHeight);
        // Goes through the host's entries, so a size the section does not give is not compared. In
        // own_section the library still has a width, its default, but the host does not name one.
        for (const std::string& value : inUse) {
            // Keeps the equals sign in the key: for "STMAP_WIDTH=240" find gives 11 and the first
            // 12 characters remain. An entry without an equals sign would give npos + 1, which
            // wraps to 0, and so an empty key that matches neither branch.
            const std::string key = value.substr(0, value.find('=') + 1);
            if (key == "STMAP_WIDTH=") {
                EXPECT_EQ(value, libraryWidth) << c.name;
            } else if (key == "STMAP_HEIGHT=") {
                EXPECT_EQ(value, libraryHeight) << c.name;
            }
        }
    }
}

// A map size that the library replaces by its default is warned about once,
// where the library reads it.
TEST(SettingsReadersNotes, MapSizesOutOfRangeAreNamedWithTheDefaultUsed) {
    // "(read as ...)" appears where the text is not simply the number read: 5000 goes without it,
    // '1' in quotes has it, and -99999999999 is shown as the saturated -2147483648. Notes come in
    // file order, so in no_digits the height precedes the width. The last four rows expect
    // silence: an empty value is no value, a repeated key or section is not read, and [fencecount]
    // is no channel section.
    const NoteCase cases[] = {
        {"both", "[channel1]\nSTMAP_WIDTH=5000\nSTMAP_HEIGHT=0\n",
         {"line 2: STMAP_WIDTH=5000 in [channel1] is out of range 2..1800, the default 180 is used",
          "line 3: STMAP_HEIGHT=0 in [channel1] is out of range 1..4800, the default 600 is used"}},
        {"quoted_lower_case", "[Channel2]\nstmap_width='1'\n",
         {"line 2: stmap_width='1' (read as 1) in [channel2] is out of range 2..1800, the default 180 is used"}},
        {"no_digits", "[channel1]\nSTMAP_HEIGHT=abc\nSTMAP_WIDTH=+0x\n",
         {"line 2: STMAP_HEIGHT=abc (read as 0) in [channel1] is out of range 1..4800, the default 600 is used",
          "line 3: STMAP_WIDTH=+0x (read as 0) in [channel1] is out of range 2..1800, the default 180 is used"}},
        {"saturated", "[channel1]\nSTMAP_WIDTH=-99999999999\n",
         {"line 2: STMAP_WIDTH=-99999999999 (read as -2147483648) in [channel1] is out of range 2..1800, the default "
          "180 is used"}},
        {"bounds_themselves",
         "[channel1]\nSTMAP_WIDTH=2\nSTMAP_HEIGHT=4800\n[channel2]\nSTMAP_WIDTH=1800\nSTMAP_HEIGHT=1\n",
         {}},
        {"empty_value", "[channel1]\nSTMAP_WIDTH=\nSTMAP_HEIGHT=\"\"\n", {}},
        {"key_not_read", "[channel1]\nSTMAP_WIDTH=100\nSTMAP_WIDTH=9999\n", {}},
        {"section_not_read", "[channel1]\n[channel1]\nSTMAP_WIDTH=9999\n", {}},
        {"not_a_channel", "[fencecount]\nSTMAP_WIDTH=0\n", {}},
    };
    for (const NoteCase& c : cases) {
        hostlib::IniFile host;
        ASSERT_TRUE(host.parse(c.text));
        // ignoredKeys has its own notes on repeated keys and sections, so a key that is not read
        // must give none here, or the user would be warned twice.
        EXPECT_EQ(hostlib::outOfRangeKeys(host), c.notes) << c.name;
    }
}

// A file the library reads as empty (too large, not a regular file) gives the
// host no keys either.
TEST(SettingsReadersFiles, HostReadsNoKeysFromAFileTheLibraryIgnores) {
    // The usable key stands at the very start and the semicolons after it form one long comment
    // line. A reader that took only the first part of an oversized file would therefore find 240
    // and fail the check.
    const std::string large = "[channel1]\nSTMAP_WIDTH=240\n" + std::string(size_t(kMaxSettingsFileBytes), ';') + "\n";
    const std::string largePath = testing::writeTemporaryFile("large.ini", large);
    // mkdtemp writes the final name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char directory[] = "/tmp/fencecount_ini_dirXXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string fifo = std::string(directory) + "/fifo.ini";
    // Creating a FIFO does not open it, so no writer exists when the readers below reach it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // The directory is wrapped in std::string because the braced list needs one element type. The
    // three paths stand for a file that is too large, a directory and a FIFO.
    for (const std::string& path : {largePath, std::string(directory), fifo}) {
        SettingsFile library;
        library.refresh(path);
        EXPECT_EQ(library.document().integer("channel1", "STMAP_WIDTH", kDefault), kDefault) << path;
        hostlib::IniFile host;
        host.load(path);  // must not wait for a writer of the FIFO
        // What load() returns is not checked for these paths; what counts is that no key came out
        // of them.
        EXPECT_TRUE(host.entries().empty()) << path;
    }

    // The counterpart to the loop above: an ordinary small file must give its key, so the empty
    // results cannot come from a load() that reads nothing at all.
    const std::string smallPath = testing::writeTemporaryFile("small.ini", "[channel1]\nSTMAP_WIDTH=240\n");
    hostlib::IniFile host;
    EXPECT_TRUE(host.load(smallPath));
    EXPECT_EQ(host.integer("channel1", "STMAP_WIDTH", kDefault), 240);
    ::unlink(fifo.c_str());
    ::rmdir(directory);
}

}  // namespace
}  // namespace fencecount
