/*
 * Writes counted crossings to a CSV or JSON-lines file, the format chosen by the ending of its
 * name. A writer is opened, takes one line per crossing and is then closed. The first failed write
 * is remembered in the writer, stops further lines and surfaces as a failed Status only on
 * closing.
 */
#include "events.h"

#include <cerrno>
#include <cstring>

#include "text.h"

namespace fencecount::host {

// The Status is dropped here, so a caller that wants to hear of a failed write has to call
// closeEventWriter() itself.
EventWriter::~EventWriter() { closeEventWriter(*this); }

Status openEventWriter(const std::string& path, EventWriter& writer) {
    writer.path = path;
    if (hasSuffix(path, ".json") || hasSuffix(path, ".jsonl"))
        writer.json = true;
    else if (!hasSuffix(path, ".csv"))
        return usageError("events file '" + path + "' must end in .csv or .json");
    writer.file = std::fopen(path.c_str(), "w");
    if (writer.file == nullptr) return runtimeError("cannot write events file '" + path + "': " + std::strerror(errno));
    if (!writer.json &&
        (std::fputs("frame,time,fence,type,persons,type1_total,type2_total\n", writer.file) < 0 ||
         std::fflush(writer.file) != 0))
        writer.error = errno;
    return {};
}

void writeEvent(EventWriter& writer, long frame, double seconds, const Crossing& c) {
    if (writer.file == nullptr || writer.error != 0) return;
    int written = 0;
    if (writer.json)
        written = std::fprintf(writer.file,
                     "{\"frame\":%ld,\"time\":%.3f,\"fence\":%d,\"type\":%d,\"persons\":%d,"
                     "\"type1_total\":%d,\"type2_total\":%d}\n",
                     frame, seconds, c.fence, c.type, c.persons, c.total1, c.total2);
    else
        written = std::fprintf(writer.file, "%ld,%.3f,%d,%d,%d,%d,%d\n", frame, seconds, c.fence, c.type, c.persons,
                               c.total1, c.total2);
    // A nonzero error is what marks the writer as failed, so EIO stands in when errno is 0.
    if (written < 0 || std::fflush(writer.file) != 0) writer.error = errno != 0 ? errno : EIO;
}

Status closeEventWriter(EventWriter& writer) {
    if (writer.file == nullptr) return {};
    const int closed = std::fclose(writer.file);
    if (closed != 0 && writer.error == 0) writer.error = errno;
    // Makes a second close, such as the destructor's, a no-op.
    writer.file = nullptr;
    if (writer.error != 0)
        return runtimeError("cannot write events file '" + writer.path + "': " + std::strerror(writer.error) +
                            "; it is incomplete");
    return {};
}

}  // namespace fencecount::host
