"""The Channel object: frames it refuses, handles it gives back, options,
and totals that match the host program's on the sample."""

import gc
import json
import subprocess
import threading
import time
import unittest

import cv2
import numpy as np

import fencecount

from support import HOST, SAMPLE, require

# A vertical fence across the sample's walkway and a slanted one across the
# lower half; both count within the first 150 frames.
FENCES = [(340, 100, 340, 460), (50, 300, 700, 320)]
FRAMES = 150


def grey_frame(height=288, width=352):
    return np.full((height, width, 3), 128, np.uint8)


class FrameCheckTest(unittest.TestCase):
    def setUp(self):
        self.channel = fencecount.Channel((20, 100, 320, 100))
        self.addCleanup(self.channel.close)

    def test_refused_frames(self):
        cases = [
            ("list", [[[0, 0, 0]]], "numpy array"),
            ("float", np.zeros((288, 352, 3), np.float32), "uint8"),
            ("uint16", np.zeros((288, 352, 3), np.uint16), "uint8"),
            ("grey 2-d", np.zeros((288, 352), np.uint8), "shape"),
            ("four channels", np.zeros((288, 352, 4), np.uint8), "shape"),
            ("one channel", np.zeros((288, 352, 1), np.uint8), "shape"),
            ("4-d", np.zeros((1, 288, 352, 3), np.uint8), "shape"),
            ("no rows", np.zeros((0, 352, 3), np.uint8), "empty"),
            ("no columns", np.zeros((288, 0, 3), np.uint8), "empty"),
        ]
        for name, frame, words in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(fencecount.FrameError, words):
                    self.channel.process(frame)
        # FrameError is also a ValueError, and nothing reached the library.
        self.assertTrue(issubclass(fencecount.FrameError, ValueError))
        self.assertEqual(len(self.channel.points), 0)

    def test_views_count_like_their_copies(self):
        # Every other column of a wider frame: a block moving down across
        # the fence. A strided view must give what its copy gives.
        moved = 0
        with fencecount.Channel((20, 100, 320, 100)) as other:
            for step in range(3):
                wide = np.full((288, 704, 3), 128, np.uint8)
                wide[60 + 8 * step : 100 + 8 * step, 200:400] = 250
                view = wide[:, ::2]
                self.assertFalse(view.flags.c_contiguous)
                self.channel.process(view)
                other.process(np.ascontiguousarray(view))
                np.testing.assert_array_equal(self.channel.points, other.points)
                moved += int(other.points["direction"].sum())
        self.assertGreater(moved, 0, "the block did not register as motion")

    def test_options_are_checked_when_set(self):
        cases = [
            ("fence", (1, 2, 3), ValueError),
            ("fence", (1, 2, 3, "4"), TypeError),
            ("fence", (1, 2, 3, 2**31), ValueError),
            ("person_height", 2.5, TypeError),
            ("person_height", True, TypeError),
            ("morph", "1", TypeError),
        ]
        for name, value, error in cases:
            with self.subTest(name=name, value=value):
                before = getattr(self.channel, name)
                with self.assertRaises(error):
                    setattr(self.channel, name, value)
                self.assertEqual(getattr(self.channel, name), before)
        self.channel.fence = np.array([1, 2, 300, 4])
        self.assertEqual(self.channel.fence, (1, 2, 300, 4))


class HandleTest(unittest.TestCase):
    def test_all_channels_then_one_freed(self):
        channels = [fencecount.Channel() for _ in range(fencecount.MAX_CHANNELS)]
        try:
            self.assertEqual(sorted(c.handle for c in channels), list(range(fencecount.MAX_CHANNELS)))
            with self.assertRaisesRegex(fencecount.NoFreeChannelError, "close one"):
                fencecount.Channel()
            freed = channels.pop(5)
            handle = freed.handle
            freed.close()
            channels.append(fencecount.Channel())
            self.assertEqual(channels[-1].handle, handle)
        finally:
            for channel in channels:
                channel.close()

    def test_released_by_with_close_and_collection(self):
        with fencecount.Channel() as channel:
            handle = channel.handle
        self.assertTrue(channel.closed)
        channel.close()  # again: nothing happens
        with fencecount.Channel() as second:
            self.assertEqual(second.handle, handle)
        third = fencecount.Channel()
        self.assertEqual(third.handle, handle)
        del third
        gc.collect()
        with fencecount.Channel() as fourth:
            self.assertEqual(fourth.handle, handle)

    def test_closed_channel_refuses_everything(self):
        channel = fencecount.Channel((20, 100, 320, 100))
        channel.close()
        for name, call in [
            ("process", lambda: channel.process(grey_frame())),
            ("totals", lambda: channel.totals),
            ("points", lambda: channel.points),
        ]:
            with self.subTest(name):
                with self.assertRaises(fencecount.ChannelClosedError):
                    call()


