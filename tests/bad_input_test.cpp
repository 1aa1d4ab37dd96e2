// Hostile and broken calls through the exported functions: one table, every
// row with the result it must give. A refused call changes nothing: a
// channel that takes every row between its frames goes on exactly as one
// that never saw them (totals, fence points, and through the overlay the
// foreground mask, frame by frame). No row may raise an error inside the
// image library, which a host with its own error handler would see.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "fencecount/fencecount.h"
#include "foreground/foreground.h"
#include "support/process_params.h"
#include "support/settings_file.h"
#include "support/synthetic_scene.h"

namespace fencecount {
namespace {

using testing::ScopedSettingsFile;

// Counts the errors the image library raises while it lives, as a host's
// handler installed with cv::redirectError would see them.
class OpenCvErrorCounter {
public:
    OpenCvErrorCounter() {
        count_ = 0;
        previous_ = cv::redirectError(&OpenCvErrorCounter::handle, nullptr, &previousData_);
    }
    ~OpenCvErrorCounter() { cv::redirectError(previous_, previousData_); }
    int count() const { return count_; }

private:
    static int handle(int, const char*, const char*, const char*, int, void*) {
        ++count_;
        return 0;
    }
    static inline int count_ = 0;
    cv::ErrorCallback previous_ = nullptr;
    void* previousData_ = nullptr;
};

enum class Call { setFrame, results, fencePixVect, close };
enum class Pixels {
    frame,  // the scene's frame
    tiny,   // three bytes: a frame of the stated size must not be read
    none,   // null
};

constexpr int kTested = INT_MIN + 1;  // stands for the channel under test
constexpr int kClosed = INT_MIN + 2;  // a handle opened and closed again

struct Row {
    std::string what;
    Call call;
    int handle;
    int expected;
    int width = 352;
    int height = 288;
    Pixels pixels = Pixels::frame;
    bool nullRecord = false;  // params or out
    int drawOverlay = 1;
    int type = 1;
};

Row setFrame(const std::string& what, int handle, int width, int height, Pixels pixels, int expected) {
    Row row{what, Call::setFrame, handle, expected};
    row.width = width;
    row.height = height;
    row.pixels = pixels;
    return row;
}

Row withoutRecord(Row row) {
    row.nullRecord = true;
    return row;
}

Row withOverlay(Row row, int drawOverlay) {
    row.drawOverlay = drawOverlay;
    return row;
}

Row results(const std::string& what, int handle, int type) {
    Row row{what, Call::results, handle, -1};
    row.type = type;
    return row;
}

std::vector<Row> badInputTable() {
    std::vector<Row> rows;
    const int badHandles[] = {-1, 32, 31, kClosed, INT_MIN, INT_MAX};
    for (int handle : badHandles) {
        const std::string h = " handle " + std::to_string(handle);
        rows.push_back(setFrame("setFrame" + h, handle, 352, 288, Pixels::frame, 0));
        rows.push_back(results("results" + h, handle, 1));
        rows.push_back(Row{"fencePixVect" + h, Call::fencePixVect, handle, -1});
        rows.push_back(Row{"close" + h, Call::close, handle, 0});
    }
    rows.push_back(withoutRecord(setFrame("setFrame null params", kTested, 352, 288, Pixels::frame, 0)));
    // A null frame is a no-op that succeeds, whatever else is wrong.
    rows.push_back(setFrame("setFrame null frame", kTested, 352, 288, Pixels::none, 1));
    rows.push_back(withoutRecord(setFrame("setFrame null frame and params", kTested, -1, -1, Pixels::none, 1)));
    rows.push_back(setFrame("setFrame null frame, INT_MAX x INT_MAX", kTested, INT_MAX, INT_MAX, Pixels::none, 1));

    const struct {
        int width, height;
    } badSizes[] = {
        {0, 288},          {352, 0},       {-352, 288},      {352, -1},   {INT_MIN, 288}, {352, INT_MIN},
        {INT_MIN, INT_MIN},
        {INT_MAX, INT_MAX},  // the byte count overflowed 64 bits
        {INT_MAX, 2},        {65536, 65536}, {INT_MAX, 1},     {1, INT_MAX},
        {26755, 26755},      // 2,147,547,075 bytes: just above INT_MAX
        {715827883, 1},      // 2,147,483,649 bytes
        {1, 715827883},
    };
    for (const auto& size : badSizes) {
        for (int overlay : {0, 1}) {
            rows.push_back(withOverlay(setFrame("setFrame " + std::to_string(size.width) + "x" +
                                                    std::to_string(size.height) + " overlay " + std::to_string(overlay),
                                                kTested, size.width, size.height, Pixels::tiny, 0),
                                       overlay));
        }
    }
    // Within INT_MAX bytes but too wide or tall to paint back: refused before
    // anything is analysed.
    for (const auto& size : {cv::Size(715827882, 1), cv::Size(1, 715827882), cv::Size(65537, 1),
                             cv::Size(1, 65537), cv::Size(65537, 10000)}) {
        rows.push_back(setFrame("setFrame overlay " + std::to_string(size.width) + "x" + std::to_string(size.height),
                                kTested, size.width, size.height, Pixels::tiny, 0));
    }

    for (int type : {0, 3, -1, INT_MIN, INT_MAX}) rows.push_back(results("results type " + std::to_string(type),
                                                                          kTested, type));
    Row nullOut{"fencePixVect null out", Call::fencePixVect, kTested, -1};
    nullOut.nullRecord = true;
    rows.push_back(nullOut);
    return rows;
}

// Runs one row against the channel `tested`; checks its result and that a
// refused call wrote nothing into the caller's record, frame or vector.
void runRow(const Row& row, int tested, int closed, const ProcessParams& sceneParams,
            const std::vector<unsigned char>& frame) {
    SCOPED_TRACE(row.what);
    const int handle = row.handle == kTested ? tested : row.handle == kClosed ? closed : row.handle;
    switch (row.call) {
        case Call::setFrame: {
            ProcessParams params = sceneParams;
            params.drawOverlay = row.drawOverlay;
            const ProcessParams before = params;
            std::vector<unsigned char> pixels = row.pixels == Pixels::tiny ? std::vector<unsigned char>(3, 7) : frame;
            const std::vector<unsigned char> pixelsBefore = pixels;
            const bool ok = ZRV_setFrame(handle, row.nullRecord ? nullptr : &params,
                                         row.pixels == Pixels::none ? nullptr : pixels.data(), row.width, row.height);
            EXPECT_EQ(int(ok), row.expected);
            EXPECT_EQ(std::memcmp(&params, &before, sizeof params), 0) << "record written";
            EXPECT_EQ(pixels, pixelsBefore) << "frame written";
            break;
        }
        case Call::results:
            EXPECT_EQ(ZRV_getProcessResults(handle, 0, row.type), row.expected);
            break;
        case Call::fencePixVect: {
            FencePixVect out;
            std::memset(&out, 0x5a, sizeof out);
            EXPECT_EQ(ZRV_getFencePixVect(handle, row.nullRecord ? nullptr : &out), row.expected);
            EXPECT_EQ(out.count, 0x5a5a5a5a) << "vector written";
            break;
        }
        case Call::close:
            EXPECT_EQ(int(ZRV_Close(handle)), row.expected);
            break;
    }
}

struct ChannelView {
    int total1, total2;
    std::vector<FencePixEntry> points;
};

ChannelView viewOf(int handle) {
    ChannelView view{ZRV_getProcessResults(handle, 0, 1), ZRV_getProcessResults(handle, 0, 2), {}};
    FencePixVect vect{};
    EXPECT_EQ(ZRV_getFencePixVect(handle, &vect), 1);
    view.points.assign(vect.pixels, vect.pixels + vect.count);
    return view;
}

void expectSameView(const ChannelView& a, const ChannelView& b, int frame) {
    EXPECT_EQ(a.total1, b.total1) << "frame " << frame;
    EXPECT_EQ(a.total2, b.total2) << "frame " << frame;
    ASSERT_EQ(a.points.size(), b.points.size()) << "frame " << frame;
    EXPECT_EQ(std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(FencePixEntry)), 0)
        << "fence points differ on frame " << frame;
}

class BadInputTest : public ::testing::Test {
protected:
    ScopedSettingsFile settings_{""};
    void TearDown() override {
        for (int handle = 0; handle < FENCECOUNT_MAX_CHANNELS; ++handle) ZRV_Close(handle);
    }
};

TEST_F(BadInputTest, EveryRowGivesItsResultAndChangesNothing) {
    OpenCvErrorCounter openCvErrors;
    // One person walks down across a horizontal fence: counted as type 2
    // on about frame 85.
    testing::SceneLayout layout;
    layout.seed = 61;
    layout.persons.push_back(testing::walkingPerson({176, 64}, {176, 224}, 40, 4.0, 12));
    const testing::SyntheticScene scene = testing::makeScene(layout);
    const int frames = testing::lastPersonFrame(layout) + 20;
    const ProcessParams sceneParams = testing::fenceParams(76, 144, 276, 144);

    const int reference = ZRV_Init();
    const int tested = ZRV_Init();
    const int closed = ZRV_Init();
    ASSERT_TRUE(reference >= 0 && tested >= 0 && closed >= 0);
    ASSERT_TRUE(ZRV_Close(closed));

    const std::vector<Row> table = badInputTable();
    // Before the first frame, while the fence is being set up, before the
    // person arrives, while the person is on the fence.
    const std::vector<int> rowFrames = {0, 1, 30, 62};
    for (int frame = 0; frame < frames; ++frame) {
        const cv::Mat image = testing::bottomRowFirst(testing::renderFrame(scene, frame));
        const std::vector<unsigned char> pixels(image.data, image.data + image.total() * 3);
        if (frame == 0) {
            for (const Row& row : table) runRow(row, tested, closed, sceneParams, pixels);
        }
        std::vector<unsigned char> painted[2] = {pixels, pixels};
        const int handles[2] = {reference, tested};
        for (int c = 0; c < 2; ++c) {
            ProcessParams params = sceneParams;
            params.drawOverlay = 1;
            ASSERT_TRUE(ZRV_setFrame(handles[c], &params, painted[c].data(), 352, 288));
        }
        ASSERT_EQ(painted[0], painted[1]) << "overlay (foreground mask) differs on frame " << frame;
        for (int rowFrame : rowFrames) {
            if (rowFrame != frame || frame == 0) continue;
            for (const Row& row : table) runRow(row, tested, closed, sceneParams, pixels);
        }
        expectSameView(viewOf(reference), viewOf(tested), frame);
        if (HasFatalFailure()) return;
    }
    // The scene is counted, so equal totals mean something.
    EXPECT_EQ(ZRV_getProcessResults(reference, 0, 2), 1);
    EXPECT_EQ(openCvErrors.count(), 0);
}

// A textured picture with a bright square that moves, so that every frame
// after the first has some foreground.
std::vector<unsigned char> movingSquareFrame(int frame) {
    cv::Mat image(288, 352, CV_8UC3);
    cv::RNG rng(71);
    rng.fill(image, cv::RNG::UNIFORM, 60, 120);
    cv::rectangle(image, cv::Rect(40 + 9 * frame, 100, 30, 50), cv::Scalar(250, 250, 250), cv::FILLED);
    return std::vector<unsigned char>(image.data, image.data + image.total() * 3);
}

// Huge pass counts do bounded work and give the mask of the capped count.
TEST_F(BadInputTest, ClosingPassesBeyondTheCapGiveTheCappedMask) {
    OpenCvErrorCounter openCvErrors;
    const int passes[] = {FENCECOUNT_MAX_CLOSING_PASSES, FENCECOUNT_MAX_CLOSING_PASSES + 1, 1000, INT_MAX};
    int handles[4];
    for (int& handle : handles) handle = ZRV_Init();
    for (int frame = 0; frame < 6; ++frame) {
        std::vector<unsigned char> painted[4];
        for (int c = 0; c < 4; ++c) {
            painted[c] = movingSquareFrame(frame);
            ProcessParams params = testing::fenceParams(10, 20, 300, 250);
            params.maskMorphIterations = passes[c];
            params.drawOverlay = 1;
            ASSERT_TRUE(ZRV_setFrame(handles[c], &params, painted[c].data(), 352, 288));
        }
        for (int c = 1; c < 4; ++c) EXPECT_EQ(painted[c], painted[0]) << passes[c] << " passes, frame " << frame;
    }
    EXPECT_EQ(openCvErrors.count(), 0);
}

// Why the cap loses nothing: that many dilations with the mask's 5x5
// ellipse spread a single pixel in a corner over the whole working image,
// so any more passes (and the erosions after them) leave the same mask.
TEST(ClosingPassCap, FillsTheWorkingImageFromOneCornerPixel) {
    cv::Mat mask = cv::Mat::zeros(FENCECOUNT_WORK_HEIGHT, FENCECOUNT_WORK_WIDTH, CV_8UC1);
    mask.at<uchar>(0, 0) = 255;
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5), cv::Point(2, 2));
    cv::Mat closed;
    cv::dilate(mask, closed, kernel, cv::Point(2, 2), kMaxClosingPasses);
    EXPECT_EQ(cv::countNonZero(closed), mask.rows * mask.cols);
    cv::erode(closed, closed, kernel, cv::Point(2, 2), kMaxClosingPasses);
    EXPECT_EQ(cv::countNonZero(closed), mask.rows * mask.cols);
}

// The widest frame the overlay takes is analysed and painted back.
TEST_F(BadInputTest, OverlayAtTheLargestSideIsPaintedBack) {
    OpenCvErrorCounter openCvErrors;
    const int handle = ZRV_Init();
    for (const cv::Size size : {cv::Size(FENCECOUNT_MAX_OVERLAY_SIDE, 2), cv::Size(2, FENCECOUNT_MAX_OVERLAY_SIDE)}) {
        std::vector<unsigned char> pixels(size_t(size.area()) * 3, 90);
        ProcessParams params = testing::fenceParams(0, 0, size.width - 1, size.height - 1);
        params.drawOverlay = 1;
        EXPECT_TRUE(ZRV_setFrame(handle, &params, pixels.data(), size.width, size.height)) << size;
        EXPECT_EQ(pixels, std::vector<unsigned char>(pixels.size(), 90)) << size;  // no foreground yet
    }
    EXPECT_EQ(openCvErrors.count(), 0);
}

}  // namespace
}  // namespace fencecount
