#include "foreground/contour_search.h"

#include <opencv2/imgproc.hpp>

namespace fencecount {

void findRegionBoundaries(cv::Mat& image, std::vector<std::vector<cv::Point>>& contours,
                          std::vector<cv::Vec4i>& hierarchy) {
    contours.clear();
    hierarchy.clear();
    if (image.empty()) return;
    image.row(0).setTo(0);
    image.row(image.rows - 1).setTo(0);
    image.col(0).setTo(0);
    image.col(image.cols - 1).setTo(0);
    cv::findContours(image, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
}

}  // namespace fencecount
