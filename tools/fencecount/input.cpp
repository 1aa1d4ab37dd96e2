/*
 * Opens a camera, video, stream or image sequence and turns its frames into the layout the library
 * takes. openInput() picks the backend, skips to the start frame and already reads one frame,
 * which sets the frame size; readFrame() carries on after that one. toLibraryLayout() makes a
 * frame 8-bit BGR of the wanted size, bottom row first.
 */
#include "input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

namespace fencecount::host {
namespace {

bool fileExists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string executableDirectory() {
    char path[4096];
    // readlink() writes no terminator, so one byte is kept free for it.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    path[length] = '\0';
    const std::string full(path);
    const size_t slash = full.rfind('/');
    return slash == std::string::npos ? "." : full.substr(0, slash);
}


// Files and streams go to the ffmpeg backend, sequence patterns and still
// images to the image reader. Other backends are not probed: that is slow
// and wakes camera libraries (one of which leaks).
Status openCapture(const std::string& input, cv::VideoCapture& capture) {
    // Tested first, so a file named 12 is taken as camera 12, while ./12 reaches the file.
    if (isCameraIndex(input)) {
        capture.open(std::atoi(input.c_str()));
    } else {
        const bool stream = input.find("://") != std::string::npos;
        const bool pattern = input.find('%') != std::string::npos;
        struct stat info;
        if (!stream && !pattern && ::stat(input.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return runtimeError("cannot open input '" + input + "': it is a directory");
        if (!stream && !pattern && !fileExists(input))
            return runtimeError("cannot open input '" + input + "': no such file");
        if (!pattern) capture.open(input, cv::CAP_FFMPEG);
        // Reached by patterns, which skip ffmpeg, and by plain files that ffmpeg did not open.
        if (!capture.isOpened() && !stream) capture.open(input, cv::CAP_IMAGES);
    }
    if (!capture.isOpened()) return runtimeError("cannot open input '" + input + "'");
    return {};
}

}  // namespace

// At most three digits, so atoi() in openCapture() stays within 0 to 999.
bool isCameraIndex(const std::string& input) {
    return !input.empty() && input.size() < 4 &&
           std::all_of(input.begin(), input.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string findSampleVideo() {
    const std::string candidates[] = {FENCECOUNT_SAMPLE_VIDEO, executableDirectory() + "/../data/vtest.avi"};
    for (const std::string& candidate : candidates)
        if (fileExists(candidate)) return candidate;
    return {};
}

Status openInput(const std::string& name, long startFrame, InputSource& source, cv::Mat& firstFrame) {
    source.name = name;
    const Status opened = openCapture(name, source.capture);
    if (!opened.ok()) return opened;
    // Goes frame by frame, so an input that ends too early is noticed and its length can be
    // reported.
    for (long skipped = 0; skipped < startFrame; ++skipped)
        if (!source.capture.grab())
            return runtimeError("input '" + name + "' ends after " + std::to_string(skipped) +
                                " frames, before --start " + std::to_string(startFrame));
    if (!readFrame(source, firstFrame)) return runtimeError("cannot read a frame from input '" + name + "'");
    source.frameSize = firstFrame.size();
    source.fps = source.capture.get(cv::CAP_PROP_FPS);
    // A rate that is zero, negative, not finite or 1000 and above counts as unknown and is
    // replaced.
    source.fpsKnown = std::isfinite(source.fps) && source.fps > 0 && source.fps < 1000;
    if (!source.fpsKnown) source.fps = kUnknownFps;
    const long total = long(source.capture.get(cv::CAP_PROP_FRAME_COUNT));
    // Includes the frame just read into `firstFrame`: 795 frames with a start of 100 leave 695.
    // Without a usable count it is -1.
    source.framesLeft = total > 0 ? std::max(0L, total - startFrame) : -1;
    return {};
}

bool readFrame(InputSource& source, cv::Mat& frame) { return source.capture.read(frame) && !frame.empty(); }

void toLibraryLayout(const cv::Mat& frame, cv::Size size, cv::Mat& bottomFirst) {
    cv::Mat bgr;
    if (frame.channels() == 1)
        cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
    else if (frame.channels() == 4)
        cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
    else
        bgr = frame;
    // `bgr` may still share its pixels with `frame`. This step and the resize run only when depth
    // or size differ, which allocates new pixels, so the caller's frame is not changed.
    if (bgr.depth() != CV_8U) bgr.convertTo(bgr, CV_8U);
    if (bgr.size() != size) cv::resize(bgr, bgr, size);
    cv::flip(bgr, bottomFirst, 0);
}

}  // namespace fencecount::host
