// The frame queue between a stream's reader and its counter.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "serve/frame_queue.h"

namespace fencecount::serve {
namespace {

// Pushes numbered frames through the bounded queue in both of its modes. With the second
// constructor argument true, a push onto a full queue discards the oldest frame and counts it;
// with false, the push blocks until a pop makes room. The stream time doubles as the frame's
// number, so order and loss show in it.
QueuedFrame frame(double t) {
    QueuedFrame f;
    f.streamTime = t;
    return f;
}

TEST(FrameQueue, ALiveStreamKeepsTheNewestFramesAndCountsTheDrops) {
    FrameQueue queue(3, true);
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(queue.push(frame(i)));
    EXPECT_EQ(queue.dropped(), 4);
    queue.close();
    QueuedFrame out;
    for (double expected : {4.0, 5.0, 6.0}) {
        ASSERT_TRUE(queue.pop(out));
        EXPECT_EQ(out.streamTime, expected);
    }
    EXPECT_FALSE(queue.pop(out));  // closed and empty
    EXPECT_FALSE(queue.push(frame(9)));
}

TEST(FrameQueue, AFileReaderWaitsForTheCounterAndLosesNothing) {
    FrameQueue queue(2, false);
    std::atomic<int> pushed{0};
    std::thread reader([&] {
        for (int i = 0; i < 50; ++i) {
            queue.push(frame(i));
            ++pushed;
        }
        queue.close();
    });
    // The reader cannot run more than the capacity ahead of the counter.
    while (pushed < 2) std::this_thread::yield();
    QueuedFrame out;
    int next = 0;
    while (queue.pop(out)) {
        // One frame just popped plus two queued makes three pushes at most while next is still 0,
        // hence next + 3.
        EXPECT_LE(pushed.load(), next + 3);
        EXPECT_EQ(out.streamTime, next++);
    }
    reader.join();
    EXPECT_EQ(next, 50);
    EXPECT_EQ(queue.dropped(), 0);
}

TEST(FrameQueue, AbandonWakesABlockedReaderAndDropsWhatIsQueued) {
    FrameQueue queue(1, false);
    queue.push(frame(0));
    // Push must fail whether abandon() comes before it or during its wait.
    std::thread reader([&] { EXPECT_FALSE(queue.push(frame(1))); });
    queue.abandon();
    reader.join();
    QueuedFrame out;
    EXPECT_FALSE(queue.pop(out));
}

}  // namespace
}  // namespace fencecount::serve
