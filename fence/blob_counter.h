// Blob extraction, matching and counting on the spatio-temporal map.
#ifndef FENCECOUNT_BLOB_COUNTER_H
#define FENCECOUNT_BLOB_COUNTER_H

#include "fencecount/fencecount.h"
#include "fence/analyzer.h"

namespace fencecount {

// Finds the blobs of stMapColor, follows them from the previous frame, counts
// each new one into crossCount1 or crossCount2 and erases counted ones.
void countMapBlobs(CFenceAnalyzer& analyzer, const ProcessParams& params);

bool blobsOverlap(const MapBlob& a, const MapBlob& b);

// The blob's height in persons of analyzer.personHeight rows.
int personsInBlob(const MapBlob& blob, const CFenceAnalyzer& analyzer);

// True: the blob goes to crossCount1; false: to crossCount2.
bool voteBlobDirection(const MapBlob& blob, const CFenceAnalyzer& analyzer);

}  // namespace fencecount

#endif
