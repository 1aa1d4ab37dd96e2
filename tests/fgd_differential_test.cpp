// The production background model against the plainly written one in
// tests/support: same masks, reference images and table contents after
// every frame, on the sample footage and on synthetic clips that drive the
// tables full, let entries expire, retrain and trigger the once-off updates.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "foreground/fgd_model.h"
#include "foreground/foreground.h"
#include "support/fgd_oracle.h"
#include "support/sample_footage.h"

namespace fencecount {
namespace {

using testing::FgdOracle;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <typename Entry>
std::string tableDifference(const char* name, const std::vector<Entry>& got, const std::vector<Entry>& want) {
    if (got.size() != want.size()) return std::string(name) + " size";
    for (size_t k = 0; k < got.size(); ++k) {
        const char* field = nullptr;
        if (!sameBits(got[k].Pv, want[k].Pv)) field = "Pv";
        else if (!sameBits(got[k].Pvb, want[k].Pvb)) field = "Pvb";
        // The colours of an empty entry are never read.
        else if (want[k].Pv != 0 && std::memcmp(got[k].v, want[k].v, sizeof got[k].v) != 0) field = "v";
        if (field != nullptr) return std::string(name) + " entry " + std::to_string(k) + " " + field;
    }
    return {};
}

std::string pixelDifference(const FgdPixelStats& got, const FgdPixelStats& want) {
    if (!sameBits(got.Pbc, want.Pbc)) return "Pbc";
    if (!sameBits(got.Pbcc, want.Pbcc)) return "Pbcc";
    if (got.trainedSt != want.trainedSt) return "trainedSt";
    if (got.trainedDyn != want.trainedDyn) return "trainedDyn";
    const std::string colour = tableDifference("colour", got.colour, want.colour);
    return colour.empty() ? tableDifference("co-occurrence", got.cooccurrence, want.cooccurrence) : colour;
}

template <typename Entry>
int usedEntries(const std::vector<Entry>& table) {
    int used = 0;
    for (const Entry& entry : table) used += entry.Pv != 0 ? 1 : 0;
    return used;
}

// What a run went through, seen in the oracle's state, so that a clip
// cannot silently stop exercising what it is meant to.
struct Coverage {
    bool fullColourTable = false;
    bool fullCooccurrenceTable = false;
    bool entriesExpired = false;    // a table lost entries
    bool retrained = false;         // the last untrained pixels became trained at once
    bool colourOnceOff = false;     // Pbc jumped by more than any learning step
};

struct KernelModel {
    const char* kernel;
    FgdModelPtr model;
};

// Feeds frames to the oracle and to the production model with each of its
// kernels forced (AVX2 where the CPU has it), comparing after each frame.
class LockStep {
public:
    LockStep(const cv::Mat& first, const FgdParams& params)
        : oracle_(first, params), params_(params), previous_(first.total()) {
        models_.push_back({"portable", createFgdModel(first, params, FgdKernel::Portable)});
        if (fgdKernelAvailable(FgdKernel::Avx2)) models_.push_back({"AVX2", createFgdModel(first, params, FgdKernel::Avx2)});
    }

    void update(const cv::Mat& frame, int index) {
        const int regions = oracle_.update(frame);
        for (const KernelModel& m : models_) {
            const FgdModel& model = *m.model;
            ASSERT_EQ(updateFgdModel(*m.model, frame), regions) << m.kernel << ", frame " << index;
            ASSERT_EQ(cv::countNonZero(fgdForeground(model) != oracle_.foreground()), 0)
                << m.kernel << ", mask, frame " << index;
            ASSERT_EQ(cv::norm(fgdBackground(model), oracle_.background(), cv::NORM_INF), 0)
                << m.kernel << ", reference image, frame " << index;
        }
        const int width = frame.cols;
        size_t trained = 0;
        for (int y = 0; y < frame.rows; ++y) {
            for (int x = 0; x < width; ++x) {
                const FgdPixelStats want = oracle_.pixelStats(x, y);
                for (const KernelModel& m : models_) {
                    const std::string difference = pixelDifference(fgdPixelStats(*m.model, x, y), want);
                    ASSERT_TRUE(difference.empty()) << m.kernel << ", frame " << index << ", pixel (" << x << ", "
                                                    << y << "): " << difference;
                }
                observe(previous_[static_cast<size_t>(y) * width + x], want);
                trained += want.trainedSt && want.trainedDyn ? 1 : 0;
            }
        }
        if (trained == previous_.size() && trainedBefore_ < trained) coverage_.retrained = true;
        trainedBefore_ = trained;
    }

