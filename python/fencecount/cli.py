"""python3 -m fencecount: the host program's counting run from Python.

The options, messages, exit codes and the summary (text or --json) are the
host program's (build/fencecount), so both give the same totals on the same
frames.
"""

import math
import os
import re
import signal
import stat
import sys
import time

import numpy as np

from . import _native
from .channel import Channel, Error

EXIT_RUNTIME_ERROR = 1
EXIT_USAGE = 2
# A run stopped by a signal exits 128 + the signal: 130 for SIGINT, 143 for SIGTERM.
EXIT_SIGNAL_BASE = 128
UNKNOWN_FPS = 25.0
# A larger settings file the library takes as no file.
MAX_SETTINGS_BYTES = 1 << 20
# Across the walkway of the bundled sample (768x576).
SAMPLE_FENCE = (340, 100, 340, 460)


class Failure(Exception):
    def __init__(self, exit_code, message):
        super().__init__(message)
        self.exit_code = exit_code


def fail(exit_code, message):
    raise Failure(exit_code, message)


def write_out(stream, text):
    """Writes text to the stream's file at once, raising OSError when it
    fails; nothing stays buffered, so a failed write is not retried (and
    failed again) when the interpreter exits."""
    try:
        fd = stream.fileno()
    except (AttributeError, OSError, ValueError):
        stream.write(text)
        stream.flush()
        return
    stream.flush()
    data = text.encode("utf-8", "surrogateescape")
    while data:
        data = data[os.write(fd, data):]


def write_err(text):
    """A line on stderr. As for the host program, a stderr that cannot be
    written to does not change the run or its exit code."""
    try:
        write_out(sys.stderr, text)
    except OSError:
        pass


def warn(message):
    write_err(f"fencecount: warning: {message}\n")


# ---------------------------------------------------------------- arguments


USAGE = """usage: python3 -m fencecount [INPUT] [options]

Counts the people who cross a fence line in a video. INPUT is a video
file, an image sequence pattern (frame_%04d.png), a camera index or a
stream URL; without it the sample vtest.avi of the source tree is used.

options:
  --fence X1,Y1,X2,Y2  fence ends in input-frame pixels; repeat for more
                       fences (default: the sample's walkway, or a
                       horizontal line across the middle of the frame)
  --settings FILE      channel settings file (INI, section [channel1])
  --person-height PCT  one person's extent along the fence, percent of
                       the fence (0: the library's default, 25)
  --morph N            closing iterations on the foreground mask (0)
  --start N            skip the first N frames
  --frames N           process at most N frames
  --json               print the summary as JSON
  -q                   no progress display and no notes
  -h, --help           this text
"""

# What strtol takes in base 10, with nothing after it.
_INTEGER = re.compile(r"[ \t\n\v\f\r]*[+-]?[0-9]+")


def parse_integer(text, minimum, maximum):
    if not _INTEGER.fullmatch(text):
        return None
    value = int(text)
    return value if minimum <= value <= maximum else None


def parse_fence(text):
    parts = text.split(",")
    values = [parse_integer(p, -100000, 100000) for p in parts] if len(parts) == 4 else [None]
    if None in values:
        fail(EXIT_USAGE, f"malformed fence '{text}': expected X1,Y1,X2,Y2 (four integers, frame pixels)")
    return tuple(values)


def integer_option(name, text, minimum, maximum):
    value = parse_integer(text, minimum, maximum)
    if value is None:
        fail(EXIT_USAGE, f"invalid {name} '{text}': expected an integer from {minimum} to {maximum}")
    return value


class Options:
    def __init__(self):
        self.input = None
        self.fences = []
        self.settings = None
        self.person_height = 0
        self.morph = 0
        self.start = 0
        self.frames = -1
        self.json = False
        self.quiet = False
        self.flush = True
        self.person_height_given = False
        self.morph_given = False


def looks_like_option(argument):
    """An option, never a value: --x, -q, -h (a fence may start with '-')."""
    return len(argument) > 1 and argument[0] == "-" and (argument[1] == "-" or argument[1].isalpha())


