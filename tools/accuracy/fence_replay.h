// Record once, count many times: the per-frame states of every fence point
// (for each closing-pass value) are taken from a video once, then only the
// spatio-temporal map and the blob counting run again for each candidate
// setting. Built on the static core, not the five exported functions.
#ifndef FENCECOUNT_TOOLS_FENCE_REPLAY_H
#define FENCECOUNT_TOOLS_FENCE_REPLAY_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fence/settings.h"
#include "hostlib/crossing_score.h"

namespace fencecount::replay {

// A fence point's state on one frame, as the map's new column takes it.
enum PointState : uint8_t {
    kNone = 0,         // still, or moving without foreground
    kMovingType1 = 1,  // moving foreground, counts towards type 1 (red)
    kMovingType2 = 2,  // moving foreground, counts towards type 2 (blue)
    kOutside = 3,      // on the image border: its map rows keep their value
};

struct FenceRecording {
    int fence = 0;  // number, from 1
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // input-frame pixels
    int points = 0;                      // fence pixels set up, 0: never set up
    // states[m][f] : the point states of frame f (f = 1 .. frames-1; frame
    // 0 sets the fence up) with m closing passes.
    std::vector<std::vector<std::vector<uint8_t>>> states;
};

struct Recording {
    std::string input;
    int frameWidth = 0, frameHeight = 0;
    long frames = 0;
    std::vector<int> morphs;  // closing-pass values recorded, index m of states
    std::vector<FenceRecording> fences;
};

// Decodes `input` once, runs the background model and the point tracker
// once, and records every fence for each closing-pass value. `progress`
// gets (frames done, frames in total or -1).
bool recordVideo(const std::string& input, const std::vector<scoring::MarkedFence>& fences,
                 const std::vector<int>& morphs, long maxFrames, Recording& out, std::string& error,
                 const std::function<void(long, long)>& progress = {});

bool saveRecording(const Recording& recording, const std::string& path, std::string& error);
bool loadRecording(const std::string& path, Recording& out, std::string& error);

// What a candidate changes: the library's [channel1] keys and the host's
// own two choices.
struct CounterSettings {
    int morph = 0;                // closing passes (the host's --morph)
    int personHeightPercent = 0;  // the host's --person-height, 0: 25
    ChannelSettings library;
};

std::string describe(const CounterSettings& settings);

// Counts one recorded fence with the settings; one event per frame and type
// on which a total grew. `flushFrames` still frames are fed after the last
// one (0: none); their events carry frames past the end.
std::vector<scoring::CountEvent> replayFence(const FenceRecording& fence, const Recording& recording,
                                             const CounterSettings& settings, int flushFrames = 0);

}  // namespace fencecount::replay

#endif
