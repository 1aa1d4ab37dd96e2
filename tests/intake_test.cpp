// The intake gives, for every frame size, exactly the working image of the
// plain order: flip the caller's rows, then resize.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "api/intake.h"
#include "fence/fence.h"

namespace fencecount {
namespace {

cv::Mat plainIntake(const cv::Mat& bottomFirst) {
    cv::Mat topFirst;
    cv::flip(bottomFirst, topFirst, 0);
    cv::Mat work;
    cv::resize(topFirst, work, cv::Size(kWorkWidth, kWorkHeight), 0, 0, cv::INTER_LINEAR);
    return work;
}

TEST(Intake, EveryFrameSizeGivesThePlainOrdersImage) {
    // The sizes that flip the small image (heights 288 and 576) and others.
    const cv::Size sizes[] = {{768, 576}, {704, 576}, {352, 288}, {1000, 576}, {300, 288}, {720, 480},
                              {1280, 720}, {353, 289}, {352, 577}, {100, 50}, {1, 1}};
    cv::RNG rng(31);
    IntakeBuffers buffers;  // reused across sizes, as a channel does
    for (const cv::Size& size : sizes) {
        cv::Mat frame(size, CV_8UC3);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(frame, frame, cv::Size(3, 3), 0.8);  // some structure as well as noise
        cv::Mat work(kWorkHeight, kWorkWidth, CV_8UC3);
        intakeFrame(frame.data, size.width, size.height, buffers, work);
        EXPECT_EQ(cv::norm(work, plainIntake(frame), cv::NORM_INF), 0.0) << size;
    }
}

}  // namespace
}  // namespace fencecount
