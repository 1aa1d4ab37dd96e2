// Interval totals aligned to the clock, occupancy and its daily reset.
#include <stdlib.h>
#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "serve/messages.h"
#include "serve/tally.h"

namespace fencecount::serve {
namespace {

// 2026-12-23T10:07:30Z
constexpr Millis kMorning = 1798020450000;
// In milliseconds, like the other Millis values.
constexpr Millis kMinute = 60000;

// One tally is followed through closing by a crossing, closing by time alone and an early flush;
// each step builds on the state left by the one before.
TEST(IntervalTally, IntervalsStartOnTheClockAndCloseInOrder) {
    ASSERT_EQ(isoTime(kMorning), "2026-12-23T10:07:30.000Z");
    // The length is in seconds. 10:07:30 lies inside the quarter hour from 10:00, so the first
    // interval starts before the tally itself did.
    IntervalTally tally(15 * 60, kMorning);
    EXPECT_EQ(isoTime(tally.currentStart()), "2026-12-23T10:00:00.000Z");
    EXPECT_TRUE(tally.add(kMorning, 1, 1).empty());
    EXPECT_TRUE(tally.add(kMorning + 2 * kMinute, 2, 3).empty());
    // 10:15:00 exactly belongs to the next interval.
    const std::vector<IntervalTotals> closed = tally.add(kMorning + 7 * kMinute + 30000, 1, 2);
    // The crossing that closes an interval isn't part of it: its two people of type 1 turn up in
    // the 10:15 interval below.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(isoTime(closed[0].start), "2026-12-23T10:00:00.000Z");
    EXPECT_EQ(isoTime(closed[0].end), "2026-12-23T10:15:00.000Z");
    EXPECT_EQ(closed[0].type1, 1);
    EXPECT_EQ(closed[0].type2, 3);
    EXPECT_TRUE(closed[0].complete);

    // Half an hour without crossings: the 10:15 interval with its two, then an empty one.
    const std::vector<IntervalTotals> later = tally.advance(kMorning + 38 * kMinute);
    // 38 minutes after 10:07:30 is 10:45:30, so the intervals ending at 10:30 and 10:45 are closed
    // and the one from 10:45 is open.
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(isoTime(later[0].start), "2026-12-23T10:15:00.000Z");
    EXPECT_EQ(later[0].type1, 2);
    EXPECT_EQ(isoTime(later[1].start), "2026-12-23T10:30:00.000Z");
    EXPECT_EQ(later[1].type1 + later[1].type2, 0);
    EXPECT_EQ(isoTime(tally.currentStart()), "2026-12-23T10:45:00.000Z");

    tally.add(kMorning + 39 * kMinute, 2, 1);
    const IntervalTotals part = tally.flush(kMorning + 40 * kMinute);
    // The flush at 10:47:30 cuts a quarter hour short, so its totals are marked as partial.
    EXPECT_FALSE(part.complete);
    EXPECT_EQ(isoTime(part.start), "2026-12-23T10:45:00.000Z");
    EXPECT_EQ(isoTime(part.end), "2026-12-23T10:47:30.000Z");
    EXPECT_EQ(part.type2, 1);
    // What was flushed is not reported again.
    tally.add(kMorning + 45 * kMinute, 1, 1);
    const std::vector<IntervalTotals> next = tally.advance(kMorning + 53 * kMinute);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].type1 + next[0].type2, 1);
    // The rest of the cut interval starts where the flush ended, but still closes on the clock at
    // 11:00.
    EXPECT_EQ(isoTime(next[0].start), "2026-12-23T10:47:30.000Z");
    EXPECT_EQ(isoTime(next[0].end), "2026-12-23T11:00:00.000Z");
}

