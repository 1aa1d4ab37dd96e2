// Fence-point motion: the tracker on synthetic shifted textures, the per-point
// clamp, band and direction rule, and the motion angle.
#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <opencv2/videoio.hpp>

#include "fence/fence.h"
#include "fence/point_tracker.h"
#include "fencecount/fencecount.h"
#include "support/settings_file.h"

namespace fencecount {
namespace {

using testing::ScopedSettingsFile;

constexpr int kMargin = 40;

// Smooth random texture larger than the working image by kMargin on every
// side, so that shifted views have content everywhere.
cv::Mat textureCanvas(int seed) {
    cv::Mat canvas(kWorkHeight + 2 * kMargin, kWorkWidth + 2 * kMargin, CV_32F);
    cv::RNG rng(seed);
    rng.fill(canvas, cv::RNG::UNIFORM, 0.0, 255.0);
    cv::GaussianBlur(canvas, canvas, cv::Size(0, 0), 2.0);
    cv::normalize(canvas, canvas, 0.0, 255.0, cv::NORM_MINMAX);
    return canvas;
}

// The working-size view of the canvas with its content moved by (dx, dy),
// as a blue-green-red image whose three channels are equal.
cv::Mat shiftedView(const cv::Mat& canvas, double dx, double dy) {
    const cv::Mat transform = (cv::Mat_<double>(2, 3) << 1, 0, dx - kMargin, 0, 1, dy - kMargin);
    cv::Mat moved;
    cv::warpAffine(canvas, moved, transform, cv::Size(kWorkWidth, kWorkHeight), cv::INTER_CUBIC);
    cv::Mat gray;
    moved.convertTo(gray, CV_8U);
    cv::Mat bgr;
    cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

cv::Mat uniformImage(uchar value) { return cv::Mat(kWorkHeight, kWorkWidth, CV_8UC3, cv::Scalar::all(value)); }

// The same texture in three channels of different content, so that the
// weights of the gray conversion matter.
cv::Mat colourView(const cv::Mat& first, const cv::Mat& second, const cv::Mat& third) {
    std::vector<cv::Mat> planes(3);
    cv::extractChannel(shiftedView(first, 0, 0), planes[0], 0);
    cv::extractChannel(shiftedView(second, 0, 0), planes[1], 0);
    cv::extractChannel(shiftedView(third, 0, 0), planes[2], 0);
    cv::Mat bgr;
    cv::merge(planes, bgr);
    return bgr;
}

// A fence as a channel sets it up from ends on a working-size frame.
Fence readyFence(const FenceEnds& ends) {
    Fence fence;
    EXPECT_TRUE(fence.setUp(scaleToWork(ends, kWorkWidth, kWorkHeight), 25));
    return fence;
}

class FenceMotionTest : public ::testing::Test {
protected:
    void SetUp() override { settings_ = std::make_unique<ScopedSettingsFile>(""); }

    std::unique_ptr<ScopedSettingsFile> settings_;
    const cv::Mat canvas_ = textureCanvas(7);
    PointTracker tracker_;
};

struct ShiftCase {
    FenceEnds fence;
    double dx, dy;
    int speed;
    int direction;
};

class ShiftedTextureTest : public FenceMotionTest, public ::testing::WithParamInterface<ShiftCase> {};

std::ostream& operator<<(std::ostream& out, const ShiftCase& c) {
    return out << "fence (" << c.fence.x1 << "," << c.fence.y1 << ")-(" << c.fence.x2 << "," << c.fence.y2
               << ") shift (" << c.dx << "," << c.dy << ")";
}

// Lengths at least 0.36 pixels from a whole number: the tracker is accurate
// to a few hundredths here, a tenth or two at worst.
TEST_P(ShiftedTextureTest, EveryFencePointFollowsTheShift) {
    const ShiftCase& c = GetParam();
    Fence fence = readyFence(c.fence);
    const int count = fence.pointCount();
    ASSERT_GT(count, 100);
    tracker_.track(shiftedView(canvas_, 0, 0), shiftedView(canvas_, c.dx, c.dy), fence);
    for (int j = 0; j < count; ++j) {
        const FencePixel& point = fence.points()[j];
        EXPECT_EQ(point.moving, 1) << j;
        EXPECT_EQ(point.speed, c.speed) << j;
        EXPECT_EQ(point.direction, c.direction) << j;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shifts, ShiftedTextureTest,
    ::testing::Values(
        // Horizontal fence: 1 towards larger y, 0 towards smaller y.
        ShiftCase{{20, 144, 330, 144}, 3.3, 4.4, 5, 1}, ShiftCase{{330, 144, 20, 144}, 3.3, 4.4, 5, 1},
        ShiftCase{{20, 144, 330, 144}, 0.0, -5.5, 5, 0}, ShiftCase{{20, 144, 330, 144}, -2.5, -7.0, 7, 0},
        // Sloped fence sampled by rows.
        ShiftCase{{40, 20, 300, 260}, -4.5, 4.5, 6, 1}, ShiftCase{{40, 20, 300, 260}, 4.5, -4.5, 6, 0},
        // Vertical fence: the order of the ends decides the side.
        ShiftCase{{100, 20, 100, 260}, -5.5, 0.0, 5, 1}, ShiftCase{{100, 20, 100, 260}, 5.5, 0.0, 5, 0},
        ShiftCase{{100, 260, 100, 20}, -5.5, 0.0, 5, 0}, ShiftCase{{100, 260, 100, 20}, 5.5, 0.0, 5, 1},
        // A longer shift, nearly along the fence.
        ShiftCase{{20, 144, 330, 144}, 9.5, 0.5, 9, 1}));

TEST_F(FenceMotionTest, IdenticalImagesLeaveEveryPointStill) {
    Fence fence = readyFence({20, 144, 330, 144});
    ASSERT_EQ(fence.pointCount(), 310);
    const cv::Mat image = shiftedView(canvas_, 0, 0);
    tracker_.track(image, image, fence);
    for (int j = 0; j < 310; ++j) {
        EXPECT_EQ(fence.points()[j].moving, 0) << j;
        EXPECT_EQ(fence.points()[j].speed, 0) << j;
        EXPECT_EQ(fence.points()[j].direction, 0) << j;
    }
}

TEST_F(FenceMotionTest, OnlyPointsFoundMovingReadMoving) {
    Fence fence = readyFence({20, 144, 330, 144});
    // The left part of the picture moves down, the right part stays.
    cv::Mat current = shiftedView(canvas_, 0, 0);
    shiftedView(canvas_, 0, 5.5).colRange(0, 160).copyTo(current.colRange(0, 160));
    tracker_.track(shiftedView(canvas_, 0, 0), current, fence);
    for (int j = 0; j < 310; ++j) {
        const FencePixel& point = fence.points()[j];
        if (point.x < 140) {
            EXPECT_EQ(point.moving, 1) << j;
            EXPECT_EQ(point.speed, 5) << j;
            EXPECT_EQ(point.direction, 1) << j;
        } else if (point.x > 180) {
            EXPECT_EQ(point.moving, 0) << j;
            EXPECT_EQ(point.speed, 0) << j;
        }
    }
}

TEST_F(FenceMotionTest, LostPointsStopMovingAndKeepDirectionAndSpeed) {
    Fence fence = readyFence({20, 144, 330, 144});
    tracker_.track(shiftedView(canvas_, 0, 0), shiftedView(canvas_, 0, 6.5), fence);
    for (int j = 0; j < 310; ++j) ASSERT_EQ(fence.points()[j].moving, 1) << j;
    // Nothing to follow on a flat picture: the tracker loses every point.
    tracker_.track(uniformImage(128), uniformImage(128), fence);
    for (int j = 0; j < 310; ++j) {
        EXPECT_EQ(fence.points()[j].moving, 0) << j;
        EXPECT_EQ(fence.points()[j].speed, 6) << j;
        EXPECT_EQ(fence.points()[j].direction, 1) << j;
    }
}

// Near the border the tracker scatters (the content leaves the window); the
// exact clamp cases are in PointMotionTest. Here: points found beyond the
// border move only as far as the bound, two pixels, and many do.
TEST_F(FenceMotionTest, FoundPositionsBeyondTheBorderAreClampedFirst) {
    struct Case {
        FenceEnds fence;
        double dx;
    };
    const Case cases[] = {{{349, 20, 349, 260}, 4.0}, {{3, 20, 3, 260}, -4.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        Fence fence = readyFence(c.fence);
        tracker_.track(shiftedView(canvas_, 0, 0), shiftedView(canvas_, c.dx, 0), fence);
        int twoPixels = 0;
        int fourPixels = 0;
        for (int j = 0; j < fence.pointCount(); ++j) {
            const FencePixel& point = fence.points()[j];
            if (point.moving != 1) continue;
            twoPixels += point.speed == 2;
            fourPixels += point.speed == 4;
        }
        EXPECT_GT(twoPixels, 20);
        EXPECT_LT(fourPixels, twoPixels);
    }
}

TEST_F(FenceMotionTest, SpanReachingOffBothSidesTracksItsPartInside) {
    Fence fence = readyFence({-50, 144, 450, 144});
    ASSERT_EQ(fence.pointCount(), kWorkWidth + 1);
    EXPECT_EQ(cv::Point(fence.points()[0].x, fence.points()[0].y), cv::Point(0, 144));
    EXPECT_EQ(cv::Point(fence.points()[352].x, fence.points()[352].y), cv::Point(352, 144));
    tracker_.track(shiftedView(canvas_, 0, 0), shiftedView(canvas_, 0, 5.5), fence);
    for (int j = 0; j < fence.pointCount(); ++j) {
        const FencePixel& point = fence.points()[j];
        if (point.x < 10 || point.x > 340) continue;
        EXPECT_EQ(point.moving, 1) << j;
        EXPECT_EQ(point.speed, 5) << j;
        EXPECT_EQ(point.direction, 1) << j;
    }
}

bool samePoint(const FencePixel& a, const FencePixel& b) {
    return a.x == b.x && a.y == b.y && a.direction == b.direction && a.moving == b.moving && a.speed == b.speed;
}

// How a direct tracker call with other settings would differ from ours.
struct TrackerVariant {
    const char* name;
    cv::ColorConversionCodes gray;
    cv::Size window;
    int levels;
    double epsilon;
};

// Ours: the first channel weighed as red, a 7x7 window, 5 levels, 20
// iterations, epsilon 10, no initial guesses.
const TrackerVariant kOurs{"ours", cv::COLOR_RGB2GRAY, cv::Size(7, 7), 5, 10.0};
const TrackerVariant kOthers[] = {
    {"blue weighed as blue", cv::COLOR_BGR2GRAY, cv::Size(7, 7), 5, 10.0},
    {"fine epsilon", cv::COLOR_RGB2GRAY, cv::Size(7, 7), 5, 0.01},
    {"9x9 window", cv::COLOR_RGB2GRAY, cv::Size(9, 9), 5, 10.0},
    {"3 levels", cv::COLOR_RGB2GRAY, cv::Size(7, 7), 3, 10.0},
};
constexpr int kVariantCount = sizeof(kOthers) / sizeof(kOthers[0]);

// The points of fence after a direct tracker call with variant's settings
// and the per-point step.
std::vector<FencePixel> trackDirectly(const Fence& fence, const cv::Mat& prev, const cv::Mat& curr,
                                      const TrackerVariant& variant) {
    const int count = fence.pointCount();
    std::vector<cv::Point2f> start;
    for (int j = 0; j < count; ++j) start.emplace_back(fence.points()[j].x, fence.points()[j].y);
    cv::Mat prevGray, currGray;
    cv::cvtColor(prev, prevGray, variant.gray);
    cv::cvtColor(curr, currGray, variant.gray);
    std::vector<cv::Point2f> found;
    std::vector<uchar> status;
    std::vector<float> error;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, variant.epsilon);
    cv::calcOpticalFlowPyrLK(prevGray, currGray, start, found, status, error, variant.window, variant.levels,
                             criteria, 0);
    std::vector<FencePixel> points(fence.points(), fence.points() + count);
    for (int j = 0; j < count; ++j)
        applyPointMotion(points[j], start[j], found[j], status[j] != 0, currGray.size(), fence.ends());
    return points;
}

// Tracks fence from prev to curr and expects exactly the points of a direct
// call with our settings; adds to differ, per other variant, the points
// where that variant would have given something else.
void expectSameAsDirectTracking(PointTracker& tracker, Fence& fence, const cv::Mat& prev, const cv::Mat& curr,
                                int (&differ)[kVariantCount], int& moving) {
    const std::vector<FencePixel> reference = trackDirectly(fence, prev, curr, kOurs);
    std::vector<std::vector<FencePixel>> others;
    for (const TrackerVariant& variant : kOthers) others.push_back(trackDirectly(fence, prev, curr, variant));
    tracker.track(prev, curr, fence);
    for (int j = 0; j < fence.pointCount(); ++j) {
        const FencePixel& point = fence.points()[j];
        ASSERT_TRUE(samePoint(point, reference[j])) << j;
        moving += point.moving;
        for (int v = 0; v < kVariantCount; ++v) differ[v] += !samePoint(others[v][j], point);
    }
}

void expectEveryVariantSeen(const int (&differ)[kVariantCount]) {
    for (int v = 0; v < kVariantCount; ++v) EXPECT_GT(differ[v], 0) << kOthers[v].name;
}

TEST_F(FenceMotionTest, TrackerSettingsOnARotatedTexture) {
    Fence fence = readyFence({10, 30, 340, 250});
    const cv::Mat prev = colourView(canvas_, textureCanvas(8), textureCanvas(9));
    const cv::Mat rotation = cv::getRotationMatrix2D(cv::Point2f(176, 144), 4.0, 1.03);
    cv::Mat curr;
    cv::warpAffine(prev, curr, rotation, prev.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    int differ[kVariantCount] = {};
    int moving = 0;
    expectSameAsDirectTracking(tracker_, fence, prev, curr, differ, moving);
    EXPECT_GT(moving, 0);
    expectEveryVariantSeen(differ);
}

// The tracker keeps the current image's pyramid for the next frame, whose
// previous image it usually is; any other previous image is tracked from
// its own pyramid. A sequence that breaks the chain at every other call
// gives what direct calls give.
TEST_F(FenceMotionTest, TrackingChainsAndBreaksMatchDirectCalls) {
    Fence fence = readyFence({10, 30, 340, 250});
    const cv::Mat a = colourView(canvas_, textureCanvas(8), textureCanvas(9));
    std::vector<cv::Mat> images = {a};
    for (double angle : {2.0, -3.0, 5.0}) {
        cv::Mat rotated;
        cv::warpAffine(a, rotated, cv::getRotationMatrix2D(cv::Point2f(176, 144), angle, 1.0), a.size(),
                       cv::INTER_LINEAR, cv::BORDER_REFLECT);
        images.push_back(rotated);
    }
    // (previous, current): chained, broken, chained, back to an old one, same image twice.
    const int pairs[][2] = {{0, 1}, {1, 2}, {3, 0}, {0, 2}, {1, 3}, {3, 3}, {3, 1}};
    int differ[kVariantCount] = {};
    int moving = 0;
    for (const auto& pair : pairs) {
        SCOPED_TRACE(::testing::Message() << "images " << pair[0] << " -> " << pair[1]);
        expectSameAsDirectTracking(tracker_, fence, images[pair[0]], images[pair[1]], differ, moving);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(moving, 0);
}

// A channel's chain: each image is the next one's previous, while the fence
// may change between calls (a new fence reads other rows of the kept
// pyramid's derivatives) or have no points at all.
TEST_F(FenceMotionTest, ChainedTrackingWithChangingFencesMatchesDirectCalls) {
    const cv::Mat a = colourView(canvas_, textureCanvas(8), textureCanvas(9));
    std::vector<cv::Mat> images = {a};
    for (double angle : {2.0, -3.0, 5.0, -1.5, 4.0}) {
        cv::Mat rotated;
        cv::warpAffine(a, rotated, cv::getRotationMatrix2D(cv::Point2f(176, 144), angle, 1.02), a.size(),
                       cv::INTER_LINEAR, cv::BORDER_REFLECT);
        images.push_back(rotated);
    }
    std::vector<Fence> fences = {readyFence({20, 144, 330, 144}), readyFence({10, 30, 340, 250}), Fence(),
                                 readyFence({20, 3, 330, 3}), readyFence({100, 260, 100, 20})};
    tracker_.startFrom(images[0]);
    int moving = 0;
    for (size_t i = 1; i < images.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "image " << i);
        Fence& fence = fences[i - 1];
        const std::vector<FencePixel> reference =
            fence.pointCount() > 0 ? trackDirectly(fence, images[i - 1], images[i], kOurs) : std::vector<FencePixel>();
        tracker_.trackNext(images[i], fence);
        for (int j = 0; j < fence.pointCount(); ++j) {
            ASSERT_TRUE(samePoint(fence.points()[j], reference[j])) << j;
            moving += fence.points()[j].moving;
        }
    }
    EXPECT_GT(moving, 0);
}

// The derivatives the tracker computes for a few rows against the whole
// level-0 derivative image of the optical flow pyramid.
TEST(ScharrDerivatives, RowsMatchThePyramidDerivatives) {
    const cv::Size sizes[] = {{1, 1}, {5, 1}, {1, 5}, {2, 2}, {7, 3}, {13, 17}, {11, 9}, {kWorkWidth, kWorkHeight}};
    cv::RNG rng(11);
    std::vector<int> scratch;
    for (const cv::Size& size : sizes) {
        for (int pattern = 0; pattern < 3; ++pattern) {
            SCOPED_TRACE(::testing::Message() << size << " pattern " << pattern);
            cv::Mat image(size, CV_8UC1);
            if (pattern == 0) rng.fill(image, cv::RNG::UNIFORM, 0, 256);
            // Extremes: the largest sums of either derivative.
            if (pattern == 1)
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x) image.at<uchar>(y, x) = (x + y) % 2 ? 255 : 0;
            if (pattern == 2)
                for (int y = 0; y < size.height; ++y)
                    for (int x = 0; x < size.width; ++x) image.at<uchar>(y, x) = x < size.width / 2 ? 0 : 255;
            std::vector<cv::Mat> pyramid;
            cv::buildOpticalFlowPyramid(image, pyramid, cv::Size(7, 7), 0, true);
            ASSERT_EQ(pyramid.size(), 2u);
            const cv::Mat& reference = pyramid[1];

            const cv::Vec2s untouched(-32768, 12345);
            cv::Mat rows(size, CV_16SC2, cv::Scalar(untouched[0], untouched[1]));
            const int split = size.height / 2;
            scharrDerivativeRows(image, split, size.height + 5, rows, scratch);
            for (int y = 0; y < split; ++y)
                for (int x = 0; x < size.width; ++x) ASSERT_EQ(rows.at<cv::Vec2s>(y, x), untouched) << y << "," << x;
            scharrDerivativeRows(image, -3, split, rows, scratch);
            for (int y = 0; y < size.height; ++y)
                for (int x = 0; x < size.width; ++x)
                    ASSERT_EQ(rows.at<cv::Vec2s>(y, x), reference.at<cv::Vec2s>(y, x)) << y << "," << x;
        }
    }
}

// Fences along the four edges with the picture moving off the image: the
// tracker drops points whose window ends up beyond the edge, as a direct
// call with the error measured does.
TEST_F(FenceMotionTest, PointsCarriedOffTheImageMatchDirectCalls) {
    struct Case {
        FenceEnds fence;
        double dx, dy;
    };
    const Case cases[] = {{{0, 2, 351, 2}, 0.0, -9.5},     {{0, 286, 351, 286}, 3.0, 9.5},
                          {{1, 10, 1, 280}, -9.5, 2.0},    {{350, 10, 350, 280}, 9.5, -2.0},
                          {{0, 0, 351, 287}, 12.5, -12.5}, {{0, 287, 351, 0}, -12.5, -12.5}};
    int differ[kVariantCount] = {};
    int moving = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "shift " << c.dx << "," << c.dy);
        Fence fence = readyFence(c.fence);
        expectSameAsDirectTracking(tracker_, fence, shiftedView(canvas_, 0, 0), shiftedView(canvas_, c.dx, c.dy),
                                   differ, moving);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(moving, 0);
}

TEST_F(FenceMotionTest, TrackerSettingsOnSampleFootage) {
    const std::string path = std::string(FENCECOUNT_SOURCE_DIR) + "/data/vtest.avi";
    cv::VideoCapture video(path);
    if (!video.isOpened()) GTEST_SKIP() << "no sample footage at " << path;
    Fence fence = readyFence({0, 150, 351, 170});
    cv::Mat frame, prev, curr;
    int differ[kVariantCount] = {};
    int moving = 0;
    for (int index = 0; index < 40 && video.read(frame); ++index) {
        cv::resize(frame, curr, cv::Size(kWorkWidth, kWorkHeight), 0, 0, cv::INTER_LINEAR);
        if (index >= 30) {
            SCOPED_TRACE(index);
            expectSameAsDirectTracking(tracker_, fence, prev, curr, differ, moving);
        }
        curr.copyTo(prev);
    }
    expectEveryVariantSeen(differ);
}

// The step after the tracker, on given found positions.
struct PointCase {
    const char* name;
    cv::Point2f start;
    cv::Point2f found;
    bool wasFound;
    cv::Point2f expectedFound;
    int moving;
    int speed;
    int direction;
};

class PointMotionTest : public ::testing::TestWithParam<PointCase> {};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const cv::Size kWorkSize(kWorkWidth, kWorkHeight);

TEST_P(PointMotionTest, ClampBandAndDirection) {
    const PointCase& c = GetParam();
    // Horizontal fence; the earlier motion step left direction 1, speed 42.
    FencePixel point{static_cast<int>(c.start.x), static_cast<int>(c.start.y), 1, 1, 42};
    cv::Point2f found = c.found;
    applyPointMotion(point, c.start, found, c.wasFound, kWorkSize, {300, 100, 50, 100});
    EXPECT_EQ(point.moving, c.moving);
    EXPECT_EQ(point.speed, c.speed);
    EXPECT_EQ(point.direction, c.direction);
    if (std::isnan(c.expectedFound.x)) {
        EXPECT_TRUE(std::isnan(found.x));
    } else {
        EXPECT_EQ(found, c.expectedFound);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, PointMotionTest,
    ::testing::Values(
        PointCase{"threeRightFourDown", {100, 100}, {103, 104}, true, {103, 104}, 1, 5, 1},
        PointCase{"threeRightFourUp", {100, 100}, {103, 96}, true, {103, 96}, 1, 5, 0},
        PointCase{"lengthExactlyOne", {100, 100}, {101, 100}, true, {101, 100}, 0, 42, 1},
        PointCase{"lengthExactlyOneUp", {100, 100}, {100, 99}, true, {100, 99}, 0, 42, 1},
        PointCase{"justAboveOne", {100, 100}, {100, 101.01f}, true, {100, 101.01f}, 1, 1, 1},
        PointCase{"noMotion", {100, 100}, {100, 100}, true, {100, 100}, 0, 42, 1},
        // The speed is the length truncated, not rounded.
        PointCase{"justBelowHundred", {100, 100}, {100, 199.5f}, true, {100, 199.5f}, 1, 99, 1},
        PointCase{"exactlyHundred", {100, 100}, {160, 180}, true, {160, 180}, 0, 42, 1},
        PointCase{"beyondHundred", {100, 100}, {250, 250}, true, {250, 250}, 0, 42, 1},
        PointCase{"lost", {100, 100}, {103, 104}, false, {103, 104}, 0, 42, 1},
        PointCase{"lostOutside", {100, 100}, {500, -20}, false, {500, -20}, 0, 42, 1},
        // Clamped into x 1..351, y 1..287 before the motion is taken.
        PointCase{"clampRight", {350, 100}, {360, 100}, true, {351, 100}, 0, 42, 1},
        PointCase{"clampLeft", {2, 100}, {-5, 100}, true, {1, 100}, 0, 42, 1},
        PointCase{"clampBottom", {100, 286}, {100, 300}, true, {100, 287}, 0, 42, 1},
        PointCase{"clampTop", {100, 2}, {100, -8}, true, {100, 1}, 0, 42, 1},
        PointCase{"clampShortens", {348, 100}, {400, 100}, true, {351, 100}, 1, 3, 0},
        PointCase{"onTheBounds", {348, 284}, {351, 287}, true, {351, 287}, 1, 4, 1},
        PointCase{"infinityClamps", {340, 100}, {kInf, 100}, true, {351, 100}, 1, 11, 0},
        PointCase{"minusInfinityClamps", {12, 100}, {-kInf, 100}, true, {1, 100}, 1, 11, 1},
        PointCase{"nanIsStill", {100, 100}, {kNaN, 100}, true, {kNaN, 100}, 0, 42, 1}),
    [](const ::testing::TestParamInfo<PointCase>& testInfo) { return std::string(testInfo.param.name); });

// One moving step of a point at start by (dx, dy) against a fence with these
// ends; the point held direction and speed from before.
FencePixel movedPoint(const FenceEnds& ends, cv::Point2f start, float dx, float dy, uint8_t direction,
                      int32_t speed) {
    FencePixel point{static_cast<int>(start.x), static_cast<int>(start.y), direction, 1, speed};
    cv::Point2f found(start.x + dx, start.y + dy);
    applyPointMotion(point, start, found, true, kWorkSize, ends);
    return point;
}

TEST(MotionAngle, ArcCosineWithoutValueGivesDirectionOne) {
    // Fence vector (-30, -30): the rounded lengths put the cosine of a motion
    // straight against it just below -1 (-1.0000000005).
    const FenceEnds ends{30, 30, 0, 0};
    const std::optional<double> angle = motionAngle(ends, 30.0f, 30.0f);
    ASSERT_TRUE(angle.has_value());
    EXPECT_TRUE(std::isnan(*angle));
    const FencePixel point = movedPoint(ends, {100, 100}, 30, 30, 0, 0);
    EXPECT_EQ(point.moving, 1);
    EXPECT_EQ(point.speed, 42);
    EXPECT_EQ(point.direction, 1);
    // Against a fence vector of (-29, -30) the angle has a value: direction 0.
    const FenceEnds other{29, 30, 0, 0};
    EXPECT_LT(*motionAngle(other, 29.0f, 30.0f), -179.9);
    EXPECT_EQ(movedPoint(other, {100, 100}, 29, 30, 1, 0).direction, 0);
}

struct AngleCase {
    FenceEnds fence;
    float dx, dy;
    double angle;
    int direction;
};

class MotionAngleTest : public ::testing::TestWithParam<AngleCase> {};

TEST_P(MotionAngleTest, SignedAngleAndDirection) {
    const AngleCase& c = GetParam();
    const std::optional<double> angle = motionAngle(c.fence, c.dx, c.dy);
    ASSERT_TRUE(angle.has_value());
    // Single-precision lengths: a few millionths of a degree off a diagonal.
    EXPECT_NEAR(*angle, c.angle, 1e-4);
    EXPECT_EQ(std::signbit(*angle), std::signbit(c.angle));

    // The point held the other direction before.
    const FencePixel point = movedPoint(c.fence, {150, 150}, c.dx, c.dy, static_cast<uint8_t>(1 - c.direction), 0);
    EXPECT_EQ(point.moving, 1);
    EXPECT_EQ(point.direction, c.direction);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, MotionAngleTest,
    ::testing::Values(
        // Horizontal fence, either order of the ends.
        AngleCase{{300, 100, 50, 100}, 0, 5, 90.0, 1}, AngleCase{{50, 100, 300, 100}, 0, 5, 90.0, 1},
        AngleCase{{300, 100, 50, 100}, 0, -5, -90.0, 0}, AngleCase{{50, 100, 300, 100}, 0, -5, -90.0, 0},
        // Along the fence towards smaller x: -0, not below 0.
        AngleCase{{300, 100, 50, 100}, -5, 0, -0.0, 1}, AngleCase{{50, 100, 300, 100}, -5, 0, -0.0, 1},
        // Towards larger x: pi scaled by the short constant, just beyond -180.
        AngleCase{{300, 100, 50, 100}, 5, 0, -180.00000000004545, 0},
        // Vertical fence: the side follows the order of the ends.
        AngleCase{{100, 20, 100, 200}, -5, 0, 90.0, 1}, AngleCase{{100, 20, 100, 200}, 5, 0, -90.0, 0},
        AngleCase{{100, 200, 100, 20}, -5, 0, -90.0, 0}, AngleCase{{100, 200, 100, 20}, 5, 0, 90.0, 1},
        // Diagonal fence y = x: up-right is the upper side.
        AngleCase{{0, 0, 100, 100}, 5, -5, -90.0, 0}, AngleCase{{0, 0, 100, 100}, -5, 5, 90.0, 1},
        AngleCase{{0, 0, 100, 100}, 0, 5, 135.0, 1}, AngleCase{{0, 0, 100, 100}, 0, -5, -45.0, 0},
        // Ends at the int limits: the fence vector is taken without overflow.
        AngleCase{{INT_MIN, 100, INT_MAX, 100}, 0, 5, 90.0, 1},
        AngleCase{{INT_MAX, INT_MIN, INT_MIN, INT_MIN}, 0, -5, -90.0, 0}));

TEST(MotionAngle, ShortConstantPutsAHalfTurnBeyond180) {
    const FenceEnds ends{300, 100, 50, 100};
    const double halfTurn = *motionAngle(ends, 5.0f, 0.0f);
    EXPECT_LT(halfTurn, -180.0);
    EXPECT_DOUBLE_EQ(halfTurn, -180.00000000004545);
    EXPECT_DOUBLE_EQ(*motionAngle(ends, 0.0f, 5.0f), std::acos(0.0) * 180.0 / 3.141592653589);
}

TEST(MotionAngle, NoAngleForAZeroMotionOrAZeroFence) {
    EXPECT_FALSE(motionAngle({300, 100, 50, 100}, 0.0f, 0.0f).has_value());
    const FenceEnds point{80, 80, 80, 80};
    EXPECT_FALSE(motionAngle(point, 3.0f, 4.0f).has_value());
    // A zero fence vector gives direction 1 for a moving point.
    const FencePixel moved = movedPoint(point, {150, 150}, 3, -4, 0, 0);
    EXPECT_EQ(moved.moving, 1);
    EXPECT_EQ(moved.direction, 1);
}

// Through the exported functions: frames go in bottom row first.
std::vector<unsigned char> hostFrame(const cv::Mat& picture) {
    cv::Mat flipped;
    cv::flip(picture, flipped, 0);
    return std::vector<unsigned char>(flipped.data, flipped.data + flipped.total() * 3);
}

TEST_F(FenceMotionTest, HostReadsTheMotionOfTheFencePixels) {
    const int handle = ZRV_Init();
    ASSERT_GE(handle, 0);
    // Horizontal fence across the middle of the picture.
    const auto send = [&](const cv::Mat& picture) {
        ProcessParams params{};
        params.fenceX1 = 20;
        params.fenceY1 = 144;
        params.fenceX2 = 330;
        params.fenceY2 = 144;
        std::vector<unsigned char> buffer = hostFrame(picture);
        return ZRV_setFrame(handle, &params, buffer.data(), kWorkWidth, kWorkHeight);
    };
    FencePixVect out{};
    ASSERT_TRUE(send(shiftedView(canvas_, 0, 0)));
    // The picture content moves down by 5.5 rows: towards the lower side.
    ASSERT_TRUE(send(shiftedView(canvas_, 0, 5.5)));
    ASSERT_EQ(ZRV_getFencePixVect(handle, &out), 1);
    ASSERT_EQ(out.count, 310);
    for (int j = 0; j < out.count; ++j) {
        EXPECT_EQ(out.pixels[j].x, 20 + j);
        EXPECT_EQ(out.pixels[j].y, 144);
        EXPECT_EQ(out.pixels[j].moving, 1) << j;
        EXPECT_EQ(out.pixels[j].direction, 1) << j;
        EXPECT_EQ(out.pixels[j].speed, 5) << j;
    }
    // A still frame: nothing moves, direction and speed stay.
    ASSERT_TRUE(send(shiftedView(canvas_, 0, 5.5)));
    ASSERT_EQ(ZRV_getFencePixVect(handle, &out), 1);
    for (int j = 0; j < out.count; ++j) {
        EXPECT_EQ(out.pixels[j].moving, 0) << j;
        EXPECT_EQ(out.pixels[j].direction, 1) << j;
        EXPECT_EQ(out.pixels[j].speed, 5) << j;
    }
    // Up by 7.5 rows: the upper side.
    ASSERT_TRUE(send(shiftedView(canvas_, 0, -2.0)));
    ASSERT_EQ(ZRV_getFencePixVect(handle, &out), 1);
    for (int j = 0; j < out.count; ++j) {
        EXPECT_EQ(out.pixels[j].moving, 1) << j;
        EXPECT_EQ(out.pixels[j].direction, 0) << j;
        EXPECT_EQ(out.pixels[j].speed, 7) << j;
    }
    EXPECT_TRUE(ZRV_Close(handle));
}

}  // namespace
}  // namespace fencecount
