#!/usr/bin/env python3
"""Random byte-range requests through the real server, each answer held to a model.

The server runs pinned to one CPU, so it has one event loop and every
connection shares it: one connection's stalled write then sits beside another's
pipelined requests. Several connections at once, each with its own receive
buffer and read pace, ask for random Range sets of files the run keeps making,
and every answer is read with h11, whose framing checks do not share a line
with the server's, then compared byte for byte with what RFC 7233 has the
server send:

  no Range, or nothing the server may send a part of   200, the whole file
  a Range that does not parse                           416 "invalid range"
  every range starts at or past the end of a non-empty  416, Content-Range bytes */size
    file (a suffix of 0 counts as such a range)
  more than 100 ranges, or lengths adding up to more    200, the whole file
    than the file
  one range left                                        206 with that range
  several                                               206 multipart/byteranges, one part
                                                        per range in the order asked, none
                                                        merged

A range's end past the file's end is cut to the end, and a suffix -N longer
than the file is the whole file.

Files are made all through the run, and many are first asked for with several
ranges at once: some faults show only on a file the server has not yet read or
mapped for an earlier answer.

    ranges_property.py --binary build-test/quillet [--seed S] [--seconds N]
                       [--connections N] [--max-ranges N] [--build-has-io-uring]

The seed is printed first; the same seed asks the same things again (which
connection gets there first still varies). A failure prints the seed, the
request and where the answer first differs, and the exit status is 1. The
last line names the I/O path the server took (QUILLET_NO_IO_URING=1 asks for
plain system calls); with --build-has-io-uring, as ctest runs it where the
build has liburing, a server without a ring fails the run unless the plain
path was asked for.
"""

import os
import random
import re
import socket
import sys
import threading
import time
import traceback
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quillet_server import HOST, Runner, join_all, one_cpu  # noqa: E402

try:
    import h11
except ImportError:
    sys.exit("ranges_property.py needs h11: install Debian's python3-h11 (scripts/install-deps.sh does)")

SIZES = [0, 1, 4095, 4096, 4097, 65536, 300000, 5 << 20]
# Types the server knows without /etc/mime.types, and that the system file
# gives the same way where it is there.
TYPES = {".png": "image/png", ".json": "application/json", ".css": "text/css; charset=utf-8"}
MAX_RANGES = 100  # past this many, the whole file comes back
MALFORMED_BODY = b"invalid range\n"
NO_OVERLAP_BODY = b"invalid range: failed to overlap\n"
# Beyond 64 bits: no file reaches it, and it must not wrap into one that does.
HUGE = "99999999999999999999999"
IO_TIMEOUT = 30.0
# The server ends a kept connection that has waited this long for its next
# request. It starts counting once its answer is out, which can be long
# before a slow reader has taken the last byte from the socket.
IDLE_LIMIT = 60.0
LIVE_FILES = 40  # older files are retired so the run's disk and memory stay bounded


class Mismatch(Exception):
    """An answer that is not the one the model expects."""


# ---------------------------------------------------------------- the model


class RangeSet:
    """A Range header and what it asks for, built from its parts, so the model
    never has to parse text the way the server does.

    `elements` holds ("closed", first, last), ("open", first) and ("suffix", n),
    with None for a number too large for 64 bits; `malformed` headers have no
    elements.
    """

    def __init__(self, text, elements=None, malformed=False):
        self.text = text
        self.elements = elements or []
        self.malformed = malformed


class Expected:
    def __init__(self, status, ranges=None, why=""):
        self.status = status
        self.ranges = ranges or []  # (first, last) inclusive, for 206
        self.why = why

    def __str__(self):
        if self.status != 206:
            return f"{self.status}, since {self.why}"
        shown = ", ".join(f"{a}-{b}" for a, b in self.ranges[:12])
        more = f" and {len(self.ranges) - 12} more" if len(self.ranges) > 12 else ""
        return f"206 with {shown}{more}"


