/*
 * Draws fences, moving points and counts onto frames with OpenCV, and opens and closes the video
 * that holds such frames. Opening and closing work on the caller's cv::VideoWriter, and closing
 * compares the finished file with the caller's own count of written frames. Both drawing functions
 * mix two coordinate systems: fence ends are used unchanged as frame pixels, while sampled points
 * are scaled from the working image to the picture's size.
 */
#include "overlay.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "text.h"

namespace fencecount::host {
namespace {

// White text on a filled black box, so it stays readable on any picture. The origin is the left
// end of the text's baseline, so the box reaches up by the text height and down by the baseline
// depth, plus 3 pixels on each side. Stroke thickness follows the scale but never drops below 1:
// scale 0.4 gives 1, scale 1.2 gives 2.
void drawLabel(cv::Mat& image, const std::string& text, cv::Point origin, double scale) {
    int baseline = 0;
    const int thickness = std::max(1, int(std::lround(scale * 2)));
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
    cv::rectangle(image, origin + cv::Point(-3, baseline + 3), origin + cv::Point(size.width + 3, -size.height - 3),
                  cv::Scalar::all(0), cv::FILLED);
    cv::putText(image, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar::all(255), thickness, cv::LINE_AA);
}

}  // namespace

Status openOverlayVideo(const std::string& path, double fps, cv::Size frameSize, cv::VideoWriter& writer) {
    const bool avi = hasSuffix(path, ".avi");
    const int fourcc = avi ? cv::VideoWriter::fourcc('M', 'J', 'P', 'G') : cv::VideoWriter::fourcc('m', 'p', '4', 'v');
    writer.open(path, cv::CAP_FFMPEG, fourcc, fps, frameSize);
    if (!writer.isOpened())
        return runtimeError("cannot write overlay video '" + path + "' (" + (avi ? "MJPG" : "mp4v") +
                            " writer did not open)");
    return {};
}

// A writer that is not open counts as success, so this can be called when no overlay was made.
Status closeOverlayVideo(const std::string& path, cv::VideoWriter& writer, long framesWritten) {
    if (!writer.isOpened()) return {};
    // Release comes before the read-back because it finishes the file; until then the frame count
    // could not be relied on.
    writer.release();
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    cv::VideoCapture check(path, cv::CAP_FFMPEG);
    const long frames = check.isOpened() ? long(check.get(cv::CAP_PROP_FRAME_COUNT)) : -1;
    // A file that opens but reports a negative frame count passes, since that count says nothing.
    // A file that does not open has -1 here, which the message shows as 0.
    if (!check.isOpened() || (frames >= 0 && frames < framesWritten))
        return runtimeError("cannot write overlay video '" + path + "': it holds " +
                            std::to_string(std::max(frames, 0L)) + " of " + std::to_string(framesWritten) +
                            " frames (is the disk full?)");
    return {};
}

void drawOverlay(cv::Mat& picture, const std::vector<FenceChannel>& channels, long frameIndex) {
    // Fence points are in working-image pixels.
    const double sx = picture.cols / double(FENCECOUNT_WORK_WIDTH);
    const double sy = picture.rows / double(FENCECOUNT_WORK_HEIGHT);
    const double textScale = std::max(0.4, picture.rows / 900.0);
    // The dot radius follows the smaller of the two scales: if both are 4, it is 6 and the fence
    // line is 3 thick. The lower bound of 2 keeps dots visible on small pictures.
    const int radius = std::max(2, int(std::lround(1.5 * std::min(sx, sy))));
    for (size_t c = 0; c < channels.size(); ++c) {
        const FenceChannel& channel = channels[c];
        const cv::Point a(channel.fence.x1, channel.fence.y1), b(channel.fence.x2, channel.fence.y2);
        cv::line(picture, a, b, cv::Scalar(0, 255, 0), std::max(1, radius / 2), cv::LINE_AA);
        const FencePixVect& pixels = channel.pixels;
        for (int j = 0; j < std::min(pixels.count, FENCECOUNT_MAX_FENCE_PIXELS); ++j) {
            const FencePixEntry& p = pixels.pixels[j];
            if (p.moving != 1) continue;
            // Adding 0.5 aims at the centre of the working pixel: x 10 at a scale of 4 lands on
            // 42, not on the pixel's left edge at 40.
            const cv::Point centre(int((p.x + 0.5) * sx), int((p.y + 0.5) * sy));
            // Colours are in blue, green, red order, so direction 1 is blue and any other value
            // red, matching the colour names in the totals line.
            const cv::Scalar colour = p.direction == 1 ? cv::Scalar(255, 0, 0) : cv::Scalar(0, 0, 255);
            // The white disc is one pixel larger and drawn first, which leaves a thin outline
            // around the coloured one.
            cv::circle(picture, centre, radius + 1, cv::Scalar::all(255), cv::FILLED);
            cv::circle(picture, centre, radius, colour, cv::FILLED);
        }
        drawLabel(picture, std::to_string(c + 1), a + cv::Point(6, 0), textScale);
        const std::string totals = "fence " + std::to_string(c + 1) + "  type 1 (red): " +
                                   std::to_string(channel.total1) + "  type 2 (blue): " + std::to_string(channel.total2);
        // One totals line per fence, stacked downwards from the top: with 1080 rows the text scale
        // is 1.2, so the first baseline is at y 43 and the second at 79.
        drawLabel(picture, totals, cv::Point(10, int(30 * textScale * (c + 1.2))), textScale);
    }
    drawLabel(picture, "frame " + std::to_string(frameIndex), cv::Point(10, picture.rows - 10), textScale);
}

void drawPreview(cv::Mat& frame, const std::vector<FenceChannel>& channels) {
    const double sx = frame.cols / double(FENCECOUNT_WORK_WIDTH);
    const double sy = frame.rows / double(FENCECOUNT_WORK_HEIGHT);
    const double textScale = std::max(0.4, frame.rows / 900.0);
    const int arrow = std::max(20, frame.rows / 12);
    for (size_t c = 0; c < channels.size(); ++c) {
        const FenceChannel& channel = channels[c];
        const cv::Point a(channel.fence.x1, channel.fence.y1), b(channel.fence.x2, channel.fence.y2);
        cv::line(frame, a, b, cv::Scalar(0, 255, 0), 2, cv::LINE_AA);
        for (int j = 0; j < std::min(channel.pixels.count, FENCECOUNT_MAX_FENCE_PIXELS); ++j) {
            const FencePixEntry& p = channel.pixels.pixels[j];
            cv::circle(frame, cv::Point(int((p.x + 0.5) * sx), int((p.y + 0.5) * sy)), 1, cv::Scalar(0, 255, 255),
                       cv::FILLED);
        }
        drawLabel(frame, std::to_string(c + 1), a + cv::Point(6, 0), textScale);
        // Without known work ends there is no normal to compute, so the fence keeps its line,
        // points and number but gets no arrow.
        if (!channel.workEndsKnown) continue;
        const cv::Point2d normal = type2Normal(channel.workEnds, frame.size());
        const cv::Point middle((a.x + b.x) / 2, (a.y + b.y) / 2);
        // The normal is multiplied by the arrow length, one twelfth of the frame height but at
        // least 20 pixels, so 1080 rows give 90.
        const cv::Point tip = middle + cv::Point(int(std::lround(normal.x * arrow)), int(std::lround(normal.y * arrow)));
        cv::arrowedLine(frame, middle, tip, cv::Scalar(255, 0, 0), 2, cv::LINE_AA, 0, 0.3);
        drawLabel(frame, "type 2", tip + cv::Point(4, 4), textScale);
    }
}

}  // namespace fencecount::host
