#!/usr/bin/env python3
"""The server never answers from the past: files change under it while it answers.

The rule held: a change that completed before a request was sent shows in that
request's answer.

The server runs pinned to one CPU, so one event loop serves every connection,
and meets the tree the way a site's owner changes it while readers come: kept
connections asking one thing at a time, others pipelining 2 to 5 requests, a
connection per request, and a slow reader whose answers trickle out. Meanwhile
change threads rewrite a small tree of folders in every way a file system lets
a path take another meaning: writes in place (twice within one clock tick,
through another name of the same file, through a shared memory mapping, once
unmapped at once and once held open across requests), truncation and
appending, a time set back, a new file renamed over the old, deletion and
creation, a symbolic link turned to another target, a folder renamed away and
another put in its place, access taken away and given back, and the root
itself, a symbolic link to one of two whole trees, turned to the other. Each
change's URLs are asked again right after it, where a late notice of the
change would show. A quarter of the files, large ones, change seldom: they
lie still long enough to seem settled, and then change all the same.

Three options put the server where its cache must let go, or where the
system's notices fail it. --files N adds N small files in many/ of both
trees, asked for beside the layout's (now and then one of them changes too),
with the server's limit on open files set so that its cache holds a
twentieth of them: full and letting go while the changes come (a run where
the server never held as many descriptors as its cache may fails). --watch-table-full has a
helper of the run's own (inotify_watches.py) take every inotify watch the
server's user may have before the server starts (where this script is root,
the server runs as a user of the run's own, whose table nobody else shares),
and let a few go and take them back in turns: the server must ask the system
wherever it cannot watch. --overflow-queue makes, now and then, a burst of
more changes than the server's queue of notices holds, with no request out
meanwhile, then a change of another kind, which the overflowed queue does not
tell; bursts after which the server's watch descriptors show a new inotify
instance are counted, and a run where none of three or more did fails.

The test keeps its own picture of the tree (a model, checked against the file
system after every change) and, for every URL it asks, a history of versions:
what the URL answers after each step of each change, by the server's rules
(tests/answers/requests.json: a folder's index page with or without the
slash, 404 for a folder without one, an empty 200 for a path that does not
exist, a folder named like an index page listed), with the modification time
os.stat shows once the change is done. A change holds the lock while it
applies and records itself, and a request takes the lock to note the version
of its URL just before its bytes are sent and again once its answer has been
read, so "the change completed before the send" is exact. The answer must be
that of a version in that window; anything else fails the run, and an answer
that is an earlier version's is a stale one.

Status, Content-Length and the body are compared for every answer;
Last-Modified (the version's time in whole seconds) where the URL's version
did not move while the request was out. What a request that overlapped a
change may meet besides:

  the file it found, read after the URL moved on   its bytes as the file held
                                                   them until the answer came
  a file written in place while it was read        torn: every byte from
                                                   something the file held, the
                                                   length between theirs
  a file cut while its answer went out             the connection ends early,
                                                   even before the head
  a file gone between look-up and open             404 "404 page not found"

The picture of the tree and the URLs' versions are freshness_model.py's, the
table of the kinds of change freshness_changes.py's (--kinds lists them), the
helper that takes the watches inotify_watches.py's; this script asks and
judges the answers.

The server runs as "nobody" where this script runs as root, since root reads
a file of mode 000 anyway; where it cannot, such files are expected served.

    freshness_property.py --binary build-test/quillet [--seed S] [--seconds N]
                          [--connections N] [--changers N] [--only KIND]...
                          [--allow-cut-zeros] [--kinds] [--build-has-io-uring]
                          [--files N [--open-files N]] [--watch-table-full]
                          [--overflow-queue]

The seed is printed first; the same seed makes the same tree and the same
choices again (how threads interleave still varies). The last lines give the
figures and the I/O path the server took (with --build-has-io-uring, as ctest
runs it where the build has liburing, a server without a ring fails the run
unless QUILLET_NO_IO_URING asked for the plain path). A failure prints the
seed, the URL's history, the request, what came back and what was expected,
and the exit status is 1.
"""

import argparse
import collections
import os
import pwd
import random
import re
import socket
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from freshness_changes import KIND, KINDS, Changes, build  # noqa: E402
from freshness_model import (BURST_OVER_QUEUE, FORBIDDEN_BODY, MANY, MANY_SHARE, MISSING_BODY,  # noqa: E402
                             NO_INDEX_BODY, URLS, ModelAdrift, World, digest, http_date, shown_time)
from inotify_watches import WatchesNotTaken, WatchTaker, spare_user  # noqa: E402
from quillet_server import HOST, Runner, Skipped, join_all, one_cpu, some_cpus  # noqa: E402

