#include "fence/blob_counter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "fence/crossing_type.h"
#include "fence/settings.h"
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

MapBlob blobFromRect(const cv::Rect& box, int32_t colour) {
    return {static_cast<float>(box.x), static_cast<float>(box.y), static_cast<float>(box.width),
            static_cast<float>(box.height), 0, colour};
}

cv::Rect rectOf(const MapBlob& blob) {
    return cv::Rect(static_cast<int>(blob.x), static_cast<int>(blob.y), static_cast<int>(blob.w),
                    static_cast<int>(blob.h));
}

// Blobs of one passage: overlapping, and of one colour where the colours
// are searched apart.
bool samePassage(const MapBlob& a, const MapBlob& b) {
    if (a.colour != kAnyColour && b.colour != kAnyColour && a.colour != b.colour) return false;
    return blobsOverlap(a, b);
}

bool overlapsAny(const MapBlob& blob, const std::vector<MapBlob>& others) {
    return std::any_of(others.begin(), others.end(), [&blob](const MapBlob& other) { return samePassage(other, blob); });
}

struct ColourCount {
    int64_t type1 = 0;
    int64_t type2 = 0;
};

ColourCount countColours(const cv::Mat& map, const cv::Rect& box) {
    ColourCount count;
    const cv::Rect clipped = box & cv::Rect(0, 0, map.cols, map.rows);
    for (int row = clipped.y; row < clipped.y + clipped.height; ++row) {
        const cv::Vec3b* pixels = map.ptr<cv::Vec3b>(row);
        for (int col = clipped.x; col < clipped.x + clipped.width; ++col) {
            if (isType2Pixel(pixels[col])) ++count.type2;
            if (isType1Pixel(pixels[col])) ++count.type1;
        }
    }
    return count;
}

// Empty space between spans [a0, a1) and [b0, b1); negative when they overlap.
int spanGap(int a0, int a1, int b0, int b1) { return std::max(a0, b0) - std::min(a1, b1); }

// One person's passage often breaks into pieces along the fence (limbs,
// clothing the model misses) or in time: pieces of one colour whose rows
// and columns lie close together are joined into one box, repeatedly, so
// that chains join too. The first piece's place in the list is kept.
void mergeFragments(std::vector<MapBlob>& pieces, const cv::Mat& map, int gapRows, int gapColumns) {
    std::vector<int> type(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        const ColourCount c = countColours(map, rectOf(pieces[i]));
        type[i] = pieces[i].colour != kAnyColour ? pieces[i].colour : crossingTypeOfVote(c.type2, c.type1);
    }
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < pieces.size() && !joined; ++i) {
            for (size_t j = i + 1; j < pieces.size(); ++j) {
                if (type[i] != type[j]) continue;
                const cv::Rect a = rectOf(pieces[i]);
                const cv::Rect b = rectOf(pieces[j]);
                if (spanGap(a.y, a.y + a.height, b.y, b.y + b.height) > gapRows) continue;
                if (spanGap(a.x, a.x + a.width, b.x, b.x + b.width) > gapColumns) continue;
                pieces[i] = blobFromRect(a | b, pieces[i].colour);
                pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(j));
                type.erase(type.begin() + static_cast<std::ptrdiff_t>(j));
                joined = true;
                break;
            }
        }
    }
}

// Rows from the first to the last coloured pixel of the blob's tallest
// column: a slow passage drifts along the fence, which stretches its box
// but not its columns.
float tallestColumn(const MapBlob& blob, const cv::Mat& map) {
    const cv::Rect box = rectOf(blob) & cv::Rect(0, 0, map.cols, map.rows);
    int tallest = 0;
    for (int col = box.x; col < box.x + box.width; ++col) {
        int top = -1, bottom = -1;
        for (int row = box.y; row < box.y + box.height; ++row) {
            const cv::Vec3b& pixel = map.at<cv::Vec3b>(row, col);
            if (!isType1Pixel(pixel) && !isType2Pixel(pixel)) continue;
            if (top < 0) top = row;
            bottom = row;
        }
        if (top >= 0) tallest = std::max(tallest, bottom - top + 1);
    }
    return static_cast<float>(tallest);
}

