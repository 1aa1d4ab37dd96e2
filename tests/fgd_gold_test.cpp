// The background model against the reference masks of the sample footage.
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "foreground/fgd_model.h"
#include "foreground/foreground.h"
#include "support/sample_footage.h"
#include "support/sha256.h"

namespace fencecount {
namespace {

// The count, this digest and the mask file belong together: the digest covers the frames as
// modelInputFrame returns them, so a change to that preparation also invalidates it.
constexpr int kFrameCount = 795;
constexpr char kFramesSha256[] = "6b7c2618e43f784455b37eb605b63aea5fb719e9624a7fb1c1a21894aa4b232c";
using testing::kModelInputSize;

// A stream from popen must be closed with pclose, which also waits for the child; unique_ptr runs
// this on each way out of the test, including a failed ASSERT.
struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

TEST(FgdGold, SampleFootageMasksMatchTheReference) {
    const std::string videoPath = FENCECOUNT_SOURCE_DIR "/data/vtest.avi";
    const std::string masksPath = FENCECOUNT_SOURCE_DIR "/tests/data/vtest_fgd_gold.mask.xz";
    cv::VideoCapture capture(videoPath);
    if (!capture.isOpened()) GTEST_SKIP() << "sample footage " << videoPath << " absent (run scripts/setup.sh)";

    std::unique_ptr<FILE, PipeCloser> masks(popen(("xz -dc '" + masksPath + "'").c_str(), "r"));
    ASSERT_TRUE(masks) << "cannot run xz on " << masksPath;

    testing::Sha256 streamHash;
    FgdModelPtr model;
    std::vector<uint8_t> expected(static_cast<size_t>(kModelInputSize.area()));
    int frames = 0;
    int identicalFrames = 0;
    int firstMismatch = -1;
    int firstMismatchPixels = 0;
    bool masksComplete = true;
    cv::Mat decoded;
    while (capture.read(decoded)) {
        const cv::Mat frame = testing::modelInputFrame(decoded);
        // The hash reads the pixels as one block from frame.data, which is only right when no
        // padding separates the rows.
        ASSERT_TRUE(frame.isContinuous());
        streamHash.update(frame.data, frame.total() * frame.elemSize());

        // The first frame both creates the model and goes through an update, so the first mask
        // read is compared with the state after that update.
        if (!model) model = createFgdModel(frame, foregroundModelParams());
        updateFgdModel(*model, frame);

        if (fread(expected.data(), 1, expected.size(), masks.get()) != expected.size()) {
            masksComplete = false;
            break;
        }
        // This Mat borrows the buffer of expected without copying, so its contents last only until
        // the next fread.
        const cv::Mat expectedMask(kModelInputSize, CV_8UC1, expected.data());
        // The masks must agree byte for byte; two different nonzero values count as a differing
        // pixel.
        const int differing = cv::countNonZero(fgdForeground(*model) != expectedMask);
        if (differing == 0) {
            ++identicalFrames;
        } else if (firstMismatch < 0) {
            // The index is zero-based because frames is incremented afterwards: a first difference
            // in the third frame is reported as 2. The loop carries on, since the digest needs the
            // whole stream.
            firstMismatch = frames;
            firstMismatchPixels = differing;
        }
        ++frames;
    }

    // The comparison only means something for exactly the reference input.
    ASSERT_EQ(frames, kFrameCount) << "decoded frame count";
    ASSERT_EQ(streamHash.hexDigest(), kFramesSha256)
        << "the decoder gives other frames than the reference masks were made from";
    ASSERT_TRUE(masksComplete) << "reference masks end before frame " << frames;
    EXPECT_EQ(identicalFrames, kFrameCount)
        << "first differing frame " << firstMismatch << " (" << firstMismatchPixels << " pixels differ)";
}

}  // namespace
}  // namespace fencecount
