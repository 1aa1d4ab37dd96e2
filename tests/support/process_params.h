// Test helper: a parameter record holding only a fence.
#ifndef FENCECOUNT_TESTS_PROCESS_PARAMS_H
#define FENCECOUNT_TESTS_PROCESS_PARAMS_H

#include "fencecount/fencecount.h"

namespace fencecount::testing {

// Ends (x1, y1) and (x2, y2) in frame pixels, everything else 0.
inline ProcessParams fenceParams(int x1, int y1, int x2, int y2) {
    ProcessParams params{};
    params.fenceX1 = x1;
    params.fenceY1 = y1;
    params.fenceX2 = x2;
    params.fenceY2 = y2;
    return params;
}

}  // namespace fencecount::testing

#endif
