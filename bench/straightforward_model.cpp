// The model interface implemented by the plainly written model of the tests,
// for a second build of the library that the report runs side by side with
// the production one.
#include "foreground/fgd_model.h"
#include "support/fgd_oracle.h"

namespace fencecount {

struct FgdModel {
    testing::FgdOracle oracle;
    FgdStageTimes noStageTimes;
};

void FgdModelDeleter::operator()(FgdModel* model) const { delete model; }

bool fgdKernelAvailable(FgdKernel) { return true; }

FgdModelPtr createFgdModel(const cv::Mat& firstFrame, const FgdParams& params, FgdKernel) {
    return FgdModelPtr(new FgdModel{testing::FgdOracle(firstFrame, params), {}});
}

int updateFgdModel(FgdModel& model, const cv::Mat& frame) { return model.oracle.update(frame); }

const cv::Mat& fgdForeground(const FgdModel& model) { return model.oracle.foreground(); }

const cv::Mat& fgdBackground(const FgdModel& model) { return model.oracle.background(); }

FgdPixelStats fgdPixelStats(const FgdModel& model, int x, int y) { return model.oracle.pixelStats(x, y); }

size_t fgdModelBytes(const FgdModel&) { return 0; }

const FgdStageTimes& fgdStageTimes(const FgdModel& model) { return model.noStageTimes; }

}  // namespace fencecount
