// The sample footage as the background model's reference masks saw it.
#ifndef FENCECOUNT_TESTS_SAMPLE_FOOTAGE_H
#define FENCECOUNT_TESTS_SAMPLE_FOOTAGE_H

#include <opencv2/core.hpp>

namespace fencecount::testing {

// Model input size of the reference masks.
inline const cv::Size kModelInputSize(352, 288);

// A decoded sample frame resized to 352x288, red capped at 254.
cv::Mat modelInputFrame(const cv::Mat& decoded);

}  // namespace fencecount::testing

#endif
