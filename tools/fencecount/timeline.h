// The timeline picture of a fence: one row per fence point, one column per
// frame, coloured by what the point did.
#ifndef FENCECOUNT_TOOLS_TIMELINE_H
#define FENCECOUNT_TOOLS_TIMELINE_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "channel.h"
#include "result.h"

namespace fencecount::host {

struct Timeline {
    std::vector<std::vector<uint8_t>> columns;  // PointState per point, one column per frame
};

// OUT.png for the first fence (index 0), OUT-2.png, OUT-3.png ... for the others.
std::string timelinePathFor(const std::string& path, size_t fenceIndex);

// Fails with kExitUsage when no image writer knows the name's extension.
Status checkImageType(const std::string& path);

// Fails when `path` cannot be written; leaves no file behind that was not there.
Status checkWritable(const std::string& path, const std::string& what);

// Adds the channel's last frame.
void addColumn(Timeline& timeline, const FenceChannel& channel);

// Type 1 red, type 2 blue, still grey, the set-up frame black. Empty when
// the fence never had points.
cv::Mat timelineImage(const Timeline& timeline);

// Encodes the image by the name's extension and writes it, every write and
// the close checked. The file is written in place (a device or a link stays
// what it is), never removed.
Status writeTimeline(const std::string& path, const cv::Mat& image);

}  // namespace fencecount::host

#endif