def parse_arguments(argv):
    """The host program's options, also as --name=value."""
    options = Options()
    i = 0
    while i < len(argv):
        argument = argv[i]
        value = None
        if argument.startswith("--") and "=" in argument:
            argument, value = argument.split("=", 1)

        def take_value():
            nonlocal i
            if value is not None:
                return value
            if i + 1 >= len(argv) or looks_like_option(argv[i + 1]):
                fail(EXIT_USAGE, f"option {argument} needs a value (see --help)")
            i += 1
            return argv[i]

        if value is not None and argument in ("-h", "--help", "-q", "--quiet", "--json"):
            fail(EXIT_USAGE, f"option {argument} takes no value (see --help)")
        if argument in ("-h", "--help"):
            try:
                write_out(sys.stdout, USAGE)
            except OSError as error:
                fail(EXIT_RUNTIME_ERROR, f"cannot write the usage text to standard output: {error.strerror}")
            raise SystemExit(0)
        elif argument in ("-q", "--quiet"):
            options.quiet = True
        elif argument == "--json":
            options.json = True
        elif argument == "--fence":
            options.fences.append(parse_fence(take_value()))
        elif argument == "--settings":
            options.settings = take_value()
        elif argument == "--person-height":
            options.person_height = integer_option(argument, take_value(), 0, 100)
            options.person_height_given = True
        elif argument == "--morph":
            options.morph = integer_option(argument, take_value(), 0, 50)
            options.morph_given = True
        elif argument == "--no-flush":
            options.flush = False
        elif argument == "--start":
            options.start = integer_option(argument, take_value(), 0, 1000000000)
        elif argument == "--frames":
            options.frames = integer_option(argument, take_value(), 1, 1000000000)
        elif len(argument) > 1 and argument.startswith("-"):
            fail(EXIT_USAGE, f"unknown option {argument} (see --help)")
        elif options.input is None:
            options.input = argv[i]
        else:
            fail(EXIT_USAGE, f"more than one input given: '{options.input}' and '{argument}'")
        i += 1
    return options


# ---------------------------------------------------------------- input


def check_settings_file(path):
    """What the library would silently take as no file is an error here."""
    try:
        info = os.stat(path)
    except OSError as error:
        fail(EXIT_RUNTIME_ERROR, f"cannot read settings file '{path}': {error.strerror}")
    if stat.S_ISDIR(info.st_mode):
        fail(EXIT_RUNTIME_ERROR, f"settings file '{path}' is a directory")
    if not stat.S_ISREG(info.st_mode):
        fail(EXIT_RUNTIME_ERROR, f"settings file '{path}' is not a regular file")
    if info.st_size > MAX_SETTINGS_BYTES:
        fail(EXIT_RUNTIME_ERROR, f"settings file '{path}' is larger than 1 MiB, which the library ignores")
    try:
        with open(path, "rb") as settings:
            settings.read(1)
    except OSError as error:
        fail(EXIT_RUNTIME_ERROR, f"cannot read settings file '{path}': {error.strerror}")


def find_sample_video():
    here = os.path.dirname(os.path.abspath(__file__))
    sample = os.path.normpath(os.path.join(here, "..", "..", "data", "vtest.avi"))
    return sample if os.path.isfile(sample) else None


def is_camera_index(text):
    return 0 < len(text) < 4 and text.isdigit()


def open_input(text):
    import cv2  # here, so that option errors come without OpenCV's start-up time

    # Files and streams go to ffmpeg, patterns and still images to the image
    # reader; other backends are not probed.
    capture = cv2.VideoCapture()
    if is_camera_index(text):
        capture.open(int(text))
    else:
        stream = "://" in text
        pattern = "%" in text
        if not stream and not pattern and os.path.isdir(text):
            fail(EXIT_RUNTIME_ERROR, f"cannot open input '{text}': it is a directory")
        if not stream and not pattern and not os.path.isfile(text):
            fail(EXIT_RUNTIME_ERROR, f"cannot open input '{text}': no such file")
        if not pattern:
            capture.open(text, cv2.CAP_FFMPEG)
        if not capture.isOpened() and not stream:
            capture.open(text, cv2.CAP_IMAGES)
    if not capture.isOpened():
        fail(EXIT_RUNTIME_ERROR, f"cannot open input '{text}'")
    return capture


def as_bgr(frame, size):
    """8-bit, 3 channels, the first frame's size."""
    import cv2

    if frame.ndim == 2 or frame.shape[2] == 1:
        frame = cv2.cvtColor(frame, cv2.COLOR_GRAY2BGR)
    elif frame.shape[2] == 4:
        frame = cv2.cvtColor(frame, cv2.COLOR_BGRA2BGR)
    if frame.dtype != np.uint8:
        rounded = np.rint(frame) if frame.dtype.kind == "f" else frame
        frame = np.clip(rounded, 0, 255).astype(np.uint8)
    if (frame.shape[1], frame.shape[0]) != size:
        frame = cv2.resize(frame, size)
    return frame


