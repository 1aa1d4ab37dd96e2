// Spatio-temporal map: one column per tracking frame, newest in column 0.
#ifndef FENCECOUNT_ST_MAP_H
#define FENCECOUNT_ST_MAP_H

#include <opencv2/core.hpp>

#include "fence/analyzer.h"

namespace fencecount {

// Re-reads the settings, shifts stMapColor one column right and writes the
// new column 0 from fgMask and the fence pixels.
void updateStMap(CFenceAnalyzer& analyzer, const cv::Mat& fgMask);

}  // namespace fencecount

#endif
