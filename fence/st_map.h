// Spatio-temporal map: one column per tracking frame, newest in column 0,
// one row per position along the fence.
#ifndef FENCECOUNT_FENCE_ST_MAP_H
#define FENCECOUNT_FENCE_ST_MAP_H

#include <vector>

#include <opencv2/core.hpp>

#include "fence/crossing_type.h"
#include "fence/fence.h"

namespace fencecount {

// The mark of each fence point over mask (8-bit, first channel read): moving
// points on foreground (exactly 255) by direction, other points strictly
// inside the mask still, points on or beyond its border unwritten.
void markFencePoints(const FencePixel* points, int count, const cv::Mat& mask, PointMark* marks);

class StMap {
public:
    // Creates the map at width x height if it has none yet (a map keeps its
    // first size for the channel's life), clears it and forgets the rows.
    void clear(int width, int height);

    // Maps each row to one of pointCount fence points, evenly along the fence.
    void mapRows(int pointCount);

    // Shifts the map one column right and writes column 0 from the marks, one
    // per fence point, through the row map.
    void push(const PointMark* marks, int count);

    // A window on a wider buffer, not continuous; hold the reference, not a
    // copy of the header, across pushes.
    cv::Mat& image() { return image_; }
    const cv::Mat& image() const { return image_; }
    int rows() const { return image_.rows; }
    // The fence point shown by each row; empty until mapRows.
    const std::vector<int>& rowToPoint() const { return rowToPoint_; }

private:
    static constexpr int kSpareColumns = 64;
    void shiftRight();

    cv::Mat image_;   // 8-bit, 3 channels (blue, green, red): a window on buffer_
    cv::Mat buffer_;  // kSpareColumns wider than the map
    int offset_ = 0;  // the window's first column in buffer_
    std::vector<int> rowToPoint_;
};

}  // namespace fencecount

#endif