# ---------------------------------------------------------------- fences


def scale_to_work(coordinate, frame_size, work_size):
    # The library divides by the frame size as a float widened to double.
    return int(coordinate / float(np.float32(frame_size)) * work_size)


def compass_name(dx, dy):
    names = ("right", "down-right", "down", "down-left", "left", "up-left", "up", "up-right")
    degrees = math.atan2(dy, dx) * 180.0 / math.pi
    sector = int(math.floor(degrees / 45.0 + 0.5)) if degrees >= 0 else -int(math.floor(-degrees / 45.0 + 0.5))
    return names[sector % 8]


def describe_directions(fence, size):
    """What the two totals mean for this fence, in words (type 1, type 2)."""
    width, height = size
    x1 = scale_to_work(fence[0], width, _native.WORK_WIDTH)
    y1 = scale_to_work(fence[1], height, _native.WORK_HEIGHT)
    x2 = scale_to_work(fence[2], width, _native.WORK_WIDTH)
    y2 = scale_to_work(fence[3], height, _native.WORK_HEIGHT)
    fx = float(x2 - x1 if x1 > x2 else x1 - x2)
    fy = float(y2 - y1 if x1 > x2 else y1 - y2)
    nx = fy / (width / float(_native.WORK_WIDTH))
    ny = -fx / (height / float(_native.WORK_HEIGHT))
    if x1 != x2:
        type2 = f"moved towards the lower side of the line ({compass_name(nx, ny)} in the picture)"
        type1 = f"the other way, towards the upper side ({compass_name(-nx, -ny)})"
    else:
        type2 = f"moved {compass_name(nx, ny)} across the vertical line"
        type1 = f"the other way ({compass_name(-nx, -ny)})"
    return type1, type2


def fence_inside(fence, size):
    width, height = size
    return all(0 <= x < width and 0 <= y < height for x, y in ((fence[0], fence[1]), (fence[2], fence[3])))


def fence_text(fence):
    return f"({fence[0]},{fence[1]})-({fence[2]},{fence[3]})"


# ---------------------------------------------------------------- progress


def clock_text(seconds):
    if not math.isfinite(seconds) or seconds < 0:
        return "--:--"
    whole = int(seconds + 0.5)
    if whole >= 3600:
        return f"{whole // 3600}:{whole // 60 % 60:02d}:{whole % 60:02d}"
    return f"{whole // 60}:{whole % 60:02d}"


class Progress:
    def __init__(self, enabled, total):
        self.enabled = enabled
        self.terminal = sys.stderr.isatty()
        self.total = total
        self.started = self.shown = time.monotonic()

    def show(self, done, final=False):
        if not self.enabled:
            return
        now = time.monotonic()
        if not final and now - self.shown < (0.1 if self.terminal else 5.0):
            return
        self.shown = now
        elapsed = now - self.started
        fps = done / elapsed if elapsed > 0 else 0.0
        if self.total > 0:
            fraction = min(1.0, done / self.total)
            left = clock_text((self.total - done) / fps if fps > 0 else math.nan)
            if self.terminal:
                bar = "#" * int(fraction * 30) + "." * (30 - int(fraction * 30))
                line = f"\r[{bar}] {done}/{self.total} {int(fraction * 100):3d}%  {fps:.1f} fps  {left} left "
            else:
                line = f"fencecount: {done}/{self.total} frames, {fps:.1f} fps, {left} left\n"
        else:
            line = f"\r{done} frames  {fps:.1f} fps " if self.terminal else f"fencecount: {done} frames, {fps:.1f} fps\n"
        write_err(line + ("\n" if final and self.terminal else ""))


# ---------------------------------------------------------------- summary


def json_string(text):
    out = ['"']
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif ord(c) < 0x20:
            out.append(f"\\u{ord(c):04x}")
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


class Counting:
    def __init__(self, fence, channel, meanings):
        self.fence = fence
        self.channel = channel
        self.type1_meaning, self.type2_meaning = meanings
        self.total1 = self.total2 = self.events = self.points = 0
        # (section, ["KEY=value", ...]) when the fences read different sections.
        self.settings = None


