"""The installed Python package, run with only its directory on the path:
it must find the installed library by itself."""

import sys

import numpy as np

import fencecount

with fencecount.Channel((20, 120, 300, 120)) as channel:
    for _ in range(3):
        totals = channel.process(np.full((240, 320, 3), 100, np.uint8))
    if totals != (0, 0):
        sys.exit(f"consumer: totals {totals} on a still picture")
    print(f"fencecount python, {len(channel.points)} fence points, library {fencecount.find_library()}")
print(f"package {fencecount.__file__}")
