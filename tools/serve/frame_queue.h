// Frames from a stream's reader to its counter. A live stream's queue drops
// its oldest frame when full (the counter fell behind; the drop is counted);
// a file's queue makes the reader wait, so every frame is counted.
#ifndef FENCECOUNT_SERVE_FRAME_QUEUE_H
#define FENCECOUNT_SERVE_FRAME_QUEUE_H

#include <condition_variable>
#include <deque>
#include <mutex>

#include <opencv2/core.hpp>

namespace fencecount::serve {

struct QueuedFrame {
    cv::Mat image;
    double streamTime = 0;
};

class FrameQueue {
public:
    FrameQueue(size_t capacity, bool dropOldest) : capacity_(capacity ? capacity : 1), dropOldest_(dropOldest) {}

    // False once the queue is closed.
    bool push(QueuedFrame frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!dropOldest_) space_.wait(lock, [&] { return closed_ || frames_.size() < capacity_; });
        if (closed_) return false;
        if (frames_.size() >= capacity_) {
            frames_.pop_front();
            ++dropped_;
        }
        frames_.push_back(std::move(frame));
        ready_.notify_one();
        return true;
    }

    // Waits for a frame; false when the queue is closed and empty.
    bool pop(QueuedFrame& frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !frames_.empty(); });
        if (frames_.empty()) return false;
        frame = std::move(frames_.front());
        frames_.pop_front();
        space_.notify_one();
        return true;
    }

    // No more frames: the reader ended. What is queued is still handed out.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        ready_.notify_all();
        space_.notify_all();
    }

    // Stop now: drops what is queued.
    void abandon() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        frames_.clear();
        ready_.notify_all();
        space_.notify_all();
    }

    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }

    long dropped() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }

private:
    size_t capacity_;
    bool dropOldest_;
    mutable std::mutex mutex_;
    std::condition_variable ready_, space_;
    std::deque<QueuedFrame> frames_;
    bool closed_ = false;
    long dropped_ = 0;
};

}  // namespace fencecount::serve

#endif
