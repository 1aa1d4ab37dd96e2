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
};

// What makes a region of the map a blob, and how tall one person is in it.
struct BlobRules {
    int32_t minXMargin = 10;
    int32_t minBlobWidth = 1;
    int32_t minBlobHeight = 15;
    float personHeight = 150.0f;
};

// One person's extent in map rows: percent of the map's rows, 0 selecting
// 25 %, negative values used as they are.
float personHeightFor(int personHeightPercent, int mapRows);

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

    std::vector<MapBlob> blobs_;
    std::vector<MapBlob> records_;
    int32_t totals_[2] = {0, 0};
    cv::Mat gray_;  // scratch for the contour search
    std::vector<std::vector<cv::Point>> contours_;
    std::vector<cv::Vec4i> hierarchy_;
};

bool blobsOverlap(const MapBlob& a, const MapBlob& b);

// The blob's height in persons of personHeight rows.
int personsInBlob(const MapBlob& blob, float personHeight);

// The result type (1 or 2) that the blob's colours vote for.
int voteBlobType(const MapBlob& blob, const cv::Mat& map);

}  // namespace fencecount

#endif
