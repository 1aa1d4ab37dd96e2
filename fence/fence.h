// The fence: its ends scaled to the working image and the points sampled
// along it.
#ifndef FENCECOUNT_FENCE_FENCE_H
#define FENCECOUNT_FENCE_FENCE_H

#include <array>
#include <cstdint>

namespace fencecount {

constexpr int kWorkWidth = 352;
constexpr int kWorkHeight = 288;
constexpr int kMaxFencePixels = 400;

// Two end points, first x, first y, second x, second y.
struct FenceEnds {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    bool operator==(const FenceEnds& other) const {
        return x1 == other.x1 && y1 == other.y1 && x2 == other.x2 && y2 == other.y2;
    }
    bool operator!=(const FenceEnds& other) const { return !(*this == other); }
};

// One sampled point of the fence, in working-image pixels.
struct FencePixel {
    int32_t x;
    int32_t y;
    uint8_t direction;  // 0 or 1: side of the fence the point last moved towards
    uint8_t moving;     // 1 when the last motion step found the point moving
    int32_t speed;      // length of the last motion, whole pixels per frame
};

// coordinate / frameSize (frameSize in single precision) * workSize,
// truncated toward zero and saturated to the int range.
int scaleToWork(int coordinate, int frameSize, int workSize);

// Both ends of a fence given in frame pixels, scaled to the working image.
FenceEnds scaleToWork(const FenceEnds& frameEnds, int frameWidth, int frameHeight);

class Fence {
public:
    // Takes the new ends and samples the fence between them: one point per
    // row when its vertical span exceeds minSpan pixels, otherwise one per
    // column when its horizontal span reaches minSpan, keeping only the part
    // that lies in the working image (0..kWorkWidth, 0..kWorkHeight). False,
    // with the fence not ready, when both spans are too short or no part of
    // the fence lies in the image.
    bool setUp(const FenceEnds& ends, int minSpan);

    void markNotReady() { ready_ = false; }
    bool ready() const { return ready_; }
    const FenceEnds& ends() const { return ends_; }

    // Points that exist: the sampled part, at most kMaxFencePixels.
    int pointCount() const { return pointCount_; }
    FencePixel* points() { return points_.data(); }
    const FencePixel* points() const { return points_.data(); }

    // The points sampled, or after a failed setup the span found too short.
    int spanLength() const { return spanLength_; }

private:
    FenceEnds ends_;
    bool ready_ = false;
    int spanLength_ = 0;
    int pointCount_ = 0;
    std::array<FencePixel, kMaxFencePixels> points_{};
};

}  // namespace fencecount

#endif