def satisfiable(element, size):
    """The (first, last) an element selects in a file of `size`, or None when it
    selects no byte."""
    kind = element[0]
    if kind == "suffix":
        n = element[1]
        if n == 0 or size == 0:
            return None
        n = size if n is None or n > size else n
        return (size - n, size - 1)
    first = element[1]
    if first is None or first >= size:
        return None
    last = size - 1
    if kind == "closed" and element[2] is not None:
        last = min(element[2], size - 1)
    return (first, last)


def expect(range_set, size):
    if range_set is None:
        return Expected(200, why="no Range")
    if range_set.malformed:
        return Expected(416, why="the Range does not parse")
    kept = [r for r in (satisfiable(s, size) for s in range_set.elements) if r is not None]
    if not kept:
        if size == 0:
            # No byte of an empty file can be sent in a part; the server may
            # ignore the Range, and the whole of nothing is what it sends.
            return Expected(200, why="an empty file")
        return Expected(416, why="no range overlaps the file")
    if len(kept) > MAX_RANGES:
        return Expected(200, why=f"{len(kept)} ranges, more than {MAX_RANGES}")
    total = sum(last - first + 1 for first, last in kept)
    if total > size:
        return Expected(200, why=f"the ranges add up to {total} bytes, more than the file's {size}")
    return Expected(206, kept, why=f"{len(kept)} range(s)")


def content_range(first, last, size):
    return f"bytes {first}-{last}/{size}"


def multipart_length(boundary, ranges, size, part_type):
    """The length of the multipart body in the server's own framing (no
    preamble, a line end after the closing delimiter): a HEAD answer has no body
    to parse, so its Content-Length is checked against this."""
    n = 0
    for i, (first, last) in enumerate(ranges):
        head = (("--" if i == 0 else "\r\n--") + boundary + "\r\n"
                f"Content-Range: {content_range(first, last, size)}\r\n"
                f"Content-Type: {part_type}\r\n\r\n")
        n += len(head.encode()) + last - first + 1
    return n + len(f"\r\n--{boundary}--\r\n".encode())


def boundary_of(content_type):
    m = re.fullmatch(r"multipart/byteranges\s*;\s*boundary=(\"?)([^\";]+)\1\s*", content_type, re.I)
    return m.group(2) if m else None


def parse_multipart(body, boundary):
    """[(part headers, part bytes)] of a multipart/byteranges body.

    Each part is cut by the length its own Content-Range gives, not by looking
    for the next delimiter, so a part cut short or run long shows as the bytes
    after it not being a delimiter.
    """
    opening = b"--" + boundary.encode() + b"\r\n"
    between = b"\r\n--" + boundary.encode()
    if not body.startswith(opening):
        raise Mismatch(f"the multipart body does not open with the boundary line: {body[:80]!r}")
    pos = len(opening)
    parts = []
    while True:
        end = body.find(b"\r\n\r\n", pos)
        if end < 0:
            raise Mismatch(f"part {len(parts) + 1}'s header never ends: {body[pos:pos + 120]!r}")
        headers = {}
        for line in body[pos:end].split(b"\r\n"):
            name, colon, value = line.partition(b":")
            if not colon:
                raise Mismatch(f"part {len(parts) + 1} has a header line without a colon: {line!r}")
            key = name.decode("latin-1").lower()
            if key in headers:
                raise Mismatch(f"part {len(parts) + 1} names {key} twice")
            headers[key] = value.strip().decode("latin-1")
        m = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", headers.get("content-range", ""))
        if not m:
            raise Mismatch(f"part {len(parts) + 1} has no usable Content-Range: {headers}")
        first, last = int(m.group(1)), int(m.group(2))
        if last < first:
            raise Mismatch(f"part {len(parts) + 1} has Content-Range {headers['content-range']!r}, "
                           "which ends before it starts")
        start = end + 4
        stop = start + last - first + 1
        if stop > len(body):
            raise Mismatch(f"part {len(parts) + 1} ({first}-{last}) is cut short: the body ends "
                           f"{stop - len(body)} bytes before the part does")
        parts.append((headers, body[start:stop]))
        if not body.startswith(between, stop):
            raise Mismatch(f"after part {len(parts)} ({first}-{last}) comes {body[stop:stop + 80]!r}, "
                           "not the boundary")
        pos = stop + len(between)
        if body.startswith(b"\r\n", pos):
            pos += 2
            continue
        if body.startswith(b"--", pos):
            rest = body[pos + 2:]
            if rest not in (b"", b"\r\n"):
                raise Mismatch(f"{len(rest)} bytes follow the closing boundary: {rest[:80]!r}")
            return parts
        raise Mismatch(f"a boundary after part {len(parts)} is followed by {body[pos:pos + 20]!r}")


