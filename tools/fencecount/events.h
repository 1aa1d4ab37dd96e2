// The events file: one line per counted crossing, CSV or JSON lines.
#ifndef FENCECOUNT_TOOLS_EVENTS_H
#define FENCECOUNT_TOOLS_EVENTS_H

#include <cstdio>
#include <string>

#include "channel.h"
#include "result.h"

namespace fencecount::host {

// Closes its file when it goes.
struct EventWriter {
    std::string path;
    std::FILE* file = nullptr;
    bool json = false;
    int error = 0;  // errno of the first failed write; no more are tried

    EventWriter() = default;
    EventWriter(const EventWriter&) = delete;
    EventWriter& operator=(const EventWriter&) = delete;
    ~EventWriter();
};

// Creates the file (header line for CSV). A name not ending in .csv or
// .json (.jsonl) fails with kExitUsage.
Status openEventWriter(const std::string& path, EventWriter& writer);

// One line, flushed at once so that an interrupted run leaves whole lines.
// Does nothing while no file is open or after a write failed (closing then
// reports it).
void writeEvent(EventWriter& writer, long frame, double seconds, const Crossing& crossing);

// Fails when a write or the close failed, so the file may be incomplete;
// no-op when none is open.
Status closeEventWriter(EventWriter& writer);

}  // namespace fencecount::host

#endif
