#!/usr/bin/env python3
"""Every answer of a fresh quillet read by a strict HTTP client.

The server serves a small fixture folder made for the run. Each answer is
parsed with h11, whose framing checks share no code with the server's, and is
then held to what a client must get:

  - on every answer: HTTP/1.1, one Date in the HTTP date form, no header name
    twice (in any case), and a keep-alive connection left open unless the
    request asked to close;
  - framing: the answers of one connection follow each other with no byte
    between them (a stray byte spoils the head of the next answer), and after
    the last one, asked with "Connection: close", nothing more comes before the
    server closes; HEAD and 304 answers are always followed by another request,
    so a body sent after them shows;
  - status, headers and body as the server's rules give them.

The checks, each on connections of their own:

  table        the rows of tests/answers/requests.json, the table of answers
               every runner shares, on one connection: files, folders, missing
               paths, redirects, refused paths, ranges, preconditions, every
               method; each answer whole, with the log lines it left
  keep-alive   50 GETs and HEADs of files from empty to past 3 MiB on one
               connection (bytes past the first MiB are sent another way)
  multipart    several ranges in one answer, parsed part by part, also across
               the 1 MiB mark
  resume       a large download dropped midway and asked again from where it
               stopped with If-Range; the pieces make the file, and the server
               answers on

    strict_client.py --binary build-test/quillet

With QUILLET_NO_IO_URING=1 in the environment the server uses plain system
calls; the last line names the path it took, and with --build-has-io-uring
(ctest gives it where the build has liburing) a server without a ring fails
the run unless the environment asked for the plain path. The exit status is
1 on the first wrong answer, with the request, what was wrong and the end of
the server's log.
"""

import os
import random
import re
import socket
import sys
from email.utils import formatdate
from urllib.parse import quote

for folder in ("support", "answers"):
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", folder))
from answers import Table, log_text  # noqa: E402
from quillet_server import HOST, Runner  # noqa: E402

try:
    import h11
except ImportError:
    sys.exit("strict_client.py needs h11: install Debian's python3-h11 and run it with /usr/bin/python3")

