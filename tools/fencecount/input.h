// The video the host counts in: opening it, reading its frames and handing
// them over in the library's layout.
#ifndef FENCECOUNT_TOOLS_INPUT_H
#define FENCECOUNT_TOOLS_INPUT_H

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "result.h"

namespace fencecount::host {

constexpr double kUnknownFps = 25.0;  // assumed when the input reports none

// data/vtest.avi from the source tree or beside the installed program;
// empty when there is none.
std::string findSampleVideo();

struct InputSource {
    std::string name;  // as given
    cv::VideoCapture capture;
    cv::Size frameSize;  // of the first frame; later frames are resized to it
    double fps = kUnknownFps;
    bool fpsKnown = false;
    long framesLeft = -1;  // from the first frame read on, -1 when unknown
};

// Opens a video file, stream URL, image sequence pattern or camera index,
// skips the first startFrame frames and reads the next one into firstFrame.
// (Filled in place: a capture is not moved.)
Status openInput(const std::string& name, long startFrame, InputSource& source, cv::Mat& firstFrame);

// "0", "1", ...: a camera, not a file.
bool isCameraIndex(const std::string& input);

// The next frame; false at the end of the input.
bool readFrame(InputSource& source, cv::Mat& frame);

// The frame as the library takes it: 8-bit blue-green-red, `size`, one
// block of memory, bottom row first.
void toLibraryLayout(const cv::Mat& frame, cv::Size size, cv::Mat& bottomFirst);

}  // namespace fencecount::host

#endif
