// Fence-point motion: the tracker on synthetic shifted textures, the per-point
// clamp, band and direction rule, and the motion angle.
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <opencv2/videoio.hpp>

#include "fencecount/fencecount.h"
#include "fence/analyzer.h"
#include "fence/fence_motion.h"
#include "fence/fence_setup.h"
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

struct FenceEnds {
    int x1, y1, x2, y2;
};

class FenceMotionTest : public ::testing::Test {
protected:
    void SetUp() override { settings_ = std::make_unique<ScopedSettingsFile>(""); }

    // A ready fence with its tracking buffers, as after the set-up frame.
    std::unique_ptr<CFenceAnalyzer> readyAnalyzer(const FenceEnds& ends) {
        auto analyzer = std::make_unique<CFenceAnalyzer>();
        ProcessParams params{};
        params.fenceX1 = ends.x1;
        params.fenceY1 = ends.y1;
        params.fenceX2 = ends.x2;
        params.fenceY2 = ends.y2;
        const cv::Mat mask = cv::Mat::zeros(kWorkHeight, kWorkWidth, CV_8UC1);
        EXPECT_TRUE(setupFence(*analyzer, mask, kWorkWidth, kWorkHeight, params));
        prepareTrackingBuffers(*analyzer, kWorkWidth, kWorkHeight);
        return analyzer;
    }

    std::unique_ptr<ScopedSettingsFile> settings_;
    const cv::Mat canvas_ = textureCanvas(7);
};

