// The statistical background model on small synthetic scenes.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "foreground/fgd_model.h"
#include "foreground/foreground.h"

namespace fencecount {
namespace {

const cv::Size kSceneSize(64, 64);

cv::Mat texture(cv::Size size, uint64_t seed, int low, int high) {
    cv::Mat image(size, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, low, high + 1);
    return image;
}

cv::Mat uniformFrame(cv::Size size, int value) { return cv::Mat(size, CV_8UC3, cv::Scalar::all(value)); }

int nonZero(const cv::Mat& mask, const cv::Rect& area) { return cv::countNonZero(mask(area)); }

// The model created from and updated with first.
FgdModelPtr startedModel(const cv::Mat& first, const FgdParams& params = foregroundModelParams()) {
    FgdModelPtr model = createFgdModel(first, params);
    updateFgdModel(*model, first);
    return model;
}

TEST(FgdModelTest, CreationFrameGivesEmptyMask) {
    const cv::Mat frame = texture(kSceneSize, 1, 0, 255);
    FgdModelPtr model = createFgdModel(frame, foregroundModelParams());
    EXPECT_EQ(updateFgdModel(*model, frame), 0);
    const cv::Mat& mask = fgdForeground(*model);
    ASSERT_EQ(mask.size(), kSceneSize);
    ASSERT_EQ(mask.type(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(mask), 0);
    EXPECT_EQ(cv::norm(fgdBackground(*model), frame, cv::NORM_INF), 0.0);
}

TEST(FgdModelTest, IdenticalFramesStayBackground) {
    const cv::Mat frame = texture(kSceneSize, 2, 0, 255);
    FgdModelPtr model = createFgdModel(frame, foregroundModelParams());
    for (int i = 0; i < 60; ++i) {
        updateFgdModel(*model, frame);
        ASSERT_EQ(cv::countNonZero(fgdForeground(*model)), 0) << "update " << i;
    }
    EXPECT_EQ(cv::norm(fgdBackground(*model), frame, cv::NORM_INF), 0.0);
    const FgdPixelStats stats = fgdPixelStats(*model, 30, 30);
    EXPECT_TRUE(stats.trainedSt);
    EXPECT_TRUE(stats.trainedDyn);
}

TEST(FgdModelTest, InvalidInputIsRejected) {
    const cv::Mat frame = texture(kSceneSize, 3, 0, 255);
    EXPECT_THROW(createFgdModel(cv::Mat(), foregroundModelParams()), cv::Exception);
    EXPECT_THROW(createFgdModel(cv::Mat(kSceneSize, CV_8UC1, cv::Scalar(0)), foregroundModelParams()),
                 cv::Exception);
    FgdParams tooFewEntries = foregroundModelParams();
    tooFewEntries.N2c = tooFewEntries.N1c - 1;
    EXPECT_THROW(createFgdModel(frame, tooFewEntries), cv::Exception);

    FgdModelPtr model = startedModel(frame);
    EXPECT_THROW(updateFgdModel(*model, texture(cv::Size(32, 64), 3, 0, 255)), cv::Exception);
    EXPECT_THROW(updateFgdModel(*model, cv::Mat(kSceneSize, CV_8UC1, cv::Scalar(0))), cv::Exception);
}

// A textured square moving over a textured background is foreground once
// the background is learnt; the rest of the scene stays background.
TEST(FgdModelTest, MovingTexturedObjectIsForegroundOnTrainedBackground) {
    const cv::Size size(96, 96);
    const cv::Mat background = texture(size, 4, 40, 120);
    const cv::Mat object = texture(cv::Size(24, 24), 5, 130, 255);
    FgdModelPtr model = startedModel(background);
    for (int i = 0; i < 40; ++i) updateFgdModel(*model, background);
    ASSERT_TRUE(fgdPixelStats(*model, 40, 40).trainedDyn);
    ASSERT_TRUE(fgdPixelStats(*model, 40, 40).trainedSt);

    for (int step = 0; step < 12; ++step) {
        cv::Mat frame = background.clone();
        const cv::Rect square(10 + 4 * step, 30, 24, 24);
        object.copyTo(frame(square));
        updateFgdModel(*model, frame);
        if (step < 2) continue;
        const cv::Mat& mask = fgdForeground(*model);
        const cv::Rect core(square.x + 4, square.y + 4, 16, 16);
        EXPECT_GE(nonZero(mask, core), 16 * 16 * 9 / 10) << "step " << step;
        // Well away from the square's path.
        EXPECT_EQ(nonZero(mask, cv::Rect(0, 70, 96, 26)), 0) << "step " << step;
        EXPECT_EQ(nonZero(mask, cv::Rect(0, 0, 96, 20)), 0) << "step " << step;
    }
}

// Changed pixels of an untrained model are foreground; the mask's outermost
// one-pixel frame stays 0 even where the object covers it.
TEST(FgdModelTest, MaskBorderIsAlwaysZero) {
    const cv::Mat first = uniformFrame(kSceneSize, 60);
    FgdModelPtr model = startedModel(first);
    cv::Mat frame = first.clone();
    frame(cv::Rect(0, 0, 20, 64)).setTo(cv::Scalar::all(200));  // touches three edges
    updateFgdModel(*model, frame);
    const cv::Mat& mask = fgdForeground(*model);
    EXPECT_EQ(cv::countNonZero(mask.row(0)), 0);
    EXPECT_EQ(cv::countNonZero(mask.row(63)), 0);
    EXPECT_EQ(cv::countNonZero(mask.col(0)), 0);
    EXPECT_EQ(cv::countNonZero(mask.col(63)), 0);
    EXPECT_EQ(nonZero(mask, cv::Rect(1, 1, 19, 62)), 19 * 62);
    EXPECT_EQ(nonZero(mask, cv::Rect(20, 0, 44, 64)), 0);
}

// Change detection: a channel's threshold is the largest standard deviation
// of the upper tails of its difference histogram, truncated, at least 10.
// Every difference here is in channel 1; two 4x4 probes differ by the
// threshold (stays background) and by one more (foreground: an untrained
// model shows every changed pixel as foreground).
struct DifferenceRegion {
    cv::Rect rect;
    int difference;
};
struct ThresholdCase {
    std::vector<DifferenceRegion> regions;
    int threshold;
};

class FgdChangeThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(FgdChangeThresholdTest, ProbesSplitAtTheThreshold) {
    const ThresholdCase& c = GetParam();
    const cv::Mat first = uniformFrame(kSceneSize, 50);
    FgdModelPtr model = startedModel(first);
    cv::Mat frame = first.clone();
    const cv::Rect lowProbe(4, 4, 4, 4);
    const cv::Rect highProbe(4, 14, 4, 4);
    std::vector<DifferenceRegion> regions = c.regions;
    regions.push_back({lowProbe, c.threshold});
    regions.push_back({highProbe, c.threshold + 1});
    for (const DifferenceRegion& region : regions) frame(region.rect).setTo(cv::Scalar(50, 50 + region.difference, 50));
    updateFgdModel(*model, frame);
    const cv::Mat& mask = fgdForeground(*model);
    for (const DifferenceRegion& region : regions) {
        const bool changed = region.difference > c.threshold;
        EXPECT_EQ(nonZero(mask, region.rect), changed ? region.rect.area() : 0)
            << "difference " << region.difference;
    }
}

// Probes alone: tails without spread, the floor applies. A 32x32 square at
// 100: the whole histogram's deviation (43.27) is the largest. Squares at 20
// and 120: the tail from 20 up (deviation 49.43) beats the whole histogram
// (about 40).
INSTANTIATE_TEST_SUITE_P(
    Thresholds, FgdChangeThresholdTest,
    ::testing::Values(ThresholdCase{{}, 10}, ThresholdCase{{{cv::Rect(28, 28, 32, 32), 100}}, 43},
                      ThresholdCase{{{cv::Rect(28, 4, 24, 24), 20}, {cv::Rect(28, 34, 24, 24), 120}}, 49}));

// The reference image follows a quiet pixel by a 0.5 blend rounded to
// nearest, ties to even.
TEST(FgdModelTest, ReferenceBlendRoundsTiesToEven) {
    struct BlendCase {
        int reference;
        int frame;
        int blended;
    };
    const std::vector<BlendCase> cases = {{2, 3, 2},     {3, 4, 4},     {4, 3, 4},   {5, 4, 4},
                                          {2, 4, 3},     {100, 101, 100}, {101, 102, 102},
                                          {254, 255, 254}, {0, 1, 0},   {7, 7, 7}};
    cv::Mat first(8, static_cast<int>(cases.size()) * 4, CV_8UC3);
    cv::Mat second = first.clone();
    for (size_t i = 0; i < cases.size(); ++i) {
        const cv::Rect column(static_cast<int>(i) * 4, 0, 4, 8);
        first(column).setTo(cv::Scalar::all(cases[i].reference));
        second(column).setTo(cv::Scalar::all(cases[i].frame));
    }
    FgdModelPtr model = startedModel(first);
    updateFgdModel(*model, second);
    ASSERT_EQ(cv::countNonZero(fgdForeground(*model)), 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        const cv::Vec3b value = fgdBackground(*model).at<cv::Vec3b>(4, static_cast<int>(i) * 4 + 1);
        EXPECT_EQ(value, cv::Vec3b::all(static_cast<uint8_t>(cases[i].blended)))
            << cases[i].reference << " and " << cases[i].frame;
    }
}

// Where a pixel changed but is background, the reference takes the frame's
// colour; under foreground it keeps its own.
TEST(FgdModelTest, ReferenceCopiesChangedBackgroundAndKeepsForeground) {
    const cv::Mat first = uniformFrame(kSceneSize, 50);
    cv::Mat changed = first.clone();
    const cv::Rect region(20, 20, 16, 16);
    changed(region).setTo(cv::Scalar(150, 160, 170));
    FgdModelPtr model = startedModel(first);

    updateFgdModel(*model, changed);  // motion on an untrained pixel: foreground
    ASSERT_EQ(nonZero(fgdForeground(*model), region), 16 * 16);
    EXPECT_EQ(fgdBackground(*model).at<cv::Vec3b>(28, 28), cv::Vec3b(50, 50, 50));

    updateFgdModel(*model, changed);  // differs from the reference only: background
    ASSERT_EQ(cv::countNonZero(fgdForeground(*model)), 0);
    EXPECT_EQ(fgdBackground(*model).at<cv::Vec3b>(28, 28), cv::Vec3b(150, 160, 170));
}

// Tables of one pixel after a sequence of quiet frames, worked out by hand
// (alpha3 0.1 while untrained, colour tolerance 4, co-occurrence tolerance
// 8). The colour table has three entries, so the fifth new colour replaces
// the last one.
TEST(FgdModelTest, TablesKeepOrderOfProbability) {
    FgdParams params = foregroundModelParams();
    params.N1c = 2;
    params.N2c = 3;
    // Uniform frames that move by at most 10: nothing counts as changed.
    FgdModelPtr model = startedModel(uniformFrame(cv::Size(8, 8), 100), params);
    for (int value : {108, 101, 95, 97, 89}) updateFgdModel(*model, uniformFrame(cv::Size(8, 8), value));
    ASSERT_EQ(cv::countNonZero(fgdForeground(*model)), 0);

    const FgdPixelStats stats = fgdPixelStats(*model, 3, 5);
    // Pbc: 0.1, 0.19, 0.271, 0.3439, 0.40951, 0.468559.
    EXPECT_FLOAT_EQ(stats.Pbc, 0.468559f);
    EXPECT_FLOAT_EQ(stats.Pbcc, 0.468559f);
    EXPECT_FALSE(stats.trainedSt);
    EXPECT_FALSE(stats.trainedDyn);

    // 100 and 108 enter; 101 matches 100; 95 enters between them; 97 matches
    // 95 (distance 6) rather than 100 (distance 9) and moves to the front;
    // 89 matches nothing and replaces 108 in the last slot.
    struct Expected {
        int value;
        float Pv;
    };
    const Expected colour[] = {{95, 0.171f}, {100, 0.131949f}, {89, 0.1f}};
    ASSERT_EQ(stats.colour.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const FgdColourEntry& entry = stats.colour[k];
        EXPECT_EQ(entry.v[0], colour[k].value) << "entry " << k;
        EXPECT_EQ(entry.v[1], colour[k].value) << "entry " << k;
        EXPECT_EQ(entry.v[2], colour[k].value) << "entry " << k;
        EXPECT_FLOAT_EQ(entry.Pv, colour[k].Pv) << "entry " << k;
        EXPECT_EQ(entry.Pvb, entry.Pv) << "always background: entry " << k;
    }

    // Co-occurrences (previous, current): every pair up to (95, 97) is within
    // 8 of (100, 100) and adds to it; (97, 89) is new.
    ASSERT_EQ(stats.cooccurrence.size(), 40u);
    const FgdCooccurrenceEntry& first = stats.cooccurrence[0];
    const FgdCooccurrenceEntry& second = stats.cooccurrence[1];
    EXPECT_EQ(std::vector<int>(first.v, first.v + 6), std::vector<int>(6, 100));
    EXPECT_FLOAT_EQ(first.Pv, 0.368559f);
    EXPECT_EQ(std::vector<int>(second.v, second.v + 6), (std::vector<int>{97, 97, 97, 89, 89, 89}));
    EXPECT_FLOAT_EQ(second.Pv, 0.1f);
    EXPECT_EQ(stats.cooccurrence[2].Pv, 0.0f);
}

// An entry whose probability decays below 1e-10 is emptied. With T out of
// reach the pixel never trains and decays at alpha3: 0.1 * 0.9^196 is still
// above 1e-10, 0.1 * 0.9^197 is below.
TEST(FgdModelTest, StaleEntriesAreEmptied) {
    FgdParams params = foregroundModelParams();
    params.T = 2.0f;
    const cv::Size size(8, 8);
    FgdModelPtr model = startedModel(uniformFrame(size, 100), params);
    const cv::Mat other = uniformFrame(size, 108);
    for (int i = 0; i < 196; ++i) updateFgdModel(*model, other);
    const FgdPixelStats before = fgdPixelStats(*model, 4, 4);
    ASSERT_EQ(before.colour[1].v[0], 100);
    EXPECT_GT(before.colour[1].Pv, 0.0f);
    EXPECT_LT(before.colour[1].Pv, 1.1e-10f);

    updateFgdModel(*model, other);
    const FgdPixelStats after = fgdPixelStats(*model, 4, 4);
    EXPECT_EQ(after.colour[0].v[0], 108);
    EXPECT_EQ(after.colour[1].Pv, 0.0f);
    EXPECT_EQ(after.colour[1].Pvb, 0.0f);
}

// When more than half of the pixels are foreground before smoothing, every
// pixel counts as trained from then on, and already learns at alpha2.
TEST(FgdModelTest, GlobalRetrainAfterMostPixelsChange) {
    struct RetrainCase {
        int changedColumns;  // of 64, brightened by 120
        bool retrains;
    };
    for (const RetrainCase& c : {RetrainCase{26, false}, RetrainCase{32, false}, RetrainCase{33, true},
                                 RetrainCase{40, true}}) {
        const cv::Mat first = uniformFrame(kSceneSize, 80);
        FgdModelPtr model = startedModel(first);
        cv::Mat frame = first.clone();
        frame(cv::Rect(0, 0, c.changedColumns, 64)).setTo(cv::Scalar::all(200));
        updateFgdModel(*model, frame);

        const FgdPixelStats quiet = fgdPixelStats(*model, 60, 30);
        EXPECT_EQ(quiet.trainedSt, c.retrains) << c.changedColumns << " columns";
        EXPECT_EQ(quiet.trainedDyn, c.retrains) << c.changedColumns << " columns";
        // 0.1 after the first update; then alpha2 0.005 when retrained, else 0.1.
        EXPECT_FLOAT_EQ(quiet.Pbc, c.retrains ? 0.1045f : 0.19f) << c.changedColumns << " columns";
    }
}

// A global light change on a learnt scene: every pixel moves, and pixels
// that had never settled (a noisy patch) count as trained afterwards.
TEST(FgdModelTest, GlobalLightChangeRetrainsUnsettledPixels) {
    const cv::Mat scene = texture(kSceneSize, 6, 40, 120);
    const cv::Rect noisy(8, 8, 16, 16);
    cv::RNG noise(7);
    auto frameWithNoise = [&](const cv::Mat& base) {
        cv::Mat frame = base.clone();
        cv::Mat patch = frame(noisy);
        noise.fill(patch, cv::RNG::UNIFORM, 0, 256);
        return frame;
    };
    FgdModelPtr model = startedModel(frameWithNoise(scene));
    for (int i = 0; i < 40; ++i) updateFgdModel(*model, frameWithNoise(scene));
    ASSERT_TRUE(fgdPixelStats(*model, 40, 40).trainedSt);
    const FgdPixelStats before = fgdPixelStats(*model, 15, 15);
    ASSERT_FALSE(before.trainedSt);  // its co-occurrences, new every frame, do add up
    ASSERT_LT(cv::countNonZero(fgdForeground(*model)), 64 * 64 / 2);

    cv::Mat brighter;
    scene.convertTo(brighter, CV_8UC3, 1.0, 60.0);
    updateFgdModel(*model, frameWithNoise(brighter));
    EXPECT_EQ(cv::countNonZero(fgdForeground(*model)), 62 * 62);
    const FgdPixelStats after = fgdPixelStats(*model, 15, 15);
    EXPECT_TRUE(after.trainedSt);
}

// A patch that appears and stays is foreground until its colour has gained
// enough weight; then the colour table's background probabilities are
// rebuilt once, Pbc becomes 1 - Pbc, and the patch is background.
TEST(FgdModelTest, PatchThatStaysIsAbsorbedByOnceOffUpdate) {
    const cv::Mat scene = texture(kSceneSize, 8, 40, 120);
    cv::Mat withPatch = scene.clone();
    const cv::Rect patch(20, 20, 20, 20);
    withPatch(patch).setTo(cv::Scalar(230, 40, 210));
    FgdModelPtr model = startedModel(scene);
    for (int i = 0; i < 40; ++i) updateFgdModel(*model, scene);

    const int x = 30;
    const int y = 30;
    int absorbedAt = -1;
    float PbcBefore = 0.0f;
    float PbcAfter = 0.0f;
    for (int i = 0; i < 400 && absorbedAt < 0; ++i) {
        const float previous = fgdPixelStats(*model, x, y).Pbc;
        updateFgdModel(*model, withPatch);
        const float current = fgdPixelStats(*model, x, y).Pbc;
        if (previous < 0.5f && current > 0.5f) {
            absorbedAt = i;
            PbcBefore = previous;
            PbcAfter = current;
        } else {
            ASSERT_EQ(fgdForeground(*model).at<uint8_t>(y, x), 255) << "update " << i;
        }
    }
    ASSERT_GT(absorbedAt, 100) << "the once-off update needs many frames of evidence";
    // Decayed as foreground, then flipped.
    const float alpha2 = foregroundModelParams().alpha2;
    EXPECT_LT(PbcBefore, 0.35f);
    EXPECT_EQ(PbcAfter, 1 - PbcBefore * (1 - alpha2));

    updateFgdModel(*model, withPatch);
    EXPECT_EQ(fgdForeground(*model).at<uint8_t>(y, x), 0);
    EXPECT_EQ(fgdBackground(*model).at<cv::Vec3b>(y, x), cv::Vec3b(230, 40, 210));
    updateFgdModel(*model, withPatch);
    EXPECT_EQ(cv::countNonZero(fgdForeground(*model)), 0);
}

// A patch flickering between two colours keeps moving; its co-occurrence
// background probabilities get rebuilt once the transitions dominate, while
// Pbcc itself only decays (foreground every frame).
TEST(FgdModelTest, FlickerTriggersOnceOffCooccurrenceUpdate) {
    const cv::Mat scene = texture(kSceneSize, 9, 40, 120);
    cv::Mat dark = scene.clone();
    cv::Mat bright = scene.clone();
    const cv::Rect patch(20, 20, 20, 20);
    dark(patch).setTo(cv::Scalar(20, 30, 40));
    bright(patch).setTo(cv::Scalar(220, 200, 180));
    FgdModelPtr model = startedModel(scene);
    for (int i = 0; i < 40; ++i) updateFgdModel(*model, scene);

    const int x = 30;
    const int y = 30;
    const float alpha2 = foregroundModelParams().alpha2;
    bool rebuilt = false;
    for (int i = 0; i < 400 && !rebuilt; ++i) {
        const FgdPixelStats before = fgdPixelStats(*model, x, y);
        updateFgdModel(*model, i % 2 == 0 ? bright : dark);
        ASSERT_EQ(fgdForeground(*model).at<uint8_t>(y, x), 255) << "update " << i;
        const FgdPixelStats after = fgdPixelStats(*model, x, y);
        EXPECT_EQ(after.Pbcc, before.Pbcc * (1 - alpha2)) << "update " << i;
        // The entries of the transitions between the two colours.
        for (const FgdCooccurrenceEntry& entry : after.cooccurrence) {
            const bool transition = (entry.v[0] == 20 && entry.v[3] == 220) || (entry.v[0] == 220 && entry.v[3] == 20);
            if (entry.Pv == 0 || !transition) continue;
            if (entry.Pvb > 10 * alpha2) {
                rebuilt = true;
                EXPECT_GT(i, 100) << "the once-off update needs many frames of evidence";
            }
        }
    }
    EXPECT_TRUE(rebuilt);
}

// Region filtering: boundaries with a bounding box under 15 pixels go, so
// does every hole, and the kept boundaries are filled together by the
// even-odd rule.
TEST(FgdModelTest, SmallRegionsAreDropped) {
    struct Blob {
        cv::Rect rect;
        bool kept;
    };
    const std::vector<Blob> blobs = {
        {{4, 4, 3, 4}, false},    // 12 pixels of box
        {{14, 4, 3, 5}, true},    // 15
        {{24, 4, 5, 3}, true},    // 15
        {{34, 4, 4, 4}, true},    // 16
        {{44, 4, 2, 9}, false},   // too thin for the opening
        {{4, 30, 10, 10}, true},
    };
    const cv::Mat first = uniformFrame(kSceneSize, 40);
    cv::Mat frame = first.clone();
    for (const Blob& blob : blobs) frame(blob.rect).setTo(cv::Scalar::all(160));
    FgdModelPtr model = startedModel(first);
    const int regions = updateFgdModel(*model, frame);

    const cv::Mat& mask = fgdForeground(*model);
    int keptCount = 0;
    for (const Blob& blob : blobs) {
        EXPECT_EQ(nonZero(mask, blob.rect), blob.kept ? blob.rect.area() : 0) << blob.rect;
        keptCount += blob.kept ? 1 : 0;
    }
    EXPECT_EQ(regions, keptCount);
    cv::Mat outside = mask.clone();
    for (const Blob& blob : blobs) outside(blob.rect).setTo(0);
    EXPECT_EQ(cv::countNonZero(outside), 0);
}

// A ring (its hole is dropped, so the hole fills) around an island: the
// island lies inside two kept boundaries, so only its outline is drawn.
TEST(FgdModelTest, RegionInsideDroppedHoleKeepsOnlyItsOutline) {
    const cv::Mat first = uniformFrame(kSceneSize, 40);
    cv::Mat frame = first.clone();
    const cv::Rect ring(10, 10, 44, 44);
    const cv::Rect hole(18, 18, 28, 28);
    const cv::Rect island(26, 26, 12, 12);
    frame(ring).setTo(cv::Scalar::all(170));
    frame(hole).setTo(cv::Scalar::all(40));
    frame(island).setTo(cv::Scalar::all(170));
    FgdModelPtr model = startedModel(first);
    const int regions = updateFgdModel(*model, frame);
    EXPECT_EQ(regions, 2);  // the ring's outer boundary and the island's

    cv::Mat expected = cv::Mat::zeros(kSceneSize, CV_8UC1);
    expected(ring).setTo(255);
    expected(cv::Rect(27, 27, 10, 10)).setTo(0);  // inside the island's outline
    EXPECT_EQ(cv::countNonZero(fgdForeground(*model) != expected), 0);
}

// A small hole in a blob is filled.
TEST(FgdModelTest, HolesAreFilled) {
    const cv::Mat first = uniformFrame(kSceneSize, 40);
    cv::Mat frame = first.clone();
    frame(cv::Rect(10, 10, 30, 30)).setTo(cv::Scalar::all(170));
    frame(cv::Rect(20, 20, 6, 6)).setTo(cv::Scalar::all(40));
    FgdModelPtr model = startedModel(first);
    EXPECT_EQ(updateFgdModel(*model, frame), 1);
    EXPECT_EQ(nonZero(fgdForeground(*model), cv::Rect(10, 10, 30, 30)), 900);
    EXPECT_EQ(cv::countNonZero(fgdForeground(*model)), 900);
}

}  // namespace
}  // namespace fencecount