TEST(IntervalTally, AClockJumpReportsABoundedNumberOfEmptyIntervals) {
    IntervalTally tally(60, kMorning);
    tally.add(kMorning, 1, 4);
    const std::vector<IntervalTotals> closed = tally.advance(kMorning + 1000 * kMinute);
    // 1000 minutes would be 1000 intervals of one minute; the tally returns no more than its
    // limit.
    ASSERT_EQ(closed.size(), size_t(IntervalTally::kMaxCatchUp));
    EXPECT_EQ(closed[0].type1, 4);  // the interval with the crossings is never skipped
    EXPECT_EQ(closed.back().end, tally.currentStart());
    for (size_t i = 1; i < closed.size(); ++i) {
        EXPECT_EQ(closed[i].end - closed[i].start, kMinute);
        // Skipped intervals leave a gap after the first one, so only the later ones must join up.
        // The last ends where the open interval starts.
        if (i > 1) {
            EXPECT_EQ(closed[i].start, closed[i - 1].end);
        }
    }
}

// TZ belongs to the whole process, so each test puts back what it found, including the case that
// it was not set at all.
class LocalTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        // Copied, because the pointer from getenv may no longer be valid after setenv.
        if (hadTz_) previous_ = tz;
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", previous_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void zone(const char* name) {
        setenv("TZ", name, 1);
        // Makes the C library take up the new TZ value.
        tzset();
    }
    bool hadTz_ = false;
    std::string previous_;
};

TEST_F(LocalTime, OccupancyNeverBelowZeroAndResetAtTheLocalTime) {
    zone("UTC");
    Occupancy occupancy(4 * 60, kMorning);  // 04:00
    occupancy.leave(2);                     // came in before the start: ignored
    EXPECT_EQ(occupancy.value(), 0);
    occupancy.enter(3);
    occupancy.leave(1);
    EXPECT_EQ(occupancy.value(), 2);
    occupancy.leave(5);
    // Five leave while two are inside: the value stops at 0 instead of going to -3.
    EXPECT_EQ(occupancy.value(), 0);
    occupancy.enter(1);
    EXPECT_EQ(occupancy.entered(), 4);
    // The counters keep the full numbers even where the value was held at zero: 2 + 1 + 5 left, 3
    // + 1 entered.
    EXPECT_EQ(occupancy.left(), 8);
    EXPECT_FALSE(occupancy.resetIfDue(kMorning + 17 * 60 * kMinute));  // 03:07:30 next day
    EXPECT_EQ(occupancy.value(), 1);
    EXPECT_TRUE(occupancy.resetIfDue(kMorning + 18 * 60 * kMinute));  // 04:07:30
    EXPECT_EQ(occupancy.value(), 0);
    EXPECT_EQ(occupancy.entered(), 0);
    // The new period starts at the scheduled 04:00, not at 04:07:30 when the reset was noticed.
    EXPECT_EQ(isoTime(occupancy.since()), "2026-12-24T04:00:00.000Z");
    EXPECT_FALSE(occupancy.resetIfDue(kMorning + 19 * 60 * kMinute));  // once a day

    // A negative reset time turns the daily reset off, even after 1000 hours.
    Occupancy never(-1, kMorning);
    never.enter(2);
    EXPECT_FALSE(never.resetIfDue(kMorning + 1000 * 60 * kMinute));
    EXPECT_EQ(never.value(), 2);
}

TEST_F(LocalTime, ResetTimeFollowsTheZoneAndItsSummerTime) {
    zone("Europe/Berlin");
    // 10:07:30 UTC is 11:07:30 in Berlin in winter: 04:00 local is 03:00 UTC the next day.
    EXPECT_EQ(isoTime(nextLocalTimeOfDay(kMorning, 4 * 60)), "2026-12-24T03:00:00.000Z");
    // Noon in Berlin is still ahead at 11:07:30 local time, so the result falls on the same day.
    EXPECT_EQ(isoTime(nextLocalTimeOfDay(kMorning, 12 * 60)), "2026-12-23T11:00:00.000Z");
    // In summer 04:00 local is 02:00 UTC.
    const Millis summer = kMorning - Millis(180) * 24 * 60 * kMinute;  // late June
    // substr(10) drops the date and leaves the time of day to compare.
    EXPECT_EQ(isoTime(nextLocalTimeOfDay(summer, 4 * 60)).substr(10), "T02:00:00.000Z");
}

}  // namespace
}  // namespace fencecount::serve
