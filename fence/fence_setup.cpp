/*
 * Turns the host's fence into sampled points of the 352x288 working image and ties each row of the
 * ST map to one of them. setupFence blanks the map, scales the ends, stores them in both params
 * and the analyzer, and picks the axis to step along. Only then does it sample the points and
 * build the row map, which takes its size from the blanked map. isFenceChanged compares against
 * the stored ends, and copyFencePixels hands the points out.
 */
#include "fence/fence_setup.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace fencecount {
namespace {

// Truncates toward zero and saturates to the int range; NaN gives 0.
int truncateToInt(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return INT_MAX;
    if (value <= -2147483648.0) return INT_MIN;
    return static_cast<int>(value);
}

int saturateToInt(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

struct ScaledFence {
    int x1;
    int y1;
    int x2;
    int y2;
};

ScaledFence scaleFence(const ProcessParams& params, int frameWidth, int frameHeight) {
    return {scaleToWork(params.fenceX1, frameWidth, kWorkWidth),
            scaleToWork(params.fenceY1, frameHeight, kWorkHeight),
            scaleToWork(params.fenceX2, frameWidth, kWorkWidth),
            scaleToWork(params.fenceY2, frameHeight, kWorkHeight)};
}

// Slope with y counted upward and the matching intercept, both rounded to
// single precision; on the screen the line is y = -slope * x - intercept.
struct FenceLine {
    float slope;
    float intercept;
};

// Ends (10, 20) and (110, 70) give rise -50, run 100, slope -0.5 and intercept -70 + 55 = -15, so
// on the screen y = 0.5 * x + 15.
FenceLine lineThrough(const ScaledFence& fence) {
    const int64_t rise = static_cast<int64_t>(fence.y1) - fence.y2;
    const int64_t run = static_cast<int64_t>(fence.x2) - fence.x1;
    // A vertical fence is sampled at its own x; its line is never evaluated.
    if (run == 0) return {0.0f, 0.0f};
    const float slope = static_cast<float>(static_cast<double>(rise) / static_cast<double>(run));
    const float intercept = static_cast<float>(-static_cast<double>(fence.y2) -
                                               static_cast<double>(fence.x2) * static_cast<double>(slope));
    return {slope, intercept};
}

void clearStMap(CFenceAnalyzer& analyzer, const cv::Mat& fgMask) {
    const cv::Size size(analyzer.stMapWidth, analyzer.stMapHeight);
    // Allocated only while empty but zeroed on every call, so a new fence starts on a blank map;
    // fgMask supplies the pixel type, not the contents.
    if (analyzer.stMapGray.empty())
        analyzer.stMapGray.create(size, CV_MAKETYPE(fgMask.depth(), fgMask.channels()));
    analyzer.stMapGray.setTo(cv::Scalar::all(0));
    if (analyzer.stMapColor.empty()) analyzer.stMapColor.create(size, CV_MAKETYPE(fgMask.depth(), 3));
    analyzer.stMapColor.setTo(cv::Scalar::all(0));
}

void sampleFence(CFenceAnalyzer& analyzer, const ScaledFence& fence, const FenceLine& line, bool byRows,
                 int low) {
    if (!analyzer.fencePixels) analyzer.fencePixels = std::make_unique<FencePixel[]>(kMaxFencePixels);
    // Clears the whole array, so nothing of a longer earlier fence stays behind.
    std::fill_n(analyzer.fencePixels.get(), kMaxFencePixels, FencePixel{0, 0, 0, 0, 0});

    const int count = activeFencePixelCount(analyzer);
    const double negatedSlope = static_cast<double>(-line.slope);
    const double intercept = static_cast<double>(line.intercept);
    const bool vertical = fence.x1 == fence.x2;
    for (int j = 0; j < count; ++j) {
        FencePixel& pixel = analyzer.fencePixels[j];
        pixel.moving = 1;
        if (byRows) {
            pixel.y = low + j;
            // Solves the line for x: with slope -0.5 and intercept -15, row 40 gives (40 - 15) /
            // 0.5 = 50. With a non-negative minBarrierPointNumber, stepping by rows implies ends
            // at different y, so the divisor is not zero.
            pixel.x = vertical ? fence.x1 : truncateToInt((static_cast<double>(pixel.y) + intercept) / negatedSlope);
        } else {
            pixel.x = low + j;
            pixel.y = truncateToInt(static_cast<double>(pixel.x) * negatedSlope - intercept);
        }
    }
}

void buildRowMap(CFenceAnalyzer& analyzer) {
    const int rows = analyzer.stMapGray.rows;
    // Allocated once and reused, which relies on the map keeping its number of rows.
    if (!analyzer.rowToPixel) analyzer.rowToPixel = std::make_unique<int32_t[]>(std::max(rows, 1));
    const int count = activeFencePixelCount(analyzer);
    for (int i = 0; i < rows; ++i) {
        const float t = static_cast<float>(static_cast<double>(i) / static_cast<double>(rows));
        // Spreads the points evenly over the rows: with 400 rows and 100 points, row 200 gets
        // point 50. Rounding t to single precision can lower the index by one: row 4 comes out
        // just under 1 and gets point 0.
        const int index = static_cast<int>(static_cast<double>(t) * static_cast<double>(count));
        // t rounds up to 1 only for maps taller than 2^24 rows.
        analyzer.rowToPixel[i] = std::min(index, std::max(count - 1, 0));
    }
}

}  // namespace

// Dividing in floating point lets a frameSize of 0 saturate, or give 0 for coordinate 0, instead
// of trapping. In a frame 1920 wide, 1919 becomes 351 and 1920 becomes 352.
int scaleToWork(int coordinate, int frameSize, int workSize) {
    const float size = static_cast<float>(frameSize);
    const double quotient = static_cast<double>(coordinate) / static_cast<double>(size);
    return truncateToInt(quotient * static_cast<double>(workSize));
}

bool isFenceChanged(const ProcessParams& params, const CFenceAnalyzer& analyzer, int frameWidth,
                    int frameHeight) {
    // Compared after scaling, so a shift within one working pixel is no change: at width 1920, x
    // 1000 and 1002 both give 183. params must still hold frame pixels here.
    if (scaleToWork(params.fenceX1, frameWidth, kWorkWidth) != analyzer.fenceX1s) return true;
    if (scaleToWork(params.fenceY1, frameHeight, kWorkHeight) != analyzer.fenceY1s) return true;
    if (scaleToWork(params.fenceX2, frameWidth, kWorkWidth) != analyzer.fenceX2s) return true;
    if (scaleToWork(params.fenceY2, frameHeight, kWorkHeight) != analyzer.fenceY2s) return true;
    return false;
}

bool setupFence(CFenceAnalyzer& analyzer, const cv::Mat& fgMask, int frameWidth, int frameHeight,
                ProcessParams& params) {
    analyzer.previousBlobs.clear();
    clearStMap(analyzer, fgMask);

    const ScaledFence fence = scaleFence(params, frameWidth, frameHeight);
    // From here on params holds working-image coordinates; passing it in again as it is would
    // scale the fence twice.
    params.fenceX1 = fence.x1;
    params.fenceY1 = fence.y1;
    params.fenceX2 = fence.x2;
    params.fenceY2 = fence.y2;
    analyzer.fenceX1s = fence.x1;
    analyzer.fenceY1s = fence.y1;
    analyzer.fenceX2s = fence.x2;
    analyzer.fenceY2s = fence.y2;

    const FenceLine line = lineThrough(fence);

    const int yLow = std::min(fence.y1, fence.y2);
    const int64_t verticalSpan = static_cast<int64_t>(std::max(fence.y1, fence.y2)) - yLow;
    analyzer.fencePixelCount = saturateToInt(verticalSpan);
    // Rows win whenever they give enough points, even for a fence wider than tall: ends (10, 20)
    // and (110, 70) with a minimum of 40 count 50 rows, not 100 columns. This test is strict,
    // while the column test accepts the exact minimum.
    bool byRows = verticalSpan > analyzer.minBarrierPointNumber;
    int low = yLow;
    if (!byRows) {
        const int xLow = std::min(fence.x1, fence.x2);
        const int64_t horizontalSpan = static_cast<int64_t>(std::max(fence.x1, fence.x2)) - xLow;
        analyzer.fencePixelCount = saturateToInt(horizontalSpan);
        if (horizontalSpan < analyzer.minBarrierPointNumber) return false;
        low = xLow;
    }

    sampleFence(analyzer, fence, line, byRows, low);
    buildRowMap(analyzer);
    analyzer.fenceReady = true;
    return true;
}

void copyFencePixels(const CFenceAnalyzer& analyzer, FencePixVect& out) {
    const int count = activeFencePixelCount(analyzer);
    out.count = count;
    // Entries from count on keep their old contents, so a reader must stop at out.count.
    for (int j = 0; j < count; ++j) {
        const FencePixel& pixel = analyzer.fencePixels[j];
        FencePixEntry& entry = out.pixels[j];
        entry.x = pixel.x;
        entry.y = pixel.y;
        entry.direction = pixel.direction;
        entry.moving = pixel.moving;
        entry.speed = pixel.speed;
    }
}

}  // namespace fencecount
