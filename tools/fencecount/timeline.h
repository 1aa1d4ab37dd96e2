// The timeline picture of a fence: one row per fence point, one column per
// frame, coloured by what the point did, with a mark above the columns at
// every counting event, a time axis below them and a legend.
#ifndef FENCECOUNT_TOOLS_TIMELINE_H
#define FENCECOUNT_TOOLS_TIMELINE_H

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "channel.h"
#include "result.h"

namespace fencecount::host {

struct TimelineMark {
    size_t column = 0;
    int type = 0;  // 1 or 2
};

struct Timeline {
    std::vector<std::vector<uint8_t>> columns;  // PointState per point, one column per frame
    std::vector<TimelineMark> marks;            // counting events
    long startFrame = 0;                        // stream frame of column 0
};

// The picture's parts: rows of event marks, then the columns (row y of the
// band is fence point y, column x is column x), then the time axis and
// the legend. Everything outside the band is drawn on white.
constexpr int kTimelineBandTop = 14;
constexpr int kTimelineFooter = 40;

// OUT.png for the first fence (index 0), OUT-2.png, OUT-3.png ... for the others.
std::string timelinePathFor(const std::string& path, size_t fenceIndex);

// Fails with kExitUsage when no image writer knows the name's extension.
Status checkImageType(const std::string& path);

// Fails when `path` cannot be written; leaves no file behind that was not there.
Status checkWritable(const std::string& path, const std::string& what);

// Adds the channel's last frame.
void addColumn(Timeline& timeline, const FenceChannel& channel);

// A counting event of `type` on the column added next (after the last
// one when no column follows, as for events of the end-of-input flush).
void addMark(Timeline& timeline, int type);

// Type 1 red, type 2 blue, still grey, the set-up frame black; axis ticks
// in stream seconds at `fps`. Empty when the fence never had points.
cv::Mat timelineImage(const Timeline& timeline, double fps);

// Encodes the image by the name's extension and writes it, every write and
// the close checked. The file is written in place (a device or a link stays
// what it is), never removed.
Status writeTimeline(const std::string& path, const cv::Mat& image);

}  // namespace fencecount::host

#endif
