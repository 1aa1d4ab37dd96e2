// fencecount serve CONFIG: counts many streams at once and sends every
// crossing, interval total and occupancy out as JSON (stdout, a file, MQTT).
#ifndef FENCECOUNT_SERVE_SERVICE_H
#define FENCECOUNT_SERVE_SERVICE_H

namespace fencecount::serve {

// argv[0] is "serve"; returns the process exit code.
int runServe(int argc, char** argv);

}  // namespace fencecount::serve

#endif
