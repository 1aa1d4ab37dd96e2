/*
 * Marks the foreground pixels of each frame and learns from the result. update() finds the pixels
 * that changed against the previous frame and against the background image, tests them against
 * per-pixel tables of colours and colour pairs, cleans the mask, and then feeds the cleaned mask
 * back into the tables and the background. The tables are kept in falling order of Pv, which lets
 * the scans stop early. Frames must come in sequence, since each one is compared with the state
 * left by the one before.
 */
#include "support/fgd_oracle.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <opencv2/imgproc.hpp>

namespace fencecount::testing {
namespace {

// Returns the largest standard deviation found in the histogram tails t..255, cut to a whole
// number and at least 10. With 90 pixels at difference 0 and 10 at 50, the tail from 0 has mean 5
// and variance 250 - 25 = 225, so the threshold is 15.
int channelThreshold(const std::vector<double>& h) {
    double largest = 0;  // s_255
    for (int t = 254; t >= 0; --t) {
        double sum = 0, sq = 0, n = 0;
        for (int j = t; j <= 255; ++j) {
            sum += j * h[j];
            sq += static_cast<double>(j) * j * h[j];
            n += h[j];
        }
        // An empty tail has sums of 0, so dividing by 1 gives deviation 0 instead of NaN.
        if (n == 0) n = 1;
        const double mean = sum / n;
        double variance = sq / n - mean * mean;
        // Rounding can push a variance of about 0 slightly negative, and sqrt would then return
        // NaN.
        if (variance < 0) variance = 0;
        const double s = std::sqrt(variance);
        if (s > largest) largest = s;
    }
    int theta = static_cast<int>(largest);
    if (theta < 10) theta = 10;
    return theta;
}

// One channel above its own threshold is enough to mark a pixel. The comparison is strict and
// thresholds start at 10, so differences up to 10 never count.
void change(const cv::Mat& a, const cv::Mat& b, cv::Mat& mask) {
    mask = cv::Mat::zeros(a.size(), CV_8UC1);
    for (int ch = 0; ch < 3; ++ch) {
        std::vector<double> h(256, 0.0);
        for (int y = 0; y < a.rows; ++y)
            for (int x = 0; x < a.cols; ++x) h[std::abs(a.at<cv::Vec3b>(y, x)[ch] - b.at<cv::Vec3b>(y, x)[ch])] += 1;
        const int theta = channelThreshold(h);
        for (int y = 0; y < a.rows; ++y)
            for (int x = 0; x < a.cols; ++x)
                if (std::abs(a.at<cv::Vec3b>(y, x)[ch] - b.at<cv::Vec3b>(y, x)[ch]) > theta) mask.at<uint8_t>(y, x) = 255;
    }
}

// |v[l] - key[l]| <= delta for every byte of the entry's colours.
template <typename Entry>
bool matches(const Entry& e, const uint8_t* key, int delta) {
    // v is an array of bytes, so its size is also its element count; key must hold at least that
    // many bytes.
    for (size_t l = 0; l < sizeof e.v; ++l)
        if (std::abs(e.v[l] - key[l]) > delta) return false;
    return true;
}

// Sum of the absolute byte differences, by which learn() picks the nearest of several matching
// entries.
template <typename Entry>
int distance(const Entry& e, const uint8_t* key) {
    int dist = 0;
    for (size_t l = 0; l < sizeof e.v; ++l) dist += std::abs(e.v[l] - key[l]);
    return dist;
}

// Step 3 for one table: foreground when 2 * Pvb * Pb <= Pv over the matching
// entries among the first N1 with Pv > alpha2.
template <typename Entry>
bool isForeground(const std::vector<Entry>& table, int N1, const uint8_t* key, int delta, float alpha2, float Pb) {
    // If no entry matches, both sums stay 0 and 0 <= 0 holds, so an unknown colour counts as
    // foreground. With Pv 0.6, Pvb 0.5 and Pb 0.9, 0.9 <= 0.6 fails and the pixel is background.
    float Pv = 0, Pvb = 0;
    for (int k = 0; k < N1 && table[k].Pv > alpha2; ++k) {
        if (matches(table[k], key, delta)) {
            Pv += table[k].Pv;
            Pvb += table[k].Pvb;
        }
    }
    return 2 * Pvb * Pb <= Pv;
}

// Moves one entry up to its place in the falling order of Pv; the entries before it must already
// be in order. With best = 3, the values 0.5, 0.3, 0.1, 0.35 become 0.5, 0.35, 0.3, 0.1.
template <typename Entry>
void resort(std::vector<Entry>& table, int best) {
    for (int k = 0; k < best; ++k) {
        if (table[k].Pv <= table[best].Pv) {
            const Entry moved = table[best];
            for (int j = best; j > k; --j) table[j] = table[j - 1];
            table[k] = moved;
            break;
        }
    }
}

// Steps 7a.2 to 7a.7 (7b.2 to 7b.7) for one table. stopAtEmpty: the scan
// ends at the first entry whose Pv is 0 (co-occurrences) or goes over all
// N2 entries (colours); flipPb: Pb = 1 - Pb after the once-off update.
template <typename Entry>
void learn(std::vector<Entry>& table, int N1, int N2, bool stopAtEmpty, const uint8_t* key, int delta, float alpha,
           bool fg, float T, float& Pb, bool& trained, bool flipPb) {
    // Pb is a running average that moves towards 1 when the pixel is background and towards 0 when
    // it is foreground.
    Pb = Pb * (1 - alpha);
    if (!fg) Pb += alpha;
    int best = -1;
    int bestDist = INT_MAX;
    for (int k = 0; k < N2 && !(stopAtEmpty && table[k].Pv == 0); ++k) {
        Entry& e = table[k];
        e.Pv = e.Pv * (1 - alpha);
        e.Pvb = e.Pvb * (1 - alpha);
        // Entries that have faded away are cleared and skipped, so they cannot be chosen as best.
        // In a scan with stopAtEmpty, a cleared entry also ends later scans.
        if (e.Pv < 1e-10) {
            e.Pv = 0;
            e.Pvb = 0;
            continue;
        }
        if (matches(e, key, delta) && distance(e, key) < bestDist) {
            best = k;
            bestDist = distance(e, key);
        }
    }
    // Without a match the last slot is overwritten, which holds the lowest Pv in a falling table.
    // Its Pvb starts at alpha whatever fg says.
    if (best < 0) {
        best = N2 - 1;
        table[best].Pv = alpha;
        table[best].Pvb = alpha;
        std::memcpy(table[best].v, key, sizeof table[best].v);
    } else {
        // Together with the decay above this is a running average: Pv 0.5 with alpha 0.1 becomes
        // 0.45 + 0.1 = 0.55.
        table[best].Pv += alpha;
        if (!fg) table[best].Pvb += alpha;
    }
    resort(table, best);
    // The sums must follow resort(), because they cover the first N1 entries and stop at the first
    // empty one.
    float sum1 = 0, sum2 = 0;
    int n = 0;
    for (; n < N1 && table[n].Pv != 0; ++n) {
        sum1 += table[n].Pv;
        sum2 += table[n].Pvb;
    }
    if (sum1 > T) trained = true;
    // With T 0.7, Pb 0.2 and a single entry of Pv 0.9 and Pvb 0.5, 0.9 - 0.1 = 0.8 passes T, and
    // Pvb becomes 0.8 / 0.8 = 1. n still holds the number of entries summed, so empty ones are
    // left alone.
    if (sum1 - Pb * sum2 > T) {
        for (int k = 0; k < n; ++k) table[k].Pvb = (table[k].Pv - Pb * table[k].Pvb) / (1 - Pb);
        if (flipPb) Pb = 1 - Pb;
    }
}

}  // namespace

FgdOracle::FgdOracle(const cv::Mat& firstFrame, const FgdParams& params) : params_(params) {
    CV_Assert(firstFrame.type() == CV_8UC3 && !firstFrame.empty());
    // Scales the tolerance from quantisation levels to byte values: delta 2 with Lc 128 gives 4.
    deltaC_ = cvRound(params.delta * 256 / params.Lc);
    deltaCC_ = cvRound(params.delta * 256 / params.Lcc);
    // Separate clones are needed because step 7c writes into the background while the previous
    // frame must keep its pixels.
    background_ = firstFrame.clone();
    prevFrame_ = firstFrame.clone();
    foreground_ = cv::Mat::zeros(firstFrame.size(), CV_8UC1);
    Ftd_ = cv::Mat::zeros(firstFrame.size(), CV_8UC1);
    Fbd_ = cv::Mat::zeros(firstFrame.size(), CV_8UC1);
    pixels_.resize(firstFrame.total());
    // The tables get their full length here, since learn() writes to slot N2 - 1 directly.
    for (Pixel& pixel : pixels_) {
        pixel.colour.assign(params.N2c, FgdColourEntry{});
        pixel.cooc.assign(params.N2cc, FgdCooccurrenceEntry{});
    }
}

int FgdOracle::update(const cv::Mat& frame) {
    CV_Assert(frame.type() == CV_8UC3 && frame.size() == background_.size());
    const int W = frame.cols;
    const int H = frame.rows;
    const FgdParams& P = params_;

    // 1, 2
    foreground_.setTo(0);
    change(prevFrame_, frame, Ftd_);
    change(background_, frame, Fbd_);

    // 3
    int FGcount = 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const bool ftd = Ftd_.at<uint8_t>(y, x) == 255;
            const bool fbd = Fbd_.at<uint8_t>(y, x) == 255;
            if (!ftd && !fbd) continue;
            const Pixel& px = pixels_[static_cast<size_t>(y) * W + x];
            const cv::Vec3b c = frame.at<cv::Vec3b>(y, x);
            const cv::Vec3b p = prevFrame_.at<cv::Vec3b>(y, x);
            // Previous colour first, then current, so cooc + 3 is the current colour alone and
            // serves as key for the colour table.
            const uint8_t cooc[6] = {p[0], p[1], p[2], c[0], c[1], c[2]};
            bool fg = false;
            if (ftd) {
                // A pixel that changed since the last frame is foreground until its pair table is
                // trained. One that differs only from the background stays background until its
                // colour table is trained.
                fg = !px.trainedDyn || isForeground(px.cooc, P.N1cc, cooc, deltaCC_, P.alpha2, px.Pbcc);
            } else if (px.trainedSt) {
                fg = isForeground(px.colour, P.N1c, cooc + 3, deltaC_, P.alpha2, px.Pbc);
            }
            if (fg) {
                foreground_.at<uint8_t>(y, x) = 255;
                ++FGcount;
            }
        }
    }

    // 4
    if (P.perform_morphing != 0) {
        const int n = P.perform_morphing;
        // Erosion then dilation removes specks, and dilation then erosion closes small gaps. The
        // empty kernel means a 3x3 square.
        cv::erode(foreground_, foreground_, cv::Mat(), cv::Point(-1, -1), n);
        cv::dilate(foreground_, foreground_, cv::Mat(), cv::Point(-1, -1), n);
        cv::dilate(foreground_, foreground_, cv::Mat(), cv::Point(-1, -1), n);
        cv::erode(foreground_, foreground_, cv::Mat(), cv::Point(-1, -1), n);
    }

    // 5
    int regions = 0;
    if (P.minArea != 0 || P.is_obj_without_holes != 0) {
        cv::Mat search = foreground_.clone();
        // The outermost rows and columns are left out of the search, so they are always 0 in the
        // mask redrawn below.
        search.row(0).setTo(0);
        search.row(H - 1).setTo(0);
        search.col(0).setTo(0);
        search.col(W - 1).setTo(0);
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        cv::findContours(search, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
        std::vector<std::vector<cv::Point>> kept;
        for (size_t i = 0; i < contours.size(); ++i) {
            const cv::Rect box = cv::boundingRect(contours[i]);
            // The limit applies to the bounding box, not to the pixels set: a thin diagonal
            // spanning 10x10 counts as 100.
            if (static_cast<float>(box.width * box.height) < P.minArea) continue;
            // With RETR_CCOMP a contour that has a parent is a hole. Leaving it out makes the
            // redraw fill it; holes that are kept stay open and count as regions too.
            if (P.is_obj_without_holes != 0 && hierarchy[i][3] >= 0) continue;
            kept.push_back(contours[i]);
        }
        foreground_.setTo(0);
        if (!kept.empty()) cv::drawContours(foreground_, kept, -1, cv::Scalar(255), cv::FILLED, cv::LINE_8);
        regions = static_cast<int>(kept.size());
    }

    // 6
    if (static_cast<double>(FGcount) / (static_cast<double>(W) * H) > 0.5) {
        for (Pixel& px : pixels_) {
            px.trainedSt = true;
            px.trainedDyn = true;
        }
    }

    // 7
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            Pixel& px = pixels_[static_cast<size_t>(y) * W + x];
            const bool ftd = Ftd_.at<uint8_t>(y, x) == 255;
            const bool fbd = Fbd_.at<uint8_t>(y, x) == 255;
            const bool fg = foreground_.at<uint8_t>(y, x) != 0;
            const cv::Vec3b c = frame.at<cv::Vec3b>(y, x);
            const cv::Vec3b p = prevFrame_.at<cv::Vec3b>(y, x);

            const uint8_t cooc[6] = {p[0], p[1], p[2], c[0], c[1], c[2]};
            if (ftd || !px.trainedDyn) {  // 7a
                // The rate is passed by value before learn() can set the trained flag, so a pixel
                // that becomes trained here changes rate only on its next update.
                learn(px.cooc, P.N1cc, P.N2cc, true, cooc, deltaCC_, px.trainedDyn ? P.alpha2 : P.alpha3, fg, P.T,
                      px.Pbcc, px.trainedDyn, false);
            }
            if (!ftd) {  // 7b
                learn(px.colour, P.N1c, P.N2c, false, cooc + 3, deltaC_, px.trainedSt ? P.alpha2 : P.alpha3, fg, P.T,
                      px.Pbc, px.trainedSt, true);
            }

            // 7c
            if (!fg) {
                cv::Vec3b& b = background_.at<cv::Vec3b>(y, x);
                // Unchanged pixels blend slowly: 100 with a new value of 110 and alpha1 0.1 gives
                // 101. Changed pixels judged background take the new colour at once.
                if (!ftd && !fbd) {
                    for (int l = 0; l < 3; ++l) b[l] = static_cast<uint8_t>(cvRound(b[l] * (1 - P.alpha1) + P.alpha1 * c[l]));
                } else {
                    b = c;
                }
            }
        }
    }

    // 8
    frame.copyTo(prevFrame_);
    return regions;
}

FgdPixelStats FgdOracle::pixelStats(int x, int y) const {
    // Same row-major index as in update(); x and y must lie inside the frame.
    const Pixel& px = pixels_[static_cast<size_t>(y) * background_.cols + x];
    FgdPixelStats s{};
    s.Pbc = px.Pbc;
    s.Pbcc = px.Pbcc;
    s.trainedSt = px.trainedSt;
    s.trainedDyn = px.trainedDyn;
    s.colour = px.colour;
    s.cooccurrence = px.cooc;
    return s;
}

}  // namespace fencecount::testing