def counted_since(before, now):
    # A total restarts at 0 once it has reached one million.
    return now - before if now >= before else now


def summary_text(run, countings, as_json):
    lines = []
    processing_fps = run["frames"] / run["seconds"] if run["seconds"] > 0 else 0.0
    realtime_factor = processing_fps / run["fps"]
    events = sum(c.events for c in countings)
    width, height = run["size"]
    if as_json:
        fences = ",".join(
            f'{{"fence":{i + 1},"x1":{c.fence[0]},"y1":{c.fence[1]},"x2":{c.fence[2]},"y2":{c.fence[3]},'
            f'"points":{c.points},"type1":{c.total1},"type2":{c.total2},"events":{c.events},'
            f'"type1_meaning":{json_string(c.type1_meaning)},"type2_meaning":{json_string(c.type2_meaning)}'
            + ("" if c.settings is None else
               f',"settings_section":{json_string(c.settings[0])},'
               f'"settings_in_use":[{",".join(json_string(k) for k in c.settings[1])}]')
            + "}"
            for i, c in enumerate(countings)
        )
        return (
            f'{{"input":{json_string(run["input"])},"frames":{run["frames"]},"start":{run["start"]},'
            f'"width":{width},"height":{height},"fps":{run["fps"]:.3f},"seconds":{run["seconds"]:.3f},'
            f'"frames_per_second":{processing_fps:.2f},"realtime_factor":{realtime_factor:.2f},'
            f'"interrupted":{"true" if run["interrupted"] else "false"},"events":{events},'
            f'"flush_frames":{run["flush_frames"]},'
            f'"settings":{"null" if run["settings"] is None else json_string(run["settings"])},'
            f'"settings_in_use":[{",".join(json_string(k) for k in run["settings_in_use"])}],'
            f'"fences":[{fences}]}}\n'
        )
    lines.append(f'{run["input"]}{"  (interrupted)" if run["interrupted"] else ""}')
    lines.append(f'  frames   {run["frames"]} from frame {run["start"]}, {width}x{height}, {run["fps"]:.3g} fps'
                 f'{"" if run["fps_known"] else " (assumed)"}')
    lines.append(f"  speed    {processing_fps:.1f} frames/s, {realtime_factor:.2f}x real time")
    if run["flush_frames"] > 0:
        lines.append(f'  flush    {run["flush_frames"]} still frames after the input')
    if run["settings"] is not None:
        keys = ", ".join(run["settings_in_use"])
        lines.append(f'  settings {run["settings"]}{": " if keys else ""}{keys}')
    for i, c in enumerate(countings):
        lines.append(f"  fence {i + 1}  {fence_text(c.fence)}, {c.points} points")
        if c.settings is not None:
            keys = ", ".join(c.settings[1])
            lines.append(f'    settings [{c.settings[0]}]{": " if keys else ""}{keys}')
        lines.append(f"    type 1  {c.total1:6d}  {c.type1_meaning}")
        lines.append(f"    type 2  {c.total2:6d}  {c.type2_meaning}")
        lines.append(f"    events  {c.events:6d}")
    return "".join(line + "\n" for line in lines)


def write_summary(text):
    """The summary on stdout; when that fails, a one-line error and the summary
    on stderr instead, as the host program does."""
    try:
        write_out(sys.stdout, text)
        return True
    except OSError as error:
        write_err(f"fencecount: cannot write the summary to standard output: {error.strerror}; here it is:\n{text}")
        return False


# ---------------------------------------------------------------- settings

LIBRARY_KEYS = ("STMAP_WIDTH", "STMAP_HEIGHT", "MIN_BLOB_WIDTH", "MIN_BLOB_HEIGHT", "MIN_X_MARGIN",
                "MIN_BARRIER_POINT_NUMBER", "MERGE_GAP_ROWS", "MERGE_GAP_COLUMNS", "PERSON_HEIGHT_START",
                "PERSON_HEIGHT_END", "PERSON_EXTENT_BY_COLUMN", "SEPARATE_COLOURS")
HOST_KEYS = ("morph", "person_height")
# The library's bounds of the map sizes (fence/map_size_limits.h): lowest,
# highest, and the default that replaces a value outside them.
MAP_SIZE_LIMITS = {b"stmap_width": (2, 1800, 180), b"stmap_height": (1, 4800, 600)}


