#include "fence/st_map.h"

#include <algorithm>
#include <cstring>

namespace fencecount {
namespace {

const cv::Vec3b kBlue(255, 0, 0);
const cv::Vec3b kRed(0, 0, 255);
const cv::Vec3b kBlack(0, 0, 0);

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

bool isStrictlyInside(const FencePixel& pixel, const cv::Mat& mask) {
    return pixel.y > 0 && pixel.y < mask.rows && pixel.x > 0 && pixel.x < mask.cols;
}

cv::Vec3b columnValue(const FencePixel& pixel, const cv::Mat& mask) {
    // First channel of the mask pixel, whatever the channel count.
    const uchar maskValue = mask.ptr(pixel.y)[static_cast<size_t>(pixel.x) * mask.elemSize()];
    if (maskValue == 255 && pixel.moving == 1) return pixel.direction == 1 ? kBlue : kRed;
    return kBlack;
}

}  // namespace

void updateStMap(CFenceAnalyzer& analyzer, const cv::Mat& fgMask) {
    readSettings(analyzer);

    cv::Mat& map = analyzer.stMapColor;
    if (map.empty() || map.type() != CV_8UC3) return;
    shiftOneColumnRight(map);

    if (!analyzer.rowToPixel || !analyzer.fencePixels || fgMask.empty() || fgMask.depth() != CV_8U) return;
    // The row map has one entry per row of the gray map it was built with.
    const int rows = std::min(map.rows, analyzer.stMapGray.rows);
    for (int row = 0; row < rows; ++row) {
        const int32_t index = analyzer.rowToPixel[row];
        if (index < 0 || index >= kMaxFencePixels) continue;
        const FencePixel& pixel = analyzer.fencePixels[index];
        if (!isStrictlyInside(pixel, fgMask)) continue;
        map.at<cv::Vec3b>(row, 0) = columnValue(pixel, fgMask);
    }
}

}  // namespace fencecount
