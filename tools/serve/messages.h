// The service's messages as JSON objects (one line each) and their MQTT topics.
#ifndef FENCECOUNT_SERVE_MESSAGES_H
#define FENCECOUNT_SERVE_MESSAGES_H

#include <string>

#include "serve/tally.h"

namespace fencecount::serve {

// 2026-12-23T16:05:09.120Z
std::string isoTime(Millis t);

struct Crossing {
    Millis time = 0;
    double streamTime = 0;  // seconds into the stream
    std::string camera;
    int fence = 1;          // 1-based
    int type = 1;
    int persons = 1;
    int type1Total = 0;
    int type2Total = 0;
};

std::string crossingJson(const Crossing& crossing);
std::string intervalJson(Millis now, const std::string& camera, int fence, const IntervalTotals& interval);
// Last totals of a fence (published retained).
std::string totalsJson(Millis now, const std::string& camera, int fence, int type1Total, int type2Total);
std::string occupancyJson(Millis now, const std::string& camera, const Occupancy& occupancy, bool reset);

// PREFIX/CAMERA/fenceN/KIND and PREFIX/CAMERA/occupancy.
std::string fenceTopic(const std::string& prefix, const std::string& camera, int fence, const std::string& kind);
std::string cameraTopic(const std::string& prefix, const std::string& camera, const std::string& kind);

}  // namespace fencecount::serve

#endif
