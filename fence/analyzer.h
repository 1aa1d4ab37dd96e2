// Per-channel state of the fence crossing analysis.
#ifndef FENCECOUNT_FENCE_ANALYZER_H
#define FENCECOUNT_FENCE_ANALYZER_H

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace fencecount {

constexpr int kWorkWidth = 352;
constexpr int kWorkHeight = 288;
constexpr int kMaxFencePixels = 400;

// One sampled point of the fence, in working-image pixels.
struct FencePixel {
    int32_t x;
    int32_t y;
    uint8_t direction;  // 0 or 1: side of the fence the point last moved towards
    uint8_t moving;     // 1 when the last motion step found the point moving
    int32_t speed;      // length of the last motion, whole pixels per frame
};

// One blob of the spatio-temporal map: its bounding rectangle (top-left
// corner, whole-number values) and the persons it was counted as.
struct MapBlob {
    float x;
    float y;
    float w;
    float h;
    int32_t id;
    int32_t persons;
    int32_t reserved;
};

struct CFenceAnalyzer {
    CFenceAnalyzer();

    // Settings, read from section "channel<channelNumber>" of the settings file.
    int32_t channelNumber;
    int32_t stMapWidth;
    int32_t stMapHeight;
    int32_t minBlobWidth;
    int32_t minBlobHeight;
    int32_t minXMargin;
    int32_t minBarrierPointNumber;
    int32_t averagePersonHeight;
    int32_t averagePersonHeightMax;
    int32_t averagePersonHeightMin;

    std::unique_ptr<FencePixel[]> fencePixels;  // kMaxFencePixels slots once created
    std::unique_ptr<int32_t[]> rowToPixel;      // one entry per row of stMapGray
    int32_t fencePixelCount;                    // may exceed kMaxFencePixels
    bool fenceReady;

    std::vector<MapBlob> currentBlobs;
    std::vector<MapBlob> previousBlobs;

    float personHeight;
    int32_t crossCount1;
    int32_t crossCount2;

    cv::Mat stMapGray;   // stMapWidth x stMapHeight, 8-bit, 1 channel
    cv::Mat stMapColor;  // same size, 8-bit, 3 channels (blue, green, red)

    // Optical-flow buffers at working size.
    std::vector<cv::Mat> prevPyramid;
    std::vector<cv::Mat> currPyramid;
    cv::Mat prevGray;
    cv::Mat currGray;
    cv::Point2f prevPoints[kMaxFencePixels];
    cv::Point2f currPoints[kMaxFencePixels];
    uint8_t flowStatus[kMaxFencePixels];
    float flowError[kMaxFencePixels];

    // Fence ends scaled to the working image.
    int32_t fenceX1s;
    int32_t fenceY1s;
    int32_t fenceX2s;
    int32_t fenceY2s;
};

// Overwrites the nine settings fields from the settings file; a missing file,
// section or key gives the field's default.
void readSettings(CFenceAnalyzer& analyzer);

// Creates the gray images at width x height where missing and zeroes both
// point arrays.
void prepareTrackingBuffers(CFenceAnalyzer& analyzer, int width, int height);

// Number of fence pixels that exist: fencePixelCount, at most kMaxFencePixels,
// 0 before the first successful setup.
int activeFencePixelCount(const CFenceAnalyzer& analyzer);

}  // namespace fencecount

#endif
