/*
 * Renders repeatable test footage of elliptical persons moving over a textured background, and
 * works out from the same paths when they touch a fence. makeScene() prepares the background and
 * one texture per person, after which renderFrame() can draw frames in any order. Paths and sizes
 * are in a 352x288 working grid and are scaled to frame pixels for drawing. The random parts are
 * seeded from the layout, so equal layouts give equal frames.
 */
#include "support/synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fencecount::testing {
namespace {

constexpr double kWorkWidth = 352.0;
constexpr double kWorkHeight = 288.0;

// Frame pixels per working pixel: a frame 704 wide gives 2.
double scaleX(const SceneLayout& layout) { return layout.frameSize.width / kWorkWidth; }
double scaleY(const SceneLayout& layout) { return layout.frameSize.height / kWorkHeight; }

// Grass-and-paving look: smooth shading, a medium-grained pattern and a fine
// grain, all mid-grey so that persons stand out in both directions.
cv::Mat makeBackground(cv::Size size, uint32_t seed) {
    cv::RNG rng(0x5ce9e000ULL + seed);
    // A few random colours, stretched over the whole frame by cubic interpolation, give shading
    // without edges.
    cv::Mat coarse(9, 11, CV_32FC3);
    rng.fill(coarse, cv::RNG::UNIFORM, 110.0, 150.0);
    cv::Mat shading;
    cv::resize(coarse, shading, size, 0, 0, cv::INTER_CUBIC);

    cv::Mat grainCells(36, 44, CV_32FC1);
    rng.fill(grainCells, cv::RNG::NORMAL, 0.0, 7.0);
    cv::Mat grain;
    cv::resize(grainCells, grain, size, 0, 0, cv::INTER_LINEAR);
    cv::Mat fine(size, CV_32FC1);
    rng.fill(fine, cv::RNG::NORMAL, 0.0, 3.0);
    grain += fine;

    cv::Mat grain3;
    // The same grain goes into all three channels, so it varies brightness and not hue.
    cv::merge(std::vector<cv::Mat>{grain, grain, grain}, grain3);
    cv::Mat combined = shading + grain3;
    cv::Mat background;
    combined.convertTo(background, CV_8UC3);
    return background;
}

// Clothes: patches of about 5 working pixels, each very dark or very bright
// in a random hue, slightly blurred so that the optical flow has gradients.
cv::Mat makePersonTexture(const SceneLayout& layout, const SyntheticPerson& person) {
    // Rounded up with two spare pixels, so the texture covers the whole ellipse cut from it. A
    // person 20 wide at scale 2 gets 42 pixels.
    const int width = static_cast<int>(std::ceil(person.width * scaleX(layout))) + 2;
    const int height = static_cast<int>(std::ceil(person.height * scaleY(layout))) + 2;
    const int cellsX = std::max(2, static_cast<int>(std::lround(person.width / 5.0)));
    const int cellsY = std::max(2, static_cast<int>(std::lround(person.height / 5.0)));
    // The + 1 keeps textureSeed 0 from giving a state of 0.
    cv::RNG rng(0x9e5501ULL * (person.textureSeed + 1));
    cv::Mat cells(cellsY, cellsX, CV_8UC3);
    for (int y = 0; y < cellsY; ++y) {
        for (int x = 0; x < cellsX; ++x) {
            const bool dark = rng.uniform(0, 2) == 0;
            // uniform() leaves out its upper bound, so base is 5 to 34 or 215 to 249. The shift of
            // -12 to 12 can pass 0 or 255, hence the saturating cast below.
            const int base = dark ? rng.uniform(5, 35) : rng.uniform(215, 250);
            cv::Vec3b colour;
            for (int c = 0; c < 3; ++c)
                colour[c] = cv::saturate_cast<uint8_t>(base + rng.uniform(-12, 13));
            cells.at<cv::Vec3b>(y, x) = colour;
        }
    }
    cv::Mat texture;
    cv::resize(cells, texture, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
    // The blur grows with the frame size, so the patches look alike at each scale.
    const double sigma = 0.8 * std::max(scaleX(layout), scaleY(layout));
    cv::GaussianBlur(texture, texture, cv::Size(0, 0), sigma);
    return texture;
}

void drawPerson(cv::Mat& frame, const SceneLayout& layout, const SyntheticPerson& person, const cv::Mat& texture,
                cv::Point2d centre) {
    const double semiX = person.width / 2.0 * scaleX(layout);
    const double semiY = person.height / 2.0 * scaleY(layout);
    // The sprite moves in whole frame pixels, so texture and outline move rigidly.
    const int left = static_cast<int>(std::lround(centre.x * scaleX(layout) - semiX));
    const int top = static_cast<int>(std::lround(centre.y * scaleY(layout) - semiY));
    // The centre is derived from the rounded corner, not from the exact position; otherwise the
    // outline would slide over the texture by fractions of a pixel.
    const double centreX = left + semiX;
    const double centreY = top + semiY;
    for (int ty = 0; ty < texture.rows; ++ty) {
        const int y = top + ty;
        if (y < 0 || y >= frame.rows) continue;
        // The added 0.5 tests the middle of the pixel. Values are in units of the half axis, so
        // the ellipse is the unit circle.
        const double ny = (y + 0.5 - centreY) / semiY;
        for (int tx = 0; tx < texture.cols; ++tx) {
            const int x = left + tx;
            if (x < 0 || x >= frame.cols) continue;
            const double nx = (x + 0.5 - centreX) / semiX;
            if (nx * nx + ny * ny <= 1.0) frame.at<cv::Vec3b>(y, x) = texture.at<cv::Vec3b>(ty, tx);
        }
    }
}

// The ellipse test of drawPerson() in working pixels, but around the unrounded centre, so it can
// differ slightly from the drawn outline.
bool coversPoint(const SyntheticPerson& person, cv::Point2d centre, cv::Point2d point) {
    const double nx = (point.x - centre.x) / (person.width / 2.0);
    const double ny = (point.y - centre.y) / (person.height / 2.0);
    return nx * nx + ny * ny <= 1.0;
}

}  // namespace

SyntheticScene makeScene(const SceneLayout& layout) {
    SyntheticScene scene;
    scene.layout = layout;
    scene.background = makeBackground(layout.frameSize, layout.seed);
    for (const SyntheticPerson& person : layout.persons) {
        // framesOnFence() and lastPersonFrame() read both ends of the path without a check, so an
        // empty one is refused here.
        if (person.path.empty()) throw std::invalid_argument("a synthetic person needs a path");
        scene.personTextures.push_back(makePersonTexture(layout, person));
    }
    return scene;
}

cv::Mat renderFrame(const SyntheticScene& scene, int frameIndex) {
    cv::Mat frame = scene.background.clone();
    // Persons are drawn in list order, so later ones cover earlier ones.
    for (size_t i = 0; i < scene.layout.persons.size(); ++i) {
        cv::Point2d centre;
        if (personCentre(scene.layout.persons[i], frameIndex, centre))
            drawPerson(frame, scene.layout, scene.layout.persons[i], scene.personTextures[i], centre);
    }
    if (scene.layout.noiseSigma > 0.0) {
        // The state depends only on the seed and the frame number, so a frame gets the same noise
        // whichever frames were rendered before it.
        const uint64_t state = (static_cast<uint64_t>(scene.layout.seed) << 32) ^
                               (static_cast<uint64_t>(frameIndex) + 1) * 0x9E3779B97F4A7C15ULL;
        cv::RNG rng(state);
        // Signed 16-bit values hold negative noise and sums beyond 255; the conversion back clamps
        // them to 0..255.
        cv::Mat noise(frame.size(), CV_16SC3);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, scene.layout.noiseSigma);
        cv::Mat wide;
        frame.convertTo(wide, CV_16SC3);
        wide += noise;
        wide.convertTo(frame, CV_8UC3);
    }
    return frame;
}

