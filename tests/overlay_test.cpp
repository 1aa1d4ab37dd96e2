// The overlay is a picture only: a channel that draws it counts exactly as
// one that does not.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "fencecount/fencecount.h"

namespace {

// Two channels receive the same footage in step, one with the overlay switched on, and are
// compared after each frame. Both counts must match at once, while differing fence points are
// added up and judged at the end.
TEST(Overlay, ChannelWithOverlayCountsAsOneWithout) {
    cv::VideoCapture capture(FENCECOUNT_SOURCE_DIR "/data/vtest.avi", cv::CAP_FFMPEG);
    ASSERT_TRUE(capture.isOpened()) << "the sample data/vtest.avi is missing (run scripts/setup.sh)";
    const int plain = ZRV_Init();
    const int painted = ZRV_Init();
    ASSERT_GE(plain, 0);
    ASSERT_GE(painted, 0);

    cv::Mat frame, bottomFirst, copy;
    int differingPoints = 0;
    for (int index = 0; index < 150 && capture.read(frame); ++index) {
        cv::flip(frame, bottomFirst, 0);
        // The painted channel gets its own pixels, so drawing into them cannot reach the other's
        // input.
        copy = bottomFirst.clone();
        ProcessParams a{340, 340, 100, 460, 0, 0, 0, 0, 0, 0};
        // Copied before the flag is set, so the overlay is the sole difference between the two
        // calls.
        ProcessParams b = a;
        b.drawOverlay = 1;
        ASSERT_TRUE(ZRV_setFrame(plain, &a, bottomFirst.data, frame.cols, frame.rows));
        ASSERT_TRUE(ZRV_setFrame(painted, &b, copy.data, frame.cols, frame.rows));
        for (int type = 1; type <= 2; ++type)
            ASSERT_EQ(ZRV_getProcessResults(plain, 0, type), ZRV_getProcessResults(painted, 0, type)) << index;
        FencePixVect pa{}, pb{};
        ASSERT_EQ(ZRV_getFencePixVect(plain, &pa), 1);
        ASSERT_EQ(ZRV_getFencePixVect(painted, &pb), 1);
        // Equal counts make the loop bound below valid for both vectors.
        ASSERT_EQ(pa.count, pb.count);
        for (int j = 0; j < pa.count; ++j)
            differingPoints += std::memcmp(&pa.pixels[j], &pb.pixels[j], sizeof(FencePixEntry)) != 0;
    }
    EXPECT_EQ(differingPoints, 0);
    ZRV_Close(plain);
    ZRV_Close(painted);
}

}  // namespace
