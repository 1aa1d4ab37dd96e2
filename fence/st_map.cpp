#include "fence/st_map.h"

#include <algorithm>
#include <cstring>

namespace fencecount {
namespace {

// Moves columns 0..W-2 to 1..W-1 in every row; column 0 keeps its content.
void shiftOneColumnRight(cv::Mat& map) {
    if (map.cols < 2 || map.rows < 1) return;
    const size_t pixelBytes = map.elemSize();
    const size_t movedBytes = static_cast<size_t>(map.cols - 1) * pixelBytes;
    for (int row = 0; row < map.rows; ++row) {
        uchar* data = map.ptr(row);
        std::memmove(data + pixelBytes, data, movedBytes);
    }
}

bool isStrictlyInside(const FencePixel& point, const cv::Mat& mask) {
    return point.y > 0 && point.y < mask.rows && point.x > 0 && point.x < mask.cols;
}

cv::Vec3b colourOf(PointMark mark) {
    if (mark == PointMark::type2) return kType2Colour;
    if (mark == PointMark::type1) return kType1Colour;
    return kStillColour;
}

}  // namespace

void markFencePoints(const FencePixel* points, int count, const cv::Mat& mask, PointMark* marks) {
    for (int j = 0; j < count; ++j) {
        const FencePixel& point = points[j];
        if (!isStrictlyInside(point, mask)) {
            marks[j] = PointMark::unwritten;
            continue;
        }
        const uchar maskValue = mask.ptr(point.y)[static_cast<size_t>(point.x) * mask.elemSize()];
        marks[j] = maskValue == 255 && point.moving == 1 ? markOfMovingPoint(point.direction) : PointMark::still;
    }
}

void StMap::clear(int width, int height) {
    if (image_.empty()) {
        buffer_.create(height, width + kSpareColumns, CV_8UC3);
        offset_ = kSpareColumns;
        image_ = buffer_(cv::Rect(offset_, 0, width, height));
    }
    image_.setTo(cv::Scalar::all(0));
    rowToPoint_.clear();
}

// The map is a window on a wider buffer: shifting it right is moving the
// window one column left and copying column 1 (the old column 0) to the new
// column 0. Only when the window reaches the buffer's left edge does the
// content move, back to the right end, once every kSpareColumns frames.
void StMap::shiftRight() {
    const bool windowOnBuffer = !buffer_.empty() && image_.rows == buffer_.rows &&
                                image_.cols == buffer_.cols - kSpareColumns && image_.step == buffer_.step &&
                                image_.data == buffer_.ptr(0) + static_cast<size_t>(offset_) * 3;
    if (!windowOnBuffer) {
        shiftOneColumnRight(image_);  // an image put in from outside
        return;
    }
    if (image_.cols < 2 || image_.rows < 1) return;
    const int cols = image_.cols;
    if (offset_ == 0) {
        const size_t bytes = static_cast<size_t>(cols) * 3;
        for (int row = 0; row < buffer_.rows; ++row) {
            uchar* data = buffer_.ptr(row);
            std::memmove(data + kSpareColumns * 3, data, bytes);
        }
        offset_ = kSpareColumns;
    }
    --offset_;
    image_ = buffer_(cv::Rect(offset_, 0, cols, buffer_.rows));
    for (int row = 0; row < image_.rows; ++row) {
        uchar* data = image_.ptr(row);
        std::memcpy(data, data + 3, 3);
    }
}

void StMap::mapRows(int pointCount) {
    const int rows = image_.rows;
    rowToPoint_.assign(static_cast<size_t>(std::max(rows, 0)), 0);
    for (int i = 0; i < rows; ++i) {
        const float t = static_cast<float>(static_cast<double>(i) / static_cast<double>(rows));
        const int index = static_cast<int>(static_cast<double>(t) * static_cast<double>(pointCount));
        // t rounds up to 1 only for maps taller than 2^24 rows.
        rowToPoint_[i] = std::min(index, std::max(pointCount - 1, 0));
    }
}

void StMap::push(const PointMark* marks, int count) {
    if (image_.empty()) return;
    shiftRight();
    const int rows = std::min(image_.rows, static_cast<int>(rowToPoint_.size()));
    for (int row = 0; row < rows; ++row) {
        const int index = rowToPoint_[row];
        if (index < 0 || index >= count || marks[index] == PointMark::unwritten) continue;
        image_.at<cv::Vec3b>(row, 0) = colourOf(marks[index]);
    }
}

}  // namespace fencecount