def read_settings_bytes(path):
    """The file as the library reads it: a regular file of at most 1 MiB,
    opened without waiting for a FIFO writer; None for anything else."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY)
    except OSError:
        return None
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode) or info.st_size > MAX_SETTINGS_BYTES:
            return None
        chunks, left = [], info.st_size
        while left > 0:
            chunk = os.read(fd, left)
            if not chunk:
                break
            chunks.append(chunk)
            left -= len(chunk)
        return b"".join(chunks)
    except OSError:
        return b""
    finally:
        os.close(fd)


class IniSection:
    def __init__(self, name, line, headed):
        self.name, self.line, self.headed = name, line, headed
        self.entries = []  # (key, value, line), bytes as written


def parse_ini(data):
    """The library's reading of a settings text (bytes), byte for byte: ASCII
    case and blanks, ';' comment lines, LF, CR LF or lone CR, a leading
    byte-order mark skipped; keys before any header in a section of none."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    sections = []
    for number, raw in enumerate(re.split(rb"\r\n|\r|\n", data), 1):
        line = raw.strip()
        if not line or line.startswith(b";"):
            continue
        if line.startswith(b"["):
            sections.append(IniSection(line[1:].split(b"]", 1)[0].strip().lower(), number, True))
        elif b"=" in line:
            key, value = line.split(b"=", 1)
            if not sections:
                sections.append(IniSection(b"", 0, False))
            sections[-1].entries.append((key.strip(), value.strip(), number))
    return sections


def as_bytes(name):
    return name if isinstance(name, bytes) else name.encode("utf-8", "surrogateescape")


def ini_section(sections, name):
    """The first section of that name: the only one the library reads."""
    name = as_bytes(name).lower()
    return next((s for s in sections if s.headed and s.name == name), None)


def ini_entry(sections, section, key):
    found = ini_section(sections, section)
    key = as_bytes(key).lower()
    return None if found is None else next((e for e in found.entries if e[0].lower() == key), None)


def unquoted(value):
    if len(value) >= 2 and value[:1] in (b'"', b"'") and value[-1:] == value[:1]:
        return value[1:-1]
    return value


def ini_has(sections, section, key):
    """Whether the library takes a value for the key (a value left empty is none)."""
    entry = ini_entry(sections, section, key)
    return entry is not None and unquoted(entry[1]) != b""


def ini_integer(sections, section, key, default):
    entry = ini_entry(sections, section, key)
    value = b"" if entry is None else unquoted(entry[1])
    if not value:
        return default
    match = re.match(rb"([+-]?)([0-9]*)", value)
    number = int(match.group(2)) if match.group(2) else 0
    number = -number if match.group(1) == b"-" else number
    return max(-2 ** 31, min(2 ** 31 - 1, number))


def ignored_settings(sections):
    """The host program's notes on the keys that neither the library nor the
    host reads, and on those the library does not read for an earlier one."""
    library_keys = {k.lower().encode() for k in LIBRARY_KEYS}
    host_keys = {k.lower().encode() for k in HOST_KEYS}
    notes = []
    for section in sections:
        counted = ini_section(sections, section.name) if section.headed else None
        name = section.name.decode("utf-8", "surrogateescape")
        where = f"in [{name}]" if name else "outside any section"
        for key, _, number in section.entries:
            text = key.decode("utf-8", "surrogateescape")
            if re.fullmatch(rb"channel[0-9]+", section.name):
                known = key.lower() in library_keys
            else:
                known = section.name == b"fencecount" and key.lower() in host_keys
            if not known:
                notes.append(f"line {number}: unknown key {text} {where}")
            elif counted is not section:
                notes.append(f"line {number}: {text} in a second [{name}], only the one on line {counted.line} is read")
            else:
                earlier = ini_entry(sections, section.name, key)
                if earlier[2] != number:
                    notes.append(f"line {number}: {text} {where} again, line {earlier[2]} counts")
    return notes


def read_entries(sections):
    """The entries the library reads: (section, key, value, line) of the
    first key of its name in the first section of its name."""
    for section in sections:
        if section.headed and ini_section(sections, section.name) is section:
            for key, value, number in section.entries:
                if ini_entry(sections, section.name, key)[2] == number:
                    yield section.name, key, value, number