try:
    import h11
except ImportError:
    sys.exit("freshness_property.py needs h11: install Debian's python3-h11 (scripts/install-deps.sh does)")

IO_TIMEOUT = 30.0
# The server ends a kept connection that has waited this long for its next
# request; none of this test's waits comes near it, but a starved machine
# might.
IDLE_LIMIT = 60.0


class Failed(Exception):
    """An answer the rule does not allow, or a server that stopped answering."""


# ---------------------------------------------------------------- answers


class Answer:
    def __init__(self, response, body, complete):
        self.status = response.status_code
        self.headers = collections.defaultdict(list)
        for name, value in response.headers:
            self.headers[name.decode("latin-1").lower()].append(value.decode("latin-1"))
        self.body = body
        self.complete = complete

    def one(self, name):
        values = self.headers.get(name, [])
        if len(values) > 1:
            raise Failed(f"{name} comes {len(values)} times: {values}")
        return values[0] if values else None

    def length(self):
        text = self.one("content-length")
        return int(text) if text is not None and text.isdigit() else None

    def describe(self):
        lm = self.one("last-modified")
        text = (f"{self.status}, Content-Length {self.one('content-length')}, "
                f"Last-Modified {lm if lm is not None else '(none)'}, "
                f"{len(self.body)} body bytes (digest {digest(self.body)})")
        if not self.complete:
            text += ", the connection closed before the body was whole"
        if self.one("location") is not None:
            text += f", Location {self.one('location')}"
        if self.body:
            text += f"\n    body starts {self.body[:48]!r}"
        return text


def listed_names(body):
    return tuple(sorted(re.findall(rb'<a href="([^"]*)">', body)))


def matches(v, contents, ans):
    """Whether `ans` is version `v`'s answer, its date aside; for a file, with
    any of `contents`."""
    if not ans.complete:
        return False
    lm = ans.one("last-modified")
    if v.has_time() != (lm is not None):
        return False
    if v.kind == "file":
        return ans.status == 200 and any(ans.length() == len(d) and ans.body == d for d in contents)
    if v.kind == "forbidden":
        return ans.status == 403 and ans.body == FORBIDDEN_BODY
    if v.kind == "missing":
        return ans.status == 200 and ans.length() == 0 and ans.body == MISSING_BODY
    if v.kind == "no-index":
        return ans.status == 404 and ans.body == NO_INDEX_BODY
    if v.kind == "listing":
        return (ans.status == 200 and ans.body.startswith(b"<pre>")
                and listed_names(ans.body) == tuple(n.encode() for n in v.names))
    return ans.status == 301 and ans.one("location") == v.location and ans.body == b""


def held_by_file(window):
    """What each file the window's versions lead to held meanwhile."""
    by_file = collections.defaultdict(dict)
    for v, contents in window:
        if v.kind == "file":
            by_file[v.uid].update((id(d), d) for d in contents)
    return [list(held.values()) for held in by_file.values()]


def torn(window, ans, zeros_after_cut=False):
    """Whether `ans` is a file read while it was written in place: one open
    file, each of whose bytes comes from something it held in the window,
    and its length between theirs. With `zeros_after_cut`, a zero byte also
    passes where the file was cut shorter than its place meanwhile."""
    length = ans.length()
    if ans.status != 200 or ans.one("last-modified") is None or length is None:
        return False
    for datas in held_by_file(window):
        sizes = [len(d) for d in datas]
        zeros_from = min(sizes) if zeros_after_cut and shrank(datas) else None
        if (len(datas) > 1 and min(sizes) <= length <= max(sizes)
                and all_bytes_from(ans.body, datas, zeros_from)):
            return True
    return False


def part_of_some(window, ans, zeros_after_cut=False):
    """Whether the first part of an answer cut short could be that of a
    version in the window: a file's bytes as torn() holds them, any other
    answer's body as far as it came."""
    length = ans.length()
    if ans.status == 200 and ans.one("last-modified") is not None and length is not None:
        for datas in held_by_file(window):
            sizes = [len(d) for d in datas]
            zeros_from = min(sizes) if zeros_after_cut and shrank(datas) else None
            if min(sizes) <= length <= max(sizes) and all_bytes_from(ans.body, datas, zeros_from):
                return True
    fixed = {"forbidden": (403, FORBIDDEN_BODY), "missing": (200, MISSING_BODY),
             "no-index": (404, NO_INDEX_BODY), "listing": (200, b"<pre>"), "redirect": (301, b"")}
    for v, _ in window:
        if v.kind in fixed:
            status, body = fixed[v.kind]
            n = min(len(ans.body), len(body))
            if ans.status == status and ans.body[:n] == body[:n]:
                return True
    return False


