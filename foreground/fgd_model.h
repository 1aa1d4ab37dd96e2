// Statistical background model (colour and colour co-occurrence statistics
// per pixel, Li, Huang, Gu and Tian, 2003).
#ifndef FENCECOUNT_FGD_MODEL_H
#define FENCECOUNT_FGD_MODEL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

namespace fencecount {

struct FgdParams {
    int Lc;
    int N1c;
    int N2c;
    int Lcc;
    int N1cc;
    int N2cc;
    int is_obj_without_holes;
    int perform_morphing;
    float alpha1;
    float alpha2;
    float alpha3;
    float delta;
    float T;
    float minArea;
};

struct FgdModel;  // defined in fgd_model.cpp

struct FgdModelDeleter {
    void operator()(FgdModel* model) const;
};
using FgdModelPtr = std::unique_ptr<FgdModel, FgdModelDeleter>;

// The code that learns the tables: portable, or AVX2 where the CPU has it;
// both give the same bits. Automatic takes the fastest available.
enum class FgdKernel { Automatic, Portable, Avx2 };
bool fgdKernelAvailable(FgdKernel kernel);

// Builds a model from the first frame (8-bit, 3 channels, non-empty).
// Table sizes must satisfy 1 <= N1c <= N2c <= 255 and 1 <= N1cc <= N2cc <=
// 255, Lc, Lcc must be positive and the kernel available; otherwise
// cv::Exception is thrown.
FgdModelPtr createFgdModel(const cv::Mat& firstFrame, const FgdParams& params,
                           FgdKernel kernel = FgdKernel::Automatic);

// Classifies frame and learns it. The frame must have the size and type of
// the first frame (cv::Exception otherwise, the model unchanged). Returns
// the number of foreground regions kept.
int updateFgdModel(FgdModel& model, const cv::Mat& frame);

// The latest foreground mask (8-bit, 1 channel, 0 or 255).
const cv::Mat& fgdForeground(const FgdModel& model);

// The reference background image (8-bit, 3 channels).
const cv::Mat& fgdBackground(const FgdModel& model);

// Read-only copy of one pixel's statistics, for inspection in tests.
struct FgdColourEntry {
    float Pv;
    float Pvb;
    uint8_t v[3];
};
struct FgdCooccurrenceEntry {
    float Pv;
    float Pvb;
    uint8_t v[6];  // previous colour, then current colour
};
struct FgdPixelStats {
    float Pbc;
    float Pbcc;
    bool trainedSt;
    bool trainedDyn;
    std::vector<FgdColourEntry> colour;              // N2c entries
    std::vector<FgdCooccurrenceEntry> cooccurrence;  // N2cc entries
};
FgdPixelStats fgdPixelStats(const FgdModel& model, int x, int y);

// Heap bytes the model holds; its tables grow with the entries in use.
size_t fgdModelBytes(const FgdModel& model);

// CPU seconds of the updating thread in each step over all updates so far,
// for benchmarks.
struct FgdStageTimes {
    double changeDetection = 0;
    double classification = 0;
    double smoothing = 0;
    double regionFilter = 0;
    double learning = 0;
    double reference = 0;  // reference image and previous frame
    long updates = 0;
};
const FgdStageTimes& fgdStageTimes(const FgdModel& model);

}  // namespace fencecount

#endif
