// The foreground extractor around the background model.
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "foreground/fgd_model.h"
#include "foreground/foreground.h"

namespace fencecount {
namespace {

// A textured background with a textured square that moves 4 pixels a frame.
cv::Mat sceneFrame(int index) {
    cv::Mat frame(144, 176, CV_8UC3);
    cv::RNG background(7);
    background.fill(frame, cv::RNG::UNIFORM, 60, 120);
    if (index >= 20) {
        cv::Mat patch(40, 40, CV_8UC3);
        cv::RNG texture(11);
        texture.fill(patch, cv::RNG::UNIFORM, 150, 255);
        const int x = 40 + 4 * (index - 20);
        patch.copyTo(frame(cv::Rect(x, 60, 40, 40)));
    }
    return frame;
}

// The model's parameters are pinned by the reference masks of the sample
// (the gold test): any change to one of them changes those masks.

TEST(ForegroundExtractor, FirstFrameGivesEmptyMaskAndOverlayChangesNothing) {
    CForeGround extractor;
    cv::Mat frame = sceneFrame(25);
    const cv::Mat original = frame.clone();
    extractor.processFrame(frame, 1);
    ASSERT_EQ(extractor.fgMask().size(), frame.size());
    ASSERT_EQ(extractor.fgMask().type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(extractor.fgMask()), 0);
    extractor.paintOverlay(frame);
    EXPECT_EQ(cv::norm(frame, original, cv::NORM_INF), 0.0);
}

// The extractor's mask is the model's mask closed with the 5x5 ellipse, the
// given number of times; zero or a negative count leaves it as it is.
TEST(ForegroundExtractor, MaskIsTheModelMaskClosed) {
    for (int iterations : {0, 1, 2, -1}) {
        CForeGround extractor;
        FgdModelPtr reference;
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
        int foregroundFrames = 0;
        for (int index = 0; index < 45; ++index) {
            cv::Mat frame = sceneFrame(index);
            if (!reference) reference = createFgdModel(frame, foregroundModelParams());
            updateFgdModel(*reference, frame);
            extractor.processFrame(frame, iterations);

            cv::Mat expected = fgdForeground(*reference).clone();
            if (iterations > 0) {
                cv::dilate(expected, expected, kernel, cv::Point(-1, -1), iterations);
                cv::erode(expected, expected, kernel, cv::Point(-1, -1), iterations);
            }
            ASSERT_EQ(cv::norm(extractor.fgMask(), expected, cv::NORM_INF), 0.0)
                << "iterations " << iterations << " frame " << index;
            cv::Mat notBinary = (extractor.fgMask() != 0) & (extractor.fgMask() != 255);
            ASSERT_EQ(cv::countNonZero(notBinary), 0);
            if (cv::countNonZero(expected) > 0) ++foregroundFrames;
        }
        EXPECT_GT(foregroundFrames, 10) << "the moving square must show as foreground";
    }
}

TEST(ForegroundExtractor, OverlayPaintsRedOnlyUnderTheMask) {
    CForeGround extractor;
    cv::Mat frame;
    for (int index = 0; index < 40; ++index) {
        frame = sceneFrame(index);
        if (index >= 20) frame.at<cv::Vec3b>(70, 50 + 4 * (index - 20) + 20) = cv::Vec3b(10, 20, 30);
        extractor.processFrame(frame, 1);
    }
    const cv::Mat& mask = extractor.fgMask();
    ASSERT_GT(cv::countNonZero(mask), 0);
    cv::Mat painted = frame.clone();
    extractor.paintOverlay(painted);
    for (int row = 0; row < frame.rows; ++row) {
        for (int col = 0; col < frame.cols; ++col) {
            cv::Vec3b expected = frame.at<cv::Vec3b>(row, col);
            if (mask.at<uchar>(row, col) == 255) expected[2] = 255;
            ASSERT_EQ(painted.at<cv::Vec3b>(row, col), expected) << row << "," << col;
        }
    }
    const int col = 50 + 4 * 19 + 20;
    ASSERT_EQ(mask.at<uchar>(70, col), 255);
    EXPECT_EQ(painted.at<cv::Vec3b>(70, col), cv::Vec3b(10, 20, 255));
}

TEST(ForegroundExtractor, UnusedExtractorDestroysCleanly) {
    auto extractor = std::make_unique<CForeGround>();
    EXPECT_TRUE(extractor->fgMask().empty());
    extractor.reset();
}

}  // namespace
}  // namespace fencecount