def first_difference(got, want):
    n = min(len(got), len(want))
    for i in range(0, n, 4096):
        if got[i:i + 4096] != want[i:i + 4096]:
            for j in range(i, min(i + 4096, n)):
                if got[j] != want[j]:
                    return j
    return n if len(got) != len(want) else None


def compare_bytes(got, want, what, file_offset):
    at = first_difference(got, want)
    if at is None:
        return
    if at == min(len(got), len(want)):
        raise Mismatch(f"{what}: {len(got)} bytes where {len(want)} were expected "
                       f"(the first {at} agree)")
    raise Mismatch(f"{what}: bytes first differ at byte {at} (file offset {file_offset + at}): "
                   f"got {got[at:at + 16].hex()} expected {want[at:at + 16].hex()}")


def header(resp, name):
    """The one value of a header the answer must carry at most once."""
    values = [v.decode("latin-1") for k, v in resp.headers if k.decode("latin-1") == name]
    if len(values) > 1:
        raise Mismatch(f"{name} comes {len(values)} times: {values}")
    return values[0] if values else None


def check_answer(req, resp, body):
    """Holds one answer to the model and names its kind; raises Mismatch where
    it differs."""
    data, size = req.data, len(req.data)
    want = expect(req.range_set, size)
    head = req.method == "HEAD"
    if resp.status_code != want.status:
        raise Mismatch(f"status {resp.status_code}, expected {want.status} ({want.why})")
    length = header(resp, "content-length")
    if length is None or not length.isdigit():
        raise Mismatch(f"Content-Length is {length!r}")
    length = int(length)
    if head and body:
        raise Mismatch(f"{len(body)} body bytes in an answer to HEAD")
    got_range = header(resp, "content-range")
    got_type = header(resp, "content-type")

    if want.status == 416:
        text = MALFORMED_BODY if req.range_set.malformed else NO_OVERLAP_BODY
        wanted_range = None if req.range_set.malformed else f"bytes */{size}"
        if got_range != wanted_range:
            raise Mismatch(f"Content-Range {got_range!r}, expected {wanted_range!r} ({want.why})")
        if length != len(text):
            raise Mismatch(f"Content-Length {length}, expected {len(text)} for {text!r}")
        if not head and body != text:
            raise Mismatch(f"body {body[:80]!r}, expected {text!r}")
        return "416 malformed" if req.range_set.malformed else "416 no overlap"

    if want.status == 200 or len(want.ranges) == 1:
        if got_type != req.type:
            raise Mismatch(f"Content-Type {got_type!r}, expected {req.type!r}")

    if want.status == 200:
        if header(resp, "accept-ranges") != "bytes":
            raise Mismatch(f"Accept-Ranges {header(resp, 'accept-ranges')!r} on a 200, expected 'bytes'")
        if got_range is not None:
            raise Mismatch(f"a 200 carries Content-Range {got_range!r}")
        if length != size:
            raise Mismatch(f"Content-Length {length}, expected the file's {size} ({want.why})")
        if not head:
            compare_bytes(body, data, f"the whole file ({want.why})", 0)
        return "200"

    if len(want.ranges) == 1:
        first, last = want.ranges[0]
        wanted_range = content_range(first, last, size)
        if got_range != wanted_range:
            raise Mismatch(f"Content-Range {got_range!r}, expected {wanted_range!r}")
        if length != last - first + 1:
            raise Mismatch(f"Content-Length {length}, expected {last - first + 1} for {wanted_range}")
        if not head:
            compare_bytes(body, data[first:last + 1], f"range {first}-{last}", first)
        return "206 single"

    boundary = boundary_of(got_type or "")
    if boundary is None:
        raise Mismatch(f"Content-Type {got_type!r} for {len(want.ranges)} ranges, expected "
                       "multipart/byteranges with a boundary")
    if got_range is not None:
        raise Mismatch(f"a multipart answer carries Content-Range {got_range!r} outside its parts")
    if head:
        wanted = multipart_length(boundary, want.ranges, size, req.type)
        if length != wanted:
            raise Mismatch(f"Content-Length {length} for HEAD, expected {wanted} for "
                           f"{len(want.ranges)} parts")
        return "206 multipart"
    parts = parse_multipart(body, boundary)
    if len(parts) != len(want.ranges):
        raise Mismatch(f"{len(parts)} parts, expected {len(want.ranges)}")
    for i, ((headers, got), (first, last)) in enumerate(zip(parts, want.ranges), 1):
        wanted_range = content_range(first, last, size)
        if headers.get("content-range") != wanted_range:
            raise Mismatch(f"part {i}: Content-Range {headers.get('content-range')!r}, expected {wanted_range!r}")
        if headers.get("content-type") != req.type:
            raise Mismatch(f"part {i}: Content-Type {headers.get('content-type')!r}, expected {req.type!r}")
        extra = set(headers) - {"content-range", "content-type"}
        if extra:
            raise Mismatch(f"part {i} carries unexpected headers {sorted(extra)}")
        compare_bytes(got, data[first:last + 1], f"part {i} ({first}-{last})", first)
    return "206 multipart"