int32_t saturatingAdd(int32_t total, int32_t persons) {
    const int64_t sum = static_cast<int64_t>(total) + persons;
    return static_cast<int32_t>(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
}

// Black filled rectangle over the blob and one column and row beyond it; a
// blob of one colour takes only that colour with it.
void eraseBlob(cv::Mat& map, const MapBlob& blob) {
    const cv::Point topLeft(static_cast<int>(blob.x), static_cast<int>(blob.y));
    const cv::Point bottomRight(static_cast<int>(blob.x + blob.w), static_cast<int>(blob.y + blob.h));
    if (blob.colour == kAnyColour) {
        cv::rectangle(map, topLeft, bottomRight, cv::Scalar(0, 0, 0), cv::FILLED, cv::LINE_8, 0);
        return;
    }
    const cv::Rect area = cv::Rect(topLeft, bottomRight + cv::Point(1, 1)) & cv::Rect(0, 0, map.cols, map.rows);
    for (int row = area.y; row < area.y + area.height; ++row) {
        cv::Vec3b* pixels = map.ptr<cv::Vec3b>(row);
        for (int col = area.x; col < area.x + area.width; ++col) {
            const bool ofBlob = blob.colour == kType2Only ? isType2Pixel(pixels[col]) : isType1Pixel(pixels[col]);
            if (ofBlob) pixels[col] = kStillColour;
        }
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

cv::Rect mapToGray(const cv::Mat& map, cv::Mat& gray) {
    CV_Assert(map.type() == CV_8UC3);
    gray.create(map.rows, map.cols, CV_8UC1);
    // The colour conversion's fixed-point weights, the first byte as red.
    constexpr int kShift = 15;
    constexpr int kFirst = 9798, kSecond = 19235, kThird = 3735;
    constexpr int kChunk = 8;  // pixels, 24 bytes
    int top = map.rows, bottom = -1, left = map.cols, right = -1;
    for (int row = 0; row < map.rows; ++row) {
        const uchar* in = map.ptr<uchar>(row);
        uchar* out = gray.ptr<uchar>(row);
        int first = map.cols, last = -1;
        const auto convert = [&](int k) {
            const uchar* p = in + 3 * k;
            const int weighed = p[0] * kFirst + p[1] * kSecond + p[2] * kThird;
            out[k] = static_cast<uchar>((weighed + (1 << (kShift - 1))) >> kShift);
            if (out[k] == 0) return;
            first = std::min(first, k);
            last = k;
        };
        int col = 0;
        // Most of a map is black: whole black chunks are passed over.
        for (; col + kChunk <= map.cols; col += kChunk) {
            uint64_t words[3];
            std::memcpy(words, in + 3 * col, sizeof words);
            if ((words[0] | words[1] | words[2]) == 0) {
                std::memset(out + col, 0, kChunk);
                continue;
            }
            for (int k = col; k < col + kChunk; ++k) convert(k);
        }
        for (; col < map.cols; ++col) convert(col);
        if (last < 0) continue;
        top = std::min(top, row);
        bottom = row;
        left = std::min(left, first);
        right = std::max(right, last);
    }
    if (bottom < 0) return {};
    return {left, top, right - left + 1, bottom - top + 1};
}

float personHeightFor(int personHeightPercent, int mapRows) {
    const double rows = static_cast<double>(mapRows);
    if (personHeightPercent == 0) return static_cast<float>(rows * 0.25);
    return static_cast<float>(static_cast<double>(personHeightPercent) / 100.0 * rows);
}

int refinedPersonsInBlob(const MapBlob& blob, const cv::Mat& map, const BlobRules& rules) {
    MapBlob measured = blob;
    if (rules.extentByColumn) measured.h = tallestColumn(blob, map);
    float personHeight = rules.personHeight;
    if (rules.personHeightFirstRow > 0.0f && rules.personHeightLastRow > 0.0f && map.rows > 0) {
        const double centre = static_cast<double>(blob.y) + 0.5 * static_cast<double>(blob.h);
        const double t = std::clamp(centre / map.rows, 0.0, 1.0);
        const double first = rules.personHeightFirstRow;
        personHeight = static_cast<float>(first + (static_cast<double>(rules.personHeightLastRow) - first) * t);
    }
    return personsInBlob(measured, personHeight);
}

// Bounding boxes of the outer boundaries of binary's 8-connected non-zero
// regions, in the order the contour search links them.
void BlobCounter::appendOuterBoxes(cv::Mat& binary, const cv::Rect& box, int32_t colour) {
    findRegionBoundaries(binary, box, contours_, hierarchy_);
    int first = 0;
    while (first < static_cast<int>(hierarchy_.size()) && hierarchy_[first][3] != -1) ++first;
    if (first == static_cast<int>(hierarchy_.size())) return;
    for (int index = first; index >= 0; index = hierarchy_[index][0])
        pieces_.push_back(blobFromRect(cv::boundingRect(contours_[index]), colour));
}

BlobRules blobRulesFor(const ChannelSettings& settings, int personHeightPercent, int mapRows) {
    BlobRules rules;
    rules.minXMargin = settings.minXMargin;
    rules.minBlobWidth = settings.minBlobWidth;
    rules.minBlobHeight = settings.minBlobHeight;
    rules.personHeight = personHeightFor(personHeightPercent, mapRows);
    rules.mergeGapRows = settings.mergeGapRows;
    rules.mergeGapColumns = settings.mergeGapColumns;
    if (settings.personHeightStart > 0 && settings.personHeightEnd > 0) {
        rules.personHeightFirstRow = personHeightFor(settings.personHeightStart, mapRows);
        rules.personHeightLastRow = personHeightFor(settings.personHeightEnd, mapRows);
    }
    rules.extentByColumn = settings.personExtentByColumn == 1;
    rules.separateColours = settings.separateColours == 1;
    return rules;
}

// Outer boundaries of the 8-connected non-zero regions of the map, in the
// order the contour search links them, filtered by size and margin. Where
// passages of both directions touch (people passing each other on the
// fence) they form one region whose vote drops one of them; searched a
// colour at a time, both stay.
void BlobCounter::extract(cv::Mat& map, const BlobRules& rules) {
    blobs_.clear();
    pieces_.clear();
    if (map.empty()) return;
    if (rules.separateColours && map.type() == CV_8UC3) {
        cv::split(map, channels_);
        const cv::Rect whole(0, 0, map.cols, map.rows);
        gray_ = channels_[2] == kType1Colour[2];
        appendOuterBoxes(gray_, whole, kType1Only);
        gray_ = channels_[0] == kType2Colour[0];
        appendOuterBoxes(gray_, whole, kType2Only);
    } else if (map.type() == CV_8UC3) {
        const cv::Rect coloured = mapToGray(map, gray_);
        appendOuterBoxes(gray_, coloured, kAnyColour);
    } else {
        cv::cvtColor(map, gray_, cv::COLOR_RGB2GRAY);
        appendOuterBoxes(gray_, cv::Rect(0, 0, map.cols, map.rows), kAnyColour);
    }
    if (rules.mergeGapRows >= 0) mergeFragments(pieces_, map, rules.mergeGapRows, std::max(0, rules.mergeGapColumns));
    for (const MapBlob& piece : pieces_) {
        if (passesBlobFilter(rectOf(piece), rules)) blobs_.push_back(piece);
    }
}

// Every record that overlaps a current blob is replaced by a copy of that
// blob, which takes over the record's persons.
void BlobCounter::match() {
    for (int c = static_cast<int>(blobs_.size()) - 1; c >= 0; --c) {
        MapBlob& current = blobs_[c];
        const int recordsAtStart = static_cast<int>(records_.size());
        for (int j = recordsAtStart - 1; j >= 0; --j) {
            if (!samePassage(records_[j], current)) continue;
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
        const int32_t persons = refinedPersonsInBlob(current, map, rules);
        current.persons = persons;
        const int type = current.colour != kAnyColour ? current.colour : voteBlobType(current, map);
        int32_t& total = totals_[type == 2 ? 1 : 0];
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
