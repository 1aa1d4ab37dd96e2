"""Counts people crossing a virtual line (a fence) in a fixed camera view.

    import cv2, fencecount
    video = cv2.VideoCapture("walk.mp4")
    with fencecount.Channel(fence=(100, 300, 600, 300)) as channel:
        ok, frame = video.read()
        while ok:
            type1, type2 = channel.process(frame)
            ok, frame = video.read()
    print(type1, type2)

The shared library is looked for in $FENCECOUNT_LIBRARY, next to this
package, in the library directory of the tree it is installed in, in the
source tree's build/ and then by the dynamic loader.
"""

from ._native import MAX_CHANNELS, MAX_FENCE_PIXELS, POINT_DTYPE, WORK_HEIGHT, WORK_WIDTH, find_library
from .channel import Channel, ChannelClosedError, Error, FrameError, LibraryError, NoFreeChannelError

__all__ = [
    "Channel",
    "ChannelClosedError",
    "Error",
    "FrameError",
    "LibraryError",
    "NoFreeChannelError",
    "MAX_CHANNELS",
    "MAX_FENCE_PIXELS",
    "POINT_DTYPE",
    "WORK_HEIGHT",
    "WORK_WIDTH",
    "find_library",
]