def out_of_range_settings(sections):
    """The host program's notes on the map sizes the library replaces by
    their default."""
    notes = []
    for section, key, value, number in read_entries(sections):
        limit = MAP_SIZE_LIMITS.get(key.lower())
        if limit is None or not re.fullmatch(rb"channel[0-9]+", section) or unquoted(value) == b"":
            continue
        read = ini_integer(sections, section, key, 0)
        lowest, highest, fallback = limit
        if not lowest <= read <= highest:
            written = value.decode("utf-8", "surrogateescape")
            written = written if written == str(read) else f"{written} (read as {read})"
            notes.append(f"line {number}: {key.decode('utf-8', 'surrogateescape')}={written} in "
                         f"[{section.decode('utf-8', 'surrogateescape')}] is out of range {lowest}..{highest}, "
                         f"the default {fallback} is used")
    return notes


def channel_section(sections, channel_number):
    """The section the library's channel number n (its handle + 1) reads."""
    own = f"channel{channel_number}"
    return own if ini_section(sections, own) is not None else "channel1"


def settings_in_use(sections, section):
    """KEY=value for the library keys the section gives, as the library uses them."""
    in_use = []
    for key in LIBRARY_KEYS:
        if ini_has(sections, section, key):
            value = ini_integer(sections, section, key, 0)
            limit = MAP_SIZE_LIMITS.get(key.lower().encode())
            if limit is not None and not limit[0] <= value <= limit[1]:
                value = limit[2]
            in_use.append(f"{key}={value}")
    return in_use


def describe_library_settings(sections, facts, countings):
    """The library's values for the summary: once when every fence's channel
    reads the same section, otherwise per fence."""
    if sections is None:
        return
    chosen = [channel_section(sections, c.channel.handle + 1) for c in countings]
    if len(set(chosen)) <= 1:
        facts["settings_in_use"][:0] = settings_in_use(sections, chosen[0] if chosen else "channel1")
        return
    for counting, section in zip(countings, chosen):
        counting.settings = (section, settings_in_use(sections, section))


def host_settings(args, facts):
    """The file the library reads, when known: its keys for the summary,
    unknown and shadowed ones warned about, the host's own section, and the
    flush margin."""
    named = os.environ.get("FENCECOUNT_SETTINGS")
    margin = 10
    if not named:
        return margin, None
    facts["settings"] = named
    data = read_settings_bytes(named)
    if data is None:
        return margin, None
    sections = parse_ini(data)
    for ignored in ignored_settings(sections):
        warn(f"settings file '{named}' {ignored} (ignored)")
    for replaced in out_of_range_settings(sections):
        warn(f"settings file '{named}' {replaced}")
    for section in sections:
        if section.name.startswith(b"channel"):
            margin = max(margin, ini_integer(sections, section.name, "MIN_X_MARGIN", 10))
    if not args.morph_given and ini_has(sections, "fencecount", "morph"):
        args.morph = max(0, min(50, ini_integer(sections, "fencecount", "morph", 0)))
        facts["settings_in_use"].append(f"morph={args.morph}")
    if not args.person_height_given and ini_has(sections, "fencecount", "person_height"):
        args.person_height = max(0, min(100, ini_integer(sections, "fencecount", "person_height", 0)))
        facts["settings_in_use"].append(f"person_height={args.person_height}")
    return margin, sections


# ---------------------------------------------------------------- run


