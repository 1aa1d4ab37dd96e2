// Scoring of counted crossings against marked ones: the CSV reader, the
// one-to-one matcher and the figures.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostlib/crossing_score.h"

namespace fencecount::scoring {
namespace {

// Checks how crossings marked by hand in CSV text are parsed and how counted events are then
// paired with them. Tables of small cases go through readMarkedCrossings and scoreEvents, and each
// failed check prints the case's name. Parsed rows are also reduced by fencesOf to one entry per
// fence. The matcher tests build their marks directly with mark(), so they do not depend on the
// reader. The last tests check the ratios worked out from a Score and the text that scoreReport
// makes of it.
const char* const kHeader = "fence,x1,y1,x2,y2,frame,type,person\n";

// errorPart is looked for as a substring and only in refused cases; rows is compared only in
// accepted ones.
struct ReadCase {
    const char* name;
    std::string text;
    bool ok;
    const char* errorPart;  // expected in the error when !ok
    size_t rows;
};

TEST(MarkedCrossingsReader, AcceptsAndRejects) {
    const ReadCase cases[] = {
        {"header only", kHeader, true, "", 0},
        {"two rows", std::string(kHeader) + "1,340,100,340,460,11,1,15\n1,340,100,340,460,65,2,19\n", true, "", 2},
        {"crlf and blanks", "fence, x1 ,y1,x2,y2,frame,type,person\r\n\r\n 2 ,1,2,3,4,5,2,7\r\n", true, "", 1},
        {"columns in another order and an extra one",
         "note,person,type,frame,y2,x2,y1,x1,fence\nhello,7,1,30,4,3,2,1,1\n", true, "", 1},
        {"empty", "", false, "empty", 0},
        {"missing column", "fence,x1,y1,x2,y2,frame,type\n1,1,2,3,4,5,1\n", false, "person", 0},
        {"short row", std::string(kHeader) + "1,1,2,3,4,5\n", false, "line 2", 0},
        {"not a number", std::string(kHeader) + "1,1,2,3,4,five,1,1\n", false, "frame 'five'", 0},
        {"trailing text in a number", std::string(kHeader) + "1,1,2,3,4,5x,1,1\n", false, "frame", 0},
        {"type 3", std::string(kHeader) + "1,1,2,3,4,5,3,1\n", false, "type 3", 0},
        {"fence 0", std::string(kHeader) + "0,1,2,3,4,5,1,1\n", false, "fence 0", 0},
        {"fence moves between rows", std::string(kHeader) + "1,1,2,3,4,5,1,1\n1,1,2,3,9,6,1,1\n", false,
         "line 3: fence 1", 0},
    };
    for (const ReadCase& c : cases) {
        std::istringstream in(c.text);
        // Starting with one row tests both outcomes: success must replace it (the header-only case
        // expects 0 rows), and a refusal must leave it there.
        std::vector<MarkedCrossing> rows{MarkedCrossing{}};
        std::string error;
        const bool ok = readMarkedCrossings(in, rows, error);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
        if (c.ok) {
            EXPECT_EQ(rows.size(), c.rows) << c.name;
        } else {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
            EXPECT_EQ(rows.size(), 1u) << c.name << ": a refused file leaves the output alone";
        }
    }
}

TEST(MarkedCrossingsReader, FieldsAndFences) {
    // The columns are in reverse order, so fields can only come out right if they are found by
    // header name. Fence 3 comes before fence 1 and appears twice, which the fencesOf checks below
    // rely on.
    std::istringstream in("person,type,frame,y2,x2,y1,x1,fence\n7,2,30,40,30,20,10,3\n8,1,31,6,5,4,3,1\n"
                          "9,1,44,40,30,20,10,3\n");
    std::vector<MarkedCrossing> rows;
    std::string error;
    ASSERT_TRUE(readMarkedCrossings(in, rows, error)) << error;
    ASSERT_EQ(rows.size(), 3u);
    const MarkedCrossing& r = rows[0];
    EXPECT_EQ(r.fence, 3);
    EXPECT_EQ(r.x1, 10);
    EXPECT_EQ(r.y1, 20);
    EXPECT_EQ(r.x2, 30);
    EXPECT_EQ(r.y2, 40);
    EXPECT_EQ(r.frame, 30);
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.person, 7);
    // Three rows give two fences, since both rows of fence 3 share one entry. The result is
    // ordered by fence number, not by first appearance.
    const std::vector<MarkedFence> fences = fencesOf(rows);
    ASSERT_EQ(fences.size(), 2u);
    EXPECT_EQ(fences[0].fence, 1);
    EXPECT_EQ(fences[0].x2, 5);
    EXPECT_EQ(fences[1].fence, 3);
    EXPECT_EQ(fences[1].y2, 40);
}

TEST(MarkedCrossingsReader, ReadsTheSampleFile) {
    std::vector<MarkedCrossing> rows;
    std::string error;
    ASSERT_TRUE(readMarkedCrossingsFile(FENCECOUNT_SOURCE_DIR "/tests/data/sample_crossings.csv", rows, error))
        << error;
    EXPECT_EQ(rows.size(), 109u);
    EXPECT_EQ(fencesOf(rows).size(), 4u);
    EXPECT_FALSE(readMarkedCrossingsFile(FENCECOUNT_BINARY_DIR "/no/such/file.csv", rows, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

// Sets just the fields that the matcher cases vary; the fence ends and the person stay as
// MarkedCrossing declares them.
MarkedCrossing mark(int fence, long frame, int type) {
    MarkedCrossing m;
    m.fence = fence;
    m.frame = frame;
    m.type = type;
    return m;
}

// The events are written as fence, frame, type, persons. The expected extras count persons, not
// events.
struct MatchCase {
    const char* name;
    std::vector<MarkedCrossing> marks;
    std::vector<CountEvent> events;
    int matched, misses, extras;
};

TEST(CrossingMatcher, OneToOneInsideTheWindow) {
    // A delay is the event's frame minus the mark's, and both ends count: 105 - 100 = 5 and 220 -
    // 200 = 20 match, while 104 and 121 against mark 100 do not.
    const MatchWindow window{5, 20};  // delays 5 .. 20 frames
    // In the overlapping case, event 125 is 25 frames after mark 100 and can only take mark 110.
    // Event 118 must therefore take mark 100, at delay 18, although mark 110 is nearer.
    const MatchCase cases[] = {
        {"nothing", {}, {}, 0, 0, 0},
        {"on time", {mark(1, 100, 1)}, {{1, 112, 1, 1}}, 1, 0, 0},
        {"window ends inclusive", {mark(1, 100, 1), mark(1, 200, 1)}, {{1, 105, 1, 1}, {1, 220, 1, 1}}, 2, 0, 0},
        {"too early", {mark(1, 100, 1)}, {{1, 104, 1, 1}}, 0, 1, 1},
        {"too late", {mark(1, 100, 1)}, {{1, 121, 1, 1}}, 0, 1, 1},
        {"before the crossing", {mark(1, 100, 1)}, {{1, 90, 1, 1}}, 0, 1, 1},
        {"other type", {mark(1, 100, 1)}, {{1, 110, 2, 1}}, 0, 1, 1},
        {"other fence", {mark(1, 100, 1)}, {{2, 110, 1, 1}}, 0, 1, 1},
        {"double count", {mark(1, 100, 1)}, {{1, 110, 1, 1}, {1, 113, 1, 1}}, 1, 0, 1},
        {"two persons in one event", {mark(1, 100, 1), mark(1, 102, 1)}, {{1, 115, 1, 2}}, 2, 0, 0},
        {"three persons for two marks", {mark(1, 100, 1), mark(1, 102, 1)}, {{1, 115, 1, 3}}, 2, 0, 1},
        // Greedy by nearest would give the first event the later mark and
        // leave the second without one.
        {"overlapping windows", {mark(1, 100, 1), mark(1, 110, 1)}, {{1, 118, 1, 1}, {1, 125, 1, 1}}, 2, 0, 0},
        {"an unmatchable mark does not block a later one", {mark(1, 50, 1), mark(1, 100, 1)},
         {{1, 110, 1, 1}}, 1, 1, 0},
        {"marks of both types", {mark(1, 100, 1), mark(1, 100, 2)}, {{1, 110, 2, 1}, {1, 111, 1, 1}}, 2, 0, 0},
        {"zero persons ignored", {mark(1, 100, 1)}, {{1, 110, 1, 0}}, 0, 1, 0},
    };
    for (const MatchCase& c : cases) {
        MatchDetails details;
        // The empty fence list means no filter: the event on fence 2 in the "other fence" case
        // still counts as an extra.
        const Score score = scoreEvents(c.marks, c.events, window, {}, &details);
        EXPECT_EQ(score.matched(), c.matched) << c.name;
        EXPECT_EQ(score.marked() - score.matched(), c.misses) << c.name;
        EXPECT_EQ(score.counted() - score.matched(), c.extras) << c.name;
        EXPECT_EQ(int(details.missed.size()), c.misses) << c.name;
        // An event can be matched in part, so the persons are summed instead of the entries. With
        // three persons for two marks, the extra entry must hold the one left over, not all three.
        int extraPersons = 0;
        for (const CountEvent& e : details.extra) extraPersons += e.persons;
        EXPECT_EQ(extraPersons, c.extras) << c.name;
        // There is one delay per matched person, not per event: the two-person event at 115 gives
        // 15 and 13 for marks 100 and 102.
        EXPECT_EQ(int(details.delays.size()), c.matched) << c.name;
        for (long delay : details.delays) {
            EXPECT_GE(delay, window.minDelay) << c.name;
            EXPECT_LE(delay, window.maxDelay) << c.name;
        }
    }
}

TEST(CrossingMatcher, FiguresPerFenceAndType) {
    // Fence 1: type 1 marked 4 counted 3 (one late), type 2 marked 2 counted 3.
    // Fence 2: type 1 marked 0 counted 1.
    const std::vector<MarkedCrossing> marks = {mark(1, 10, 1), mark(1, 40, 1), mark(1, 70, 1), mark(1, 100, 1),
                                               mark(1, 20, 2), mark(1, 50, 2)};
    const std::vector<CountEvent> events = {{1, 20, 1, 1}, {1, 50, 1, 1}, {1, 200, 1, 1}, {1, 30, 2, 1},
                                            {1, 60, 2, 2}, {2, 5, 1, 1}};
    // Type 1 pairs 20 with 10 and 50 with 40; the event at 200 is 100 frames after the last mark,
    // so marks 70 and 100 are missed.
    const Score score = scoreEvents(marks, events, MatchWindow{0, 20});
    ASSERT_EQ(score.fences.size(), 2u);
    const FenceScore& f1 = score.fences[0];
    EXPECT_EQ(f1.fence, 1);
    // types is indexed by type minus one.
    EXPECT_EQ(f1.types[0].marked, 4);
    EXPECT_EQ(f1.types[0].counted, 3);
    EXPECT_EQ(f1.types[0].matched, 2);
    EXPECT_EQ(f1.types[0].misses(), 2);
    EXPECT_EQ(f1.types[0].extras(), 1);
    EXPECT_EQ(f1.types[1].marked, 2);
    EXPECT_EQ(f1.types[1].counted, 3);
    EXPECT_EQ(f1.types[1].matched, 2);
    // Fence 2 has no marks and is listed because of its event alone.
    EXPECT_EQ(score.fences[1].fence, 2);
    EXPECT_EQ(score.fences[1].types[0].extras(), 1);
    // |3-4| + |3-2| + |1-0| over 6 marked.
    EXPECT_EQ(score.countDifference(), 3);
    // Differences are added per fence and type, so they cannot cancel out: the plain totals, 7
    // counted and 6 marked, differ by just 1.
    EXPECT_DOUBLE_EQ(score.countError(), 3.0 / 6.0);
    // F1 is twice the matched persons over marked plus counted: 8 / 13.
    EXPECT_DOUBLE_EQ(score.f1(), 2.0 * 4 / (6 + 7));

    const Score onlyFence2 = scoreEvents(marks, events, MatchWindow{0, 20}, {2});
    ASSERT_EQ(onlyFence2.fences.size(), 1u);
    EXPECT_EQ(onlyFence2.marked(), 0);
    // With nothing marked there is nothing to divide by; one counted person gives an error of 1.0.
    EXPECT_DOUBLE_EQ(onlyFence2.countError(), 1.0);
    EXPECT_DOUBLE_EQ(onlyFence2.f1(), 0.0);
    // Nothing marked and nothing counted is a perfect score, not a division of zero by zero.
    EXPECT_DOUBLE_EQ(scoreEvents({}, {}, MatchWindow{}).f1(), 1.0);
    EXPECT_DOUBLE_EQ(scoreEvents({}, {}, MatchWindow{}).countError(), 0.0);
}

TEST(CrossingMatcher, ReportNamesEveryFenceAndType) {
    const Score score = scoreEvents({mark(3, 10, 2)}, {{3, 20, 2, 1}}, MatchWindow{0, 20});
    const std::string report = scoreReport(score);
    // A type with no marks and no events still gets its line in the report.
    EXPECT_NE(report.find("fence 3 type 1: 0 marked"), std::string::npos) << report;
    EXPECT_NE(report.find("fence 3 type 2: 1 marked, 1 counted, 1 matched, 0 missed, 0 extra"), std::string::npos)
        << report;
    EXPECT_NE(report.find("count error 0.0 %, event F1 1.000"), std::string::npos) << report;
}

}  // namespace
}  // namespace fencecount::scoring
