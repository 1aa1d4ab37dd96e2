// Statistical background model: per pixel a table of the colours seen and a
// table of colour co-occurrences (previous colour, current colour), each
// sorted by how often it was seen, with how often it was background.
//
// All probability arithmetic is single precision in a fixed order, so the
// masks do not depend on the compiler (built with -ffp-contract=off).
#include "foreground/fgd_model.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "foreground/contour_search.h"

namespace fencecount {

struct FgdModel {
    FgdParams params{};
    int deltaC = 0;   // colour tolerance per channel
    int deltaCC = 0;  // co-occurrence tolerance per channel
    int width = 0;
    int height = 0;

    cv::Mat background;  // reference image, CV_8UC3
    cv::Mat prevFrame;   // CV_8UC3
    cv::Mat foreground;  // CV_8UC1, 0 or 255
    cv::Mat Ftd;         // change against the previous frame
    cv::Mat Fbd;         // change against the reference image

    std::vector<float> Pbc;
    std::vector<float> Pbcc;
    std::vector<uint8_t> trainedSt;
    std::vector<uint8_t> trainedDyn;

    // Tables, pixel after pixel, N2c (N2cc) entries each. An entry keeps its
    // probabilities and colours together, and the used entries of a table
    // are at its front, so a pixel's live statistics share few cache lines.
    std::vector<FgdColourEntry> colour;        // 12 bytes an entry
    std::vector<FgdCooccurrenceEntry> cooc;    // 16 bytes an entry
};

void FgdModelDeleter::operator()(FgdModel* model) const { delete model; }

namespace {

constexpr int kCoocBytes = 6;

// Largest standard deviation of the upper tails of a difference histogram,
// truncated, at least 10.
int changeThreshold(const int* histogram) {
    double sum = 255.0 * histogram[255];
    double squares = 255.0 * 255.0 * histogram[255];
    double count = histogram[255];
    double largest = 0.0;  // the tail of bin 255 alone
    for (int t = 254; t >= 0; --t) {
        sum += static_cast<double>(t) * histogram[t];
        squares += static_cast<double>(t) * t * histogram[t];
        count += histogram[t];
        const double n = count == 0.0 ? 1.0 : count;
        const double mean = sum / n;
        double variance = squares / n - mean * mean;
        if (variance < 0.0) variance = 0.0;
        const double sigma = std::sqrt(variance);
        if (sigma > largest) largest = sigma;
    }
    const int threshold = static_cast<int>(largest);
    return threshold < 10 ? 10 : threshold;
}

// mask = 255 where some channel of |a - b| exceeds that channel's threshold.
void detectChange(const cv::Mat& a, const cv::Mat& b, cv::Mat& mask) {
    int histogram[3][256] = {};
    for (int y = 0; y < a.rows; ++y) {
        const uint8_t* pa = a.ptr<uint8_t>(y);
        const uint8_t* pb = b.ptr<uint8_t>(y);
        for (int x = 0; x < a.cols * 3; x += 3) {
            ++histogram[0][std::abs(pa[x] - pb[x])];
            ++histogram[1][std::abs(pa[x + 1] - pb[x + 1])];
            ++histogram[2][std::abs(pa[x + 2] - pb[x + 2])];
        }
    }
    const int threshold0 = changeThreshold(histogram[0]);
    const int threshold1 = changeThreshold(histogram[1]);
    const int threshold2 = changeThreshold(histogram[2]);
    for (int y = 0; y < a.rows; ++y) {
        const uint8_t* pa = a.ptr<uint8_t>(y);
        const uint8_t* pb = b.ptr<uint8_t>(y);
        uint8_t* out = mask.ptr<uint8_t>(y);
        for (int x = 0; x < a.cols; ++x) {
            const int i = 3 * x;
            const bool changed = std::abs(pa[i] - pb[i]) > threshold0 ||
                                 std::abs(pa[i + 1] - pb[i + 1]) > threshold1 ||
                                 std::abs(pa[i + 2] - pb[i + 2]) > threshold2;
            out[x] = changed ? 255 : 0;
        }
    }
}

template <typename Entry>
constexpr int entryBytes() {
    return static_cast<int>(sizeof(Entry::v));
}

// Sum of the per-byte differences of entry and key, or -1 when one of them
// exceeds the tolerance.
template <typename Entry>
inline int matchDistance(const Entry& entry, const uint8_t* key, int tolerance) {
    int distance = 0;
    for (int l = 0; l < entryBytes<Entry>(); ++l) {
        const int d = std::abs(entry.v[l] - key[l]);
        if (d > tolerance) return -1;
        distance += d;
    }
    return distance;
}

// True when the matching entries among the first `used` say background.
template <typename Entry>
bool isBackgroundByTable(const Entry* table, int used, const uint8_t* key, int tolerance, float minPv,
                         float Pb) {
    float sumPv = 0.0f;
    float sumPvb = 0.0f;
    for (int k = 0; k < used && table[k].Pv > minPv; ++k) {
        if (matchDistance(table[k], key, tolerance) >= 0) {
            sumPv += table[k].Pv;
            sumPvb += table[k].Pvb;
        }
    }
    return !(2 * sumPvb * Pb <= sumPv);
}

// One table's learning step: decay, search, add, re-sort, sums, once-off
// update of the background probabilities. The used entries are at the
// front, sorted, so the scan stops at the first empty one. Returns true
// when the table counts as trained (sum > T).
template <typename Entry>
bool learnTable(Entry* table, int size, int used, const uint8_t* key, int tolerance, float alpha,
                bool isBackground, float T, float& Pb, bool flipPb) {
    constexpr int bytes = entryBytes<Entry>();
    const float keep = 1 - alpha;
    Pb = Pb * keep;
    if (isBackground) Pb += alpha;

    int best = -1;
    int bestDist = INT_MAX;
    for (int k = 0; k < size; ++k) {
        Entry& entry = table[k];
        if (entry.Pv == 0) break;
        entry.Pv = entry.Pv * keep;
        entry.Pvb = entry.Pvb * keep;
        if (static_cast<double>(entry.Pv) < 1e-10) {
            entry.Pv = 0;
            entry.Pvb = 0;
            continue;
        }
        const int dist = matchDistance(entry, key, tolerance);
        if (dist >= 0 && dist < bestDist) {
            best = k;
            bestDist = dist;
        }
    }

    if (best < 0) {
        best = size - 1;
        table[best].Pv = alpha;
        table[best].Pvb = alpha;
        std::memcpy(table[best].v, key, bytes);
    } else {
        table[best].Pv += alpha;
        if (isBackground) table[best].Pvb += alpha;
    }

    for (int k = 0; k < best; ++k) {
        if (table[k].Pv <= table[best].Pv) {
            const Entry moved = table[best];
            std::memmove(table + k + 1, table + k, sizeof(Entry) * (best - k));
            table[k] = moved;
            break;
        }
    }

    float sum1 = 0.0f;
    float sum2 = 0.0f;
    int summed = 0;
    for (; summed < used && table[summed].Pv != 0; ++summed) {
        sum1 += table[summed].Pv;
        sum2 += table[summed].Pvb;
    }
    const bool trained = sum1 > T;
    if (sum1 - Pb * sum2 > T) {
        for (int k = 0; k < summed; ++k) table[k].Pvb = (table[k].Pv - Pb * table[k].Pvb) / (1 - Pb);
        if (flipPb) Pb = 1 - Pb;
    }
    return trained;
}

// Opening then closing with the 3x3 square, `iterations` times each.
void smoothMask(cv::Mat& mask, int iterations) {
    const cv::Mat square;  // empty: 3x3 rectangle
    cv::erode(mask, mask, square, cv::Point(-1, -1), iterations);
    cv::dilate(mask, mask, square, cv::Point(-1, -1), iterations);
    cv::dilate(mask, mask, square, cv::Point(-1, -1), iterations);
    cv::erode(mask, mask, square, cv::Point(-1, -1), iterations);
}

// Keeps the boundaries with a large enough bounding box (and, when asked,
// no holes) and redraws the mask from them, filled together. Returns the
// number of boundaries kept.
int filterRegions(cv::Mat& mask, float minArea, bool dropHoles) {
    cv::Mat search = mask.clone();
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    findRegionBoundaries(search, contours, hierarchy);

    std::vector<std::vector<cv::Point>> kept;
    for (size_t i = 0; i < contours.size(); ++i) {
        const bool isHole = hierarchy[i][3] >= 0;
        const cv::Rect box = cv::boundingRect(contours[i]);
        if (static_cast<double>(box.width) * box.height < minArea) continue;
        if (dropHoles && isHole) continue;
        kept.push_back(std::move(contours[i]));
    }

    mask.setTo(0);
    if (!kept.empty()) cv::drawContours(mask, kept, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    return static_cast<int>(kept.size());
}

}  // namespace

FgdModelPtr createFgdModel(const cv::Mat& firstFrame, const FgdParams& params) {
    CV_Assert(!firstFrame.empty() && firstFrame.type() == CV_8UC3);
    CV_Assert(params.N1c >= 1 && params.N1c <= params.N2c);
    CV_Assert(params.N1cc >= 1 && params.N1cc <= params.N2cc);
    CV_Assert(params.Lc > 0 && params.Lcc > 0);

    FgdModelPtr model(new FgdModel);
    model->params = params;
    model->deltaC = cvRound(params.delta * 256 / params.Lc);
    model->deltaCC = cvRound(params.delta * 256 / params.Lcc);
    model->width = firstFrame.cols;
    model->height = firstFrame.rows;

    firstFrame.copyTo(model->background);
    firstFrame.copyTo(model->prevFrame);
    model->foreground = cv::Mat::zeros(firstFrame.size(), CV_8UC1);
    model->Ftd = cv::Mat::zeros(firstFrame.size(), CV_8UC1);
    model->Fbd = cv::Mat::zeros(firstFrame.size(), CV_8UC1);

    const size_t pixels = static_cast<size_t>(model->width) * model->height;
    model->Pbc.assign(pixels, 0.0f);
    model->Pbcc.assign(pixels, 0.0f);
    model->trainedSt.assign(pixels, 0);
    model->trainedDyn.assign(pixels, 0);
    model->colour.assign(pixels * params.N2c, FgdColourEntry{});
    model->cooc.assign(pixels * params.N2cc, FgdCooccurrenceEntry{});
    return model;
}

namespace {

int update(FgdModel& model, const cv::Mat& frame) {
    CV_Assert(frame.type() == CV_8UC3 && frame.cols == model.width && frame.rows == model.height);
    const FgdParams& params = model.params;
    const int width = model.width;
    const int height = model.height;
    const int N2c = params.N2c;
    const int N2cc = params.N2cc;

    model.foreground.setTo(0);
    detectChange(model.prevFrame, frame, model.Ftd);
    detectChange(model.background, frame, model.Fbd);

    // Classification of the changed pixels.
    int foregroundCount = 0;
    for (int y = 0; y < height; ++y) {
        const uint8_t* current = frame.ptr<uint8_t>(y);
        const uint8_t* previous = model.prevFrame.ptr<uint8_t>(y);
        const uint8_t* ftd = model.Ftd.ptr<uint8_t>(y);
        const uint8_t* fbd = model.Fbd.ptr<uint8_t>(y);
        uint8_t* fg = model.foreground.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            if (ftd[x] == 0 && fbd[x] == 0) continue;
            const size_t pixel = static_cast<size_t>(y) * width + x;
            bool isForeground;
            if (ftd[x] != 0) {
                if (!model.trainedDyn[pixel]) {
                    isForeground = true;
                } else {
                    uint8_t key[kCoocBytes];
                    std::memcpy(key, previous + 3 * x, 3);
                    std::memcpy(key + 3, current + 3 * x, 3);
                    isForeground = !isBackgroundByTable(&model.cooc[pixel * N2cc], params.N1cc, key,
                                                        model.deltaCC, params.alpha2, model.Pbcc[pixel]);
                }
            } else {
                if (!model.trainedSt[pixel]) {
                    isForeground = false;
                } else {
                    isForeground = !isBackgroundByTable(&model.colour[pixel * N2c], params.N1c, current + 3 * x,
                                                        model.deltaC, params.alpha2, model.Pbc[pixel]);
                }
            }
            if (isForeground) {
                fg[x] = 255;
                ++foregroundCount;
            }
        }
    }

