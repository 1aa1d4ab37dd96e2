// Feeding a synthetic scene through the five exported functions and
// recording every counting event.
#ifndef FENCECOUNT_TESTS_SCENE_FEED_H
#define FENCECOUNT_TESTS_SCENE_FEED_H

#include <string>
#include <vector>

#include "support/settings_file.h"
#include "support/synthetic_scene.h"

namespace fencecount::testing {

struct CountEvent {
    int frame;
    int type;
    int persons;
};

std::string describe(const std::vector<CountEvent>& events);

struct FeedResult {
    std::vector<CountEvent> events;
    std::vector<int> total1;  // after each frame
    std::vector<int> total2;
    int fenceCount = 0;
};

struct SettingsEdit {
    int frame;  // written just before this frame is handed in
    std::string content;
};

struct FeedOptions {
    int personHeightPercent = 0;
    int morphIterations = 0;
    std::vector<int> resetFrames;
    const ScopedSettingsFile* settings = nullptr;  // the file the edits go to
    std::vector<SettingsEdit> settingsEdits;
};

// Hands frames 0 .. frameCount-1 of the scene to a new channel, the fence in
// frame pixels before every call and the rows bottom first, and records
// every increase of a total as a counting event.
FeedResult feedScene(const SyntheticScene& scene, const SceneFence& fence, int frameCount,
                     const FeedOptions& options = {});

}  // namespace fencecount::testing

#endif