    const Coverage& coverage() const { return coverage_; }

private:
    struct Seen {
        int colourUsed = 0;
        int coocUsed = 0;
        float Pbc = 0;
    };

    void observe(Seen& seen, const FgdPixelStats& now) {
        const int colourUsed = usedEntries(now.colour);
        const int coocUsed = usedEntries(now.cooccurrence);
        if (colourUsed == params_.N2c) coverage_.fullColourTable = true;
        if (coocUsed == params_.N2cc) coverage_.fullCooccurrenceTable = true;
        if (colourUsed < seen.colourUsed || coocUsed < seen.coocUsed) coverage_.entriesExpired = true;
        if (std::abs(now.Pbc - seen.Pbc) > params_.alpha3 * 1.01f) coverage_.colourOnceOff = true;
        seen = {colourUsed, coocUsed, now.Pbc};
    }

    FgdOracle oracle_;
    std::vector<KernelModel> models_;
    FgdParams params_;
    std::vector<Seen> previous_;
    size_t trainedBefore_ = 0;
    Coverage coverage_;
};

// The sample's first frames: bounded, the full run is the gold test's.
TEST(FgdDifferential, SampleFootageFirstFrames) {
    constexpr int kFrames = 40;
    cv::VideoCapture capture(FENCECOUNT_SOURCE_DIR "/data/vtest.avi");
    if (!capture.isOpened()) GTEST_SKIP() << "sample footage absent (run scripts/setup.sh)";
    std::unique_ptr<LockStep> models;
    cv::Mat decoded;
    for (int i = 0; i < kFrames && capture.read(decoded); ++i) {
        const cv::Mat frame = testing::modelInputFrame(decoded);
        if (!models) models = std::make_unique<LockStep>(frame, foregroundModelParams());
        models->update(frame, i);
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(models) << "no frame decoded";
}

// A synthetic clip: a textured scene with sensor noise, textured blocks
// walking across it, and optional events.
struct Clip {
    const char* name;
    cv::Size size;
    int frames;
    FgdParams params;
    double noiseSigma;
    int walkers;
    int paletteSize;       // a patch whose pixels pick palette colours at random; 0: none
    int paletteChangeAt;   // from this frame on the palette's colours are others (-1: never)
    int paletteEndAt;      // the patch stops here (-1: never)
    int patchFrom;         // a plain patch appears and stays (-1: never)
    int lightPeriod;       // the light changes every this many frames (0: never)
    Coverage expected;     // what the run must go through
};

std::ostream& operator<<(std::ostream& out, const Clip& clip) { return out << clip.name; }

FgdParams withParams(FgdParams params, float alpha2, float T, int N1c, int N2c, int N1cc, int N2cc) {
    params.alpha2 = alpha2;
    params.T = T;
    params.N1c = N1c;
    params.N2c = N2c;
    params.N1cc = N1cc;
    params.N2cc = N2cc;
    return params;
}

FgdParams withFilters(float T, int morphing, float minArea, float alpha1) {
    FgdParams params = foregroundModelParams();
    params.T = T;
    params.perform_morphing = morphing;
    params.minArea = minArea;
    params.is_obj_without_holes = 0;
    params.alpha1 = alpha1;
    return params;
}

class FgdClipTest : public ::testing::TestWithParam<Clip> {
protected:
    cv::Mat frame(int index) {
        const Clip& clip = GetParam();
        cv::Mat image;
        const double gains[] = {1.0, 1.6, 0.6};
        scene_.convertTo(image, CV_8UC3, clip.lightPeriod > 0 ? gains[(index / clip.lightPeriod) % 3] : 1.0);
        cv::Mat noise(clip.size, CV_16SC3);
        rng_.fill(noise, cv::RNG::NORMAL, 0, clip.noiseSigma);
        cv::add(image, noise, image, cv::noArray(), CV_8UC3);
        const int w = clip.size.width;
        const int h = clip.size.height;
        for (int i = 0; i < clip.walkers; ++i) {
            const cv::Rect box(w / 8, h / 6, w / 8, h / 3);
            const int travel = w - box.width;
            const int x = (index * (2 + i) + i * travel / 2) % travel;
            walker_(cv::Rect(0, 0, box.width, box.height)).copyTo(image(cv::Rect(x, box.y + i * h / 3, box.width, box.height)));
        }
        if (clip.paletteSize > 0 && (clip.paletteEndAt < 0 || index < clip.paletteEndAt)) {
            const int offset = clip.paletteChangeAt >= 0 && index >= clip.paletteChangeAt ? 5 : 0;
            const cv::Rect patch(w / 2, h / 2, w / 3, h / 3);
            for (int y = patch.y; y < patch.br().y; ++y) {
                for (int x = patch.x; x < patch.br().x; ++x) {
                    const int colour = rng_.uniform(0, clip.paletteSize);
                    const int level = 10 * colour + offset;
                    image.at<cv::Vec3b>(y, x) = cv::Vec3b(level, 250 - level, (3 * level) % 256);
                }
            }
        }
        if (clip.patchFrom >= 0 && index >= clip.patchFrom)
            image(cv::Rect(w / 10, h * 2 / 3, w / 4, h / 4)).setTo(cv::Scalar(210, 30, 120));
        return image;
    }

    void SetUp() override {
        const Clip& clip = GetParam();
        scene_.create(clip.size, CV_8UC3);
        rng_.fill(scene_, cv::RNG::UNIFORM, 30, 150);
        cv::GaussianBlur(scene_, scene_, cv::Size(3, 3), 1.0);
        walker_.create(clip.size, CV_8UC3);
        rng_.fill(walker_, cv::RNG::UNIFORM, 120, 256);
    }

    cv::RNG rng_{20261223};
    cv::Mat scene_;
    cv::Mat walker_;
};

TEST_P(FgdClipTest, EveryFrameMatchesTheOracle) {
    const Clip& clip = GetParam();
    const cv::Mat first = frame(0);
    LockStep models(first, clip.params);
    models.update(first, 0);
    for (int i = 1; i < clip.frames && !HasFatalFailure(); ++i) models.update(frame(i), i);
    if (HasFatalFailure()) return;
    const Coverage& seen = models.coverage();
    const Coverage& expected = clip.expected;
    EXPECT_TRUE(seen.fullColourTable || !expected.fullColourTable) << "no colour table filled up";
    EXPECT_TRUE(seen.fullCooccurrenceTable || !expected.fullCooccurrenceTable) << "no co-occurrence table filled up";
    EXPECT_TRUE(seen.entriesExpired || !expected.entriesExpired) << "no entry expired";
    EXPECT_TRUE(seen.retrained || !expected.retrained) << "no global retrain";
    EXPECT_TRUE(seen.colourOnceOff || !expected.colourOnceOff) << "no once-off colour update";
}

const FgdParams kDefault = foregroundModelParams();

// name, size, frames, params, noise, walkers, palette, palette change, palette end, patch, light period,
// {full colour table, full co-occurrence table, expiry, retrain, once-off colour update}
INSTANTIATE_TEST_SUITE_P(
    Clips, FgdClipTest,
    ::testing::Values(
        // Noise, motion, a patch that stays, light changes (global retrain).
        Clip{"BusyScene", {80, 60}, 420, kDefault, 3, 2, 0, -1, -1, 60, 300, {true, false, false, false, true}},
        // Full tables at the usual sizes: more palette colours than entries;
        // the palette changes, then stops, and its entries expire at the
        // faster alpha2.
        Clip{"FullTablesExpire", {40, 30}, 900, withParams(kDefault, 0.05f, 0.9f, 15, 25, 25, 40), 2, 1, 30, 250, 450,
             -1, 0, {true, true, true, false, true}},
        // Tiny tables that overflow on every frame.
        Clip{"TinyTables", {40, 30}, 400, withParams(kDefault, 0.05f, 0.9f, 2, 3, 3, 4), 4, 2, 12, 200, -1, 40, 0, {true, true, false, false, false}},
        // Never trained (T out of reach): everything learns at alpha3 and
        // stale entries empty after 197 updates.
        Clip{"NeverTrained", {40, 30}, 500, withParams(kDefault, 0.005f, 2.0f, 15, 25, 25, 40), 2, 1, 8, -1, 200, 100,
             0, {false, true, true, false, false}},
        // Repeated light changes retrain a model that would never train on
        // its own; no smoothing or region filtering.
        Clip{"LightStepsUnfiltered", {48, 36}, 400, withFilters(2.0f, 0, 0, 0.5f), 3, 2, 6, -1, -1, 30, 70, {true, false, false, true, false}},
        // Two smoothing iterations, holes kept, a larger minimum area, a
        // slower reference blend; a pixel count that is not a multiple of
        // eight.
        Clip{"OtherFilterParams", {47, 37}, 300, withFilters(0.9f, 2, 40, 0.3f), 3, 2, 6, 150, -1, 20, 0, {false, true, false, false, false}}),
    [](const ::testing::TestParamInfo<Clip>& clipInfo) { return std::string(clipInfo.param.name); });

}  // namespace
}  // namespace fencecount
