// The progress display on standard error: a bar redrawn in place on a
// terminal, a plain line every few seconds otherwise.
#ifndef FENCECOUNT_TOOLS_PROGRESS_H
#define FENCECOUNT_TOOLS_PROGRESS_H

#include <chrono>
#include <string>

namespace fencecount::host {

struct Progress {
    bool enabled = false;
    bool terminal = false;
    long total = -1;  // frames to process, -1 when unknown
    std::chrono::steady_clock::time_point started, lastShown;
};

// Enabled or not; a terminal when standard error is one. Starts the clock.
Progress startProgress(bool enabled, long total);

// Shows `done` frames unless the last showing was too recent; `final` always
// shows and ends a terminal's line.
void showProgress(Progress& progress, long done, bool final);

// Seconds since startProgress.
double elapsedSeconds(const Progress& progress);

// "m:ss" or "h:mm:ss"; "--:--" when not known.
std::string clockText(double seconds);

}  // namespace fencecount::host

#endif
