// Interval totals and occupancy: pure bookkeeping on wall-clock times in
// milliseconds since the epoch, driven by the service's crossing events.
#ifndef FENCECOUNT_SERVE_TALLY_H
#define FENCECOUNT_SERVE_TALLY_H

#include <cstdint>
#include <vector>

namespace fencecount::serve {

using Millis = int64_t;  // wall clock, ms since 1970-01-01 UTC

// One closed interval of a fence: [start, end), crossings per type.
struct IntervalTotals {
    Millis start = 0;
    Millis end = 0;
    int type1 = 0;
    int type2 = 0;
    bool complete = true;  // false for the part flushed at shutdown
};

// Crossings per interval, the intervals aligned to the clock (a 15 min
// interval starts at :00, :15, :30, :45 UTC; a length that does not divide
// a day is aligned to the epoch).
class IntervalTally {
public:
    // Reports for at most this many elapsed intervals at once; older empty
    // ones after a clock jump are skipped.
    static constexpr int kMaxCatchUp = 96;

    IntervalTally(long seconds, Millis now);

    // Closes every interval that ended at or before `now`, oldest first,
    // then adds the crossings to the interval holding `now`.
    std::vector<IntervalTotals> add(Millis now, int type, int persons);
    std::vector<IntervalTotals> advance(Millis now);
    // The open interval up to `now`, marked incomplete; the rest of it is
    // reported when it ends.
    IntervalTotals flush(Millis now);

    Millis currentStart() const { return start_; }

private:
    Millis length_;
    Millis start_;             // of the open interval, on the clock
    Millis reportedFrom_ = 0;  // after a flush: its end
    int counts_[2] = {0, 0};
};

// In minus out through the entrance fences of one camera. Never below 0: an
// exit with nobody counted in (someone who came in before the start or the
// last reset) is ignored. Optionally reset to 0 once a day at a local time.
class Occupancy {
public:
    // resetMinute: minute of the local day, -1 for never.
    Occupancy(int resetMinute, Millis now);

    // Applies a reset that is due; true when it did.
    bool resetIfDue(Millis now);
    void enter(int persons);
    void leave(int persons);

    int value() const { return value_; }
    long entered() const { return entered_; }
    long left() const { return left_; }
    Millis since() const { return since_; }

private:
    int resetMinute_;
    Millis nextReset_;
    Millis since_;
    int value_ = 0;
    long entered_ = 0;
    long left_ = 0;
};

// The first moment after `now` at which the local clock shows `minute`
// minutes past midnight (follows the time zone's daylight saving changes).
Millis nextLocalTimeOfDay(Millis now, int minute);

}  // namespace fencecount::serve

#endif
