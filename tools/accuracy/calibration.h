// Calibration: many candidate settings replayed over one recording, ranked
// by count error on the marked crossings (event F1 breaking ties), with
// leave-one-out figures and the settings file that carries the best.
#ifndef FENCECOUNT_TOOLS_CALIBRATION_H
#define FENCECOUNT_TOOLS_CALIBRATION_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "accuracy/fence_replay.h"
#include "hostlib/crossing_score.h"

namespace fencecount::replay {

// Figures over some of the marked fences.
struct Figures {
    int marked = 0, counted = 0, matched = 0, difference = 0;
    double error() const { return marked == 0 ? 0.0 : double(difference) / marked; }
    double f1() const { return marked + counted == 0 ? 1.0 : 2.0 * matched / (marked + counted); }
};

struct CandidateResult {
    CounterSettings settings;
    std::vector<scoring::FenceScore> fences;  // one per marked fence, in order
    Figures figures(const std::vector<size_t>& fenceIndices) const;
    Figures all() const;
};

struct HeldOut {
    int fence = 0;
    Figures figures;            // on the held-out fence
    CounterSettings trainedOn;  // the best on the others
    Figures training;
};

struct CalibrationReport {
    std::vector<int> fences;           // marked fence numbers
    CandidateResult defaults;
    std::vector<CandidateResult> ranked;  // best first
    std::vector<HeldOut> leaveOneOut;     // empty with fewer than two fences
    Figures heldOut;                      // the held-out fences pooled
};

// Axes of a grid by their harness names (morph person minW minH margin
// mergeRows mergeCols perspStart perspEnd column colours).
using GridAxes = std::vector<std::pair<std::string, std::vector<int>>>;

// Every combination of the axes' values on top of base; false with the
// unknown name in error.
bool expandGrid(const CounterSettings& base, const GridAxes& axes, std::vector<CounterSettings>& out,
                std::string& error);
int* settingField(CounterSettings& s, const std::string& name);

// The grid `fencecount calibrate` searches: closing passes, person height,
// blob size and fragment merging, with the refinements that lowered the
// error on the sample's marked crossings on.
GridAxes standardGrid();
CounterSettings standardBase();

// Replays every candidate (on `threads` threads) and ranks them. progress
// gets (done, total) from any thread, one call at a time.
CalibrationReport calibrate(const Recording& recording, const std::vector<scoring::MarkedCrossing>& marked,
                            const std::vector<CounterSettings>& candidates, const scoring::MatchWindow& window,
                            int flushFrames, int threads, const std::function<void(size_t, size_t)>& progress = {});

// "error 2.8 %  F1 0.941  counted 110/109 | f1 30/30 ... | settings"
std::string resultLine(const CandidateResult& result);
// Defaults, the top `top`, leave one out.
std::string reportText(const CalibrationReport& report, size_t top);

// Library keys in [channel1]; the host's choices (closing passes, person
// height) in [fencecount], which the library does not read.
bool writeSettingsFile(const std::string& path, const CounterSettings& settings, const std::string& comment,
                       std::string& error);

}  // namespace fencecount::replay

#endif
