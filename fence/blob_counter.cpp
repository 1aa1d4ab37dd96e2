#include "fence/blob_counter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "foreground/contour_search.h"

namespace fencecount {
namespace {

constexpr int32_t kCountWrap = 1000000;

float personHeightFor(const CFenceAnalyzer& analyzer, const ProcessParams& params) {
    const double rows = static_cast<double>(analyzer.stMapHeight);
    if (params.personHeightPercent == 0) return static_cast<float>(rows * 0.25);
    return static_cast<float>(static_cast<double>(params.personHeightPercent) / 100.0 * rows);
}

bool passesBlobFilter(const cv::Rect& box, const CFenceAnalyzer& analyzer) {
    return box.x > analyzer.minXMargin && box.width > analyzer.minBlobWidth &&
           box.height > analyzer.minBlobHeight;
}

MapBlob blobFromRect(const cv::Rect& box) {
    MapBlob blob{};
    blob.x = static_cast<float>(box.x);
    blob.y = static_cast<float>(box.y);
    blob.w = static_cast<float>(box.width);
    blob.h = static_cast<float>(box.height);
    return blob;
}

// Outer boundaries of the 8-connected non-zero regions of the map, in the
// order the contour search links them, filtered by size and margin.
void extractBlobs(CFenceAnalyzer& analyzer) {
    analyzer.currentBlobs.clear();
    if (analyzer.stMapColor.empty()) return;
    cv::cvtColor(analyzer.stMapColor, analyzer.stMapGray, cv::COLOR_RGB2GRAY);

    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    findRegionBoundaries(analyzer.stMapGray, contours, hierarchy);

    int first = 0;
    while (first < static_cast<int>(hierarchy.size()) && hierarchy[first][3] != -1) ++first;
    if (first == static_cast<int>(hierarchy.size())) return;
    for (int index = first; index >= 0; index = hierarchy[index][0]) {
        const cv::Rect box = cv::boundingRect(contours[index]);
        if (passesBlobFilter(box, analyzer)) analyzer.currentBlobs.push_back(blobFromRect(box));
    }
}

bool overlapsAny(const MapBlob& blob, const std::vector<MapBlob>& others) {
    return std::any_of(others.begin(), others.end(),
                       [&blob](const MapBlob& other) { return blobsOverlap(other, blob); });
}

// Every record that overlaps a current blob is replaced by a copy of that
// blob, which takes over the record's persons.
void matchBlobs(CFenceAnalyzer& analyzer) {
    std::vector<MapBlob>& previous = analyzer.previousBlobs;
    for (int c = static_cast<int>(analyzer.currentBlobs.size()) - 1; c >= 0; --c) {
        MapBlob& current = analyzer.currentBlobs[c];
        const int recordsAtStart = static_cast<int>(previous.size());
        for (int j = recordsAtStart - 1; j >= 0; --j) {
            if (!blobsOverlap(previous[j], current)) continue;
            current.persons = previous[j].persons;
            previous.erase(previous.begin() + j);
            previous.push_back(current);
        }
    }
}

void pruneRecords(CFenceAnalyzer& analyzer) {
    std::vector<MapBlob>& previous = analyzer.previousBlobs;
    for (int p = static_cast<int>(previous.size()) - 1; p >= 0; --p) {
        if (!overlapsAny(previous[p], analyzer.currentBlobs)) previous.erase(previous.begin() + p);
    }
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

void countNewBlobs(CFenceAnalyzer& analyzer) {
    for (int c = static_cast<int>(analyzer.currentBlobs.size()) - 1; c >= 0; --c) {
        MapBlob& current = analyzer.currentBlobs[c];
        if (overlapsAny(current, analyzer.previousBlobs)) {
            eraseBlob(analyzer.stMapColor, current);
            continue;
        }
        const int32_t persons = personsInBlob(current, analyzer);
        current.persons = persons;
        if (voteBlobDirection(current, analyzer))
            analyzer.crossCount1 = saturatingAdd(analyzer.crossCount1, persons);
        else
            analyzer.crossCount2 = saturatingAdd(analyzer.crossCount2, persons);
        analyzer.previousBlobs.push_back(current);
    }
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

void countMapBlobs(CFenceAnalyzer& analyzer, const ProcessParams& params) {
    analyzer.personHeight = personHeightFor(analyzer, params);
    extractBlobs(analyzer);
    matchBlobs(analyzer);
    pruneRecords(analyzer);
    if (analyzer.crossCount1 >= kCountWrap) analyzer.crossCount1 = 0;
    if (analyzer.crossCount2 >= kCountWrap) analyzer.crossCount2 = 0;
    countNewBlobs(analyzer);
}

bool blobsOverlap(const MapBlob& a, const MapBlob& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const double halfWidths = 0.5 * static_cast<double>(a.w) + 0.5 * static_cast<double>(b.w);
    const double halfHeights = 0.5 * static_cast<double>(a.h) + 0.5 * static_cast<double>(b.h);
    return std::fabs(static_cast<double>(dx)) < halfWidths && std::fabs(static_cast<double>(dy)) < halfHeights;
}

int personsInBlob(const MapBlob& blob, const CFenceAnalyzer& analyzer) {
    if (blob.h == 0.0f || analyzer.personHeight == 0.0f) return 0;
    const double ratio = static_cast<double>(blob.h) / static_cast<double>(analyzer.personHeight);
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

bool voteBlobDirection(const MapBlob& blob, const CFenceAnalyzer& analyzer) {
    const cv::Mat& map = analyzer.stMapColor;
    if (map.empty() || map.type() != CV_8UC3) return true;
    const cv::Rect box = blobPixels(blob, map);
    int64_t blue = 0;
    int64_t red = 0;
    for (int row = box.y; row < box.y + box.height; ++row) {
        const cv::Vec3b* pixels = map.ptr<cv::Vec3b>(row);
        for (int col = box.x; col < box.x + box.width; ++col) {
            if (pixels[col][0] == 255) ++blue;
            if (pixels[col][2] == 255) ++red;
        }
    }
    return !(blue > red);
}

}  // namespace fencecount
