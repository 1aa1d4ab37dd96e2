"""Paths the tests need, from the environment ctest sets, else the source tree."""

import os
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.normpath(os.path.join(HERE, "..", ".."))
HEADER = os.path.join(SOURCE_DIR, "include", "fencecount", "fencecount.h")


def path_from(variable, default):
    return os.environ.get(variable) or default


HOST = path_from("FENCECOUNT_HOST", os.path.join(SOURCE_DIR, "build", "fencecount"))
SAMPLE = path_from("FENCECOUNT_SAMPLE", os.path.join(SOURCE_DIR, "data", "vtest.avi"))
LAYOUT = path_from("FENCECOUNT_LAYOUT", os.path.join(SOURCE_DIR, "build", "tests", "fencecount_layout"))


def require(*paths):
    """Fails (not skips) when a file the test needs is missing: a skipped
    comparison would pass CI without comparing anything."""
    for path in paths:
        if not os.path.exists(path):
            raise unittest.TestCase.failureException(f"missing {path}: build first (cmake --build build)")
