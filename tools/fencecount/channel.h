// One library channel per fence: the fence written before every call, the
// totals read back and turned into crossings, the fence points kept for
// the pictures.
#ifndef FENCECOUNT_TOOLS_CHANNEL_H
#define FENCECOUNT_TOOLS_CHANNEL_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "fencecount/fencecount.h"
#include "fences.h"
#include "result.h"

namespace fencecount::host {

// What every call carries besides the fence.
struct FrameSettings {
    int personHeightPercent = 0;
    int morphIterations = 0;
};

// Persons counted into one total on one frame.
struct Crossing {
    int fence = 0;  // number, from 1
    int type = 0;   // 1 or 2
    int persons = 0;
    int total1 = 0;  // both totals after the frame
    int total2 = 0;
};

struct FenceChannel {
    Fence fence;  // input-frame pixels
    int handle = -1;
    int total1 = 0;
    int total2 = 0;
    int events = 0;  // frames on which a total rose, per total
    bool fenceSetUp = false;      // the library has given the fence points
    bool setUpThisFrame = false;  // ... on the last frame fed
    bool workEndsKnown = false;
    Fence workEnds;  // the fence as the library scaled it to its working image
    FencePixVect pixels{};
};

// The channels of a run; closes them when it goes.
struct ChannelSet {
    std::vector<FenceChannel> fences;

    ChannelSet() = default;
    ChannelSet(const ChannelSet&) = delete;
    ChannelSet& operator=(const ChannelSet&) = delete;
    ~ChannelSet();
};

// Fails, naming the file and why, unless it is a regular file that the
// library reads (at most 1 MiB); never waits, not even on a FIFO.
Status checkSettingsFile(const std::string& path);

// Points the library at a settings file for every channel opened after
// this; fails as checkSettingsFile().
Status useSettingsFile(const std::string& path);

// Fails with kExitUsage when there are more fences than library channels.
Status checkChannelCount(size_t fenceCount);

// Opens a channel per fence.
Status openChannels(const std::vector<Fence>& fences, ChannelSet& channels);

void closeChannels(ChannelSet& channels);

// Hands one frame (bottom row first, its size the first frame's; left as it
// is) to every channel and appends what was counted to `crossings`. With `picture`
// non-null, also makes the library's overlay picture of the frame there,
// from fence 1's channel: the frame with the foreground painted red, top
// row first.
Status feedFrame(ChannelSet& channels, const FrameSettings& settings, cv::Mat& bottomFirst, long frameIndex,
                 std::vector<Crossing>& crossings, cv::Mat* picture);

// What each fence point did on the last frame.
enum PointState : uint8_t { kStill = 0, kMovingType1 = 1, kMovingType2 = 2, kSetUp = 3 };
std::vector<uint8_t> pointStates(const FenceChannel& channel);

}  // namespace fencecount::host

#endif
