/*
 * Times a run and writes its progress to standard error. The caller keeps the Progress that
 * startProgress returns and passes it to each showProgress call, which uses the stored times to
 * limit how often it prints and to work out speed and time left.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace fencecount::host {

Progress startProgress(bool enabled, long total) {
    Progress progress;
    progress.enabled = enabled;
    progress.terminal = isatty(STDERR_FILENO) != 0;
    progress.total = total;
    // Both times start equal, so the first line that is not final also waits a full interval.
    progress.started = progress.lastShown = std::chrono::steady_clock::now();
    return progress;
}

double elapsedSeconds(const Progress& progress) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.started).count();
}

std::string clockText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return "--:--";
    // Rounds to the nearest second before splitting, so 59.6 becomes 1:00 rather than 0:60.
    const long whole = long(seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

void showProgress(Progress& progress, long done, bool final) {
    if (!progress.enabled) return;
    const auto now = std::chrono::steady_clock::now();
    const double sinceShown = std::chrono::duration<double>(now - progress.lastShown).count();
    // At least 0.1 s between redraws on a terminal and 5 s between lines elsewhere, which keeps
    // log files short.
    if (!final && sinceShown < (progress.terminal ? 0.1 : 5.0)) return;
    progress.lastShown = now;
    const double elapsed = std::chrono::duration<double>(now - progress.started).count();
    const double fps = elapsed > 0 ? done / elapsed : 0.0;
    char line[256];
    if (progress.total > 0) {
        const double fraction = std::min(1.0, double(done) / progress.total);
        // With no speed yet this is NAN, and past the total it is negative; clockText turns both
        // into the unknown mark.
        const double left = fps > 0 ? (progress.total - done) / fps : NAN;
        if (progress.terminal) {
            char bar[31];
            // Rounds down, so 250 of 1000 frames fills 7 of the 30 cells and shows 25%.
            const int filled = int(fraction * 30);
            for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
            bar[30] = '\0';
            std::snprintf(line, sizeof line, "\r[%s] %ld/%ld %3d%%  %.1f fps  %s left ", bar, done, progress.total,
                          int(fraction * 100), fps, clockText(left).c_str());
        } else {
            std::snprintf(line, sizeof line, "fencecount: %ld/%ld frames, %.1f fps, %s left\n", done, progress.total,
                          fps, clockText(left).c_str());
        }
    } else {
        // A total of 0 or less takes this branch, which avoids dividing by it and shows no bar or
        // time left.
        std::snprintf(line, sizeof line, progress.terminal ? "\r%ld frames  %.1f fps " : "fencecount: %ld frames, %.1f fps\n",
                      done, fps);
    }
    std::fputs(line, stderr);
    if (final && progress.terminal) std::fputs("\n", stderr);
}

}  // namespace fencecount::host
