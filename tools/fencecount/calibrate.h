// fencecount calibrate: the settings that count best on marked crossings.
#ifndef FENCECOUNT_TOOLS_CALIBRATE_H
#define FENCECOUNT_TOOLS_CALIBRATE_H

#include <string>
#include <vector>

namespace fencecount::host {

// The arguments after "calibrate": INPUT --truth FILE.csv --out FILE.ini
// [--threads N] [-q]. Returns the exit code.
int calibrateCommand(const std::vector<std::string>& args);

}  // namespace fencecount::host

#endif
