"""python3 -m fencecount stopped by signals and writing to outputs that
fail: the host program's exit codes, messages and partial summaries."""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from support import HOST, SAMPLE, SOURCE_DIR, require

PYTHON_PATH = os.path.join(SOURCE_DIR, "python")
SAMPLE_FRAMES = 795
# Enough fences that the sample takes far longer than the five seconds to
# the first progress line, which says that the signal handlers are in place.
FENCES = ["--fence=340,100,340,460", "--fence=100,500,700,450", "--fence=50,300,700,320",
          "--fence=200,50,200,550", "--fence=600,50,600,550", "--fence=10,200,750,200"]
LIMIT = 120  # seconds; far beyond what any of these runs takes


def command(program):
    if program == "host":
        require(HOST)
        return [HOST]
    return [sys.executable, "-m", "fencecount"]


def environment():
    env = dict(os.environ, PYTHONPATH=PYTHON_PATH)
    env.pop("FENCECOUNT_SETTINGS", None)
    return env


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def progress_lines(text):
    return sum(" frames, " in line for line in text.splitlines())


def wait_for_progress(process, err_path, lines=1):
    """Until the run has shown `lines` plain progress lines; False if it ended first."""
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        if progress_lines(read(err_path)) >= lines:
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.05)
    return False


class SignalTest(unittest.TestCase):
    def setUp(self):
        require(SAMPLE)
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def path(self, name):
        return os.path.join(self.directory.name, name)

    def start(self, name, arguments, stdout=None):
        out = open(self.path(name + ".out"), "w") if stdout is None else stdout
        err = open(self.path(name + ".err"), "w")
        process = subprocess.Popen(command("python") + arguments, stdout=out, stderr=err, env=environment())
        self.addCleanup(process.kill)
        for f in (out, err):
            if f is not stdout:
                f.close()
        return process

    def test_signals_stop_the_run_with_the_host_programs_exit_codes_and_a_whole_summary(self):
        cases = [("term", signal.SIGTERM, ["--json"], 143), ("int", signal.SIGINT, [], 130)]
        # All at once: each waits some seconds for its first progress line.
        runs = [(name, signum, extra, code, self.start(name, [SAMPLE] + FENCES + extra))
                for name, signum, extra, code in cases]
        for name, signum, _, _, process in runs:
            self.assertTrue(wait_for_progress(process, self.path(name + ".err")), read(self.path(name + ".err")))
            process.send_signal(signum)
        for name, _, extra, code, process in runs:
            with self.subTest(signal=name):
                self.assertEqual(process.wait(LIMIT), code, read(self.path(name + ".err")))
                out = read(self.path(name + ".out"))
                if "--json" not in extra:
                    self.assertTrue(out.splitlines()[0].endswith("  (interrupted)"), out)
                    self.assertIn("    events  ", out)
                    continue
                summary = json.loads(out)
                self.assertTrue(summary["interrupted"])
                self.assertEqual(summary["flush_frames"], 0)
                self.assertGreater(summary["frames"], 0)
                self.assertLess(summary["frames"], SAMPLE_FRAMES)
                # The totals are those of a run that stops at that frame.
                stopped = subprocess.run(
                    command("host") + [SAMPLE] + FENCES + ["--json", "-q", "--no-flush", "--frames",
                                                           str(summary["frames"])],
                    capture_output=True, text=True, env=environment(), timeout=LIMIT)
                self.assertEqual(stopped.returncode, 0, stopped.stderr)
                expected = json.loads(stopped.stdout)
                for fence in expected["fences"]:
                    del fence["along_flow_share"]
                self.assertEqual(summary["fences"], expected["fences"])
                self.assertEqual(summary["events"], expected["events"])

    def test_a_second_signal_ends_it_at_once_even_while_it_is_stuck_writing(self):
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        os.set_blocking(write_end, False)
        try:
            while os.write(write_end, b"x" * 4096):
                pass
        except BlockingIOError:
            pass
        os.set_blocking(write_end, True)
        with os.fdopen(write_end, "w") as stuck:
            process = self.start("stuck", [SAMPLE] + FENCES + ["--json"], stdout=stuck)
        err = self.path("stuck.err")
        self.assertTrue(wait_for_progress(process, err), read(err))
        process.send_signal(signal.SIGTERM)
        # Its last progress line: the first signal is handled, the summary
        # now waits on the full pipe for good.
        self.assertTrue(wait_for_progress(process, err, lines=2), read(err))
        process.send_signal(signal.SIGTERM)
        self.assertEqual(process.wait(LIMIT), -signal.SIGTERM, read(err))


class FullOutputTest(unittest.TestCase):
    """Outputs on a full device: the host program's one-line message and exit
    code, and the summary still shown where it can be."""

    def run_both(self, arguments, stdout, stderr):
        results = {}
        for program in ("host", "python"):
            with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
                with open("/dev/full", "w") as full:
                    process = subprocess.run(command(program) + arguments, env=environment(), timeout=LIMIT,
                                             stdout=full if stdout == "full" else out,
                                             stderr=full if stderr == "full" else err)
                out.seek(0)
                err.seek(0)
                results[program] = (process.returncode, out.read(), err.read())
        return results

    def test_full_outputs(self):
        require(SAMPLE)
        summary_failed = "fencecount: cannot write the summary to standard output: No space left on device; here it is:"
        usage_failed = "fencecount: cannot write the usage text to standard output: No space left on device"
        cases = [
            # name, arguments, stdout, stderr, exit code, first line of stderr, where the summary goes
            ("summary", [SAMPLE, "--frames", "5", "-q", "--json"], "full", "file", 1, summary_failed, "err"),
            ("usage", ["--help"], "full", "file", 1, usage_failed, None),
            ("messages", [SAMPLE, "--frames", "5", "--json"], "file", "full", 0, None, "out"),
        ]
        for name, arguments, stdout, stderr, code, first_line, summary_in in cases:
            with self.subTest(output=name):
                results = self.run_both(arguments, stdout, stderr)
                summaries = {}
                for program, (returncode, out, err) in results.items():
                    self.assertEqual(returncode, code, f"{program}: {err}")
                    if summary_in is None:
                        self.assertEqual(err, first_line + "\n", program)
                        continue
                    if first_line is not None:
                        self.assertEqual(err.splitlines()[0], first_line, program)
                    summary = json.loads(err.split("\n", 1)[1] if summary_in == "err" else out)
                    self.assertEqual(summary["frames"], 5, program)
                    self.assertFalse(summary["interrupted"], program)
                    summaries[program] = summary
                if summaries:
                    for fence in summaries["host"]["fences"]:
                        del fence["along_flow_share"]
                    self.assertEqual(summaries["python"]["fences"], summaries["host"]["fences"])


if __name__ == "__main__":
    unittest.main()