TEST_F(FenceMotionTest, GrayConversionWeightsTheFirstChannelAsRed) {
    CFenceAnalyzer analyzer;  // no fence pixels: the call stops after the conversion
    prepareTrackingBuffers(analyzer, kWorkWidth, kWorkHeight);
    const cv::Mat blue(kWorkHeight, kWorkWidth, CV_8UC3, cv::Scalar(255, 0, 0));
    const cv::Mat red(kWorkHeight, kWorkWidth, CV_8UC3, cv::Scalar(0, 0, 255));
    const uchar* grayData = analyzer.prevGray.data;
    trackFencePoints(analyzer, blue, red);
    EXPECT_EQ(analyzer.prevGray.data, grayData);
    EXPECT_EQ(analyzer.prevGray.at<uchar>(10, 10), 76);  // 0.299 * 255
    EXPECT_EQ(analyzer.currGray.at<uchar>(10, 10), 29);  // 0.114 * 255
    // Both are converted again on every call.
    trackFencePoints(analyzer, red, blue);
    EXPECT_EQ(analyzer.prevGray.at<uchar>(200, 300), 29);
    EXPECT_EQ(analyzer.currGray.at<uchar>(200, 300), 76);
}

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
TEST_P(ShiftedTextureTest, EveryFencePixelFollowsTheShift) {
    const ShiftCase& c = GetParam();
    auto analyzer = readyAnalyzer(c.fence);
    const int count = activeFencePixelCount(*analyzer);
    ASSERT_GT(count, 100);
    trackFencePoints(*analyzer, shiftedView(canvas_, 0, 0), shiftedView(canvas_, c.dx, c.dy));
    for (int j = 0; j < count; ++j) {
        const FencePixel& pixel = analyzer->fencePixels[j];
        ASSERT_EQ(analyzer->prevPoints[j], cv::Point2f(pixel.x, pixel.y)) << j;
        ASSERT_NE(analyzer->flowStatus[j], 0) << j;
        EXPECT_NEAR(analyzer->currPoints[j].x - analyzer->prevPoints[j].x, c.dx, 0.25) << j;
        EXPECT_NEAR(analyzer->currPoints[j].y - analyzer->prevPoints[j].y, c.dy, 0.25) << j;
        EXPECT_EQ(pixel.moving, 1) << j;
        EXPECT_EQ(pixel.speed, c.speed) << j;
        EXPECT_EQ(pixel.direction, c.direction) << j;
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

TEST_F(FenceMotionTest, WholePixelShiftOfThreeAndFourIsLengthFive) {
    auto analyzer = readyAnalyzer({20, 144, 330, 144});
    trackFencePoints(*analyzer, shiftedView(canvas_, 0, 0), shiftedView(canvas_, 3, 4));
    for (int j = 0; j < activeFencePixelCount(*analyzer); ++j) {
        const cv::Point2f motion = analyzer->currPoints[j] - analyzer->prevPoints[j];
        EXPECT_NEAR(motion.x, 3.0, 0.05) << j;
        EXPECT_NEAR(motion.y, 4.0, 0.05) << j;
        // The tracker lands a hair above or below 5; the speed follows it.
        const float length = std::sqrt(motion.x * motion.x + motion.y * motion.y);
        EXPECT_EQ(analyzer->fencePixels[j].speed, static_cast<int>(length)) << j;
        EXPECT_EQ(analyzer->fencePixels[j].moving, 1) << j;
    }
}

TEST_F(FenceMotionTest, IdenticalImagesLeaveEveryPointStill) {
    auto analyzer = readyAnalyzer({20, 144, 330, 144});
    // Fresh from setup every pixel reads moving.
    for (int j = 0; j < 310; ++j) ASSERT_EQ(analyzer->fencePixels[j].moving, 1);
    const cv::Mat image = shiftedView(canvas_, 0, 0);
    trackFencePoints(*analyzer, image, image);
    for (int j = 0; j < 310; ++j) {
        EXPECT_EQ(analyzer->currPoints[j], analyzer->prevPoints[j]) << j;
        EXPECT_EQ(analyzer->fencePixels[j].moving, 0) << j;
        EXPECT_EQ(analyzer->fencePixels[j].speed, 0) << j;
        EXPECT_EQ(analyzer->fencePixels[j].direction, 0) << j;
    }
}

TEST_F(FenceMotionTest, OnlyPointsFoundMovingReadMoving) {
    auto analyzer = readyAnalyzer({20, 144, 330, 144});
    // The left part of the picture moves down, the right part stays.
    cv::Mat current = shiftedView(canvas_, 0, 0);
    shiftedView(canvas_, 0, 5.5).colRange(0, 160).copyTo(current.colRange(0, 160));
    trackFencePoints(*analyzer, shiftedView(canvas_, 0, 0), current);
    for (int j = 0; j < 310; ++j) {
        const FencePixel& pixel = analyzer->fencePixels[j];
        if (pixel.x < 140) {
            EXPECT_EQ(pixel.moving, 1) << j;
            EXPECT_EQ(pixel.speed, 5) << j;
            EXPECT_EQ(pixel.direction, 1) << j;
        } else if (pixel.x > 180) {
            EXPECT_EQ(pixel.moving, 0) << j;
            EXPECT_EQ(pixel.speed, 0) << j;
        }
    }
}

TEST_F(FenceMotionTest, LostPointsStopMovingAndKeepDirectionAndSpeed) {
    auto analyzer = readyAnalyzer({20, 144, 330, 144});
    trackFencePoints(*analyzer, shiftedView(canvas_, 0, 0), shiftedView(canvas_, 0, 6.5));
    for (int j = 0; j < 310; ++j) ASSERT_EQ(analyzer->fencePixels[j].moving, 1) << j;
    // Nothing to follow on a flat picture: the tracker loses every point.
    trackFencePoints(*analyzer, uniformImage(128), uniformImage(128));
    for (int j = 0; j < 310; ++j) {
        EXPECT_EQ(analyzer->flowStatus[j], 0) << j;
        EXPECT_EQ(analyzer->fencePixels[j].moving, 0) << j;
        EXPECT_EQ(analyzer->fencePixels[j].speed, 6) << j;
        EXPECT_EQ(analyzer->fencePixels[j].direction, 1) << j;
    }
}

// Near the border the tracker scatters (the content leaves the window); the
// exact clamp cases are in PointMotionTest. Here: whatever it finds lies in
// the box, and points found beyond it move only as far as the bound.
TEST_F(FenceMotionTest, FoundPositionsBeyondTheBorderAreClampedFirst) {
    struct Case {
        FenceEnds fence;
        double dx;
        float bound;
    };
    const Case cases[] = {{{349, 20, 349, 260}, 4.0, 351.0f}, {{3, 20, 3, 260}, -4.0, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        auto analyzer = readyAnalyzer(c.fence);
        trackFencePoints(*analyzer, shiftedView(canvas_, 0, 0), shiftedView(canvas_, c.dx, 0));
        int onBound = 0;
        for (int j = 0; j < activeFencePixelCount(*analyzer); ++j) {
            if (analyzer->flowStatus[j] == 0) continue;
            const cv::Point2f found = analyzer->currPoints[j];
            EXPECT_TRUE(found.x >= 1.0f && found.x <= 351.0f && found.y >= 1.0f && found.y <= 287.0f) << j;
            if (found.x != c.bound) continue;
            ++onBound;
            const cv::Point2f motion = found - analyzer->prevPoints[j];
            EXPECT_EQ(std::abs(motion.x), 2.0f) << j;
            const float length = std::sqrt(motion.x * motion.x + motion.y * motion.y);
            EXPECT_EQ(analyzer->fencePixels[j].moving, length > 1.0f && length < 100.0f ? 1 : 0) << j;
            if (analyzer->fencePixels[j].moving == 1) {
                EXPECT_EQ(analyzer->fencePixels[j].speed, static_cast<int>(length)) << j;
            }
        }
        EXPECT_GT(onBound, 20);
    }
}

TEST_F(FenceMotionTest, FiveHundredPixelSpanTracksTheFirst400) {
    auto analyzer = readyAnalyzer({-50, 144, 450, 144});
    ASSERT_EQ(analyzer->fencePixelCount, 500);
    trackFencePoints(*analyzer, shiftedView(canvas_, 0, 0), shiftedView(canvas_, 0, 5.5));
    EXPECT_EQ(analyzer->prevPoints[399], cv::Point2f(349.0f, 144.0f));
    for (int j = 0; j < kMaxFencePixels; ++j) {
        const FencePixel& pixel = analyzer->fencePixels[j];
        if (pixel.x < 10 || pixel.x > 340) continue;
        EXPECT_EQ(pixel.moving, 1) << j;
        EXPECT_EQ(pixel.speed, 5) << j;
        EXPECT_EQ(pixel.direction, 1) << j;
    }
    // Pixels far off the left edge are lost.
    EXPECT_EQ(analyzer->flowStatus[0], 0);
    EXPECT_EQ(analyzer->fencePixels[0].moving, 0);
}

// The tracker runs with a 7x7 window, 5 levels, 20 iterations, epsilon 10 and
// no initial guesses: the same as a direct call with those settings.
void expectSameAsDirectTracking(CFenceAnalyzer& analyzer, const cv::Mat& prev, const cv::Mat& curr,
                                bool expectMoving) {
    trackFencePoints(analyzer, prev, curr);
    const int count = activeFencePixelCount(analyzer);
    std::vector<cv::Point2f> start(analyzer.prevPoints, analyzer.prevPoints + count);
    std::vector<cv::Point2f> found;
    std::vector<uchar> status;
    std::vector<float> error;
    cv::Mat prevGray, currGray;
    cv::cvtColor(prev, prevGray, cv::COLOR_RGB2GRAY);
    cv::cvtColor(curr, currGray, cv::COLOR_RGB2GRAY);
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 10.0);
    cv::calcOpticalFlowPyrLK(prevGray, currGray, start, found, status, error, cv::Size(7, 7), 5, criteria, 0);

    // The same pair with a fine epsilon lands elsewhere: the comparison sees the settings.
    std::vector<cv::Point2f> fine;
    std::vector<uchar> fineStatus;
    cv::calcOpticalFlowPyrLK(prevGray, currGray, start, fine, fineStatus, error, cv::Size(7, 7), 5,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.01), 0);
    int differ = 0;
    int moving = 0;
    for (int j = 0; j < count; ++j) {
        ASSERT_EQ(analyzer.flowStatus[j], status[j]) << j;
        if (status[j] == 0) continue;
        cv::Point2f clamped = found[j];
        clamped.x = std::min(std::max(clamped.x, 1.0f), 351.0f);
        clamped.y = std::min(std::max(clamped.y, 1.0f), 287.0f);
        ASSERT_EQ(analyzer.currPoints[j], clamped) << j;
        differ += fine[j] != found[j];
        moving += analyzer.fencePixels[j].moving;
    }
    EXPECT_GT(differ, 0);
    if (expectMoving) {
        EXPECT_GT(moving, 0);
    }
}

TEST_F(FenceMotionTest, TrackerSettingsOnARotatedTexture) {
    auto analyzer = readyAnalyzer({10, 30, 340, 250});
    const cv::Mat prev = shiftedView(canvas_, 0, 0);
    const cv::Mat rotation = cv::getRotationMatrix2D(cv::Point2f(176, 144), 4.0, 1.03);
    cv::Mat curr;
    cv::warpAffine(prev, curr, rotation, prev.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    expectSameAsDirectTracking(*analyzer, prev, curr, true);
}

TEST_F(FenceMotionTest, TrackerSettingsOnSampleFootage) {
    const std::string path = std::string(FENCECOUNT_SOURCE_DIR) + "/data/vtest.avi";
    cv::VideoCapture video(path);
    if (!video.isOpened()) GTEST_SKIP() << "no sample footage at " << path;
    auto analyzer = readyAnalyzer({0, 150, 351, 170});
    cv::Mat frame, prev, curr;
    for (int index = 0; index < 40 && video.read(frame); ++index) {
        cv::resize(frame, curr, cv::Size(kWorkWidth, kWorkHeight), 0, 0, cv::INTER_LINEAR);
        if (index >= 30) {
            SCOPED_TRACE(index);
            expectSameAsDirectTracking(*analyzer, prev, curr, false);
        }
        curr.copyTo(prev);
    }
}

// The step after the tracker, on given found positions.
struct PointCase {
    const char* name;
    cv::Point2f start;
    cv::Point2f found;
    uint8_t status;
    cv::Point2f expectedFound;
    int moving;
    int speed;
    int direction;
};

class PointMotionTest : public FenceMotionTest, public ::testing::WithParamInterface<PointCase> {};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST_P(PointMotionTest, ClampBandAndDirection) {
    const PointCase& c = GetParam();
    // Horizontal fence; the earlier motion step left direction 1, speed 42.
    auto analyzer = readyAnalyzer({300, 100, 50, 100});
    analyzer->fencePixels[0] = FencePixel{static_cast<int>(c.start.x), static_cast<int>(c.start.y), 1, 1, 42};
    analyzer->prevPoints[0] = c.start;
    analyzer->currPoints[0] = c.found;
    analyzer->flowStatus[0] = c.status;
    updatePointMotion(*analyzer, 0, cv::Size(kWorkWidth, kWorkHeight));
    const FencePixel& pixel = analyzer->fencePixels[0];
    EXPECT_EQ(pixel.moving, c.moving);
    EXPECT_EQ(pixel.speed, c.speed);
    EXPECT_EQ(pixel.direction, c.direction);
    if (std::isnan(c.expectedFound.x)) {
        EXPECT_TRUE(std::isnan(analyzer->currPoints[0].x));
    } else {
        EXPECT_EQ(analyzer->currPoints[0], c.expectedFound);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, PointMotionTest,
    ::testing::Values(
        PointCase{"threeRightFourDown", {100, 100}, {103, 104}, 1, {103, 104}, 1, 5, 1},
        PointCase{"threeRightFourUp", {100, 100}, {103, 96}, 1, {103, 96}, 1, 5, 0},
        PointCase{"lengthExactlyOne", {100, 100}, {101, 100}, 1, {101, 100}, 0, 42, 1},
        PointCase{"lengthExactlyOneUp", {100, 100}, {100, 99}, 1, {100, 99}, 0, 42, 1},
        PointCase{"justAboveOne", {100, 100}, {100, 101.01f}, 1, {100, 101.01f}, 1, 1, 1},
        PointCase{"noMotion", {100, 100}, {100, 100}, 1, {100, 100}, 0, 42, 1},
        PointCase{"justBelowHundred", {100, 100}, {100, 199.5f}, 1, {100, 199.5f}, 1, 99, 1},
        PointCase{"exactlyHundred", {100, 100}, {160, 180}, 1, {160, 180}, 0, 42, 1},
        PointCase{"beyondHundred", {100, 100}, {250, 250}, 1, {250, 250}, 0, 42, 1},
        PointCase{"lost", {100, 100}, {103, 104}, 0, {103, 104}, 0, 42, 1},
        PointCase{"lostOutside", {100, 100}, {500, -20}, 0, {500, -20}, 0, 42, 1},
        // Clamped into x 1..351, y 1..287 before the motion is taken.
        PointCase{"clampRight", {350, 100}, {360, 100}, 1, {351, 100}, 0, 42, 1},
        PointCase{"clampLeft", {2, 100}, {-5, 100}, 1, {1, 100}, 0, 42, 1},
        PointCase{"clampBottom", {100, 286}, {100, 300}, 1, {100, 287}, 0, 42, 1},
        PointCase{"clampTop", {100, 2}, {100, -8}, 1, {100, 1}, 0, 42, 1},
        PointCase{"clampShortens", {348, 100}, {400, 100}, 1, {351, 100}, 1, 3, 0},
        PointCase{"onTheBounds", {348, 284}, {351, 287}, 1, {351, 287}, 1, 4, 1},
        PointCase{"infinityClamps", {340, 100}, {kInf, 100}, 1, {351, 100}, 1, 11, 0},
        PointCase{"minusInfinityClamps", {12, 100}, {-kInf, 100}, 1, {1, 100}, 1, 11, 1},
        PointCase{"nanIsStill", {100, 100}, {kNaN, 100}, 1, {kNaN, 100}, 0, 42, 1}),
    [](const ::testing::TestParamInfo<PointCase>& testInfo) { return std::string(testInfo.param.name); });

CFenceAnalyzer& withEnds(CFenceAnalyzer& analyzer, const FenceEnds& ends) {
    analyzer.fenceX1s = ends.x1;
    analyzer.fenceY1s = ends.y1;
    analyzer.fenceX2s = ends.x2;
    analyzer.fenceY2s = ends.y2;
    return analyzer;
}

TEST_F(FenceMotionTest, ArcCosineWithoutValueGivesDirectionOne) {
    // Fence vector (-30, -30): the rounded lengths put the cosine of a motion
    // straight against it just below -1 (-1.0000000005).
    CFenceAnalyzer analyzer;
    withEnds(analyzer, {30, 30, 0, 0});
    const std::optional<double> angle = motionAngle(analyzer, 30.0f, 30.0f);
    ASSERT_TRUE(angle.has_value());
    EXPECT_TRUE(std::isnan(*angle));
    analyzer.fencePixels = std::make_unique<FencePixel[]>(kMaxFencePixels);
    analyzer.prevPoints[0] = cv::Point2f(100, 100);
    analyzer.currPoints[0] = cv::Point2f(130, 130);
    analyzer.flowStatus[0] = 1;
    updatePointMotion(analyzer, 0, cv::Size(kWorkWidth, kWorkHeight));
    EXPECT_EQ(analyzer.fencePixels[0].moving, 1);
    EXPECT_EQ(analyzer.fencePixels[0].speed, 42);
    EXPECT_EQ(analyzer.fencePixels[0].direction, 1);
    // Against a fence vector of (-29, -30) the angle has a value: 0.
    withEnds(analyzer, {29, 30, 0, 0});
    EXPECT_LT(*motionAngle(analyzer, 29.0f, 30.0f), -179.9);
    analyzer.currPoints[0] = cv::Point2f(129, 130);
    updatePointMotion(analyzer, 0, cv::Size(kWorkWidth, kWorkHeight));
    EXPECT_EQ(analyzer.fencePixels[0].direction, 0);
}

struct AngleCase {
    FenceEnds fence;
    float dx, dy;
    double angle;
    int direction;
};

class MotionAngleTest : public FenceMotionTest, public ::testing::WithParamInterface<AngleCase> {};

TEST_P(MotionAngleTest, SignedAngleAndDirection) {
    const AngleCase& c = GetParam();
    CFenceAnalyzer analyzer;
    withEnds(analyzer, c.fence);
    const std::optional<double> angle = motionAngle(analyzer, c.dx, c.dy);
    ASSERT_TRUE(angle.has_value());
    // Single-precision lengths: a few millionths of a degree off a diagonal.
    EXPECT_NEAR(*angle, c.angle, 1e-4);
    EXPECT_EQ(std::signbit(*angle), std::signbit(c.angle));

    analyzer.fencePixels = std::make_unique<FencePixel[]>(kMaxFencePixels);
    analyzer.fencePixels[0].direction = static_cast<uint8_t>(1 - c.direction);
    analyzer.prevPoints[0] = cv::Point2f(150, 150);
    analyzer.currPoints[0] = cv::Point2f(150 + c.dx, 150 + c.dy);
    analyzer.flowStatus[0] = 1;
    updatePointMotion(analyzer, 0, cv::Size(kWorkWidth, kWorkHeight));
    EXPECT_EQ(analyzer.fencePixels[0].moving, 1);
    EXPECT_EQ(analyzer.fencePixels[0].direction, c.direction);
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

TEST_F(FenceMotionTest, ShortConstantPutsAHalfTurnBeyond180) {
    CFenceAnalyzer analyzer;
    withEnds(analyzer, {300, 100, 50, 100});
    const double halfTurn = *motionAngle(analyzer, 5.0f, 0.0f);
    EXPECT_LT(halfTurn, -180.0);
    EXPECT_DOUBLE_EQ(halfTurn, -180.00000000004545);
    EXPECT_DOUBLE_EQ(*motionAngle(analyzer, 0.0f, 5.0f), std::acos(0.0) * 180.0 / 3.141592653589);
}

TEST_F(FenceMotionTest, NoAngleForAZeroMotionOrAZeroFence) {
    CFenceAnalyzer analyzer;
    withEnds(analyzer, {300, 100, 50, 100});
    EXPECT_FALSE(motionAngle(analyzer, 0.0f, 0.0f).has_value());
    withEnds(analyzer, {80, 80, 80, 80});
    EXPECT_FALSE(motionAngle(analyzer, 3.0f, 4.0f).has_value());
    // A zero fence vector gives direction 1 for a moving point.
    analyzer.fencePixels = std::make_unique<FencePixel[]>(kMaxFencePixels);
    analyzer.prevPoints[0] = cv::Point2f(150, 150);
    analyzer.currPoints[0] = cv::Point2f(153, 146);
    analyzer.flowStatus[0] = 1;
    updatePointMotion(analyzer, 0, cv::Size(kWorkWidth, kWorkHeight));
    EXPECT_EQ(analyzer.fencePixels[0].moving, 1);
    EXPECT_EQ(analyzer.fencePixels[0].direction, 1);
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
