// Statistical background model (colour and colour co-occurrence statistics
// per pixel, Li, Huang, Gu and Tian, 2003).
#ifndef FENCECOUNT_FGD_MODEL_H
#define FENCECOUNT_FGD_MODEL_H

#include <memory>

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

// Builds a model from the first frame (8-bit, 3 channels).
FgdModelPtr createFgdModel(const cv::Mat& firstFrame, const FgdParams& params);

// Classifies frame (same size and type as the first) and learns it. Returns
// the number of foreground regions kept.
int updateFgdModel(FgdModel& model, const cv::Mat& frame);

// The latest foreground mask (8-bit, 1 channel, 0 or 255).
const cv::Mat& fgdForeground(const FgdModel& model);

// The reference background image (8-bit, 3 channels).
const cv::Mat& fgdBackground(const FgdModel& model);

}  // namespace fencecount

#endif