def run(args):
    note = not args.quiet
    fences = list(args.fences)
    source = args.input
    if source is None:
        source = find_sample_video()
        if source is None:
            fail(EXIT_RUNTIME_ERROR, "no INPUT given and the sample data/vtest.avi was not found (run make setup)")
        if not fences:
            fences.append(SAMPLE_FENCE)
    if args.settings is not None:
        check_settings_file(args.settings)
        # The library reads this variable on every settings read.
        os.environ["FENCECOUNT_SETTINGS"] = args.settings
    facts = {"settings": None, "settings_in_use": [], "flush_frames": 0}
    margin, sections = host_settings(args, facts)
    if max(len(fences), 1) > _native.MAX_CHANNELS:
        fail(EXIT_USAGE, f"too many fences: the library has {_native.MAX_CHANNELS} channels")

    import cv2

    capture = open_input(source)
    for skipped in range(args.start):
        if not capture.grab():
            fail(EXIT_RUNTIME_ERROR, f"input '{source}' ends after {skipped} frames, before --start {args.start}")
    ok, frame = capture.read()
    if not ok or frame is None or frame.size == 0:
        fail(EXIT_RUNTIME_ERROR, f"cannot read a frame from input '{source}'")

    size = (frame.shape[1], frame.shape[0])
    fps = capture.get(cv2.CAP_PROP_FPS)
    fps_known = math.isfinite(fps) and 0 < fps < 1000
    if not fps_known:
        fps = UNKNOWN_FPS

    if not fences:
        width, height = size
        fences.append((width // 10, height // 2, width - width // 10, height // 2))
        if note:
            write_err(f"fencecount: no --fence given: using {fence_text(fences[0])}\n")
    for i, fence in enumerate(fences):
        if not fence_inside(fence, size):
            warn(f"fence {i + 1} {fence_text(fence)} reaches outside the {size[0]}x{size[1]} frame; "
                 "its points outside are not counted")

    countings = []
    try:
        for fence in fences:
            channel = Channel(fence, person_height=args.person_height, morph=args.morph)
            countings.append(Counting(fence, channel, describe_directions(fence, size)))
        describe_library_settings(sections, facts, countings)
        return count_frames(args, source, capture, frame, size, fps, fps_known, countings, facts, margin)
    finally:
        for counting in countings:
            counting.channel.close()


def feed(countings, bgr):
    for counting in countings:
        total1, total2 = counting.channel.process(bgr)
        counting.events += (counted_since(counting.total1, total1) > 0) + (counted_since(counting.total2, total2) > 0)
        counting.total1, counting.total2 = total1, total2
        counting.points = len(counting.channel.points)


def count_frames(args, source, capture, frame, size, fps, fps_known, countings, facts, margin):
    import cv2

    stop = []

    def on_stop_signal(signum, _frame):
        stop.append(signum)
        # A second signal of either kind ends the program at once.
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        signal.signal(signal.SIGTERM, signal.SIG_DFL)

    previous = {s: signal.signal(s, on_stop_signal) for s in (signal.SIGINT, signal.SIGTERM)}
    total = int(capture.get(cv2.CAP_PROP_FRAME_COUNT))
    total = max(0, total - args.start) if total > 0 else -1
    if args.frames > 0:
        total = args.frames if total < 0 else min(total, args.frames)
    progress = Progress(not args.quiet, total)
    frames = 0
    size_warned = False
    try:
        while True:
            if (frame.shape[1], frame.shape[0]) != size and not size_warned:
                warn(f"frame {args.start + frames} changes size; frames are resized to the first frame's")
                size_warned = True
            bgr = as_bgr(frame, size)
            feed(countings, bgr)
            if frames == 0:
                for i, counting in enumerate(countings):
                    if counting.points == 0:
                        warn(f"fence {i + 1} {fence_text(counting.fence)} is too short to be set up at the "
                             "library's 352x288 working size; it counts nothing")
            frames += 1
            progress.show(frames)
            if stop or frames == args.frames:
                break
            ok, frame = capture.read()
            if not ok or frame is None or frame.size == 0:
                break
        # A passage still on the map is counted once its newest column is
        # older than MIN_X_MARGIN: the last frame again, in which nothing moves.
        if args.flush and not stop:
            for _ in range(margin + 2):
                if stop:
                    break
                feed(countings, bgr)
                facts["flush_frames"] += 1
        interrupted = bool(stop)
        seconds = time.monotonic() - progress.started
        progress.show(frames, final=True)
        run_facts = {"input": source, "frames": frames, "start": args.start, "size": size, "fps": fps,
                     "fps_known": fps_known, "seconds": seconds, "interrupted": interrupted, **facts}
        # Still with the handlers: a first signal while writing does not end
        # the program, a second one does.
        if not write_summary(summary_text(run_facts, countings, args.json)):
            return EXIT_RUNTIME_ERROR
        return EXIT_SIGNAL_BASE + stop[0] if interrupted else 0
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)


def main(argv=None):
    # As in the host program, Ctrl-C ends the program at once until the
    # counting starts (not with Python's KeyboardInterrupt).
    # A closed pipe ends it as it ends the host program.
    if argv is None:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        return run(parse_arguments(sys.argv[1:] if argv is None else argv))
    except Failure as failure:
        write_err(f"fencecount: {failure}\n")
        return failure.exit_code
    except (Error, OSError) as error:
        write_err(f"fencecount: {error}\n")
        return EXIT_RUNTIME_ERROR