def how_body_differs(body, window):
    """Where a file's answer parts from the nearest of what the window's
    files held, and what stands in its place: enough to tell a stale copy
    from a torn read or bytes the file never held."""
    best = None
    for datas in held_by_file(window):
        for d in datas:
            agree = next((i for i in range(min(len(body), len(d))) if body[i] != d[i]), min(len(body), len(d)))
            if best is None or agree > best[0]:
                best = (agree, d)
    if best is None:
        return ""
    agree, d = best
    rest = body[agree:]
    text = (f"\n    the body agrees with the {len(d)} bytes (digest {digest(d)}) the file held "
            f"for its first {agree} bytes")
    if rest:
        zeros = len(rest) - len(rest.lstrip(b"\0"))
        text += f"; from byte {agree} on, {len(rest)} bytes follow, starting {rest[:16].hex()}"
        if zeros:
            text += f", {zeros} zero bytes in a row"
        longest = max(len(x) for xs in held_by_file(window) for x in xs)
        if longest < len(body):
            text += f"; the file never held more than {longest} bytes meanwhile"
    return text


def vanished(window):
    """Whether the URL led to something that then went away."""
    found = False
    for v, _ in window:
        if v.kind in ("file", "forbidden", "listing"):
            found = True
        elif v.kind == "missing" and found:
            return True
    return False


def shrank(contents):
    return any(len(b) < len(a) for a, b in zip(contents, contents[1:]))


def all_bytes_from(body, datas, zeros_from=None):
    step = 4096
    for at in range(0, len(body), step):
        chunk = body[at:at + step]
        if any(d[at:at + len(chunk)] == chunk for d in datas):
            continue
        for i, b in enumerate(chunk, at):
            if b == 0 and zeros_from is not None and i >= zeros_from:
                continue
            if not any(len(d) > i and d[i] == b for d in datas):
                return False
    return True


# ---------------------------------------------------------------- connections


class Request:
    def __init__(self, url, close):
        self.url = url
        self.close = close
        self.sent = None  # the URL's version as the request went out
        self.sent_clock = None  # and the world's clock

    def raw(self, port):
        lines = [f"GET {self.url} HTTP/1.1", f"Host: {HOST}:{port}"]
        if self.close:
            lines.append("Connection: close")
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def h11_request(self, port):
        headers = [("Host", f"{HOST}:{port}")]
        if self.close:
            headers.append(("Connection", "close"))
        return h11.Request(method="GET", target=self.url, headers=headers)


class EarlyClose(Exception):
    pass


class Pace:
    """A slow reader takes each answer in small pieces with short pauses, so
    the server's writes wait for room while the tree changes under them."""

    def __init__(self, rng, slow):
        self.rng = rng
        self.slow = slow
        self.budget = 0.0

    def new_answer(self):
        self.budget = self.rng.uniform(0.01, 0.08) if self.slow else 0.0

    def read(self, sock):
        if self.budget <= 0:
            return sock.recv(1 << 18)
        rng = self.rng
        self.budget -= 0.0003
        if rng.random() < 0.2:
            pause = rng.uniform(0.0005, 0.004)
            self.budget -= pause
            time.sleep(pause)
        return sock.recv(rng.choice([512, 1460, 4096]))


