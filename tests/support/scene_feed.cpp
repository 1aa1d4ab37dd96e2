/*
 * Plays a synthetic scene through one channel and turns its running totals into counting events.
 * Each frame is rendered, flipped to bottom row first and handed in, then both totals are read and
 * compared with those of the frame before. The gtest EXPECT checks record a failure without ending
 * the run, so the channel is still closed at the end.
 */
#include "support/scene_feed.h"

#include <gtest/gtest.h>

#include "fencecount/fencecount.h"
#include "support/process_params.h"

namespace fencecount::testing {

std::string describe(const std::vector<CountEvent>& events) {
    std::string text;
    for (const CountEvent& e : events)
        text += "[frame " + std::to_string(e.frame) + " type " + std::to_string(e.type) + " persons " +
                std::to_string(e.persons) + "] ";
    return text.empty() ? "none" : text;
}

FeedResult feedScene(const SyntheticScene& scene, const SceneFence& fence, int frameCount,
                     const FeedOptions& options) {
    const int handle = ZRV_Init();
    EXPECT_GE(handle, 0);
    const cv::Point a = toFramePixels(scene.layout, fence.a);
    const cv::Point b = toFramePixels(scene.layout, fence.b);
    FeedResult result;
    int last1 = 0, last2 = 0;
    for (int frame = 0; frame < frameCount; ++frame) {
        // Built anew for each frame, so a reset asked for one frame does not carry over to the
        // next.
        ProcessParams params = fenceParams(a.x, a.y, b.x, b.y);
        params.personHeightPercent = options.personHeightPercent;
        params.maskMorphIterations = options.morphIterations;
        // options.settings must be set if there are edits for the frames played.
        for (const SettingsEdit& edit : options.settingsEdits)
            if (edit.frame == frame) options.settings->rewrite(edit.content);
        for (int reset : options.resetFrames)
            if (reset == frame) params.resetCounts = 1;
        cv::Mat image = bottomRowFirst(renderFrame(scene, frame));
        EXPECT_TRUE(ZRV_setFrame(handle, &params, image.data, image.cols, image.rows));
        const int total1 = ZRV_getProcessResults(handle, 0, 1);
        const int total2 = ZRV_getProcessResults(handle, 0, 2);
        // After a reset the new total counts from 0: going from 5 to 1 is an event of one person,
        // not a fall.
        if (params.resetCounts != 0) {
            last1 = 0;
            last2 = 0;
        }
        if (total1 > last1) result.events.push_back({frame, 1, total1 - last1});
        if (total2 > last2) result.events.push_back({frame, 2, total2 - last2});
        EXPECT_GE(total1, last1) << "type 1 total fell on frame " << frame;
        EXPECT_GE(total2, last2) << "type 2 total fell on frame " << frame;
        last1 = total1;
        last2 = total2;
        result.total1.push_back(total1);
        result.total2.push_back(total2);
    }
    FencePixVect pixels{};
    EXPECT_EQ(ZRV_getFencePixVect(handle, &pixels), 1);
    result.fenceCount = pixels.count;
    EXPECT_TRUE(ZRV_Close(handle));
    return result;
}

}  // namespace fencecount::testing