    if (params.perform_morphing != 0) smoothMask(model.foreground, params.perform_morphing);

    int regions = 0;
    if (params.minArea != 0 || params.is_obj_without_holes != 0) {
        regions = filterRegions(model.foreground, params.minArea, params.is_obj_without_holes != 0);
    }

    if (static_cast<double>(foregroundCount) / (static_cast<double>(width) * height) > 0.5) {
        std::fill(model.trainedSt.begin(), model.trainedSt.end(), 1);
        std::fill(model.trainedDyn.begin(), model.trainedDyn.end(), 1);
    }

    // Learning.
    const float alpha1 = params.alpha1;
    for (int y = 0; y < height; ++y) {
        const uint8_t* current = frame.ptr<uint8_t>(y);
        const uint8_t* previous = model.prevFrame.ptr<uint8_t>(y);
        const uint8_t* ftd = model.Ftd.ptr<uint8_t>(y);
        const uint8_t* fbd = model.Fbd.ptr<uint8_t>(y);
        const uint8_t* fg = model.foreground.ptr<uint8_t>(y);
        uint8_t* reference = model.background.ptr<uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const size_t pixel = static_cast<size_t>(y) * width + x;
            const bool isBackground = fg[x] == 0;
            const uint8_t* c = current + 3 * x;

            if (ftd[x] != 0 || !model.trainedDyn[pixel]) {
                const float alpha = model.trainedDyn[pixel] ? params.alpha2 : params.alpha3;
                uint8_t key[kCoocBytes];
                std::memcpy(key, previous + 3 * x, 3);
                std::memcpy(key + 3, c, 3);
                if (learnTable(&model.cooc[pixel * N2cc], N2cc, params.N1cc, key, model.deltaCC, alpha,
                               isBackground, params.T, model.Pbcc[pixel], false)) {
                    model.trainedDyn[pixel] = 1;
                }
            }

            if (ftd[x] == 0) {
                const float alpha = model.trainedSt[pixel] ? params.alpha2 : params.alpha3;
                if (learnTable(&model.colour[pixel * N2c], N2c, params.N1c, c, model.deltaC,
                               alpha, isBackground, params.T, model.Pbc[pixel], true)) {
                    model.trainedSt[pixel] = 1;
                }
            }

            if (isBackground) {
                uint8_t* b = reference + 3 * x;
                if (ftd[x] == 0 && fbd[x] == 0) {
                    for (int l = 0; l < 3; ++l) {
                        const float blended = b[l] * (1 - alpha1) + alpha1 * c[l];
                        b[l] = cv::saturate_cast<uint8_t>(blended);
                    }
                } else {
                    b[0] = c[0];
                    b[1] = c[1];
                    b[2] = c[2];
                }
            }
        }
    }

    frame.copyTo(model.prevFrame);
    return regions;
}

}  // namespace

int updateFgdModel(FgdModel& model, const cv::Mat& frame) { return update(model, frame); }

const cv::Mat& fgdForeground(const FgdModel& model) { return model.foreground; }

const cv::Mat& fgdBackground(const FgdModel& model) { return model.background; }

FgdPixelStats fgdPixelStats(const FgdModel& model, int x, int y) {
    CV_Assert(x >= 0 && x < model.width && y >= 0 && y < model.height);
    const size_t pixel = static_cast<size_t>(y) * model.width + x;
    FgdPixelStats stats{};
    stats.Pbc = model.Pbc[pixel];
    stats.Pbcc = model.Pbcc[pixel];
    stats.trainedSt = model.trainedSt[pixel] != 0;
    stats.trainedDyn = model.trainedDyn[pixel] != 0;
    const FgdColourEntry* colour = &model.colour[pixel * model.params.N2c];
    stats.colour.assign(colour, colour + model.params.N2c);
    const FgdCooccurrenceEntry* cooc = &model.cooc[pixel * model.params.N2cc];
    stats.cooccurrence.assign(cooc, cooc + model.params.N2cc);
    return stats;
}

}  // namespace fencecount
