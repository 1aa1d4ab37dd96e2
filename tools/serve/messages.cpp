/*
 * Turns the service's figures into one-line JSON texts by joining strings, and builds the topic
 * names that go with them. The JSON builders share isoTime for times and pass the camera name
 * through jsonString; the rest is fixed keys, numbers and true or false. Nothing is kept between
 * calls.
 */
#include "serve/messages.h"

#include <time.h>

#include <cstdio>

#include "tools/fencecount/text.h"

namespace fencecount::serve {

using host::jsonString;

std::string isoTime(Millis t) {
    Millis ms = t % 1000;
    Millis s = t / 1000;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder and a
    // second is borrowed: -1 gives ms -1 and s 0, then 999 and -1, printed as
    // 1969-12-31T23:59:59.999Z.
    if (ms < 0) {
        ms += 1000;
        --s;
    }
    const time_t seconds = time_t(s);
    struct tm utc;
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(ms));
    return text;
}

// The numbers text starts with a comma and holds the closing brace, so it must stay the last
// piece. Its 160 bytes fit the fixed text and five ints of up to 11 characters; check this again
// when adding keys, as snprintf would cut off the brace.
std::string crossingJson(const Crossing& c) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers,
                  ",\"fence\":%d,\"type\":%d,\"persons\":%d,\"type1_total\":%d,\"type2_total\":%d}", c.fence, c.type,
                  c.persons, c.type1Total, c.type2Total);
    char streamTime[48];
    std::snprintf(streamTime, sizeof streamTime, "%.3f", c.streamTime);
    return "{\"message\":\"crossing\",\"time\":\"" + isoTime(c.time) + "\",\"stream_time\":" + streamTime +
           ",\"camera\":" + jsonString(c.camera) + numbers;
}

std::string intervalJson(Millis now, const std::string& camera, int fence, const IntervalTotals& interval) {
    char numbers[160];
    // Dividing by 1000.0 keeps the milliseconds: an interval of 900500 ms is written as 900.500.
    std::snprintf(numbers, sizeof numbers, ",\"seconds\":%.3f,\"type1\":%d,\"type2\":%d,\"complete\":%s}",
                  (interval.end - interval.start) / 1000.0, interval.type1, interval.type2,
                  interval.complete ? "true" : "false");
    return "{\"message\":\"interval\",\"time\":\"" + isoTime(now) + "\",\"camera\":" + jsonString(camera) +
           ",\"fence\":" + std::to_string(fence) + ",\"start\":\"" + isoTime(interval.start) + "\",\"end\":\"" +
           isoTime(interval.end) + "\"" + numbers;
}

std::string totalsJson(Millis now, const std::string& camera, int fence, int type1Total, int type2Total) {
    return "{\"message\":\"totals\",\"time\":\"" + isoTime(now) + "\",\"camera\":" + jsonString(camera) +
           ",\"fence\":" + std::to_string(fence) + ",\"type1_total\":" + std::to_string(type1Total) +
           ",\"type2_total\":" + std::to_string(type2Total) + "}";
}

std::string occupancyJson(Millis now, const std::string& camera, const Occupancy& occupancy, bool reset) {
    return "{\"message\":\"occupancy\",\"time\":\"" + isoTime(now) + "\",\"camera\":" + jsonString(camera) +
           ",\"occupancy\":" + std::to_string(occupancy.value()) + ",\"entered\":" +
           std::to_string(occupancy.entered()) + ",\"left\":" + std::to_string(occupancy.left()) + ",\"since\":\"" +
           isoTime(occupancy.since()) + "\",\"reset\":" + (reset ? "true" : "false") + "}";
}

// The fence number is written as passed in: fencecount, gate, 2 and crossing give
// fencecount/gate/fence2/crossing.
std::string fenceTopic(const std::string& prefix, const std::string& camera, int fence, const std::string& kind) {
    return prefix + "/" + camera + "/fence" + std::to_string(fence) + "/" + kind;
}

std::string cameraTopic(const std::string& prefix, const std::string& camera, const std::string& kind) {
    return prefix + "/" + camera + "/" + kind;
}

}  // namespace fencecount::serve
