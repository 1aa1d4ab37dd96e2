// Scoring counted crossings against marked ones: the marked-crossings CSV,
// a one-to-one matcher and the figures a user tunes by.
#ifndef FENCECOUNT_TOOLS_CROSSING_SCORE_H
#define FENCECOUNT_TOOLS_CROSSING_SCORE_H

#include <istream>
#include <string>
#include <vector>

namespace fencecount::scoring {

// One marked crossing: a row of the CSV (header
// fence,x1,y1,x2,y2,frame,type,person; extra columns are ignored, the named
// ones may come in any order).
struct MarkedCrossing {
    int fence = 0;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // fence ends, input-frame pixels
    long frame = 0;                      // first frame with the person past the line
    int type = 0;                        // 1 or 2, the library's convention
    int person = 0;
};

struct MarkedFence {
    int fence = 0;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Reads the whole CSV. False with a one-line reason (naming the line) on a
// missing column, a malformed number, a type other than 1 or 2, a fence
// number below 1 or a fence whose ends differ between its rows.
bool readMarkedCrossings(std::istream& in, std::vector<MarkedCrossing>& out, std::string& error);
bool readMarkedCrossingsFile(const std::string& path, std::vector<MarkedCrossing>& out, std::string& error);

// The distinct fences of the crossings, by ascending number.
std::vector<MarkedFence> fencesOf(const std::vector<MarkedCrossing>& crossings);

// One counting event: `persons` counted at once on `frame`.
struct CountEvent {
    int fence = 0;
    long frame = 0;
    int type = 0;
    int persons = 1;
};

// A crossing on frame f can explain an event on frame e when
// minDelay <= e - f <= maxDelay. The library counts a passage once its
// newest map column is older than MIN_X_MARGIN (11 frames after the person
// has left the fence), and a crossing is marked when the person's centre
// is on the line, half a body earlier: on the sample the matched delays
// run from 11 to 22 frames, slow walkers up to 44. The window allows for a
// few frames of marking error before and for slow walkers after.
struct MatchWindow {
    long minDelay = 5;
    long maxDelay = 45;
};

struct TypeScore {
    int marked = 0;
    int counted = 0;  // persons
    int matched = 0;
    int misses() const { return marked - matched; }
    int extras() const { return counted - matched; }
};

struct FenceScore {
    int fence = 0;
    TypeScore types[2];  // type 1, type 2
};

// What was and was not matched, for studying the failures.
struct MatchDetails {
    std::vector<MarkedCrossing> missed;
    std::vector<CountEvent> extra;  // persons: the unmatched part of the event
    std::vector<long> delays;       // event frame - crossing frame of every matched pair
};

struct Score {
    std::vector<FenceScore> fences;  // every fence with marks or events, ascending
    int marked() const;
    int counted() const;
    int matched() const;
    // Sum over fences and types of |counted - marked|, over the marked total.
    double countError() const;
    // 2 matched / (marked + counted); 1 when both are empty.
    double f1() const;
    // Sum of |counted - marked| over fences and types.
    int countDifference() const;
};

// Matches each counted person to at most one marked crossing of the same
// fence and type inside the window, and each crossing to at most one
// person, as many pairs as possible (an event of k persons is k persons on
// one frame). Only fences in `fences` are scored when it is not empty.
Score scoreEvents(const std::vector<MarkedCrossing>& marked, const std::vector<CountEvent>& events,
                  const MatchWindow& window, const std::vector<int>& fences = {},
                  MatchDetails* details = nullptr);

// "fence 1 type 1: 13 marked, 12 counted, 12 matched" lines and the totals.
std::string scoreReport(const Score& score);

}  // namespace fencecount::scoring

#endif