cv::Mat bottomRowFirst(const cv::Mat& topRowFirst) {
    cv::Mat flipped;
    cv::flip(topRowFirst, flipped, 0);
    return flipped;
}

SyntheticPerson walkingPerson(cv::Point2d from, cv::Point2d to, int startFrame, double speed, uint32_t textureSeed) {
    SyntheticPerson person;
    person.textureSeed = textureSeed;
    // The start must be in the path first, because continueWalk() goes on from the last waypoint.
    person.path.push_back({startFrame, from});
    continueWalk(person, 0, to, speed);
    return person;
}

void continueWalk(SyntheticPerson& person, int pauseFrames, cv::Point2d to, double speed) {
    // A copy, since push_back can move the elements and would leave a reference dangling.
    Waypoint last = person.path.back();
    if (pauseFrames > 0) {
        // A pause is a second waypoint at the same place, so interpolation between the two stands
        // still.
        last.frame += pauseFrames;
        person.path.push_back(last);
    }
    const double distance = std::hypot(to.x - last.centre.x, to.y - last.centre.y);
    // Speed is in working pixels per frame and must be above 0: a distance of 100 at speed 3 takes
    // 33 frames. The minimum of 1 keeps frame numbers rising even for a walk of no length.
    const int frames = std::max(1, static_cast<int>(std::lround(distance / speed)));
    person.path.push_back({last.frame + frames, to});
}

