// The overlay video: every frame with the foreground painted red by the
// library, and the fences, their moving points and the totals drawn in.
#ifndef FENCECOUNT_TOOLS_OVERLAY_H
#define FENCECOUNT_TOOLS_OVERLAY_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "channel.h"
#include "result.h"

namespace fencecount::host {

// MJPG for an .avi name, mp4v for any other.
Status openOverlayVideo(const std::string& path, double fps, cv::Size frameSize, cv::VideoWriter& writer);

// Closes the video and reads it back: the writer reports no failed writes,
// so a full disk shows as a file that does not open or holds fewer frames.
// (A device or other non-regular target is not read back.)
Status closeOverlayVideo(const std::string& path, cv::VideoWriter& writer, long framesWritten);

// Draws on the library's picture of the frame (top row first).
void drawOverlay(cv::Mat& picture, const std::vector<FenceChannel>& channels, long frameIndex);

// The placement picture on a frame (top row first): each fence, its
// sampled points, its number and an arrow towards the side that counts as
// type 2.
void drawPreview(cv::Mat& frame, const std::vector<FenceChannel>& channels);

}  // namespace fencecount::host

#endif
