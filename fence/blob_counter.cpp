#include "fence/blob_counter.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "fence/crossing_type.h"
#include "foreground/contour_search.h"

namespace fencecount {
namespace {

constexpr int32_t kCountWrap = 1000000;

// The counting trigger. A blob grows only while its person is on the fence;
// afterwards it moves one column right per frame, unchanged. So once its
// newest column is older than the margin the passage is complete, and the
// blob is counted on the first frame that shows it so (and erased on the next).
bool passesBlobFilter(const cv::Rect& box, const BlobRules& rules) {
    return box.x > rules.minXMargin && box.width > rules.minBlobWidth && box.height > rules.minBlobHeight;
}

MapBlob blobFromRect(const cv::Rect& box) {
    return {static_cast<float>(box.x), static_cast<float>(box.y), static_cast<float>(box.width),
            static_cast<float>(box.height), 0};
}

bool overlapsAny(const MapBlob& blob, const std::vector<MapBlob>& others) {
    return std::any_of(others.begin(), others.end(), [&blob](const MapBlob& other) { return blobsOverlap(other, blob); });
}

int32_t saturatingAdd(int32_t total, int32_t persons) {
    const int64_t sum = static_cast<int64_t>(total) + persons;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

// Black filled rectangle over the blob and one column and row beyond it.
void eraseBlob(cv::Mat& map, const MapBlob& blob) {
    const cv::Point topLeft(static_cast<int>(blob.x), static_cast<int>(blob.y));
    const cv::Point bottomRight(static_cast<int>(blob.x + blob.w), static_cast<int>(blob.y + blob.h));
    cv::rectangle(map, topLeft, bottomRight, cv::Scalar(0, 0, 0), cv::FILLED, cv::LINE_8, 0);
}

// The map pixels of the blob's rectangle: columns trunc(x) .. trunc(x)+ceil(w)-1
// and the same for rows, clipped to the map. Blob fields are whole numbers.
cv::Rect blobPixels(const MapBlob& blob, const cv::Mat& map) {
    auto span = [](float start, float size, int limit, int& begin, int& end) {
        begin = end = 0;
        if (!(size > 0.0f) || !std::isfinite(start) || !std::isfinite(size)) return;
        const double first = std::trunc(static_cast<double>(start));
        const double last = first + std::ceil(static_cast<double>(size));  // exclusive
        begin = static_cast<int>(std::clamp(first, 0.0, static_cast<double>(limit)));
        end = static_cast<int>(std::clamp(last, 0.0, static_cast<double>(limit)));
    };
    int x0, x1, y0, y1;
    span(blob.x, blob.w, map.cols, x0, x1);
    span(blob.y, blob.h, map.rows, y0, y1);
    return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

}  // namespace

float personHeightFor(int personHeightPercent, int mapRows) {
    const double rows = static_cast<double>(mapRows);
    if (personHeightPercent == 0) return static_cast<float>(rows * 0.25);
    return static_cast<float>(static_cast<double>(personHeightPercent) / 100.0 * rows);
}

// Outer boundaries of the 8-connected non-zero regions of the map, in the
// order the contour search links them, filtered by size and margin.
void BlobCounter::extract(cv::Mat& map, const BlobRules& rules) {
    blobs_.clear();
    if (map.empty()) return;
    cv::cvtColor(map, gray_, cv::COLOR_RGB2GRAY);
    findRegionBoundaries(gray_, contours_, hierarchy_);

    int first = 0;
    while (first < static_cast<int>(hierarchy_.size()) && hierarchy_[first][3] != -1) ++first;
    if (first == static_cast<int>(hierarchy_.size())) return;
    for (int index = first; index >= 0; index = hierarchy_[index][0]) {
        const cv::Rect box = cv::boundingRect(contours_[index]);
        if (passesBlobFilter(box, rules)) blobs_.push_back(blobFromRect(box));
    }
}

// Every record that overlaps a current blob is replaced by a copy of that
// blob, which takes over the record's persons.
void BlobCounter::match() {
    for (int c = static_cast<int>(blobs_.size()) - 1; c >= 0; --c) {
        MapBlob& current = blobs_[c];
        const int recordsAtStart = static_cast<int>(records_.size());
        for (int j = recordsAtStart - 1; j >= 0; --j) {
            if (!blobsOverlap(records_[j], current)) continue;
            current.persons = records_[j].persons;
            records_.erase(records_.begin() + j);
            records_.push_back(current);
        }
    }
}

void BlobCounter::prune() {
    for (int p = static_cast<int>(records_.size()) - 1; p >= 0; --p) {
        if (!overlapsAny(records_[p], blobs_)) records_.erase(records_.begin() + p);
    }
}

void BlobCounter::countNew(cv::Mat& map, const BlobRules& rules) {
    for (int c = static_cast<int>(blobs_.size()) - 1; c >= 0; --c) {
        MapBlob& current = blobs_[c];
        if (overlapsAny(current, records_)) {
            eraseBlob(map, current);
            continue;
        }
        const int32_t persons = personsInBlob(current, rules.personHeight);
        current.persons = persons;
        int32_t& total = totals_[voteBlobType(current, map) == 2 ? 1 : 0];
        total = saturatingAdd(total, persons);
        records_.push_back(current);
    }
}

void BlobCounter::count(cv::Mat& map, const BlobRules& rules) {
    extract(map, rules);
    match();
    prune();
    // Checked before this frame's counting, so a total can stand above the
    // wrap until the next frame.
    for (int32_t& total : totals_)
        if (total >= kCountWrap) total = 0;
    countNew(map, rules);
}

bool blobsOverlap(const MapBlob& a, const MapBlob& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const double halfWidths = 0.5 * static_cast<double>(a.w) + 0.5 * static_cast<double>(b.w);
    const double halfHeights = 0.5 * static_cast<double>(a.h) + 0.5 * static_cast<double>(b.h);
    return std::fabs(static_cast<double>(dx)) < halfWidths && std::fabs(static_cast<double>(dy)) < halfHeights;
}

int personsInBlob(const MapBlob& blob, float personHeight) {
    if (blob.h == 0.0f || personHeight == 0.0f) return 0;
    const double ratio = static_cast<double>(blob.h) / static_cast<double>(personHeight);
    if (ratio <= 0.0) return 1;
    if (std::isnan(ratio)) return 1;  // no half-step lies below NaN: the smallest, 0, is taken
    // Smallest multiple of 0.5 not below ratio is halfSteps / 2; the persons are
    // its whole part, at least 1. Doubling is exact.
    const double halfSteps = std::ceil(2.0 * ratio);
    if (halfSteps <= 1.0) return 1;
    const double persons = std::floor(halfSteps / 2.0);
    if (persons >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    return static_cast<int>(persons);
}

int voteBlobType(const MapBlob& blob, const cv::Mat& map) {
    if (map.empty() || map.type() != CV_8UC3) return crossingTypeOfVote(0, 0);
    const cv::Rect box = blobPixels(blob, map);
    int64_t type2 = 0;
    int64_t type1 = 0;
    for (int row = box.y; row < box.y + box.height; ++row) {
        const cv::Vec3b* pixels = map.ptr<cv::Vec3b>(row);
        for (int col = box.x; col < box.x + box.width; ++col) {
            if (isType2Pixel(pixels[col])) ++type2;
            if (isType1Pixel(pixels[col])) ++type1;
        }
    }
    return crossingTypeOfVote(type2, type1);
}

}  // namespace fencecount