# ---------------------------------------------------------------- making requests


def position(rng, size):
    """A byte position, drawn mostly where the server's ways of sending change:
    page and mapping edges, the file's end, and past it."""
    pick = rng.random()
    if pick < 0.35:
        return rng.randint(0, max(size, 1))
    edges = [0, 1, 4095, 4096, 4097, 65535, 65536, (1 << 20) - 1, 1 << 20, size - 1, size, size + 1,
             size + 4096]
    return max(0, rng.choice(edges) + rng.choice([0, 0, 0, -1, 1, rng.randint(-200, 200)]))


def length(rng, size):
    pick = rng.random()
    if pick < 0.55:
        return rng.randint(1, 200)
    if pick < 0.9:
        return rng.randint(1, 70000)
    return rng.randint(1, max(size, 1))


def random_element(rng, size, previous):
    """One range; sometimes one that overlaps or repeats the one before."""
    if previous and rng.random() < 0.2:
        if previous[0] == "closed" and previous[2] is not None and rng.random() < 0.5:
            a, b = previous[1], previous[2]
            return ("closed", a + (b - a) // 2, b + rng.randint(0, 300))
        return previous
    kind = rng.choices(["closed", "open", "suffix"], weights=[7, 1.5, 1.5])[0]
    if kind == "suffix":
        if rng.random() < 0.05:
            return ("suffix", None)
        n = rng.choice([0, 1, size, size + 1]) if rng.random() < 0.2 else length(rng, size)
        return ("suffix", n)
    first = position(rng, size)
    if rng.random() < 0.02:
        first = None
    if kind == "open":
        return ("open", first)
    if first is None:
        return ("closed", None, None)
    last = None if rng.random() < 0.05 else first + length(rng, size) - 1
    return ("closed", first, last)


def element_text(element):
    def num(n):
        return HUGE if n is None else str(n)

    if element[0] == "suffix":
        return "-" + num(element[1])
    if element[0] == "open":
        return num(element[1]) + "-"
    return num(element[1]) + "-" + num(element[2])


def render(rng, elements):
    """The header text for `elements`, with what a list may hold besides its
    elements: blanks around commas, empty elements, the unit in any case."""
    unit = rng.choice(["bytes", "bytes", "bytes", "Bytes", "BYTES"])
    pieces = [element_text(s) for s in elements]
    if rng.random() < 0.15:
        pieces.insert(rng.randint(0, len(pieces)), "")
    sep = ","
    if rng.random() < 0.2:
        sep = rng.choice([", ", " ,", " , ", ",\t"])
    return (unit + "=" + sep.join(pieces)).strip(" \t")


def malformed(rng, size):
    a = rng.randint(1, max(size, 2) + 10)
    choices = [
        "bytes=", "bytes=,", "bytes= ,", "bytes=abc", "bytes=-", "bytes=--5", "bytes=1-2-3",
        f"bytes={a}-{a - 1}", f"bytes=0-0,{a}-{a - 1}", "bytes=0x10-20", "bytes=+1-2", "bytes=1.5-2",
        "bytes 0-5", "bytes=0-1;x", "bytes=0-1,x", "bytes=-1-", "bytes=1--2", "=0-5",
    ]
    text = rng.choice(choices)
    return RangeSet(text, malformed=True)


def random_range_set(rng, size, max_ranges, several=False):
    if max_ranges > 1 and rng.random() < 0.03:
        # Around the cap on the number of ranges: small ranges, so it is the
        # count and not the total length that decides.
        count = rng.randint(MAX_RANGES - 2, MAX_RANGES + 2)
        elements = [("closed", p, p + rng.randint(0, 2)) for p in (rng.randint(0, max(size, 1)) for _ in range(count))]
        return RangeSet(render(rng, elements), elements)
    low = 2 if several and max_ranges > 1 else 1
    count = min(max_ranges, rng.choice([low, low, rng.randint(low, max(low, 8))]))
    elements = []
    for _ in range(count):
        elements.append(random_element(rng, size, elements[-1] if elements else None))
    return RangeSet(render(rng, elements), elements)


class Request:
    def __init__(self, method, name, data, type_, range_set, close):
        self.method = method
        self.name = name
        self.data = data
        self.type = type_
        self.range_set = range_set
        self.close = close

    def raw(self, port):
        lines = [f"{self.method} /{self.name} HTTP/1.1", f"Host: {HOST}:{port}"]
        if self.range_set is not None:
            lines.append(f"Range: {self.range_set.text}")
        if self.close:
            lines.append("Connection: close")
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def h11_request(self, port):
        headers = [("Host", f"{HOST}:{port}")]
        if self.range_set is not None:
            headers.append(("Range", self.range_set.text))
        if self.close:
            headers.append(("Connection", "close"))
        return h11.Request(method=self.method, target="/" + self.name, headers=headers)

    def describe(self, port):
        return (f"{self.method} /{self.name} ({len(self.data)} bytes, {self.type})\n"
                + "    " + self.raw(port).decode("latin-1").replace("\r\n", "\n    ").rstrip())


# ---------------------------------------------------------------- files


class Files:
    """The files being served, and their bytes. Old files are retired so that a
    long run holds a bounded number; a retired file is removed once no request
    that picked it is still in flight."""

    def __init__(self, root):
        self.root = root
        self.lock = threading.Lock()
        self.live = []     # names that may be picked
        self.data = {}     # name -> (bytes, type)
        self.in_use = Counter()
        self.retired = set()

    def make(self, rng, name, size):
        ext = rng.choice(sorted(TYPES))
        name += ext
        data = rng.randbytes(size)
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(data)
        with self.lock:
            self.data[name] = (data, TYPES[ext])
            self.live.append(name)
            self.in_use[name] += 1
            while len(self.live) > LIVE_FILES:
                self.retired.add(self.live.pop(0))
                self.sweep()
        return name

    def pick(self, rng):
        with self.lock:
            name = rng.choice(self.live)
            self.in_use[name] += 1
            return name

    def get(self, name):
        with self.lock:
            return self.data[name]

    def release(self, name):
        with self.lock:
            self.in_use[name] -= 1
            self.sweep()

    def sweep(self):
        for name in [n for n in self.retired if self.in_use[n] <= 0]:
            self.retired.discard(name)
            del self.data[name]
            del self.in_use[name]
            os.unlink(os.path.join(self.root, name))


# ---------------------------------------------------------------- connections


class Pace:
    """How one connection reads: all at once, or in small reads with short
    sleeps for a while at the start of each answer, so the server's socket
    fills and its writes must wait for room."""

    def __init__(self, rng):
        self.rng = rng
        self.style = rng.choice(["fast", "small", "stalling"])
        self.budget = 0.0

    def new_answer(self):
        self.budget = 0.0 if self.style == "fast" else self.rng.uniform(0.0, 0.04)

    def read(self, sock):
        rng = self.rng
        if self.budget <= 0:
            return sock.recv(1 << 18)
        if self.style == "stalling" and rng.random() < 0.1:
            pause = rng.uniform(0.005, 0.02)
            self.budget -= pause
            time.sleep(pause)
            return sock.recv(1 << 18)
        self.budget -= 0.0003
        if rng.random() < 0.15:
            pause = rng.uniform(0.0002, 0.003)
            self.budget -= pause
            time.sleep(pause)
        return sock.recv(rng.choice([1, 7, 512, 1024, 1460, 4096]))


class EarlyClose(Mismatch):
    """The server closed the connection before an answer was whole."""

    def __init__(self, text, before_any_byte=False):
        super().__init__(text)
        self.before_any_byte = before_any_byte


class Run:
    def __init__(self, args, port, files):
        self.args = args
        self.port = port
        self.files = files
        self.started = time.monotonic()
        self.deadline = self.started + args.seconds
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.failure = None
        self.stats = Counter()
        self.busy = {}  # worker -> what it waits for, shown if it never ends

    def count(self, *keys):
        with self.lock:
            for k in keys:
                self.stats[k] += 1

    def fail(self, text):
        with self.lock:
            if self.failure is None:
                self.failure = f"after {time.monotonic() - self.started:.1f} s, {text}"
        self.stop.set()

    def describe_busy(self, index, thread):
        now = time.monotonic()
        status = self.busy.get(index, {})
        text = f"worker {index}:"
        if "request" in status:
            text += (f" {status['where']}, {status['received']} bytes in {now - status['since']:.1f} s, "
                     f"the last {now - status.get('last', status['since']):.1f} s ago\n"
                     f"  request: {status['request'].describe(self.port)}")
        frame = sys._current_frames().get(thread.ident)
        if frame is not None:
            text += "\n  " + "  ".join(traceback.format_stack(frame)[-4:])
        return text

    def worker(self, index):
        rng = random.Random(f"{self.args.seed}/{index}")
        made = 0
        try:
            while not self.stop.is_set() and time.monotonic() < self.deadline:
                made = self.connection(rng, index, made)
        except Exception:  # any surprise fails the run, with its seed, instead of ending one thread quietly
            self.fail(f"connection worker {index} raised:\n{traceback.format_exc()}")

    def plan(self, rng, index, made):
        """The requests of one connection, in batches sent before reading."""
        count = rng.randint(1, 12)
        requests = []
        while len(requests) < count:
            fresh = rng.random() < 0.25
            if fresh:
                name = self.files.make(rng, f"f{index}-{made}", rng.choice(SIZES))
                made += 1
                self.count("fresh files")
            else:
                name = self.files.pick(rng)
            data, type_ = self.files.get(name)
            method = "HEAD" if rng.random() < 0.1 else "GET"
            pick = rng.random()
            if pick < 0.08 and not fresh:
                range_set = None
            elif pick < 0.13:
                range_set = malformed(rng, len(data))
            else:
                # A fresh file is mostly asked for several ranges first: that
                # is where an answer's later part lies past what an earlier
                # part had the server read or map.
                several = fresh and rng.random() < 0.7
                range_set = random_range_set(rng, len(data), self.args.max_ranges, several)
            requests.append(Request(method, name, data, type_, range_set, False))
        requests[-1].close = True
        batches = []
        i = 0
        while i < len(requests):
            n = rng.randint(2, 4) if rng.random() < 0.3 else 1
            batches.append(requests[i:i + n])
            i += n
        return batches, made

    def connection(self, rng, index, made):
        batches, made = self.plan(rng, index, made)
        # Not below 16 KiB: with less, the sending side on loopback can fall
        # back to probing the window on its timer (it will not send less than
        # half the largest window it has seen, and a busy reader's window
        # shrinks below that), a few kilobytes a second whichever way the
        # server writes. Seen with 2 KiB at once and with 8 KiB on a loaded
        # machine, once in thousands of connections. Any of these still makes
        # the server's writes wait: every answer of a megabyte or more
        # outgrows them.
        rcvbuf = rng.choice([16384, 32768, 65536, 262144, rng.randint(16384, 262144)])
        pace = Pace(rng)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            # Before connecting, so the window the server sees is this small
            # from the start.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            sock.settimeout(IO_TIMEOUT)
            sock.connect((HOST, self.port))
            conn = h11.Connection(our_role=h11.CLIENT)
            done = 0
            total = sum(len(b) for b in batches)
            sent_before = None  # when the batch before this one went out
            for batch in batches:
                if self.stop.is_set():
                    return made
                sent_now = time.monotonic()
                sock.sendall(b"".join(r.raw(self.port) for r in batch))
                if len(batch) > 1:
                    self.count("pipelined batches")
                for req in batch:
                    where = (f"connection {index} (SO_RCVBUF {rcvbuf}, {pace.style} reads), "
                             f"request {done + 1} of {total}, in a batch of {len(batch)}")
                    try:
                        status = self.busy[index] = {"where": where, "request": req}
                        kind = self.exchange(sock, conn, req, pace, status)
                    except EarlyClose as e:
                        # Only a connection that has been kept longer than
                        # the idle limit since its last request went out may
                        # be closed while the next one is on its way; on a
                        # starved machine a slow reader gets there.
                        if (e.before_any_byte and req is batch[0] and sent_before is not None
                                and sent_now - sent_before >= IDLE_LIMIT):
                            self.count("closed as idle")
                            return made
                        self.fail(f"the server closed the connection early: {e}\n  at {where}\n"
                                  f"  request: {req.describe(self.port)}\n"
                                  f"  model: {expect(req.range_set, len(req.data))}")
                        return made
                    except Mismatch as e:
                        self.fail(f"wrong answer: {e}\n  at {where}\n  request: {req.describe(self.port)}\n"
                                  f"  model: {expect(req.range_set, len(req.data))}")
                        return made
                    except socket.timeout:
                        self.fail(f"no answer within {IO_TIMEOUT:.0f} s\n  at {where}\n"
                                  f"  request: {req.describe(self.port)}")
                        return made
                    done += 1
                    self.count("requests", req.method, kind)
                    if conn.our_state is h11.DONE and conn.their_state is h11.DONE:
                        conn.start_next_cycle()
                sent_before = sent_now
            self.closing(sock, conn, batches[-1][-1], index)
            self.count("connections")
        finally:
            sock.close()
            for batch in batches:
                for req in batch:
                    self.files.release(req.name)
        return made

    def exchange(self, sock, conn, req, pace, status):
        # The request's bytes went out with its batch; h11 is told of it only
        # to know what answer to expect (no body after HEAD).
        conn.send(req.h11_request(self.port))
        conn.send(h11.EndOfMessage())
        pace.new_answer()
        resp, chunks, received = None, [], 0
        status.update(received=0, since=time.monotonic())
        while True:
            try:
                event = conn.next_event()
            except h11.RemoteProtocolError as e:
                raise Mismatch(f"h11 rejects the answer: {e}") from None
            if event is h11.NEED_DATA:
                try:
                    got = pace.read(sock)
                except ConnectionResetError:
                    got = b""
                if not got:
                    if resp is None:
                        raise EarlyClose("it closed before any byte of the answer", before_any_byte=True)
                    raise EarlyClose(f"it closed after the head of a {resp.status_code} answer and "
                                     f"{received} body bytes")
                conn.receive_data(got)
                status.update(received=status["received"] + len(got), last=time.monotonic())
            elif isinstance(event, h11.Response):
                resp = event
            elif isinstance(event, h11.Data):
                chunks.append(bytes(event.data))
                received += len(event.data)
            elif isinstance(event, h11.EndOfMessage):
                break
            else:
                raise Mismatch(f"unexpected {event!r}")
        return check_answer(req, resp, b"".join(chunks))

    def closing(self, sock, conn, last, index):
        """After the answer to "Connection: close", the server must close, with
        no byte beyond that answer."""
        stray, _ = conn.trailing_data
        stray = bytes(stray)
        try:
            while True:
                got = sock.recv(1 << 16)
                if not got:
                    break
                stray += got
        except ConnectionResetError:
            pass
        except socket.timeout:
            self.fail(f"connection {index}: the server kept the connection open {IO_TIMEOUT:.0f} s "
                      f"after answering a request with Connection: close\n  request: {last.describe(self.port)}")
            return
        if stray:
            self.fail(f"connection {index}: {len(stray)} bytes after the last answer: {stray[:80]!r}\n"
                      f"  last request: {last.describe(self.port)}")


# ---------------------------------------------------------------- main


def main():
    runner = Runner(__doc__, "quillet-ranges-")
    runner.add_argument("--seconds", type=float, default=45.0, help="how long to go on starting connections")
    runner.add_argument("--connections", type=int, default=6, help="connections open at once")
    runner.add_argument("--max-ranges", type=int, default=8,
                        help="most ranges in one header (1 keeps every answer to one part)")
    args = runner.parse()

    def body(work):
        root = os.path.join(work, "root")
        os.mkdir(root)
        files = Files(root)
        seed_rng = random.Random(f"{args.seed}/files")
        for i, size in enumerate(SIZES):
            files.release(files.make(seed_rng, f"start{i}", size))
        # One CPU, so one event loop: every connection of the run meets on it.
        server = runner.start(root, os.path.join(work, "server.log"), cpu=one_cpu())
        print(f"server pid {server.proc.pid} on port {server.port}, pinned to CPU {server.cpu}", flush=True)
        run = Run(args, server.port, files)
        threads = [threading.Thread(target=run.worker, args=(i,), daemon=True)
                   for i in range(args.connections)]
        for t in threads:
            t.start()
        stuck = join_all(threads, args.seconds)
        if stuck and run.failure is None:
            run.fail("a connection was still busy two minutes after the run's end\n"
                     + "\n".join(run.describe_busy(i, threads[i]) for i in stuck))
        print(", ".join(f"{k} {v}" for k, v in sorted(run.stats.items())), flush=True)
        if run.failure is None and run.stats["requests"] == 0:
            return "no request was made"
        if run.failure is None:
            print(f"{run.stats['requests']} answers matched the model")
        return run.failure

    return runner.run(body)


if __name__ == "__main__":
    sys.exit(main())
