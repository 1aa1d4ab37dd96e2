"""python3 -m fencecount against the host program: same options, same
messages and exit codes, same summary."""

import itertools
import json
import os
import subprocess
import sys
import tempfile
import unittest

from support import HOST, SAMPLE, SOURCE_DIR, require

PYTHON_PATH = os.path.join(SOURCE_DIR, "python")
TIMING = ("seconds", "frames_per_second", "realtime_factor")
# Measured by the host program only (image motion at the fence points).
HOST_ONLY_FENCE_KEYS = ("along_flow_share",)


def run(program, arguments, text=True):
    if program == "host":
        require(HOST)
        command = [HOST]
    else:
        command = [sys.executable, "-m", "fencecount"]
    environment = dict(os.environ, PYTHONPATH=PYTHON_PATH)
    environment.pop("FENCECOUNT_SETTINGS", None)
    return subprocess.run(command + arguments, capture_output=True, text=text, env=environment, timeout=300)


def without_speed(summary):
    return [line for line in summary.splitlines() if not line.lstrip().startswith("speed")]


class ErrorTest(unittest.TestCase):
    def test_errors_match_the_host_program(self):
        require(SAMPLE)
        cases = [
            ["--fence", "1,2,3"],
            ["--fence", "1,2,3,4,5"],
            ["--fence", "1,2,x,4"],
            ["--fence", "1,2,3,200000"],
            ["--morph", "51"],
            ["--person-height", "-1"],
            ["--frames", "0"],
            ["--start", "1.5"],
            ["--frames"],
            ["--bogus"],
            ["--jsonx"],
            ["a.avi", "b.avi"],
            ["/nonexistent/walk.avi"],
            [SAMPLE, "--settings", "/nonexistent/fencecount.ini"],
            [SAMPLE, "--settings", "/tmp"],
            [SAMPLE, "--settings", "/dev/zero"],
            ["/tmp"],
            [SAMPLE, "--fence", "--json"],
            [SAMPLE, "--settings", "-q"],
            [SAMPLE, "--json=1"],
            [SAMPLE] + ["--fence=1,1,300,1"] * 33,
        ]
        for arguments in cases:
            with self.subTest(arguments=" ".join(arguments[:4])):
                host = run("host", arguments)
                python = run("python", arguments)
                self.assertNotEqual(host.returncode, 0)
                self.assertEqual(python.returncode, host.returncode, python.stderr)
                self.assertEqual(python.stderr, host.stderr)
                self.assertEqual(python.stdout, "")


class SummaryTest(unittest.TestCase):
    def test_json_summary_matches_with_every_option(self):
        require(SAMPLE)
        with tempfile.NamedTemporaryFile("w", suffix=".ini") as settings:
            settings.write("[channel1]\nMIN_BLOB_HEIGHT=10\nMIN_X_MARGIN=8\n")
            settings.flush()
            arguments = [SAMPLE, "--fence", "340,100,340,460", "--fence=50,300,700,320", "--start", "20",
                         "--frames", "130", "--person-height", "30", "--morph", "1", "--settings", settings.name,
                         "--json", "-q"]
            host = run("host", arguments)
            python = run("python", arguments)
        self.assertEqual(host.returncode, 0, host.stderr)
        self.assertEqual(python.returncode, 0, python.stderr)
        expected, got = json.loads(host.stdout), json.loads(python.stdout)
        for summary in (expected, got):
            for key in TIMING:
                del summary[key]
        for fence in expected["fences"]:
            for key in HOST_ONLY_FENCE_KEYS:
                self.assertIn(key, fence)
                del fence[key]
        self.assertGreater(expected["events"], 0, "nothing counted: the comparison shows little")
        self.assertEqual(got, expected)

    def test_text_summary_matches(self):
        require(SAMPLE)
        arguments = [SAMPLE, "--frames", "30", "-q", "--fence", "100,500,700,450"]
        host = run("host", arguments)
        python = run("python", arguments)
        self.assertEqual(python.returncode, host.returncode)
        self.assertEqual(without_speed(python.stdout), without_speed(host.stdout))
        self.assertIn("type 2", python.stdout)


