/*
 * Sorts crossings into clock-aligned intervals and keeps a running head count with an optional
 * daily reset. Callers pass in the time; nothing here reads the clock. Intervals close only when a
 * call brings a later time, and the totals are handed back for the caller to send.
 */
#include "serve/tally.h"

#include <time.h>

#include <algorithm>

namespace fencecount::serve {
namespace {

// Division truncates toward zero, so negative times need one step more: -1 with step 1000 gives
// -1000, not 0.
Millis floorTo(Millis t, Millis step) {
    const Millis q = t / step;
    return (q * step > t ? q - 1 : q) * step;
}

}  // namespace

IntervalTally::IntervalTally(long seconds, Millis now)
    : length_(std::max<Millis>(1, seconds) * 1000), start_(floorTo(now, length_)) {}

std::vector<IntervalTotals> IntervalTally::advance(Millis now) {
    std::vector<IntervalTotals> closed;
    if (now < start_ + length_) return closed;
    const Millis target = floorTo(now, length_);
    // Elapsed intervals beyond the catch-up bound hold nothing but the first.
    Millis next = start_;
    closed.push_back({std::max(start_, reportedFrom_), start_ + length_, counts_[0], counts_[1], reportedFrom_ <= start_});
    counts_[0] = counts_[1] = 0;
    next += length_;
    // The first interval is already in the list, so at most 95 empty ones follow, the latest
    // before target.
    if ((target - next) / length_ > kMaxCatchUp - 1) next = target - (kMaxCatchUp - 1) * length_;
    for (; next < target; next += length_) closed.push_back({next, next + length_, 0, 0, true});
    start_ = target;
    return closed;
}

std::vector<IntervalTotals> IntervalTally::add(Millis now, int type, int persons) {
    std::vector<IntervalTotals> closed = advance(now);
    if (type == 1 || type == 2) counts_[type - 1] += persons;
    return closed;
}

IntervalTotals IntervalTally::flush(Millis now) {
    // After a flush inside this interval, starts where that one ended, so no crossing is reported
    // twice.
    const Millis from = std::max(start_, reportedFrom_);
    IntervalTotals part{from, std::max(now, from), counts_[0], counts_[1], false};
    counts_[0] = counts_[1] = 0;
    reportedFrom_ = part.end;
    return part;
}

Millis nextLocalTimeOfDay(Millis now, int minute) {
    const time_t seconds = time_t(floorTo(now, 1000) / 1000);
    struct tm local;
    localtime_r(&seconds, &local);
    for (int day = 0; day < 3; ++day) {
        struct tm candidate = local;
        candidate.tm_mday += day;
        candidate.tm_hour = minute / 60;
        candidate.tm_min = minute % 60;
        candidate.tm_sec = 0;
        // Lets mktime work out daylight saving for that date; it also carries a day past the
        // month's end.
        candidate.tm_isdst = -1;
        const time_t at = mktime(&candidate);
        // Strictly later, so a reset running exactly on time schedules the next day.
        if (at != time_t(-1) && Millis(at) * 1000 > now) return Millis(at) * 1000;
    }
    return now + 86400000;
}

Occupancy::Occupancy(int resetMinute, Millis now)
    : resetMinute_(resetMinute), nextReset_(resetMinute < 0 ? -1 : nextLocalTimeOfDay(now, resetMinute)), since_(now) {}

bool Occupancy::resetIfDue(Millis now) {
    if (resetMinute_ < 0 || now < nextReset_) return false;
    // Counts from the scheduled moment, even if the call comes late; several missed days make one
    // reset.
    since_ = nextReset_;
    nextReset_ = nextLocalTimeOfDay(now, resetMinute_);
    value_ = 0;
    entered_ = left_ = 0;
    return true;
}

void Occupancy::enter(int persons) {
    if (persons <= 0) return;
    entered_ += persons;
    value_ += persons;
}

void Occupancy::leave(int persons) {
    if (persons <= 0) return;
    left_ += persons;
    // With 1 inside, 3 leaving gives 0, while left_ still grows by 3.
    value_ = std::max(0, value_ - persons);
}

}  // namespace fencecount::serve