IO_TIMEOUT = 30.0  # only so that a server that stops answering cannot hang the run
MIB = 1 << 20
HTML = "text/html; charset=utf-8"
# Types from the server's own table, which the system's list of types (where
# there is one) gives the same way.
TYPES = {".html": HTML, ".css": "text/css; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".json": "application/json", ".png": "image/png"}
HTTP_DATE = re.compile(r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                       r"\d{4} \d\d:\d\d:\d\d GMT")
# The characters RFC 2046 allows in a boundary, 1 to 70 of them.
BOUNDARY = re.compile(r"[0-9A-Za-z'()+_,\-./:=?]{1,70}")


class Failure(Exception):
    """A wrong answer, or none."""


ABSENT = object()  # a header the answer must not carry


# ---------------------------------------------------------------- the fixture


class Site:
    """The files served: the site of the table of answers, and beside it the
    files of the checks this client alone makes; their bytes and
    modification times."""

    def __init__(self, root):
        self.table = Table()
        self.table.write_site(root)
        self.data = {"page.html": self.table.content("page.html")}
        self.mtime = {"page.html": self.table.modified("page.html")}
        rng = random.Random(20241106)
        # Each file gets a time of its own, in whole seconds, so every
        # Last-Modified is known to the second.
        entries = [
            ("empty.css", b""),
            ("one.js", b";"),
            ("page4k.json", rng.randbytes(4096)),
            ("mid.js", rng.randbytes(65537)),
            ("data.png", rng.randbytes(1000)),
            ("mib.png", rng.randbytes(MIB)),
            ("big.png", rng.randbytes(3 * MIB + 17)),
        ]
        for i, (name, data) in enumerate(entries):
            path = os.path.join(root, name)
            with open(path, "wb") as f:
                f.write(data)
            self.mtime[name] = 784111777 + 86400 * (100 + i)  # after those of the table's files
            os.utime(path, (self.mtime[name], self.mtime[name]))
            self.data[name] = data

    def last_modified(self, name, shift=0):
        return formatdate(self.mtime[name] + shift, usegmt=True)

    @staticmethod
    def type_of(name):
        return TYPES[os.path.splitext(name)[1]]


# ---------------------------------------------------------------- one answer


def first_difference(got, want):
    n = min(len(got), len(want))
    for i in range(0, n, 65536):
        if got[i:i + 65536] != want[i:i + 65536]:
            return next(j for j in range(i, min(i + 65536, n)) if got[j] != want[j])
    return None if len(got) == len(want) else n


class Answer:
    """An answer as h11 read it, with the request it answers."""

    def __init__(self, request, response, body):
        self.request = request
        self.status = response.status_code
        self.status_line = (f"HTTP/{response.http_version.decode()} {response.status_code} "
                            f"{response.reason.decode('latin-1')}")
        self.headers = [(k.decode("latin-1"), v.decode("latin-1")) for k, v in response.headers]
        self.body = body

    def fail(self, what):
        shown = "\n    ".join(f"{k}: {v}" for k, v in self.headers)
        raise Failure(f"{self.request}\n  {what}\n  answer: {self.status}\n    {shown}\n"
                      f"  body: {len(self.body)} bytes {self.body[:80]!r}")

    def get(self, name):
        values = [v for k, v in self.headers if k == name.lower()]
        return values[0] if values else None

    def without_date(self):
        return sorted((k, v) for k, v in self.headers if k != "date")

    def expect(self, status, body=None, headers=None):
        if self.status != status:
            self.fail(f"status {self.status}, expected {status}")
        for name, want in (headers or {}).items():
            got = self.get(name)
            if want is ABSENT:
                if got is not None:
                    self.fail(f"{name}: {got!r} is there, expected no {name}")
            elif got != want:
                self.fail(f"{name}: {got!r}, expected {want!r}")
        if body is not None:
            self.expect_bytes(self.body, body, "the body")

    def expect_bytes(self, got, want, what, offset=0):
        at = first_difference(got, want)
        if at is None:
            return
        if at == min(len(got), len(want)):
            self.fail(f"{what}: {len(got)} bytes, expected {len(want)} (the first {at} agree)")
        self.fail(f"{what} first differs at byte {at} (file offset {offset + at}): "
                  f"{got[at:at + 16]!r}, expected {want[at:at + 16]!r}")


# ---------------------------------------------------------------- a connection


class Client:
    """One connection, read with h11."""

    answers = 0
    connections = 0

    def __init__(self, port, label, rcvbuf=None):
        self.port = port
        self.label = label
        self.count = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            # Before connecting, so the server meets this small window at once
            # and cannot have handed a large file to the kernel in one go.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(IO_TIMEOUT)
        self.sock.connect((HOST, port))
        self.conn = h11.Connection(our_role=h11.CLIENT)
        Client.connections += 1

    def send(self, method, target, headers=(), close=False):
        self.count += 1
        self.method = method
        self.close_asked = close
        fields = [("Host", f"{HOST}:{self.port}")] + list(headers)
        if close:
            fields.append(("Connection", "close"))
        shown = "\n    ".join(f"{k}: {v}" for k, v in fields)
        self.request = (f"{self.label}, request {self.count}: {method} {target}\n    {shown}")
        try:
            data = self.conn.send(h11.Request(method=method, target=target, headers=fields))
            data += self.conn.send(h11.EndOfMessage())
        except h11.LocalProtocolError as e:
            raise Failure(f"{self.request}\n  could not be sent: {e}") from None
        self.head_seen, self.body_seen = None, 0
        # What the server sent for this answer, from its first byte: bytes
        # already waiting belong to it as well.
        self.raw = bytes(self.conn.trailing_data[0][:120])
        self.sock.sendall(data)

    def next_event(self):
        while True:
            try:
                event = self.conn.next_event()
            except h11.RemoteProtocolError as e:
                raise Failure(f"{self.request}\n  h11 rejects the answer: {e}\n"
                              f"  the answer's first bytes: {self.raw[:120]!r}") from None
            if isinstance(event, h11.Response):
                self.head_seen, self.body_seen = event, 0
            elif isinstance(event, h11.Data):
                self.body_seen += len(event.data)
            if event is not h11.NEED_DATA:
                return event
            try:
                got = self.sock.recv(1 << 18)
            except socket.timeout:
                raise Failure(f"{self.request}\n  nothing more came for {IO_TIMEOUT:.0f} s, "
                              f"{self.progress()}") from None
            except ConnectionResetError:
                got = b""
            if not got:
                raise Failure(f"{self.request}\n  the server closed the connection before the answer "
                              f"was whole, {self.progress()}")
            if len(self.raw) < 120:
                self.raw += got[:120]
            self.conn.receive_data(got)

    def progress(self):
        if self.head_seen is None:
            return "with no answer begun"
        length = dict(self.head_seen.headers).get(b"content-length", b"none").decode("latin-1")
        return (f"after the head of a {self.head_seen.status_code} answer and {self.body_seen} "
                f"body bytes (Content-Length {length})")

    def head(self):
        event = self.next_event()
        if not isinstance(event, h11.Response):
            raise Failure(f"{self.request}\n  expected the head of an answer, h11 gives {event!r}")
        return event

    def receive(self):
        response = self.head()
        chunks = []
        while True:
            event = self.next_event()
            if isinstance(event, h11.Data):
                chunks.append(bytes(event.data))
            elif isinstance(event, h11.EndOfMessage):
                break
            else:
                raise Failure(f"{self.request}\n  unexpected {event!r} within the answer")
        answer = Answer(self.request, response, b"".join(chunks))
        Client.answers += 1
        self.check_common(answer, response)
        if not self.close_asked:
            self.conn.start_next_cycle()
        return answer

    def check_common(self, answer, response):
        if response.http_version != b"1.1":
            answer.fail(f"HTTP/{response.http_version.decode()} answer, expected HTTP/1.1")
        names = [k for k, _ in answer.headers]  # h11 gives them in lower case
        twice = sorted({k for k in names if names.count(k) > 1})
        if twice:
            answer.fail(f"header names that come more than once: {twice}")
        date = answer.get("date")
        if date is None:
            answer.fail("no Date")
        if not HTTP_DATE.fullmatch(date):
            answer.fail(f"Date {date!r} is not an HTTP date")
        if (self.method == "HEAD" or answer.status == 304) and answer.body:
            answer.fail(f"{len(answer.body)} body bytes, expected none")
        if not self.close_asked and self.conn.their_state is not h11.DONE:
            answer.fail(f"the server means to close the connection (h11: {self.conn.their_state}), "
                        "though the client did not ask for it")

    def ask(self, method, target, headers=(), close=False):
        self.send(method, target, headers, close)
        return self.receive()

    def finish(self, target, body):
        """Ends the connection with a last request that asks to close: its
        answer must be `body` in full, and nothing may follow it."""
        self.ask("GET", target, close=True).expect(200, body)
        stray, _ = self.conn.trailing_data
        stray = bytes(stray)
        try:
            while True:
                got = self.sock.recv(1 << 16)
                if not got:
                    break
                stray += got
        except ConnectionResetError:
            pass
        except socket.timeout:
            raise Failure(f"{self.request}\n  the connection is still open {IO_TIMEOUT:.0f} s after "
                          "the answer to a request with Connection: close") from None
        if stray:
            raise Failure(f"{self.request}\n  {len(stray)} bytes after the last answer: {stray[:80]!r}")
        self.close()

    def close(self):
        self.sock.close()


# ---------------------------------------------------------------- the checks


def check_table(server, site):
    """The rows of the table of answers, one after another on one
    connection; each answer is held to its row, and so are the log lines
    written meanwhile (a request's lines are written before its answer
    leaves)."""
    client = Client(server.port, "table connection")
    answers = {}
    for row in site.table.rows():
        seen = len(server.log_lines())
        answer = client.ask(row.method, row.target, row.fields)
        log = [log_text(line) for line in server.log_lines()[seen:]]
        problems = row.problems(answer.status_line, answer.headers, answer.body, log, server.root_path(), "/",
                                fold_names=True)
        if problems:
            answer.fail(f"held to the table's row {row}:\n    " + "\n    ".join(problems))
        if not row.fields:
            answers[row.method, row.target] = answer
    get, head = answers["GET", "/page.html"], answers["HEAD", "/page.html"]
    if head.without_date() != get.without_date():
        head.fail(f"the headers differ from those of the GET:\n    {get.without_date()}")
    client.finish("/page.html", site.data["page.html"])


def check_keep_alive(server, site):
    port = server.port
    names = ["empty.css", "one.js", "page4k.json", "mid.js", "mib.png", "big.png", "page.html"]
    client = Client(port, "keep-alive connection")
    for i in range(50):
        name = names[i % len(names)]
        method = "HEAD" if i % 3 == 1 else "GET"
        data = site.data[name]
        answer = client.ask(method, "/" + quote(name))
        answer.expect(200, b"" if method == "HEAD" else data,
                      {"Content-Length": str(len(data)), "Content-Type": site.type_of(name),
                       "Last-Modified": site.last_modified(name), "Accept-Ranges": "bytes"})
    client.finish("/one.js", site.data["one.js"])


def parse_multipart(answer, boundary, size):
    """[(first, last, part type, part bytes)] of a multipart/byteranges body.

    Each part is cut by the length its own Content-Range gives, not by a search
    for the next boundary, so a part one byte short or long shows."""
    body = answer.body
    opening = b"--" + boundary + b"\r\n"
    between = b"\r\n--" + boundary
    if not body.startswith(opening):
        answer.fail(f"the body does not open with the boundary line {opening!r}")
    pos = len(opening)
    parts = []
    while True:
        n = len(parts) + 1
        end = body.find(b"\r\n\r\n", pos)
        if end < 0:
            answer.fail(f"the head of part {n} never ends")
        fields = {}
        for line in body[pos:end].split(b"\r\n"):
            name, colon, value = line.partition(b":")
            key = name.decode("latin-1").lower()
            if not colon or key in fields:
                answer.fail(f"part {n}: header line {line!r} has no colon or repeats a name")
            fields[key] = value.strip().decode("latin-1")
        if sorted(fields) != ["content-range", "content-type"]:
            answer.fail(f"part {n} has the headers {sorted(fields)}, expected Content-Range and Content-Type")
        m = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", fields["content-range"])
        if not m or int(m.group(3)) != size or int(m.group(2)) < int(m.group(1)):
            answer.fail(f"part {n}: Content-Range {fields['content-range']!r}")
        first, last = int(m.group(1)), int(m.group(2))
        start = end + 4
        stop = start + last - first + 1
        if stop > len(body):
            answer.fail(f"part {n} ({first}-{last}) is cut short: the body ends {stop - len(body)} bytes early")
        parts.append((first, last, fields["content-type"], body[start:stop]))
        if not body.startswith(between, stop):
            answer.fail(f"after part {n} ({first}-{last}) comes {body[stop:stop + 40]!r}, not the boundary")
        pos = stop + len(between)
        if body.startswith(b"\r\n", pos):
            pos += 2
            continue
        if body.startswith(b"--", pos) and body[pos + 2:] in (b"", b"\r\n"):
            return parts
        answer.fail(f"after the boundary that follows part {n} comes {body[pos:pos + 40]!r}, "
                    "expected a line end, or -- and the end of the body")


def check_multipart(server, site):
    port = server.port
    cases = [
        ("data.png", "bytes=0-9,100-199,-50", [(0, 9), (100, 199), (950, 999)]),
        ("big.png", f"bytes={MIB - 3}-{MIB + 2},{2 * MIB - 70000}-{2 * MIB + 70000},-100",
         [(MIB - 3, MIB + 2), (2 * MIB - 70000, 2 * MIB + 70000), (3 * MIB + 17 - 100, 3 * MIB + 16)]),
        # Out of order and overlapping: parts come as asked, none merged.
        ("mid.js", "bytes=60000-60009,0-0,5-9,7-12", [(60000, 60009), (0, 0), (5, 9), (7, 12)]),
    ]
    client = Client(port, "multipart connection")
    boundaries = set()
    for name, ranges, want in cases:
        data = site.data[name]
        answer = client.ask("GET", "/" + name, [("Range", ranges)])
        answer.expect(206, None, {"Content-Range": ABSENT, "Accept-Ranges": "bytes"})
        m = re.fullmatch(r"multipart/byteranges; boundary=(.*)", answer.get("content-type") or "")
        if not m or not BOUNDARY.fullmatch(m.group(1)):
            answer.fail("Content-Type is not multipart/byteranges with a usable boundary")
        boundaries.add(m.group(1))
        if answer.get("content-length") != str(len(answer.body)):
            answer.fail(f"Content-Length {answer.get('content-length')}, the body has {len(answer.body)} bytes")
        parts = parse_multipart(answer, m.group(1).encode(), len(data))
        if [(a, b) for a, b, _, _ in parts] != want:
            answer.fail(f"the parts hold {[(a, b) for a, b, _, _ in parts]}, expected {want}")
        for i, (first, last, type_, got) in enumerate(parts, 1):
            if type_ != site.type_of(name):
                answer.fail(f"part {i}: Content-Type {type_!r}, expected {site.type_of(name)!r}")
            answer.expect_bytes(got, data[first:last + 1], f"part {i} ({first}-{last})", first)
    if len(boundaries) != len(cases):
        raise Failure(f"{client.label}: the same boundary served twice: {sorted(boundaries)}")
    client.finish("/one.js", site.data["one.js"])


def check_resume(server, site):
    port = server.port
    name = "big.png"
    data = site.data[name]
    lm = site.last_modified(name)
    for cut in (100_000, MIB + MIB // 2):
        # A small receive window keeps most of the file in the server when the
        # client goes away.
        first = Client(port, f"download dropped after {cut} bytes", rcvbuf=65536)
        first.send("GET", "/" + name)
        response = first.head()
        Answer(first.request, response, b"").expect(200, b"", {"Content-Length": str(len(data))})
        got = []
        received = 0
        while received < cut:
            event = first.next_event()
            if not isinstance(event, h11.Data):
                raise Failure(f"{first.request}\n  expected body bytes, h11 gives {event!r}")
            got.append(bytes(event.data))
            received += len(event.data)
        first.close()
        piece = b"".join(got)
        if len(piece) >= len(data):
            raise Failure(f"{first.request}\n  the whole file came before the client went away")

        again = Client(port, f"download resumed at byte {len(piece)}")
        answer = again.ask("GET", "/" + name, [("Range", f"bytes={len(piece)}-"), ("If-Range", lm)])
        answer.expect(206, None, {"Content-Range": f"bytes {len(piece)}-{len(data) - 1}/{len(data)}",
                                  "Content-Length": str(len(data) - len(piece))})
        answer.expect_bytes(piece + answer.body, data, "the two pieces joined")
        again.finish("/page.html", site.data["page.html"])  # the server answers on


CHECKS = [("table", check_table), ("keep-alive", check_keep_alive), ("multipart", check_multipart),
          ("resume", check_resume)]


def main():
    runner = Runner(__doc__, "quillet-strict-", seeded=False)
    runner.parse()

    def body(work):
        root = os.path.join(work, "root")
        os.mkdir(root)
        site = Site(root)
        server = runner.start(root, os.path.join(work, "server.log"))
        counts = []
        for label, check in CHECKS:
            before = Client.answers
            try:
                check(server, site)
                counts.append(f"{label} {Client.answers - before}")
            except (Failure, OSError) as e:
                return f"in the {label} check:\n  {e}"
        print(f"strict client: {Client.answers} answers on {Client.connections} connections exact "
              f"({', '.join(counts)})")
        return None

    return runner.run(body)


if __name__ == "__main__":
    sys.exit(main())
