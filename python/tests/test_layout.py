"""The binding against the C side: the ctypes records against the header
(a wrong field order or size would make the library read the fence from the
wrong places without any error) and where the library is loaded from."""

import ctypes
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import fencecount
from fencecount import _native

from support import HEADER, LAYOUT, require


def c_layout():
    """{"Record.field": (offset, size)}, {"sizeof.Record": n}, {constant: n} from the C compiler."""
    require(LAYOUT)
    fields, sizes, constants = {}, {}, {}
    for line in subprocess.run([LAYOUT], check=True, capture_output=True, text=True).stdout.splitlines():
        name, *numbers = line.split()
        numbers = [int(n) for n in numbers]
        if name.startswith("sizeof."):
            sizes[name[len("sizeof."):]] = numbers[0]
        elif "." in name:
            fields[name] = tuple(numbers)
        else:
            constants[name] = numbers[0]
    return fields, sizes, constants


def header_fields(record):
    """Field names of a typedef'd struct in the header, in order."""
    with open(HEADER) as header:
        text = header.read()
    body = re.search(r"typedef struct %s \{(.*?)\} %s;" % (record, record), text, re.S)
    if body is None:
        raise AssertionError(f"struct {record} not found in {HEADER}")
    return re.findall(r"^\s*\w+\s+(\w+)(?:\[\w+\])?;", body.group(1), re.M)


RECORDS = {
    "ProcessParams": _native.ProcessParams,
    "FencePixEntry": _native.FencePixEntry,
    "FencePixVect": _native.FencePixVect,
}


class LayoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fields, cls.sizes, cls.constants = c_layout()

    def test_records_match_the_compiler(self):
        for record, structure in RECORDS.items():
            with self.subTest(record=record):
                self.assertEqual(ctypes.sizeof(structure), self.sizes[record])
                python = {
                    f"{record}.{name}": (getattr(structure, name).offset, getattr(structure, name).size)
                    for name, _ in structure._fields_
                }
                c = {key: value for key, value in self.fields.items() if key.startswith(record + ".")}
                self.assertEqual(python, c)

    def test_field_order_matches_the_header(self):
        for record, structure in RECORDS.items():
            with self.subTest(record=record):
                self.assertEqual([name for name, _ in structure._fields_], header_fields(record))

    def test_point_dtype_is_the_entry_record(self):
        self.assertEqual(fencecount.POINT_DTYPE.itemsize, ctypes.sizeof(_native.FencePixEntry))
        for name, _ in _native.FencePixEntry._fields_:
            self.assertEqual(fencecount.POINT_DTYPE.fields[name][1], getattr(_native.FencePixEntry, name).offset)

    def test_constants_match_the_header(self):
        for name in ("WORK_WIDTH", "WORK_HEIGHT", "MAX_CHANNELS", "MAX_FENCE_PIXELS"):
            with self.subTest(name=name):
                self.assertEqual(getattr(fencecount, name), self.constants[name])


def python_with(environment, code, cwd=None):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment, cwd=cwd,
                          timeout=60)


class LibraryLookupTest(unittest.TestCase):
    def setUp(self):
        self.library = fencecount.find_library()
        self.directory = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.directory)

    def test_named_library_is_the_one_loaded(self):
        copy = os.path.join(self.directory, "libcopy.so")
        shutil.copy(self.library, copy)
        environment = dict(os.environ, FENCECOUNT_LIBRARY=copy)
        done = python_with(environment, "import fencecount; c = fencecount.Channel(); print(fencecount.find_library())")
        self.assertEqual((done.returncode, done.stdout), (0, copy + "\n"), done.stderr)

    def test_named_library_that_is_missing_is_an_error(self):
        environment = dict(os.environ, FENCECOUNT_LIBRARY=os.path.join(self.directory, "missing.so"))
        done = python_with(environment, "import fencecount; fencecount.Channel()")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("FENCECOUNT_LIBRARY names", done.stderr)

    def test_library_next_to_the_package(self):
        package = os.path.join(self.directory, "fencecount")
        shutil.copytree(os.path.dirname(fencecount.__file__), package,
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy(self.library, os.path.join(package, "libfencecount.so"))
        environment = {k: v for k, v in os.environ.items() if k not in ("FENCECOUNT_LIBRARY", "PYTHONPATH")}
        done = python_with(environment, "import fencecount; fencecount.Channel(); print(fencecount.find_library())",
                           cwd=self.directory)
        self.assertEqual((done.returncode, done.stdout), (0, os.path.join(package, "libfencecount.so") + "\n"),
                         done.stderr)


if __name__ == "__main__":
    unittest.main()
