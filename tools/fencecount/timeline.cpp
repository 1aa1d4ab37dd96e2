#include "timeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <opencv2/imgcodecs.hpp>

namespace fencecount::host {

std::string timelinePathFor(const std::string& path, size_t fenceIndex) {
    if (fenceIndex == 0) return path;
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string suffix = "-" + std::to_string(fenceIndex + 1);
    return hasExtension ? path.substr(0, dot) + suffix + path.substr(dot) : path + suffix;
}

Status checkImageType(const std::string& path) {
    if (cv::haveImageWriter(path)) return {};
    return usageError("cannot write timeline '" + path + "': unknown image type");
}

Status checkWritable(const std::string& path, const std::string& what) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        ::close(fd);
        std::remove(path.c_str());
        return {};
    }
    if (errno == EEXIST && (fd = ::open(path.c_str(), O_WRONLY | O_APPEND)) >= 0) {
        ::close(fd);
        return {};
    }
    return runtimeError("cannot write " + what + " '" + path + "': " + std::strerror(errno));
}

void addColumn(Timeline& timeline, const FenceChannel& channel) { timeline.columns.push_back(pointStates(channel)); }

cv::Mat timelineImage(const Timeline& timeline) {
    size_t rows = 0;
    for (const auto& column : timeline.columns) rows = std::max(rows, column.size());
    cv::Mat image(int(rows), int(timeline.columns.size()), CV_8UC3, cv::Scalar::all(0));
    // Indexed by PointState.
    const cv::Vec3b colours[4] = {{128, 128, 128}, {0, 0, 255}, {255, 0, 0}, {0, 0, 0}};
    for (size_t x = 0; x < timeline.columns.size(); ++x)
        for (size_t y = 0; y < timeline.columns[x].size(); ++y)
            image.at<cv::Vec3b>(int(y), int(x)) = colours[timeline.columns[x][y]];
    return image;
}

Status writeTimeline(const std::string& path, const cv::Mat& image) {
    std::vector<uchar> bytes;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || !cv::imencode(path.substr(dot), image, bytes))
        return runtimeError("cannot encode timeline '" + path + "'");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return runtimeError("cannot write timeline '" + path + "': " + std::strerror(errno));
    int error = 0;
    for (size_t done = 0; done < bytes.size() && error == 0;) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0)
            done += size_t(wrote);
        else if (wrote < 0 && errno != EINTR)
            error = errno;
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return runtimeError("cannot write timeline '" + path + "': " + std::strerror(error));
    return {};
}

}  // namespace fencecount::host
