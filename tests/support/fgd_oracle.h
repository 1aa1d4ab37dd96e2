// A second, plainly written implementation of the statistical background
// model: one record per pixel, every step as the model's description reads
// it, no shortcuts. The production model must agree with it bit for bit.
#ifndef FENCECOUNT_TESTS_FGD_ORACLE_H
#define FENCECOUNT_TESTS_FGD_ORACLE_H

#include <vector>

#include <opencv2/core.hpp>

#include "foreground/fgd_model.h"

namespace fencecount::testing {

class FgdOracle {
public:
    FgdOracle(const cv::Mat& firstFrame, const FgdParams& params);

    // One update; returns the number of regions kept.
    int update(const cv::Mat& frame);

    const cv::Mat& foreground() const { return foreground_; }
    const cv::Mat& background() const { return background_; }
    FgdPixelStats pixelStats(int x, int y) const;

private:
    struct Pixel {
        float Pbc = 0;
        float Pbcc = 0;
        bool trainedSt = false;
        bool trainedDyn = false;
        std::vector<FgdColourEntry> colour;
        std::vector<FgdCooccurrenceEntry> cooc;
    };

    FgdParams params_;
    int deltaC_;
    int deltaCC_;
    cv::Mat background_;
    cv::Mat prevFrame_;
    cv::Mat foreground_;
    cv::Mat Ftd_;
    cv::Mat Fbd_;
    std::vector<Pixel> pixels_;
};

}  // namespace fencecount::testing

#endif
