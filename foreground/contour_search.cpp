#include "foreground/contour_search.h"

#include <opencv2/imgproc.hpp>

namespace fencecount {
namespace {

void clearFrame(cv::Mat& image) {
    image.row(0).setTo(0);
    image.row(image.rows - 1).setTo(0);
    image.col(0).setTo(0);
    image.col(image.cols - 1).setTo(0);
}

}  // namespace

void findRegionBoundaries(cv::Mat& image, std::vector<std::vector<cv::Point>>& contours,
                          std::vector<cv::Vec4i>& hierarchy) {
    contours.clear();
    hierarchy.clear();
    if (image.empty()) return;
    clearFrame(image);
    cv::findContours(image, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
}

// The search pads what it is given with background and scans it row by row;
// with nothing but background around the box, the box alone gives the same
// boundaries in the same order, moved by its corner.
void findRegionBoundaries(cv::Mat& image, const cv::Rect& box, std::vector<std::vector<cv::Point>>& contours,
                          std::vector<cv::Vec4i>& hierarchy) {
    contours.clear();
    hierarchy.clear();
    if (image.empty()) return;
    clearFrame(image);
    const cv::Rect inside = box & cv::Rect(1, 1, image.cols - 2, image.rows - 2);
    if (inside.empty()) return;
    cv::Mat part = image(inside);
    cv::findContours(part, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE, inside.tl());
}

}  // namespace fencecount
