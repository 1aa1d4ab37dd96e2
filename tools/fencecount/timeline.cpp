/*
 * Collects what each fence point did in each frame and turns it into a picture file. During a run,
 * addMark and addColumn fill a Timeline; timelineImage then paints the band, marks, axis and
 * legend, and writeTimeline encodes and stores the result. A mark takes the index of the column
 * still to come, so a frame's events must be added before its column. The path checks write no
 * picture and can run before any frame is processed.
 */
#include "timeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstring>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace fencecount::host {

std::string timelinePathFor(const std::string& path, size_t fenceIndex) {
    if (fenceIndex == 0) return path;
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot counts as an extension only after the last slash: for index 1, out.d/run becomes
    // out.d/run-2, while out/run.png becomes out/run-2.png.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string suffix = "-" + std::to_string(fenceIndex + 1);
    return hasExtension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

Status checkImageType(const std::string& path) {
    if (cv::haveImageWriter(path)) return {};
    return usageError("cannot write timeline '" + path + "': unknown image type");
}

Status checkWritable(const std::string& path, const std::string& what) {
    // O_EXCL makes this succeed only if the file did not exist, so the removal below can only hit
    // the file just created here.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        ::close(fd);
        std::remove(path.c_str());
        return {};
    }
    // An existing file is opened for appending without O_TRUNC, so its contents survive the check.
    // If this open fails too, errno holds its reason for the message.
    if (errno == EEXIST && (fd = ::open(path.c_str(), O_WRONLY | O_APPEND)) >= 0) {
        ::close(fd);
        return {};
    }
    return runtimeError("cannot write " + what + " '" + path + "': " + std::strerror(errno));
}

void addColumn(Timeline& timeline, const FenceChannel& channel) { timeline.columns.push_back(pointStates(channel)); }

void addMark(Timeline& timeline, int type) { timeline.marks.push_back({timeline.columns.size(), type}); }

namespace {

// Indexed by PointState.
const cv::Vec3b kStateColours[4] = {{128, 128, 128}, {0, 0, 255}, {255, 0, 0}, {0, 0, 0}};
const cv::Scalar kInk(40, 40, 40);
constexpr double kTextScale = 0.35;
// Wide enough for the four legend entries, which start at x 2 and take 106 pixels each, ending at
// 426.
constexpr int kLegendWidth = 430;

// Seconds between axis ticks: the smallest step that leaves room for a label.
double tickStep(double fps) {
    // A label needs about 60 columns, one per frame: at 25 fps, steps of 1 and 2 s give 25 and 50,
    // so 5 s with 125 is chosen.
    const double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600};
    for (double step : steps)
        if (step * fps >= 60) return step;
    // For rates so low that even an hour is under 60 columns, takes whole multiples of an hour:
    // 0.01 fps gives 36 columns per hour, so the step is 2 hours.
    return steps[std::size(steps) - 1] * std::ceil(60 / (steps[std::size(steps) - 1] * fps));
}

std::string timeLabel(long seconds) {
    if (seconds < 60) return std::to_string(seconds) + " s";
    char text[32];
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

void drawAxis(cv::Mat& image, int bandBottom, size_t columns, long startFrame, double fps) {
    const int y = bandBottom + 1;
    cv::line(image, {0, y}, {int(columns) - 1, y}, kInk);
    // Written this way round so that NaN is rejected as well as zero and negative rates; the axis
    // line then stays without ticks.
    if (!(fps > 0)) return;
    const double step = tickStep(fps);
    // The first multiple of the step at or after the start frame. Starting at frame 100 with 25
    // fps and a step of 5 s, that is 5 s, or frame 125, drawn at column 25.
    const double first = std::ceil(startFrame / fps / step) * step;
    for (double t = first;; t += step) {
        const long x = std::lround(t * fps) - startFrame;
        if (x >= long(columns)) break;
        cv::line(image, {int(x), y}, {int(x), y + 4}, kInk);
        cv::putText(image, timeLabel(std::lround(t)), {int(x) + 2, y + 14}, cv::FONT_HERSHEY_SIMPLEX, kTextScale, kInk,
                    1, cv::LINE_AA);
    }
}

void drawLegend(cv::Mat& image, int top) {
    const struct {
        PointState state;
        const char* text;
    } entries[] = {{kMovingType2, "type 2 moving"},
                   {kMovingType1, "type 1 moving"},
                   {kStill, "still"},
                   {kSetUp, "set-up frame"}};
    int x = 2;
    for (const auto& entry : entries) {
        const cv::Vec3b c = kStateColours[entry.state];
        cv::rectangle(image, cv::Rect(x, top + 4, 10, 10), cv::Scalar(c[0], c[1], c[2]), cv::FILLED);
        cv::putText(image, entry.text, {x + 14, top + 13}, cv::FONT_HERSHEY_SIMPLEX, kTextScale, kInk, 1, cv::LINE_AA);
        x += 106;
    }
}

}  // namespace

