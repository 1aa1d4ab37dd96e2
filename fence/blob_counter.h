// Blob extraction, matching and counting on the spatio-temporal map.
#ifndef FENCECOUNT_FENCE_BLOB_COUNTER_H
#define FENCECOUNT_FENCE_BLOB_COUNTER_H

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace fencecount {

// One blob of the map: its bounding rectangle (top-left corner, whole-number
// values) and the persons it was counted as.
struct MapBlob {
    float x;
    float y;
    float w;
    float h;
    int32_t persons;
    // kAnyColour, or with the colours searched apart the blob's one colour.
    int32_t colour = 0;
};

constexpr int32_t kAnyColour = 0;
constexpr int32_t kType1Only = 1;
constexpr int32_t kType2Only = 2;

// What makes a region of the map a blob, and how tall one person is in it.
struct BlobRules {
    int32_t minXMargin = 10;
    int32_t minBlobWidth = 1;
    int32_t minBlobHeight = 15;
    float personHeight = 150.0f;

    // Refinements; the defaults count as designed.
    // Pieces of one colour at most this many rows and columns apart are one
    // blob (negative: no merging).
    int32_t mergeGapRows = -1;
    int32_t mergeGapColumns = 0;
    // One person's extent at the map's first and last row, interpolated at
    // a blob's centre row; both positive or neither used.
    float personHeightFirstRow = 0.0f;
    float personHeightLastRow = 0.0f;
    // A blob's extent along the fence is its tallest column, not its box.
    bool extentByColumn = false;
    // Each colour is searched for blobs on its own.
    bool separateColours = false;
};

// One person's extent in map rows: percent of the map's rows, 0 selecting
// 25 %, negative values used as they are.
float personHeightFor(int personHeightPercent, int mapRows);

struct ChannelSettings;

// The rules for a map of mapRows rows: the settings' blob filter and
// refinements, the host's person height.
BlobRules blobRulesFor(const ChannelSettings& settings, int personHeightPercent, int mapRows);

class BlobCounter {
public:
    // Finds the blobs of map (8-bit, 3 channels), follows them from the last
    // call, counts each new one into its total and erases counted ones.
    void count(cv::Mat& map, const BlobRules& rules);

    // A new fence: nothing seen before belongs to it.
    void forgetBlobs() { records_.clear(); }
    void resetTotals() { totals_[0] = totals_[1] = 0; }

    // Total of result type 1 or 2.
    int32_t total(int type) const { return totals_[type == 2 ? 1 : 0]; }
    void setTotalForTest(int type, int32_t value) { totals_[type == 2 ? 1 : 0] = value; }

    // The blobs found by the last call, and the records carried to the next.
    const std::vector<MapBlob>& blobs() const { return blobs_; }
    const std::vector<MapBlob>& records() const { return records_; }
    void addRecordForTest(const MapBlob& record) { records_.push_back(record); }

private:
    void extract(cv::Mat& map, const BlobRules& rules);
    void match();
    void prune();
    void countNew(cv::Mat& map, const BlobRules& rules);

    // box holds every non-zero pixel of binary.
    void appendOuterBoxes(cv::Mat& binary, const cv::Rect& box, int32_t colour);

    std::vector<MapBlob> blobs_;
    std::vector<MapBlob> pieces_;  // scratch: the regions before filtering
    std::vector<MapBlob> records_;
    int32_t totals_[2] = {0, 0};
    cv::Mat gray_;  // scratch for the contour search
    cv::Mat channels_[3];
    std::vector<std::vector<cv::Point>> contours_;
    std::vector<cv::Vec4i> hierarchy_;
};

bool blobsOverlap(const MapBlob& a, const MapBlob& b);

// gray = map (8-bit, 3 channels) converted to grey with the first channel
// weighed as red, bit for bit as the image library converts; returns the
// bounding box of gray's non-zero pixels (empty when there is none).
cv::Rect mapToGray(const cv::Mat& map, cv::Mat& gray);

// The blob's height in persons of personHeight rows.
int personsInBlob(const MapBlob& blob, float personHeight);

// The persons of a blob on map with the rules' refinements of its extent
// and of one person's extent; personsInBlob with none of them.
int refinedPersonsInBlob(const MapBlob& blob, const cv::Mat& map, const BlobRules& rules);

// The result type (1 or 2) that the blob's colours vote for.
int voteBlobType(const MapBlob& blob, const cv::Mat& map);

}  // namespace fencecount

#endif