class Client:
    """One client of the run: it asks on kept connections, several requests
    at once, or a connection per request, and reads at its own pace."""

    def __init__(self, run, name, rng, style):
        self.run = run
        self.world = run.world
        self.name = name
        self.rng = rng
        self.style = style
        self.sock = None
        self.conn = None
        self.asked_on_connection = 0
        self.last_sent = None
        self.pace = Pace(rng, style == "slow reader")

    def connect(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if self.style == "slow reader":
            # Not below 16 KiB: less lets loopback's sender fall back to
            # probing the window on its timer, a crawl on a loaded machine.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, self.rng.choice([16384, 32768]))
        self.sock.settimeout(IO_TIMEOUT)
        self.sock.connect((HOST, self.run.port))
        self.conn = h11.Connection(our_role=h11.CLIENT)
        self.asked_on_connection = 0
        self.last_sent = None
        self.run.count("connections")

    def close(self):
        if self.sock is not None:
            self.sock.close()
        self.sock = None

    def ask(self, urls, close=False):
        """Sends `urls` at once and holds each answer to the versions of its
        window. False when the connection ended (as asked, or cut short)."""
        if not urls:
            return True
        if self.sock is None:
            self.connect()
        requests = [Request(url, close and i == len(urls) - 1) for i, url in enumerate(urls)]
        raw = b"".join(r.raw(self.run.port) for r in requests)
        idle = time.monotonic() - self.last_sent if self.last_sent is not None else 0.0
        with self.world.lock:
            # Under the lock, so a change either completed before these bytes
            # went out or began after.
            for r in requests:
                r.sent, r.sent_clock = self.world.note_sent(r.url)
            try:
                self.sock.sendall(raw)
            except OSError:
                for r in requests:
                    self.world.forget(r.url, r.sent, r.sent_clock)
                raise
        self.last_sent = time.monotonic()
        if len(requests) > 1:
            self.run.count("pipelined batches")
        for n, r in enumerate(requests):
            where = (f"{self.name} ({self.style}), request {self.asked_on_connection + 1} on its connection, "
                     f"{n + 1} of a batch of {len(requests)}")
            try:
                ans = self.read_answer(r)
            except EarlyClose:
                ans = None
            except socket.timeout:
                raise Failed(f"no answer within {IO_TIMEOUT:.0f} s\n  at {where}\n  request: GET {r.url}")
            except Failed as e:
                raise Failed(f"{e}\n  at {where}\n  request: GET {r.url}") from None
            if ans is None or not ans.complete:
                return self.ended_early(requests[n:], ans, where, n == 0 and idle >= IDLE_LIMIT)
            with self.world.lock:
                window = self.world.note_received(r.url, r.sent, r.sent_clock)
            self.judge(r, ans, window, where)
            if r.url.startswith(f"/{MANY}/"):
                self.run.count("answers of many/")
            self.asked_on_connection += 1
            if self.conn.our_state is h11.DONE and self.conn.their_state is h11.DONE:
                self.conn.start_next_cycle()
            elif n + 1 < len(requests):
                raise Failed(f"the server ended the connection after answering GET {r.url} "
                             f"({ans.describe()}), with {len(requests) - n - 1} requests still out\n"
                             f"  at {where}")
        if close or self.conn.their_state is not h11.IDLE:
            self.close()
            return False
        return True

    def ended_early(self, pending, ans, where, idle):
        """The connection ended before the answer to pending[0] was whole.

        The server does that when a file is cut while its answer is on its
        way, and its reset can take with it bytes already sent, of that
        answer or of one before it in the same batch. Allowed only where a
        file that one of the requests still out could be answered from was
        cut meanwhile; the part that came is still held to its window."""
        r = pending[0]
        with self.world.lock:
            windows = [self.world.note_received(p.url, p.sent, p.sent_clock) for p in pending]
            history = self.world.describe_history(r.url, r.sent, windows[0][-1][0].index)
        self.close()
        if ans is None and idle and self.asked_on_connection > 0:
            self.run.count("closed as idle")
            return False
        cut = any(shrank(contents) for window in windows for v, contents in window if v.kind == "file")
        if not cut:
            what = "before any byte of the answer" if ans is None else f"in the middle of an answer: {ans.describe()}"
            raise Failed(f"the server closed the connection {what}, though no file of the requests still "
                         f"out was cut\n  at {where}\n  request: GET {r.url}\n  {history}")
        if ans is None:
            self.run.count("closed unanswered by a truncation")
            return False
        if not part_of_some(windows[0], ans, self.run.args.allow_cut_zeros):
            self.stale(r, ans, windows[0], where, "the part that came is of no version in its window")
        self.run.count("answers checked", "answers while their URL moved", "cut short by a truncation")
        return False

    def read_answer(self, req):
        # The bytes went out with the batch; h11 hears of the request only to
        # know which answer comes next.
        self.conn.send(req.h11_request(self.run.port))
        self.conn.send(h11.EndOfMessage())
        self.pace.new_answer()
        response, chunks = None, []
        while True:
            try:
                event = self.conn.next_event()
            except h11.RemoteProtocolError as e:
                raise Failed(f"h11 rejects the answer: {e}") from None
            if event is h11.NEED_DATA:
                try:
                    got = self.pace.read(self.sock)
                except ConnectionResetError:
                    got = b""
                if not got:
                    if response is None:
                        raise EarlyClose("before any byte of the answer")
                    return Answer(response, b"".join(chunks), complete=False)
                self.conn.receive_data(got)
            elif isinstance(event, h11.Response):
                response = event
            elif isinstance(event, h11.Data):
                chunks.append(bytes(event.data))
            elif isinstance(event, h11.EndOfMessage):
                return Answer(response, b"".join(chunks), complete=True)
            else:
                raise Failed(f"unexpected {event!r}")

    def judge(self, req, ans, window, where):
        run = self.run
        moved = len(window) > 1
        for v, contents in window:
            if not matches(v, contents, ans):
                continue
            if not moved and v.has_time() and v.mtime_ns is not None:
                want = http_date(v.mtime_ns)
                got = ans.one("last-modified")
                if got != want:
                    self.stale(req, ans, window, where,
                               f"Last-Modified {got}, but the time of v{v.index} is {shown_time(v.mtime_ns)}",
                               date=got)
                run.count("Last-Modified checked")
            run.count("answers checked", "answers while their URL moved" if moved else "answers",
                      f"answered {v.kind}")
            return
        if torn(window, ans):
            run.count("answers checked", "answers while their URL moved", "torn by a write in place")
            return
        if vanished(window) and ans.complete and ans.status == 404 and ans.body == NO_INDEX_BODY:
            # Found by the server's status query, gone by its open: it
            # answers as for a file it cannot open, not as for a missing path.
            run.count("answers checked", "answers while their URL moved", "404 for a file gone before its open")
            return
        if run.args.allow_cut_zeros and torn(window, ans, zeros_after_cut=True):
            run.count("answers checked", "answers while their URL moved", "zeros where a cut file stood")
            return
        self.stale(req, ans, window, where, "it is the answer of no version in its window")

    def stale(self, req, ans, window, where, why, date=None):
        """Fails the run over an answer its window does not allow, naming the
        earlier version it comes from where there is one."""
        world = self.world

        def earlier(v):
            if date is not None:
                return v.has_time() and v.mtime_ns is not None and http_date(v.mtime_ns) == date
            if v.kind == "file":
                return ans.complete and ans.status == 200 and v.digest == digest(ans.body)
            return matches(v, None, ans)

        with world.lock:
            hist = world.history[req.url]
            received = window[-1][0].index
            older = [v.index for v in hist[:req.sent] if earlier(v)]
            history = world.describe_history(req.url, req.sent, received, older)
            replaced_by = hist[older[-1] + 1].change if older else None
        self.run.count("stale answers")
        if older:
            what = "Last-Modified" if date is not None else "answer"
            verdict = (f"a stale answer: its {what} is that of version {older[-1]}, which version "
                       f"{older[-1] + 1} replaced ({replaced_by}) before the request was sent; {why}")
        else:
            verdict = f"a wrong answer: {why}"
        expected = "\n".join(f"    v{v.index}: {v.expected_answer(len(window) == 1, contents)}"
                             for v, contents in window)
        raw = req.raw(self.run.port).decode("latin-1").rstrip().replace("\r\n", "\n    ")
        raise Failed(
            f"{verdict}\n"
            f"  request: GET {req.url} ({where})\n"
            f"    {raw}\n"
            f"  sent at version {req.sent} of {req.url}, answer read at version {received}\n"
            f"  came back: {ans.describe()}{how_body_differs(ans.body, window) if ans.status == 200 else ''}\n"
            f"  expected, from its window:\n{expected}\n"
            f"  {history}")


class Run:
    STYLES = ["kept", "pipelining", "connection per request", "slow reader", "pipelining", "kept"]

    def __init__(self, args, server, world, queue_size=None):
        self.args = args
        self.server = server
        self.port = server.port
        self.world = world
        self.queue_size = queue_size
        self.changes = Changes(world, self)
        features = {"files": bool(args.files), "overflow": args.overflow_queue}
        # The kinds of change the run makes: those its options allow.
        self.offered = sorted(args.only or [k.name for k in KINDS if not k.needs or features[k.needs]])
        self.seen = {"descriptors": 0, "watches": None}
        self.started = time.monotonic()
        self.deadline = self.started + args.seconds
        self.stop = threading.Event()
        self.stats_lock = threading.Lock()
        self.stats = collections.Counter()
        self.kinds = collections.Counter()
        self.failure = None

    def count(self, *keys):
        with self.stats_lock:
            for k in keys:
                self.stats[k] += 1

    def fail(self, text):
        with self.stats_lock:
            if self.failure is None:
                self.failure = f"after {time.monotonic() - self.started:.1f} s, {text}"
        self.stop.set()

    def going(self):
        return not self.stop.is_set() and time.monotonic() < self.deadline

    def pick_urls(self, rng, n):
        # Half of the asking goes to what changed last, where a late or lost
        # notice of the change would show.
        return [self.pick_url(rng) for _ in range(n)]

    def pick_url(self, rng):
        if rng.random() < 0.5:
            return self.world.recently_moved(rng)
        if self.world.many and rng.random() < MANY_SHARE:
            return rng.choice(self.world.many)
        return rng.choice(URLS)

    def client(self, index):
        rng = random.Random(f"{self.args.seed}/client/{index}")
        style = self.STYLES[index % len(self.STYLES)]
        client = Client(self, f"client {index}", rng, style)
        try:
            while self.going():
                if style == "connection per request":
                    client.ask(self.pick_urls(rng, 1), close=True)
                    continue
                left = rng.randint(1, 40)
                while left > 0 and self.going():
                    n = min(left, rng.randint(2, 5) if style == "pipelining" else 1)
                    left -= n
                    if not client.ask(self.pick_urls(rng, n), close=left == 0):
                        break
                client.close()
        except Failed as e:
            self.fail(str(e))
        except ModelAdrift as e:
            self.fail(f"the test's model is adrift (a fault in this test): {e}")
        except Exception:  # any surprise fails the run, with its seed, instead of ending one thread quietly
            self.fail(f"{client.name} raised:\n{traceback.format_exc()}")
        finally:
            client.close()

    def changer(self, index):
        rng = random.Random(f"{self.args.seed}/changer/{index}")
        client = Client(self, f"changer {index}", rng, "asking right after its changes")
        kinds = self.offered
        weights = [KIND[k].weight for k in kinds]

        def ask(urls):
            if urls:
                client.ask(rng.sample(urls, min(len(urls), rng.randint(1, 3))))

        try:
            while self.going():
                kind = rng.choices(kinds, weights)[0]
                moved = self.changes.make(KIND[kind], rng, ask)
                if moved is None:
                    continue
                with self.stats_lock:
                    self.kinds[kind] += 1
                if rng.random() < 0.8:
                    ask(moved)
                time.sleep(rng.uniform(0, 0.01))
        except Failed as e:
            self.fail(str(e))
        except ModelAdrift as e:
            self.fail(f"the test's model is adrift (a fault in this test): {e}")
        except Exception:  # any surprise fails the run, with its seed, instead of ending one thread quietly
            self.fail(f"{client.name} raised:\n{traceback.format_exc()}")
        finally:
            client.close()

    def look_at_server(self):
        """Notes, a few times a second, how many descriptors the server
        holds and how many inotify watches."""
        try:
            while self.going():
                held = len(self.server.descriptors())
                watches = sum(len(w) for w in self.server.watches())
                with self.stats_lock:
                    self.seen["descriptors"] = max(self.seen["descriptors"], held)
                    low, high = self.seen["watches"] or (watches, watches)
                    self.seen["watches"] = (min(low, watches), max(high, watches))
                time.sleep(0.2)
        except Exception:  # any surprise fails the run, with its seed, instead of ending one thread quietly
            self.fail(f"looking at the server raised:\n{traceback.format_exc()}")

    def turn_watches(self, taker):
        """Lets some of the watches the helper holds go, for the server to
        take, and takes back what is left of them, in turns."""
        rng = random.Random(f"{self.args.seed}/watches")
        try:
            while self.going():
                time.sleep(rng.uniform(0.2, 1.0))
                freed = taker.freed
                took = taker.take()
                with self.stats_lock:
                    self.stats["watch turns"] += 1
                    self.stats["watches the server took of those let go"] += freed - took
                taker.free(rng.choice([0, 1, 2, 4, 8, 16, 64]))
        except Exception:  # the helper's end ends the run
            self.fail(f"the helper holding the watches failed:\n{traceback.format_exc()}")

    def cache_bound(self):
        """What the server's cache may hold open: a quarter of its limit on
        open files, as it takes it."""
        return min(max(self.args.open_files // 4, 16), 16384) if self.args.open_files else None

    def variant_figures(self, taker):
        s, seen = self.stats, self.seen
        low, high = seen["watches"] or (0, 0)
        lines = [f"server: at most {seen['descriptors']} descriptors open"
                 + (f" (its cache may hold {self.cache_bound()})" if self.args.open_files else "")
                 + f", {low} to {high} inotify watches"]
        if self.args.files:
            lines.append(f"many files: {len(self.world.many)} in many/, answers of them checked "
                         f"{s['answers of many/']}, changes of them {self.kinds['write one of many files']}")
        if taker is not None:
            lines.append(f"watch table: {s['watch turns']} turns let 0 to 64 of the helper's watches go and took "
                         f"them back; the server held {s['watches the server took of those let go']} of those let "
                         f"go when they were taken back, all turns told")
        if self.args.overflow_queue:
            lines.append(f"queue overflows: {s['bursts']} bursts of "
                         f"{4 * (int(self.queue_size * BURST_OVER_QUEUE / 4) + 1)} events (the queue holds "
                         f"{self.queue_size}); after {s['bursts the server was seen to start its watches afresh after']}"
                         f" of them the server was seen to start its watches afresh")
        return lines

    def variant_unmet(self):
        """What the run's options asked for and it did not meet."""
        s = self.stats
        if self.args.files and self.seen["descriptors"] < self.cache_bound():
            return (f"the cache never filled: the server held at most {self.seen['descriptors']} descriptors, "
                    f"its cache may hold {self.cache_bound()}")
        if self.args.overflow_queue and s["bursts"] >= 3 and not s[
                "bursts the server was seen to start its watches afresh after"]:
            return f"after none of {s['bursts']} bursts did the server start its watches afresh: no overflow seen"
        return None

    def figures(self):
        s = self.stats
        return (f"changes {sum(self.kinds.values())}, answers checked {s['answers checked']}, "
                f"stale answers {s['stale answers']}; Last-Modified checked {s['Last-Modified checked']}, "
                f"answers while their URL moved {s['answers while their URL moved']} "
                f"(torn by a write in place {s['torn by a write in place']}, "
                f"cut short by a truncation {s['cut short by a truncation']}, "
                f"closed unanswered by a truncation {s['closed unanswered by a truncation']}, "
                f"404 for a file gone before its open {s['404 for a file gone before its open']}"
                + (f", zeros where a cut file stood {s['zeros where a cut file stood']}"
                   if self.args.allow_cut_zeros else "") + "), "
                f"connections {s['connections']}, pipelined batches {s['pipelined batches']}")


# ---------------------------------------------------------------- main


def server_user():
    """The user to run the server as where this script runs as root."""
    if os.geteuid() != 0:
        return None
    try:
        entry = pwd.getpwnam("nobody")
        return entry.pw_uid, entry.pw_gid
    except KeyError:
        return 65534, 65534


def start_server(runner, work, user, open_files, loops=1):
    """The server, and whether it reads files of mode 000."""
    root = os.path.join(work, "current")
    log = os.path.join(work, "server.log")
    cpu = one_cpu() if loops <= 1 else some_cpus(loops)
    if user is not None:
        try:
            return (runner.start(root, log, cpu=cpu, user=user, open_files=open_files), False,
                    f"uid {user[0]}")
        except subprocess.SubprocessError:
            pass  # no other user to be here: root's server reads every file
        return runner.start(root, log, cpu=cpu, open_files=open_files), True, "root, which reads files of mode 000"
    return runner.start(root, log, cpu=cpu, open_files=open_files), False, f"uid {os.geteuid()}"


def inotify_limit(name):
    with open(f"/proc/sys/fs/inotify/{name}") as f:
        return int(f.read())


# Beyond these the variants would cost too much: a burst that outruns a
# larger queue holds the tree for seconds, and a larger table takes kernel
# memory by the hundred megabytes.
MOST_QUEUED_EVENTS = 1 << 16
MOST_WATCHES = 1 << 20


class ListKinds(argparse.Action):
    def __init__(self, option_strings, dest, **kwargs):
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, **kwargs)

    def __call__(self, parser, namespace, values, option_string=None):
        total = sum(k.weight for k in KINDS if not k.needs)
        option = {"files": "--files N", "overflow": "--overflow-queue"}
        for k in KINDS:
            share = (f"weight {k.weight} beside the others' {total}, with {option[k.needs]} only" if k.needs
                     else f"{100 * k.weight / total:.0f}% of the changes")
            print(f"{k.name} ({share})\n    {k.does}\n    recorded: {k.versions}")
        parser.exit()


def main():
    runner = Runner(__doc__, "quillet-freshness-")
    runner.add_argument("--seconds", type=float, default=30.0, help="how long to go on changing and asking")
    runner.add_argument("--connections", type=int, default=6, help="client connections open at once")
    runner.add_argument("--changers", type=int, default=2, help="threads changing the tree")
    runner.add_argument("--allow-cut-zeros", action="store_true",
                        help="let pass an answer that holds zero bytes from where its file was cut while the "
                             "answer went out (the server maps a file's start, and past a cut the mapping "
                             "shows zeros), counting them apart")
    runner.add_argument("--only", action="append", choices=sorted(KIND), metavar="KIND",
                        help="make only this kind of change (may be given again); one of: "
                             + ", ".join(sorted(KIND)))
    runner.add_argument("--kinds", action=ListKinds, help="tell what each kind of change does, and stop")
    runner.add_argument("--loops", type=int, default=1, metavar="N",
                        help="run the server on N CPUs, one event loop on each, which share its file "
                             "cache (new connections fill a loop before the next takes any: ask with "
                             "more connections than that)")
    runner.add_argument("--files", type=int, default=0, metavar="N",
                        help="N small files more, in many/, asked for beside the layout's: the server's cache "
                             "is full and letting go while the changes come")
    runner.add_argument("--open-files", type=int, default=None, metavar="N",
                        help="the server's limit on open files, a quarter of which its cache may hold "
                             "(default: its own; with --files, one that keeps a twentieth of them)")
    runner.add_argument("--watch-table-full", action="store_true",
                        help="a helper of the run's own takes every inotify watch the server's user may have "
                             "before the server starts, and lets a few go and takes them back in turns")
    runner.add_argument("--overflow-queue", action="store_true",
                        help="now and then, a burst of more changes than the server's queue holds, "
                             "followed by a change of another kind")
    args = runner.parse()
    if args.files and args.open_files is None:
        args.open_files = max(256, args.files // 5)
    for name in args.only or []:
        needs = KIND[name].needs
        if needs and not {"files": args.files, "overflow": args.overflow_queue}[needs]:
            runner.parser.error(f"{name!r} is made only with {'--files N' if needs == 'files' else '--overflow-queue'}")
    os.umask(0o022)

    def body(work):
        os.chmod(work, 0o755)  # the server may run as another user
        # A full watch table is one user's: where this script is root, the
        # server runs as a user of the run's own, whose table no other
        # process shares; else as the script's user, whose other programs
        # cannot add watches meanwhile.
        user = (spare_user() if os.geteuid() == 0 else None) if args.watch_table_full else server_user()
        world = World(work, unreadable_served=False, can_write_unreadable=os.geteuid() == 0, owner=user)
        build(world, random.Random(f"{args.seed}/tree"), args.files, random.Random(f"{args.seed}/many"))
        if args.overflow_queue:
            if inotify_limit("max_queued_events") > MOST_QUEUED_EVENTS:
                raise Skipped(f"an inotify queue here holds {inotify_limit('max_queued_events')} events, more "
                              f"than a burst of the test outruns in a second ({MOST_QUEUED_EVENTS})")
            open(world.real("burst-a"), "w").close()
        taker = None
        try:
            if args.watch_table_full:
                if inotify_limit("max_user_watches") > MOST_WATCHES:
                    raise Skipped(f"a user may have {inotify_limit('max_user_watches')} inotify watches here, "
                                  f"more than the test takes ({MOST_WATCHES})")
                try:
                    taker = WatchTaker(os.path.join(work, "taken-watches"), user)
                except WatchesNotTaken as e:
                    return f"the helper could not take every watch of the server's user: {e}"
                print(f"a helper holds all {taker.held} inotify watches uid {user[0] if user else os.geteuid()} "
                      f"may have", flush=True)
            return serve_and_check(work, world, user, taker)
        finally:
            if taker is not None:
                taker.close()

    def serve_and_check(work, world, user, taker):
        queue = inotify_limit("max_queued_events")  # what the server's queue holds, taken as it starts
        server, reads_all, who = start_server(runner, work, user, args.open_files, args.loops)
        if reads_all:
            with world.lock:
                world.unreadable_served = True
                world.begin("(the server runs as root: files of mode 000 are served)")
                world.end()
        print(f"server pid {server.proc.pid} on port {server.port}, pinned to CPU {server.cpu}, "
              f"running as {who}" + (f", {args.open_files} open files at most" if args.open_files else ""),
              flush=True)
        run = Run(args, server, world, queue)
        threads = [threading.Thread(target=run.client, args=(i,), daemon=True)
                   for i in range(args.connections)]
        threads += [threading.Thread(target=run.changer, args=(i,), daemon=True)
                    for i in range(args.changers)]
        threads.append(threading.Thread(target=run.look_at_server, daemon=True))
        if taker is not None:
            threads.append(threading.Thread(target=run.turn_watches, args=(taker,), daemon=True))
        for t in threads:
            t.start()
        if join_all(threads, args.seconds) and run.failure is None:
            run.fail("a thread was still busy two minutes after the run's end")
        if run.failure is None and run.stats["answers checked"] == 0:
            run.fail("no answer was checked")
        print("changes by kind: " + ", ".join(f"{k} {v}" for k, v in sorted(run.kinds.items())), flush=True)
        print("answers by kind: " + ", ".join(f"{k[9:]} {v}" for k, v in sorted(run.stats.items())
                                              if k.startswith("answered ")), flush=True)
        for line in run.variant_figures(taker):
            print(line, flush=True)
        print(run.figures(), flush=True)
        return run.failure or run.variant_unmet()

    return runner.run(body)


if __name__ == "__main__":
    sys.exit(main())
