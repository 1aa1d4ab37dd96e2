"""One counting channel of the library."""

import ctypes
import numbers
import threading

import numpy as np

from . import _native

_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1
_INT_MAX_BYTES = _INT32_MAX


class Error(Exception):
    """Base of the errors raised by this package."""


class NoFreeChannelError(Error):
    """All channels of the library are open."""


class FrameError(Error, ValueError):
    """A frame that is not an H x W x 3 uint8 array."""


class ChannelClosedError(Error, ValueError):
    """A call on a channel that has been closed."""


class LibraryError(Error, RuntimeError):
    """The library refused a call."""


# Handles of channels collected without close(); list.append is atomic.
_dropped = []


def _close_dropped(library):
    """Closes the handles of collected channels; the caller holds the gate."""
    while _dropped:
        library.ZRV_Close(_dropped.pop())


def _int32(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    value = int(value)
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError(f"{name} {value} does not fit in 32 bits")
    return value


def _check_frame(frame):
    if not isinstance(frame, np.ndarray):
        raise FrameError(f"frame must be a numpy array of shape (height, width, 3), got {type(frame).__name__}")
    if frame.dtype != np.uint8:
        raise FrameError(f"frame must have dtype uint8 (8-bit blue-green-red), got {frame.dtype}")
    if frame.ndim != 3 or frame.shape[2] != 3:
        raise FrameError(f"frame must have shape (height, width, 3), blue-green-red, got {frame.shape}")
    if frame.shape[0] < 1 or frame.shape[1] < 1:
        raise FrameError(f"frame is empty: shape {frame.shape}")
    if frame.size > _INT_MAX_BYTES:
        raise FrameError(f"frame of {frame.size} bytes is larger than the library takes ({_INT_MAX_BYTES})")


class Channel:
    """A channel: hand it every frame of one stream with process().

    fence: (x1, y1, x2, y2) in the frame's pixels, row 0 at the top, or None.
    person_height: one person's extent along the fence in percent (0: 25).
    morph: closing iterations on the foreground mask (0: none).
    overlay: with True, process() also leaves the frame with the foreground
    painted red in overlay_frame; the counts are the same either way.

    fence, person_height, morph and overlay may be changed between frames.
    Use it in a with-block, or call close(): the library has 32 channels
    (one dropped without close() is freed when the next one opens or closes).
    """

    def __init__(self, fence=None, *, person_height=0, morph=0, overlay=False):
        self._handle = -1
        self.fence = fence
        self.person_height = person_height
        self.morph = morph
        self.overlay = overlay
        self.overlay_frame = None
        self._reset = False
        self._lock = threading.Lock()
        self._library = _native.library()
        with _native.gate.exclusive():
            _close_dropped(self._library)
            handle = self._library.ZRV_Init()
        if handle < 0:
            raise NoFreeChannelError(
                f"all {_native.MAX_CHANNELS} channels of the library are open: close one first"
            )
        self._handle = handle

    # ------------------------------------------------------------ options

    @property
    def fence(self):
        return self._fence

    @fence.setter
    def fence(self, value):
        if value is None:
            self._fence = None
            return
        values = tuple(value)
        if len(values) != 4:
            raise ValueError(f"fence must be (x1, y1, x2, y2), got {len(values)} values")
        self._fence = tuple(_int32("fence coordinate", v) for v in values)

    @property
    def person_height(self):
        return self._person_height

    @person_height.setter
    def person_height(self, value):
        self._person_height = _int32("person_height", value)

    @property
    def morph(self):
        return self._morph

    @morph.setter
    def morph(self, value):
        self._morph = _int32("morph", value)

    @property
    def overlay(self):
        return self._overlay

    @overlay.setter
    def overlay(self, value):
        self._overlay = bool(value)

    def reset(self):
        """The next frame zeroes both totals and sets the fence up again."""
        self._reset = True

    # ------------------------------------------------------------ life

    @property
    def handle(self):
        """The library's handle, -1 once closed."""
        return self._handle

    @property
    def closed(self):
        return self._handle < 0

    def close(self):
        """Frees the channel; closing again does nothing."""
        lock = getattr(self, "_lock", None)
        if lock is None or self._handle < 0:
            return
        with lock:
            if self._handle < 0:
                return
            with _native.gate.exclusive():
                _close_dropped(self._library)
                self._library.ZRV_Close(self._handle)
            self._handle = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        # The collector may run this inside a call that holds the gate, so
        # the handle is closed by the next open or close instead of here.
        if getattr(self, "_handle", -1) >= 0:
            _dropped.append(self._handle)
            self._handle = -1

    def __repr__(self):
        state = "closed" if self.closed else f"handle {self._handle}"
        return f"<fencecount.Channel {state} fence={self._fence}>"

    def _open_handle(self):
        if self._handle < 0:
            raise ChannelClosedError("the channel is closed")
        return self._handle

    # ------------------------------------------------------------ frames

    def process(self, frame):
        """Counts on one frame, an H x W x 3 uint8 BGR array top row first
        (as OpenCV reads it). Returns the totals (type 1, type 2)."""
        _check_frame(frame)
        # The library takes the bottom row first, in one block.
        buffer = np.ascontiguousarray(frame[::-1])
        height, width = frame.shape[:2]
        with self._lock:
            handle = self._open_handle()
            # Written before every call: the library overwrites the fence
            # with its working-image coordinates.
            params = _native.ProcessParams()
            if self._fence is not None:
                params.fenceX1, params.fenceY1, params.fenceX2, params.fenceY2 = self._fence
            params.resetCounts = 1 if self._reset else 0
            params.personHeightPercent = self._person_height
            params.maskMorphIterations = self._morph
            params.drawOverlay = 1 if self._overlay else 0
            with _native.gate.shared():
                ok = self._library.ZRV_setFrame(
                    handle, ctypes.byref(params), buffer.ctypes.data_as(ctypes.c_void_p), width, height
                )
            if not ok:
                raise LibraryError(f"the library refused a {width}x{height} frame")
            self._reset = False
            # With the overlay the library has written the picture back upright.
            self.overlay_frame = buffer if self._overlay else None
            return self._totals(handle)

    def _totals(self, handle):
        with _native.gate.shared():
            type1 = self._library.ZRV_getProcessResults(handle, 0, 1)
            type2 = self._library.ZRV_getProcessResults(handle, 0, 2)
        if type1 < 0 or type2 < 0:
            raise LibraryError("the library gave no totals")
        return type1, type2

    @property
    def totals(self):
        """(type 1, type 2): type 2 are persons who moved towards the side of
        the fence lower in the picture, type 1 the others."""
        with self._lock:
            return self._totals(self._open_handle())

    @property
    def points(self):
        """The sampled fence points, a structured array with fields x, y
        (working-image pixels, 352x288), direction, moving and speed; empty
        before the fence is set up."""
        with self._lock:
            handle = self._open_handle()
            vector = _native.FencePixVect()
            with _native.gate.shared():
                if self._library.ZRV_getFencePixVect(handle, ctypes.byref(vector)) != 1:
                    raise LibraryError("the library gave no fence points")
        count = min(max(vector.count, 0), _native.MAX_FENCE_PIXELS)
        entries = np.frombuffer(vector.pixels, dtype=_native.POINT_DTYPE, count=_native.MAX_FENCE_PIXELS)
        return entries[:count].copy()
