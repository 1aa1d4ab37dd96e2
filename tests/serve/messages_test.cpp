// JSON messages and topics as subscribers and log readers see them.
#include <gtest/gtest.h>

#include "serve/channel_settings.h"
#include "serve/messages.h"

namespace fencecount::serve {
namespace {

// Compares messages, topics, times and settings text with complete literal strings, so key order,
// decimals and line ends are all fixed here. The settings half takes one camera's first channel
// section out of its file, then joins such sections under numbered headers.
TEST(Messages, CrossingCarriesTheDocumentedKeys) {
    Crossing c;
    c.time = 1798020450123;
    // Printed with three decimals, rounded: 12.3456 becomes 12.346.
    c.streamTime = 12.3456;
    c.camera = "lobby";
    c.fence = 2;
    c.type = 1;
    c.persons = 2;
    c.type1Total = 7;
    c.type2Total = 3;
    EXPECT_EQ(crossingJson(c),
              "{\"message\":\"crossing\",\"time\":\"2026-12-23T10:07:30.123Z\",\"stream_time\":12.346,"
              "\"camera\":\"lobby\",\"fence\":2,\"type\":1,\"persons\":2,\"type1_total\":7,\"type2_total\":3}");
}

TEST(Messages, IntervalTotalsAndOccupancyHaveTheirOwnKeys) {
    // The bounds lie 900000 ms apart, which gives "seconds" 900.000.
    const IntervalTotals interval{1798020000000, 1798020900000, 4, 5, true};
    EXPECT_EQ(intervalJson(1798020900250, "door", 1, interval),
              "{\"message\":\"interval\",\"time\":\"2026-12-23T10:15:00.250Z\",\"camera\":\"door\",\"fence\":1,"
              "\"start\":\"2026-12-23T10:00:00.000Z\",\"end\":\"2026-12-23T10:15:00.000Z\",\"seconds\":900.000,"
              "\"type1\":4,\"type2\":5,\"complete\":true}");
    EXPECT_EQ(totalsJson(0, "door", 3, 1, 2),
              "{\"message\":\"totals\",\"time\":\"1970-01-01T00:00:00.000Z\",\"camera\":\"door\",\"fence\":3,"
              "\"type1_total\":1,\"type2_total\":2}");
    Occupancy occupancy(-1, 1000);
    occupancy.enter(3);
    occupancy.leave(1);
    EXPECT_EQ(occupancyJson(2000, "door", occupancy, false),
              "{\"message\":\"occupancy\",\"time\":\"1970-01-01T00:00:02.000Z\",\"camera\":\"door\",\"occupancy\":2,"
              "\"entered\":3,\"left\":1,\"since\":\"1970-01-01T00:00:01.000Z\",\"reset\":false}");
    EXPECT_EQ(fenceTopic("site/fc", "door", 3, "crossing"), "site/fc/door/fence3/crossing");
    EXPECT_EQ(cameraTopic("fencecount", "door", "occupancy"), "fencecount/door/occupancy");
}

TEST(Messages, Times) {
    EXPECT_EQ(isoTime(1709208000999), "2024-02-29T12:00:00.999Z");
    // Before the epoch the division must round down: -1 ms is .999 of the previous second, not a
    // negative fraction.
    EXPECT_EQ(isoTime(-1), "1969-12-31T23:59:59.999Z");
}

TEST(ChannelSettings, EachCamerasChannelOneBecomesTheSectionOfItsHandles) {
    const std::string lobby =
        "; lobby\n[general]\nx = 1\n[ CHANNEL1 ]\nThresholdA = 12\nMapWidth=300\n[channel2]\nThresholdA = 99\n"
        "[channel1]\nThresholdA = 77\n";
    // Case and blanks in the header do not matter, and a second [channel1] is ignored, so 77 never
    // shows.
    EXPECT_EQ(channelOneSection(lobby), "ThresholdA=12\nMapWidth=300\n");
    EXPECT_EQ(channelOneSection("[channel2]\na=1\n"), "");
    EXPECT_EQ(channelOneSection("[channel1]\r\na=1\r\n"), "a=1\n");
    // The byte order mark is skipped and a lone carriage return ends a line.
    EXPECT_EQ(channelOneSection("\xEF\xBB\xBF[channel1]\ra=1\rb=2\r[x]\r"), "a=1\nb=2\n");
    // Headers as the library reads them: text after the bracket, no bracket.
    EXPECT_EQ(channelOneSection("[channel1] ; main door\na=1\n[channel2] ; side\nb=2\n"), "a=1\n");
    EXPECT_EQ(channelOneSection("[channel1\na = 1\n; note\nline without equals\n"), "a=1\n");
    // List position gives the channel number, so the empty second entry still gets its header;
    // otherwise the third camera's keys would land in channel 2. A missing last newline is added.
    EXPECT_EQ(composeChannelSettings({"a = 1\n", "", "b = 2"}),
              "; written by fencecount serve: one section per library channel\n"
              "[channel1]\na = 1\n[channel2]\n[channel3]\nb = 2\n");
}

}  // namespace
}  // namespace fencecount::serve
