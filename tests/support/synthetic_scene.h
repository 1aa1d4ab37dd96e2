// Synthetic camera footage for counting tests: a textured static background
// with sensor noise and textured person-sized shapes that walk along
// piecewise-linear paths. Everything is deterministic (seeded).
//
// Scene geometry (paths, sizes, fences) is given in working-image pixels
// (352x288) and scaled to the frame size when a frame is rendered.
#ifndef FENCECOUNT_TESTS_SYNTHETIC_SCENE_H
#define FENCECOUNT_TESTS_SYNTHETIC_SCENE_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace fencecount::testing {

// Where a person's centre is on a given frame; positions between two
// waypoints are interpolated linearly.
struct Waypoint {
    int frame;
    cv::Point2d centre;
};

// An upright elliptical body, textured with coarse high-contrast patches
// that move with it. Drawn from the first waypoint's frame to the last's.
struct SyntheticPerson {
    std::vector<Waypoint> path;  // ascending frames, at least one
    double width = 44.0;         // working pixels
    double height = 70.0;
    uint32_t textureSeed = 1;
};

// A fence segment in working-image pixels.
struct SceneFence {
    cv::Point2d a;
    cv::Point2d b;
};

struct SceneLayout {
    cv::Size frameSize{352, 288};
    uint32_t seed = 1;
    double noiseSigma = 2.0;  // sensor noise, grey levels
    std::vector<SyntheticPerson> persons;
};

// A scene with its textures built once; render any frame in any order.
struct SyntheticScene {
    SceneLayout layout;
    cv::Mat background;                  // frameSize, CV_8UC3
    std::vector<cv::Mat> personTextures;  // one per person, CV_8UC3, frame scale
};

SyntheticScene makeScene(const SceneLayout& layout);

// Frame frameIndex, BGR, top row first.
cv::Mat renderFrame(const SyntheticScene& scene, int frameIndex);

// The same picture with its rows in reverse order (bottom row first), as
// ZRV_setFrame takes it.
cv::Mat bottomRowFirst(const cv::Mat& topRowFirst);

// A person walking in a straight line from `from` to `to` at `speed` working
// pixels per frame, starting on frame `startFrame`.
SyntheticPerson walkingPerson(cv::Point2d from, cv::Point2d to, int startFrame, double speed,
                              uint32_t textureSeed);

// Appends a leg to a person's path: a pause of `pauseFrames` frames where
// the person stands, then a walk to `to` at `speed`.
void continueWalk(SyntheticPerson& person, int pauseFrames, cv::Point2d to, double speed);

// The person's centre on a frame; false when the person is not drawn then.
bool personCentre(const SyntheticPerson& person, int frameIndex, cv::Point2d& centre);

// First and last frame on which the person's body covers part of the fence
// (sampled every 0.25 working pixels); -1, -1 when it never does.
struct FrameSpan {
    int first = -1;
    int last = -1;
};
FrameSpan framesOnFence(const SyntheticPerson& person, const SceneFence& fence);

// Last frame of the scene on which any person is drawn.
int lastPersonFrame(const SceneLayout& layout);

// The fence end in frame pixels of the scene (rounded to nearest).
cv::Point toFramePixels(const SceneLayout& layout, cv::Point2d working);

// Writes frames 0 .. frameCount-1 as directory/frame_0000.png and so on
// (top row first); returns the pattern that cv::VideoCapture opens.
std::string writePngSequence(const SyntheticScene& scene, int frameCount, const std::string& directory);

}  // namespace fencecount::testing

#endif
