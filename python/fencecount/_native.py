"""The C library through ctypes: where it is found, its records, its calls."""

import ctypes
import ctypes.util
import glob
import os
import threading

import numpy as np

WORK_WIDTH = 352
WORK_HEIGHT = 288
MAX_CHANNELS = 32
MAX_FENCE_PIXELS = 400


class ProcessParams(ctypes.Structure):
    # The order is the library's: both x before both y.
    _fields_ = [
        ("fenceX1", ctypes.c_int32),
        ("fenceX2", ctypes.c_int32),
        ("fenceY1", ctypes.c_int32),
        ("fenceY2", ctypes.c_int32),
        ("reserved1", ctypes.c_int32),
        ("reserved2", ctypes.c_int32),
        ("resetCounts", ctypes.c_int32),
        ("personHeightPercent", ctypes.c_int32),
        ("maskMorphIterations", ctypes.c_int32),
        ("drawOverlay", ctypes.c_int32),
    ]


class FencePixEntry(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int32),
        ("y", ctypes.c_int32),
        ("direction", ctypes.c_int32),
        ("moving", ctypes.c_int32),
        ("speed", ctypes.c_int32),
    ]


class FencePixVect(ctypes.Structure):
    _fields_ = [
        ("pixels", FencePixEntry * MAX_FENCE_PIXELS),
        ("count", ctypes.c_int32),
    ]


# One fence point as a numpy record, laid out like FencePixEntry.
POINT_DTYPE = np.dtype([(name, "<i4") for name, _ in FencePixEntry._fields_])

_LIBRARY_NAME = "libfencecount.so"


def _library_in(directory):
    """libfencecount.so in a directory, else its versioned name there."""
    plain = os.path.join(directory, _LIBRARY_NAME)
    if os.path.exists(plain):
        return plain
    versioned = sorted(glob.glob(os.path.join(glob.escape(directory), _LIBRARY_NAME + ".[0-9]*")))
    return versioned[0] if versioned else None


def candidate_paths():
    """Where the library is looked for, in order (FENCECOUNT_LIBRARY aside)."""
    here = os.path.dirname(os.path.abspath(__file__))
    parent = os.path.dirname(here)
    places = [here]  # copied next to the package
    if os.path.basename(parent) in ("dist-packages", "site-packages"):
        # installed: P/lib/python3/dist-packages/fencecount -> P/lib
        places.append(os.path.dirname(os.path.dirname(parent)))
    if os.path.exists(os.path.join(parent, "..", "CMakeLists.txt")):
        # python/fencecount in the source tree -> build/
        places.append(os.path.normpath(os.path.join(parent, "..", "build")))
    return places


def find_library():
    """The path of the library to load, or a name for the dynamic loader."""
    named = os.environ.get("FENCECOUNT_LIBRARY")
    if named:
        if not os.path.exists(named):
            raise OSError(f"FENCECOUNT_LIBRARY names '{named}', which does not exist")
        return named
    for directory in candidate_paths():
        found = _library_in(directory)
        if found:
            return found
    system = ctypes.util.find_library("fencecount")
    if system:
        return system
    raise OSError(
        "libfencecount.so not found next to the package, in the build tree or by the dynamic loader; "
        "set FENCECOUNT_LIBRARY to its path"
    )


def _bind(library):
    library.ZRV_Init.argtypes = []
    library.ZRV_Init.restype = ctypes.c_int
    library.ZRV_Close.argtypes = [ctypes.c_int]
    library.ZRV_Close.restype = ctypes.c_bool
    library.ZRV_setFrame.argtypes = [
        ctypes.c_int,
        ctypes.POINTER(ProcessParams),
        ctypes.c_void_p,
        ctypes.c_int,
        ctypes.c_int,
    ]
    library.ZRV_setFrame.restype = ctypes.c_bool
    library.ZRV_getProcessResults.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
    library.ZRV_getProcessResults.restype = ctypes.c_int
    library.ZRV_getFencePixVect.argtypes = [ctypes.c_int, ctypes.POINTER(FencePixVect)]
    library.ZRV_getFencePixVect.restype = ctypes.c_int
    return library


_library = None
_library_lock = threading.Lock()


def library():
    """The loaded library, loaded on first use."""
    global _library
    with _library_lock:
        if _library is None:
            path = find_library()
            try:
                _library = _bind(ctypes.CDLL(path))
            except OSError as error:
                raise OSError(f"cannot load {path}: {error}") from None
        return _library


class CallGate:
    """ZRV_Init and ZRV_Close may not run while any other call does; calls
    for different channels may overlap. ctypes lets go of the interpreter
    lock during a call, so Python threads need this gate. Waiting shared and
    exclusive calls take turns, so that neither kind can starve the other."""

    def __init__(self):
        self._condition = threading.Condition()
        self._shared = 0
        self._exclusive = False
        self._waiting = {False: 0, True: 0}  # by exclusive
        self._turn_exclusive = False

    def shared(self):
        return _Hold(self, False)

    def exclusive(self):
        return _Hold(self, True)

    def _may_enter(self, exclusive):
        if self._exclusive:
            return False
        others_turn = self._turn_exclusive != exclusive and self._waiting[not exclusive] > 0
        return not others_turn and (not exclusive or self._shared == 0)

    def _enter(self, exclusive):
        with self._condition:
            self._waiting[exclusive] += 1
            self._condition.wait_for(lambda: self._may_enter(exclusive))
            self._waiting[exclusive] -= 1
            if exclusive:
                self._exclusive = True
            else:
                self._shared += 1

    def _leave(self, exclusive):
        with self._condition:
            if exclusive:
                self._exclusive = False
                self._turn_exclusive = False
            else:
                self._shared -= 1
                if self._shared == 0:
                    self._turn_exclusive = True
            self._condition.notify_all()


class _Hold:
    def __init__(self, gate, exclusive):
        self._gate = gate
        self._exclusive = exclusive

    def __enter__(self):
        self._gate._enter(self._exclusive)

    def __exit__(self, *exc):
        self._gate._leave(self._exclusive)


gate = CallGate()