class ThreadTest(unittest.TestCase):
    def test_channels_in_threads_count_as_alone(self):
        # Two channels driven from two threads while a third opens and
        # closes channels: each gives what it gives when run alone.
        def frames():
            for step in range(12):
                frame = grey_frame()
                frame[40 + 10 * step : 80 + 10 * step, 100:200] = 250
                yield frame

        def run(fence, results):
            with fencecount.Channel(fence) as channel:
                for frame in frames():
                    channel.process(frame)
                results.append((channel.totals, channel.points))

        fences = [(20, 100, 320, 100), (20, 150, 320, 150)]
        alone = []
        for fence in fences:
            run(fence, alone)
        together = [[] for _ in fences]
        workers = [threading.Thread(target=run, args=(fence, out)) for fence, out in zip(fences, together)]
        for worker in workers:
            worker.start()
        while any(worker.is_alive() for worker in workers):
            fencecount.Channel().close()
            # A loop that never waits can keep the interpreter lock from the
            # workers for minutes on a busy machine.
            time.sleep(0.001)
        for worker in workers:
            worker.join()
        for (totals, points), [(got_totals, got_points)] in zip(alone, together):
            self.assertEqual(got_totals, totals)
            np.testing.assert_array_equal(got_points, points)
        self.assertGreater(sum(int(p["direction"].sum()) for _, p in alone), 0, "no motion seen")


class OverlayTest(unittest.TestCase):
    def test_overlay_frame_is_upright(self):
        frame = grey_frame()
        frame[:100] = 230  # bright top, the rest grey
        with fencecount.Channel((20, 200, 320, 200), overlay=True) as channel:
            channel.process(frame)
            picture = channel.overlay_frame
        self.assertEqual(picture.shape, frame.shape)
        self.assertGreater(picture[:90].mean(), 200)
        self.assertLess(picture[110:].mean(), 150)
        # The caller's frame is never written to.
        self.assertTrue((frame[:100] == 230).all() and (frame[100:] == 128).all())


def host_summary(frames, fences):
    require(HOST, SAMPLE)
    command = [HOST, SAMPLE, "--frames", str(frames), "--json", "-q"]
    for fence in fences:
        command += ["--fence", ",".join(map(str, fence))]
    return json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)


class SampleTest(unittest.TestCase):
    """Python and the host program on the same frames of the sample."""

    @classmethod
    def setUpClass(cls):
        cls.host = host_summary(FRAMES, FENCES)
        require(SAMPLE)
        video = cv2.VideoCapture(SAMPLE, cv2.CAP_FFMPEG)
        cls.channels = [fencecount.Channel(fence) for fence in FENCES]
        for _ in range(FRAMES):
            ok, frame = video.read()
            if not ok:
                raise AssertionError(f"the sample ends before frame {FRAMES}")
            for channel in cls.channels:
                channel.process(frame)
        cls.last_frame = frame

    @classmethod
    def tearDownClass(cls):
        for channel in cls.channels:
            channel.close()

    def test_totals_and_points_equal_the_host_program_until_reset(self):
        self.assertGreater(sum(f["type1"] + f["type2"] for f in self.host["fences"]), 0, "nothing counted")
        for channel, expected in zip(self.channels, self.host["fences"]):
            with self.subTest(fence=channel.fence):
                self.assertEqual(channel.totals, (expected["type1"], expected["type2"]))
                self.assertEqual(len(channel.points), expected["points"])
        # A reset zeroes the totals on the next frame and sets the fence up again.
        counted = self.channels[1]
        self.assertGreater(sum(counted.totals), 0)
        counted.reset()
        self.assertEqual(counted.process(self.last_frame), (0, 0))
        self.assertEqual(len(counted.points), self.host["fences"][1]["points"])

    def test_points_are_working_image_records(self):
        points = self.channels[0].points
        self.assertEqual(points.dtype, fencecount.POINT_DTYPE)
        self.assertTrue(((points["x"] >= 0) & (points["x"] < fencecount.WORK_WIDTH)).all())
        self.assertTrue(((points["y"] >= 0) & (points["y"] < fencecount.WORK_HEIGHT)).all())
        self.assertTrue(np.isin(points["direction"], (0, 1)).all())
        # The vertical fence at x = 340 of 768 lies on column 155 of 352.
        self.assertTrue((points["x"] == 155).all())
        # A copy: the caller may keep it while the channel goes on.
        points["x"] = -1
        self.assertTrue((self.channels[0].points["x"] == 155).all())


if __name__ == "__main__":
    unittest.main()
