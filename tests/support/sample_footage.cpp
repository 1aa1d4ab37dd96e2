/*
 * Scales a decoded frame to the model input size, then lowers red values of 255 to 254; red is
 * channel 2 in OpenCV's BGR order.
 */
#include "support/sample_footage.h"

#include <opencv2/imgproc.hpp>

namespace fencecount::testing {

cv::Mat modelInputFrame(const cv::Mat& decoded) {
    cv::Mat frame;
    cv::resize(decoded, frame, kModelInputSize, 0, 0, cv::INTER_LINEAR);
    for (int y = 0; y < frame.rows; ++y) {
        cv::Vec3b* row = frame.ptr<cv::Vec3b>(y);
        for (int x = 0; x < frame.cols; ++x) {
            if (row[x][2] == 255) row[x][2] = 254;
        }
    }
    return frame;
}

}  // namespace fencecount::testing
