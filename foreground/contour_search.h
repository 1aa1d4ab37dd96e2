// Boundary search on a binary image, with the image's outermost one-pixel
// frame taken as background.
#ifndef FENCECOUNT_CONTOUR_SEARCH_H
#define FENCECOUNT_CONTOUR_SEARCH_H

#include <vector>

#include <opencv2/core.hpp>

namespace fencecount {

// Clears the outermost frame of image (overwritten: the search works in
// place) and finds the outer and hole boundaries of its 8-connected non-zero
// regions, two-level (a hole has a parent), simple chain approximation.
void findRegionBoundaries(cv::Mat& image, std::vector<std::vector<cv::Point>>& contours,
                          std::vector<cv::Vec4i>& hierarchy);

// The same, searching only inside box, which must hold every non-zero pixel
// of image off its outermost frame (an empty box: there is none). The search
// costs the box, not the image.
void findRegionBoundaries(cv::Mat& image, const cv::Rect& box, std::vector<std::vector<cv::Point>>& contours,
                          std::vector<cv::Vec4i>& hierarchy);

}  // namespace fencecount

#endif