// Returns false and leaves centre untouched outside the frames of the path; both end frames belong
// to it.
bool personCentre(const SyntheticPerson& person, int frameIndex, cv::Point2d& centre) {
    if (person.path.empty() || frameIndex < person.path.front().frame || frameIndex > person.path.back().frame)
        return false;
    for (size_t i = 1; i < person.path.size(); ++i) {
        const Waypoint& from = person.path[i - 1];
        const Waypoint& to = person.path[i];
        if (frameIndex <= to.frame) {
            // Between waypoints at frames 10 and 20, frame 15 gives t = 0.5. Equal frame numbers
            // would divide by 0, so they take the end point.
            const double t = to.frame == from.frame ? 1.0 : double(frameIndex - from.frame) / (to.frame - from.frame);
            centre = from.centre + (to.centre - from.centre) * t;
            return true;
        }
    }
    // Reached only by a path with a single waypoint, for which the loop does not run.
    centre = person.path.back().centre;
    return true;
}

FrameSpan framesOnFence(const SyntheticPerson& person, const SceneFence& fence) {
    FrameSpan span;
    const double length = std::hypot(fence.b.x - fence.a.x, fence.b.y - fence.a.y);
    // Sample points lie at most 0.25 working pixels apart: a fence of length 10 is tested at 41
    // points, both ends included.
    const int samples = std::max(1, static_cast<int>(std::ceil(length / 0.25)));
    for (int frame = person.path.front().frame; frame <= person.path.back().frame; ++frame) {
        cv::Point2d centre;
        personCentre(person, frame, centre);
        for (int s = 0; s <= samples; ++s) {
            const cv::Point2d point = fence.a + (fence.b - fence.a) * (double(s) / samples);
            if (coversPoint(person, centre, point)) {
                // A negative first means no contact yet. The span runs from the first to the last
                // contact, even if the person leaves the fence in between.
                if (span.first < 0) span.first = frame;
                span.last = frame;
                break;
            }
        }
    }
    return span;
}

int lastPersonFrame(const SceneLayout& layout) {
    // Stays -1 for a layout without persons.
    int last = -1;
    for (const SyntheticPerson& person : layout.persons) last = std::max(last, person.path.back().frame);
    return last;
}

cv::Point toFramePixels(const SceneLayout& layout, cv::Point2d working) {
    return {static_cast<int>(std::lround(working.x * scaleX(layout))),
            static_cast<int>(std::lround(working.y * scaleY(layout)))};
}

std::string writePngSequence(const SyntheticScene& scene, int frameCount, const std::string& directory) {
    std::filesystem::create_directories(directory);
    // PNG is lossless, so the low compression level costs file size but changes no pixel.
    const std::vector<int> fastPng{cv::IMWRITE_PNG_COMPRESSION, 1};
    for (int i = 0; i < frameCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%04d.png", i);
        if (!cv::imwrite(directory + name, renderFrame(scene, i), fastPng))
            throw std::runtime_error("cannot write " + directory + name);
    }
    // Returns the numbered name pattern rather than one file; frame 7 is stored as frame_0007.png.
    return directory + "/frame_%04d.png";
}

}  // namespace fencecount::testing