cv::Mat timelineImage(const Timeline& timeline, double fps) {
    size_t rows = 0;
    // Columns may differ in length, so the longest sets the height of the band.
    for (const auto& column : timeline.columns) rows = std::max(rows, column.size());
    if (rows == 0 || timeline.columns.empty()) return {};
    // A short run is widened to fit the legend; the extra width beside the band stays white.
    const int width = std::max(int(timeline.columns.size()), kLegendWidth);
    const int bandBottom = kTimelineBandTop + int(rows);
    cv::Mat image(bandBottom + kTimelineFooter, width, CV_8UC3, cv::Scalar::all(255));
    // Points a column does not have stay black, as they always were.
    image(cv::Rect(0, kTimelineBandTop, int(timeline.columns.size()), int(rows))).setTo(cv::Scalar::all(0));
    for (size_t x = 0; x < timeline.columns.size(); ++x)
        for (size_t y = 0; y < timeline.columns[x].size(); ++y)
            image.at<cv::Vec3b>(kTimelineBandTop + int(y), int(x)) = kStateColours[timeline.columns[x][y]];
    for (const TimelineMark& mark : timeline.marks) {
        // A mark added after the last column has an index one past the end, so it is moved back
        // onto the last column.
        const int x = int(std::min(mark.column, timeline.columns.size() - 1));
        const cv::Vec3b c = kStateColours[mark.type == 1 ? kMovingType1 : kMovingType2];
        // A small triangle pointing down at the column, from y 4 to y 12, which fits in the 14
        // rows above the band.
        const cv::Point tip[3] = {{x, kTimelineBandTop - 2}, {x - 4, kTimelineBandTop - 10}, {x + 4, kTimelineBandTop - 10}};
        cv::fillConvexPoly(image, tip, 3, cv::Scalar(c[0], c[1], c[2]));
    }
    drawAxis(image, bandBottom, timeline.columns.size(), timeline.startFrame, fps);
    drawLegend(image, bandBottom + 20);
    return image;
}

Status writeTimeline(const std::string& path, const cv::Mat& image) {
    std::vector<uchar> bytes;
    const size_t dot = path.rfind('.');
    // Encoding into memory comes before the file is opened, so an image that cannot be encoded
    // leaves an existing file untouched.
    if (dot == std::string::npos || !cv::imencode(path.substr(dot), image, bytes))
        return runtimeError("cannot encode timeline '" + path + "'");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return runtimeError("cannot write timeline '" + path + "': " + std::strerror(errno));
    int error = 0;
    // A write may take only part of the data, so the loop goes on from what was accepted. An
    // interruption by a signal is retried; any other error ends the loop.
    for (size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0)
            done += size_t(wrote);
        else if (wrote < 0 && errno != EINTR)
            error = errno;
    }
    // Some file systems report a failed write only at close. An earlier write error is kept, since
    // it is the first cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return runtimeError("cannot write timeline '" + path + "': " + std::strerror(error));
    return {};
}

}  // namespace fencecount::host
