#include "events.h"

#include <cerrno>
#include <cstring>

#include "text.h"

namespace fencecount::host {

EventWriter::~EventWriter() { closeEventWriter(*this); }

Status openEventWriter(const std::string& path, EventWriter& writer) {
    writer.path = path;
    if (hasSuffix(path, ".json") || hasSuffix(path, ".jsonl"))
        writer.json = true;
    else if (!hasSuffix(path, ".csv"))
        return usageError("events file '" + path + "' must end in .csv or .json");
    writer.file = std::fopen(path.c_str(), "w");
    if (writer.file == nullptr) return runtimeError("cannot write events file '" + path + "': " + std::strerror(errno));
    if (!writer.json) std::fputs("frame,time,fence,type,persons,type1_total,type2_total\n", writer.file);
    return {};
}

void writeEvent(EventWriter& writer, long frame, double seconds, const Crossing& c) {
    if (writer.file == nullptr) return;
    if (writer.json)
        std::fprintf(writer.file,
                     "{\"frame\":%ld,\"time\":%.3f,\"fence\":%d,\"type\":%d,\"persons\":%d,"
                     "\"type1_total\":%d,\"type2_total\":%d}\n",
                     frame, seconds, c.fence, c.type, c.persons, c.total1, c.total2);
    else
        std::fprintf(writer.file, "%ld,%.3f,%d,%d,%d,%d,%d\n", frame, seconds, c.fence, c.type, c.persons, c.total1,
                     c.total2);
    std::fflush(writer.file);
}

Status closeEventWriter(EventWriter& writer) {
    if (writer.file == nullptr) return {};
    const int closed = std::fclose(writer.file);
    writer.file = nullptr;
    if (closed != 0)
        return runtimeError("events file '" + writer.path + "' may be incomplete: " + std::strerror(errno));
    return {};
}

}  // namespace fencecount::host