class SettingsTest(unittest.TestCase):
    """The settings file as the library reads it, in the summary and the
    warnings: the host program's byte for byte."""

    TEXTS = [
        # A byte-order mark, lone CRs, a key before any section, an empty
        # value, single quotes, a repeated key and section, a '#' that is no
        # comment, a sign and trailing text, a saturated value.
        b"\xef\xbb\xbfMIN_X_MARGIN=3\r[Channel1]\rSTMAP_WIDTH=\rMIN_BLOB_HEIGHT='12'\rmin_blob_height=14\r"
        b"MIN_X_MARGIN=+12x\rTYPO=1\r[channel1]\rMIN_BLOB_WIDTH=3\r[FencEcount]\rmorph=\"2\"\r"
        b"person_height=99999999999\r[channel2]\r#MIN_X_MARGIN=20\r",
        # CR LF and LF CR, text after a header, a header without its bracket,
        # empty quotes, tabs, a repeated [channel2] with a larger margin, an
        # empty first key that still counts, bytes that are not UTF-8.
        b"[channel1] ; door\r\nMERGE_GAP_ROWS=-3\r\nMERGE_GAP_COLUMNS=\"\"\r\n\tSEPARATE_COLOURS \t=\t 1 ; on\r\n"
        b"[]\r\nSTMAP_HEIGHT=5\r\n[channel1\r\nPERSON_HEIGHT_START=5\r\n[channel2]\r\nMIN_X_MARGIN=15\r\n"
        b"[channel2]\r\nMIN_X_MARGIN=40\n\r[fencecount]\nmorph=\nmorph=3\nperson_height=-5\n\xff\xa0KEY=1\n",
        # Map sizes out of range (the library's default is used), one read
        # as no digits, one not read at all.
        b"[channel1]\nSTMAP_WIDTH=5000\nSTMAP_HEIGHT=abc\nTYPO=1\n[Channel2]\nstmap_height='0'\nstmap_height=9\n"
        b"MIN_BLOB_HEIGHT=30\nSTMAP_WIDTH=1800\n[fencecount]\nmorph=1\n",
    ]
    # One fence, then two: each fence's channel reads its own section where
    # there is one, and the summary says so per fence.
    FENCES = [["--fence", "340,100,340,460"], ["--fence", "340,100,340,460", "--fence", "200,100,200,460"]]

    def test_summary_and_warnings_match_the_host_program(self):
        require(SAMPLE)
        for (number, text), fences in itertools.product(enumerate(self.TEXTS, 1), self.FENCES):
            with self.subTest(text=number, fences=fences), \
                    tempfile.NamedTemporaryFile("wb", suffix=".ini") as settings:
                settings.write(text)
                settings.flush()
                arguments = [SAMPLE, "--frames", "3", "--json", "-q", "--settings", settings.name, *fences]
                # Bytes: the warnings name keys as written, UTF-8 or not.
                host = run("host", arguments, text=False)
                python = run("python", arguments, text=False)
                self.assertEqual(host.returncode, 0, host.stderr)
                self.assertEqual(python.returncode, 0, python.stderr)
                self.assertIn(b"(ignored)", host.stderr)
                self.assertEqual(python.stderr, host.stderr)
                expected, got = json.loads(host.stdout), json.loads(python.stdout)
                self.assertNotEqual(expected["settings_in_use"], [])
                per_fence = ["settings_section" in fence for fence in expected["fences"]]
                self.assertEqual(per_fence, [len(fences) > 2] * (len(fences) // 2))
                if number == 3:
                    self.assertIn(b"out of range 2..1800, the default 180 is used", host.stderr)
                for summary in (expected, got):
                    for key in TIMING:
                        del summary[key]
                for fence in expected["fences"]:
                    del fence["along_flow_share"]
                self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()
