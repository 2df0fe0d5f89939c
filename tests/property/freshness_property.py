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
import dataclasses
import email.utils
import hashlib
import itertools
import mmap
import os
import pwd
import random
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import traceback
import typing
import weakref

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from inotify_watches import WatchesNotTaken, WatchTaker, spare_user  # noqa: E402
from quillet_server import HOST, Runner, join_all, one_cpu  # noqa: E402

try:
    import h11
except ImportError:
    sys.exit("freshness_property.py needs h11: install Debian's python3-h11 (scripts/install-deps.sh does)")

IO_TIMEOUT = 30.0
# The server ends a kept connection that has waited this long for its next
# request; none of this test's waits comes near it, but a starved machine
# might.
IDLE_LIMIT = 60.0

# What the server answers besides a file's bytes.
MISSING_BODY = b""  # a path that does not exist: an empty 200
NO_INDEX_BODY = b"404 page not found\n"  # a folder without an index page
FORBIDDEN_BODY = b"403 Forbidden\n"

# The layout every tree may hold. Changes add, remove and replace these; every
# URL below is asked all through the run, whatever stands at its path then.
POOL = {
    "": ["index.html", "page.html", "data.bin"],
    "docs": ["index.html", "a.bin", "b.txt"],
    "swap": ["index.html", "s1.txt", "s2.bin"],
    # A folder named like an index page is listed for its parent folder.
    "odd/index.html": ["l1.txt", "l2.bin", "l3.txt"],
    # Another name of a file that lives elsewhere in the tree, or a file of its own.
    "shared": ["alias.bin"],
}
REPLACEABLE = ["docs", "swap", "odd/index.html"]
LINK_TARGETS = {
    "links/cur.bin": ["../docs/a.bin", "../data.bin", "../swap/s2.bin", "../../outside/ext.bin",
                      "../nowhere.bin"],
    "links/dir": ["../docs", "../swap", "../odd", "../gone"],
}
OUTSIDE_LINKS = ["outside/hl0", "outside/hl1", "outside/hl2"]
TREES = ["tree-a", "tree-b"]
URLS = [
    "/", "/index.html", "/page.html", "/data.bin",
    "/docs/", "/docs", "/docs/index.html", "/docs/a.bin", "/docs/b.txt",
    "/swap/", "/swap", "/swap/index.html", "/swap/s1.txt", "/swap/s2.bin",
    "/odd/", "/odd", "/odd/index.html",
    "/odd/index.html/l1.txt", "/odd/index.html/l2.bin", "/odd/index.html/l3.txt",
    "/shared/alias.bin",
    "/links/cur.bin", "/links/dir/", "/links/dir", "/links/dir/index.html",
    "/links/dir/a.bin", "/links/dir/s1.txt",
]

# With --files, that many small files more, in folders of a hundred under
# many/ of both trees, one file with a name in each (a hard link), so that
# turning the root leaves their answers as they were: asked for beside the
# layout's, they keep the server's cache full and letting go. Of the asking
# not aimed at what changed last, this share goes to them.
MANY = "many"
MANY_PER_FOLDER = 100
MANY_SHARE = 0.5

# With --overflow-queue, bursts of names coming and going in a watched
# folder, more than the server's queue of changes holds, at most one in this
# many seconds; each is followed by a change of another kind.
BURST_GAP = 1.5
BURST_OVER_QUEUE = 2.5

# A quarter of the files are quiet: changed this much less often than the
# rest, they lie unchanged for seconds, long enough for a server to think
# them settled (and, say, keep a copy of them), and then change all the same.
QUIET_SHARE = 0.25
QUIET_WEIGHT = 0.05


class Failed(Exception):
    """An answer the rule does not allow, or a server that stopped answering."""


class ModelAdrift(Exception):
    """The test's picture of the tree no longer matches the file system: a
    fault in this test, not in the server."""


def digest(data):
    return hashlib.blake2b(data, digest_size=8).hexdigest() if data is not None else "-"


def http_date(mtime_ns):
    return email.utils.formatdate(mtime_ns // 1_000_000_000, usegmt=True)


def shown_time(mtime_ns):
    if mtime_ns is None:
        return "(time not taken: mid-change)"
    return f"{http_date(mtime_ns)} (+{mtime_ns % 1_000_000_000:09d} ns)"


def pick_size(rng):
    r = rng.random()
    if r < 0.08:
        return 0
    if r < 0.15:
        return rng.randint(1, 3)
    if r < 0.45:
        return rng.randint(4, 4096)
    if r < 0.80:
        return rng.randint(4097, 65536)
    return rng.randint(65537, 200 * 1024)


def new_bytes(rng, size, tag):
    """`size` bytes no earlier version holds: random, led by a tag of their
    own where there is room for it."""
    tag = tag.encode()
    if size <= len(tag):
        return rng.randbytes(size)
    return tag + rng.randbytes(size - len(tag))


# ---------------------------------------------------------------- the model


class File:
    def __init__(self, uid, data, clock):
        self.uid = uid
        self.data = data
        self.edit = 0  # bumped by every change of the bytes
        # The bytes over the run, by the step that wrote them: a server that
        # opened the file may read it after its name has come to mean another.
        self.contents = [(clock, data)]
        self.mode = 0o644
        self.st_ino = None
        self.mapped = False  # held in a mapping across requests: not to be cut meanwhile

    def contents_between(self, start, end):
        """The bytes the file held at step `start`, and those it was given
        until step `end`."""
        found = []
        for clock, data in self.contents:
            if clock <= start:
                found = [data]
            elif clock <= end:
                found.append(data)
        return found


class Folder:
    def __init__(self, uid, many=False):
        self.uid = uid
        self.entries = {}
        self.st_ino = None
        self.many = many  # in many/: its files have no names elsewhere


class Symlink:
    def __init__(self, target):
        self.target = target


class Model:
    """The work folder as the test believes it to be. Paths are relative to
    the work folder; the server's root is "current"."""

    def __init__(self):
        self.uids = itertools.count(1)
        self.root = Folder(0)
        self.clock = 0  # the world's count of recorded steps
        self.files = weakref.WeakSet()

    def new_file(self, data):
        node = File(next(self.uids), data, self.clock)
        self.files.add(node)
        return node

    def new_folder(self, many=False):
        return Folder(next(self.uids), many)

    def lookup(self, rel):
        """The node `rel` leads to, following symbolic links as stat does (a
        relative target is taken from the folder the link is in, ".." going
        up the folders actually walked), or None where stat would fail."""
        parts = [p for p in rel.split("/") if p]
        walked = [self.root]
        hops = 0
        while parts:
            name = parts.pop(0)
            if name == ".":
                continue
            if name == "..":
                if len(walked) > 1:
                    walked.pop()
                continue
            here = walked[-1]
            if not isinstance(here, Folder):
                return None
            node = here.entries.get(name)
            if node is None:
                return None
            if isinstance(node, Symlink):
                hops += 1
                if hops > 40:
                    return None
                parts = [p for p in node.target.split("/") if p] + parts
                continue
            walked.append(node)
        return walked[-1]

    def entry(self, rel):
        """The entry at `rel` itself (a symbolic link is not followed)."""
        parent, name = self.split(rel)
        return parent.entries.get(name) if isinstance(parent, Folder) else None

    def split(self, rel):
        head, _, name = rel.rpartition("/")
        return self.lookup(head), name

    def put(self, rel, node):
        parent, name = self.split(rel)
        if not isinstance(parent, Folder):
            raise ModelAdrift(f"no folder to put {rel} in")
        parent.entries[name] = node

    def remove(self, rel):
        parent, name = self.split(rel)
        return parent.entries.pop(name)

    def names_of(self, node):
        """Every path that names `node`, without going through links."""
        found = []

        def walk(folder, prefix):
            for name, child in folder.entries.items():
                path = f"{prefix}{name}"
                if child is node:
                    found.append(path)
                if isinstance(child, Folder) and not child.many:
                    walk(child, path + "/")

        walk(self.root, "")
        return sorted(found)


class State:
    """What a URL answers with the tree as it stands."""

    def __init__(self, kind, node=None, names=None, location=None, stat_path=None):
        self.kind = kind  # file, forbidden, missing, no-index, listing, redirect
        self.node = node
        self.data = node.data if kind == "file" else None
        self.names = names
        self.location = location
        self.stat_path = stat_path  # what os.stat gives the time of (files, listings)

    def key(self):
        uid = self.node.uid if self.node is not None else None
        edit = self.node.edit if self.kind == "file" else None
        return (self.kind, uid, edit, self.names, self.location)


def expected_state(model, url, unreadable_served):
    """The URL's answer as the server's rules give it for the model's tree.

    A folder's URL is answered with its index page, with or without the
    trailing slash; a folder without one with 404; a path that does not
    exist with an empty 200; a URL naming an index page that exists with a
    redirect to its folder. A folder named like an index page is listed for
    its parent's URL with a slash, and redirected to it without one.
    """
    base = "current" + url

    def serve(node, path):
        if node.mode & 0o444 or unreadable_served:
            return State("file", node, stat_path=path)
        return State("forbidden", node, stat_path=path)

    if url.endswith("/index.html"):
        return State("redirect", location="./") if model.lookup(base) is not None else State("missing")
    if url.endswith("/"):
        folder = base.rstrip("/")
        index_path = folder + "/index.html"
        index = model.lookup(index_path)
        if isinstance(index, File):
            return serve(index, index_path)
        if isinstance(index, Folder):
            # Entries as the listing shows them: a folder with a slash, a link as
            # it stands.
            names = tuple(sorted(n + "/" if isinstance(e, Folder) else n for n, e in index.entries.items()))
            return State("listing", index, names=names, stat_path=index_path)
        return State("no-index") if isinstance(model.lookup(folder), Folder) else State("missing")
    node = model.lookup(base)
    if node is None:
        return State("missing")
    if isinstance(node, File):
        return serve(node, base)
    index_path = base + "/index.html"
    index = model.lookup(index_path)
    if index is None:
        return State("no-index")
    if isinstance(index, Folder):
        return State("redirect", location=url.rsplit("/", 1)[1] + "/")
    return serve(index, index_path)


class Version:
    def __init__(self, index, state, change, at, since):
        self.index = index
        self.kind = state.kind
        self.key = state.key()
        self.uid = state.node.uid if state.node is not None else None
        self.size = len(state.data) if state.data is not None else None
        self.digest = digest(state.data)
        self.names = state.names
        self.location = state.location
        self.mtime_ns = None  # taken when the change is done
        self.change = change
        self.at = at
        self.since = since
        self.node = state.node if state.kind == "file" else None

    def has_time(self):
        return self.kind in ("file", "listing")

    def describe(self):
        if self.kind == "file":
            what = f"file #{self.uid}, {self.size} bytes, digest {self.digest}"
        elif self.kind == "forbidden":
            what = f"file #{self.uid} without read access: 403"
        elif self.kind == "missing":
            what = "nothing there: empty 200"
        elif self.kind == "no-index":
            what = "a folder without index page: 404"
        elif self.kind == "listing":
            what = f"listing of folder #{self.uid}: {' '.join(self.names) or '(empty)'}"
        else:
            what = f"301 to {self.location}"
        when = f", modified {shown_time(self.mtime_ns)}" if self.has_time() else ""
        return f"{what}{when}"

    def expected_answer(self, check_time, contents):
        if self.kind == "file":
            text = "200 with " + " or ".join(f"{len(d)} bytes (digest {digest(d)})" for d in contents)
        elif self.kind == "forbidden":
            text = f"403 {FORBIDDEN_BODY!r}"
        elif self.kind == "missing":
            text = "200 with an empty body and no Last-Modified"
        elif self.kind == "no-index":
            text = f"404 {NO_INDEX_BODY!r}"
        elif self.kind == "listing":
            text = f"200 listing {' '.join(self.names) or '(nothing)'}"
        else:
            text = f"301 to {self.location}"
        if check_time and self.has_time() and self.mtime_ns is not None:
            text += f", Last-Modified {http_date(self.mtime_ns)}"
        return text


# ---------------------------------------------------------------- the world


class World:
    """The tree on disk, its model and every URL's history. All changes, and
    the noting of versions at send and at receipt, happen under `lock`."""

    def __init__(self, work, unreadable_served, can_write_unreadable, owner=None):
        self.work = work
        # The server's user owns what the test makes, as a site's files are
        # its own: the system lets only a file's owner take a lease on it.
        self.owner = owner
        self.unreadable_served = unreadable_served
        self.can_write_unreadable = can_write_unreadable
        self.lock = threading.Lock()
        self.model = Model()
        self.history = {url: [] for url in URLS}
        self.in_flight = {url: collections.Counter() for url in URLS}  # version index at send
        self.in_flight_clock = collections.Counter()  # the clock at send
        self.kept_from = {url: 0 for url in URLS}  # versions below this have let their file go
        self.attic_clock = {}  # when each folder of the attic was put there
        self.quiet = set()  # paths seldom changed
        self.started = time.monotonic()
        self.change_no = 0
        self.written = itertools.count(1)
        self.change = None
        self.moved = set()
        self.touched = []
        self.recent = collections.deque(maxlen=16)
        self.names = itertools.count()
        self.many = []  # the URLs of many/'s files
        self.also = set()  # those the change under way may move
        self.prefix = ""  # what a change follows, in its description

    def real(self, rel):
        return os.path.join(self.work, rel)

    def own(self, rel=None, fd=None):
        if self.owner is None:
            return
        if fd is not None:
            os.fchown(fd, *self.owner)
        else:
            os.chown(self.real(rel), *self.owner)

    def tag(self):
        return f"<bytes {next(self.written)}>"

    def scratch(self, what, folder="staging"):
        return f"{folder}/{what}-{next(self.names)}"

    # ------------------------------------------------ recording

    def begin(self, what):
        self.change_no += 1
        self.change = f"change {self.change_no}: {self.prefix}{what}"
        self.moved = set()
        self.touched = []
        self.also = set()

    def add_url(self, url):
        self.history[url] = []
        self.in_flight[url] = collections.Counter()
        self.kept_from[url] = 0

    def states(self):
        """Each URL's answer as the tree stands: the layout's, and of
        many/'s those the change under way touches (no other change moves
        them)."""
        urls = URLS + sorted(self.also) if self.also else URLS
        return {url: expected_state(self.model, url, self.unreadable_served) for url in urls}

    @property
    def clock(self):
        return self.model.clock

    def step(self, what=None):
        """Notes the versions after one step of the change on disk: a request
        out at the time may be answered from any of them."""
        self.model.clock += 1
        at = time.monotonic() - self.started
        change = self.change if what is None else f"{self.change}; {what}"
        for url, state in self.states().items():
            hist = self.history[url]
            if not hist or hist[-1].key != state.key():
                hist.append(Version(len(hist), state, change, at, self.clock))
                self.moved.add(url)

    def end(self):
        """The change is done: takes each URL's time with os.stat, checks the
        model against the file system, and gives the URLs whose answer moved."""
        self.step()
        at = time.monotonic() - self.started
        for url, state in self.states().items():
            mtime = self.verify(url, state)
            hist = self.history[url]
            last = hist[-1]
            if not last.has_time():
                continue
            if last.mtime_ns is None:
                last.mtime_ns = mtime
            elif last.mtime_ns != mtime:
                hist.append(Version(len(hist), state, f"{self.change} (modification time only)", at,
                                    self.clock))
                hist[-1].mtime_ns = mtime
                self.moved.add(url)
        for path, node in self.touched:
            self.verify_bytes(path, node)
        if self.change_no % 64 == 0:
            self.let_go()
        moved = sorted(self.moved)
        if moved:
            self.recent.append(moved)
        self.change = None
        return moved

    def verify(self, url, state):
        """The modification time behind `state`, after checking that the file
        system agrees with the model about it."""
        real = self.real("current" + url)
        try:
            st = os.stat(real)
        except (FileNotFoundError, NotADirectoryError):
            st = None
        if state.kind == "missing":
            if st is not None:
                raise ModelAdrift(f"{url}: the model has nothing there, the file system has {real}")
            return None
        if state.kind in ("file", "forbidden", "listing"):
            st = os.stat(self.real(state.stat_path))
            if st.st_ino != state.node.st_ino:
                raise ModelAdrift(f"{url}: {state.stat_path} is inode {st.st_ino}, the model's is "
                                  f"{state.node.st_ino}")
            if state.kind == "file" and st.st_size != len(state.data):
                raise ModelAdrift(f"{url}: {state.stat_path} holds {st.st_size} bytes, the model "
                                  f"{len(state.data)}")
            if state.kind == "listing":
                names = tuple(sorted(e.name + "/" if e.is_dir(follow_symlinks=False) else e.name
                                     for e in os.scandir(self.real(state.stat_path))))
                if names != state.names:
                    raise ModelAdrift(f"{url}: the folder holds {names}, the model {state.names}")
            return st.st_mtime_ns
        if st is None:
            raise ModelAdrift(f"{url}: the model has a {state.kind} answer, the file system nothing")
        return None

    def verify_bytes(self, path, node):
        if self.model.entry(path) is not node or (node.mode == 0 and not self.can_write_unreadable):
            return
        with open(self.real(path), "rb") as f:
            data = f.read()
        if data != node.data:
            raise ModelAdrift(f"{path} holds {len(data)} bytes (digest {digest(data)}), the model "
                              f"{len(node.data)} (digest {digest(node.data)})")

    def let_go(self):
        """Versions and bytes that no request can still be answered from are
        let go (a version keeps its digest), so a long run's memory stays
        bounded."""
        for url, hist in self.history.items():
            waiting = self.in_flight[url]
            low = min(waiting) if waiting else len(hist) - 1
            for v in hist[self.kept_from[url]:low]:
                v.node = None
            self.kept_from[url] = max(self.kept_from[url], low)
        low = self.oldest_in_flight()
        for node in list(self.model.files):
            kept = [c for c in node.contents if c[0] > low]
            older = [c for c in node.contents if c[0] <= low]
            node.contents = older[-1:] + kept

    def oldest_in_flight(self):
        return min(self.in_flight_clock) if self.in_flight_clock else self.clock

    # ------------------------------------------------ requests

    def note_sent(self, url):
        """The URL's version, and the clock, as a request's bytes go out."""
        index = len(self.history[url]) - 1
        self.in_flight[url][index] += 1
        self.in_flight_clock[self.clock] += 1
        return index, self.clock

    def note_received(self, url, sent, sent_clock):
        """The versions the answer may come from: for a file, with every
        content the file held from when the URL could lead the server to it
        until now."""
        self.forget(url, sent, sent_clock)
        window = []
        for v in self.history[url][sent:]:
            contents = v.node.contents_between(max(v.since, sent_clock), self.clock) if v.kind == "file" else None
            window.append((v, contents))
        return window

    def forget(self, url, sent, sent_clock):
        for waiting, key in ((self.in_flight[url], sent), (self.in_flight_clock, sent_clock)):
            waiting[key] -= 1
            if waiting[key] <= 0:
                del waiting[key]

    def recently_moved(self, rng):
        with self.lock:
            return rng.choice(rng.choice(self.recent)) if self.recent else rng.choice(URLS)

    def describe_history(self, url, sent, received, matched=()):
        hist = self.history[url]
        first = max(0, min(sent, len(hist)) - 25)
        lines = [f"history of {url} ({len(hist)} versions{', the first ' + str(first) + ' left out' if first else ''}):"]
        for v in hist[first:]:
            mark = ""
            if v.index == sent:
                mark += "  <- current when the request was sent"
            if v.index == received:
                mark += "  <- current when the answer had been read"
            if v.index in matched:
                mark += "  <- what came back"
            lines.append(f"  v{v.index:<4} {v.at:7.2f} s  {v.describe()}{mark}\n"
                         f"          by {v.change}")
        return "\n".join(lines)


# ---------------------------------------------------------------- changes


class Changes:
    """Each kind of change, made on disk and in the model under the world's
    lock, one recorded step per system call a reader could see between."""

    def __init__(self, world, run=None):
        self.world = world
        self.model = world.model
        self.run = run
        self.last_burst = 0.0

    # ------------------------------------------------ choosing

    def pick_tree(self, rng):
        current = self.model.entry("current").target
        if rng.random() < 0.75:
            return current
        return rng.choice(TREES)

    def pick(self, rng, paths, weigh=None):
        """One of `paths`, seldom a quiet one (or one `weigh` finds quiet)."""
        quiet = weigh or (lambda p: p in self.world.quiet)
        return rng.choices(paths, [QUIET_WEIGHT if quiet(p) else 1.0 for p in paths])[0]

    def size_for(self, rng, path):
        # Quiet files are large: what is worth keeping a copy of.
        return rng.randint(64 * 1024, 200 * 1024) if path in self.world.quiet else pick_size(rng)

    def pool_paths(self, tree):
        for folder, names in POOL.items():
            for name in names:
                yield f"{tree}/{folder}/{name}" if folder else f"{tree}/{name}"

    def writable(self, node, min_size=0):
        return (isinstance(node, File) and len(node.data) >= min_size and not node.mapped
                and (node.mode or self.world.can_write_unreadable))

    def files(self, tree, min_size=0):
        """Files of `tree` to write to, and the one outside the trees that a
        link of theirs may lead to."""
        return [p for p in itertools.chain(self.pool_paths(tree), ["outside/ext.bin"])
                if self.writable(self.model.entry(p), min_size)]

    def absent(self, tree):
        return [p for p in self.pool_paths(tree)
                if self.model.entry(p) is None and isinstance(self.model.split(p)[0], Folder)]

    # ------------------------------------------------ steps on disk and in the model

    def write_at(self, path, node, rng, whole):
        size = len(node.data)
        if whole:
            offset, piece = 0, new_bytes(rng, size, self.world.tag())
        else:
            offset = rng.randrange(size)
            piece = new_bytes(rng, rng.randint(1, min(size - offset, 8192)), self.world.tag())
        fd = os.open(self.world.real(path), os.O_WRONLY)
        try:
            if os.pwrite(fd, piece, offset) != len(piece):
                raise ModelAdrift(f"a short write to {path}")
        finally:
            os.close(fd)
        self.set_bytes(path, node, node.data[:offset] + piece + node.data[offset + len(piece):])

    def truncate(self, path, node, rng):
        size = rng.randrange(len(node.data))
        os.truncate(self.world.real(path), size)
        self.set_bytes(path, node, node.data[:size])
        if size:
            # The shorter file could equal an earlier version (one that was
            # appended to since): its last bytes make it a version of its own.
            self.world.step("cut")
            self.write_tail(path, node, rng)

    def write_tail(self, path, node, rng):
        size = len(node.data)
        piece = new_bytes(rng, min(size, 16), self.world.tag())
        fd = os.open(self.world.real(path), os.O_WRONLY)
        try:
            os.pwrite(fd, piece, size - len(piece))
        finally:
            os.close(fd)
        self.set_bytes(path, node, node.data[:size - len(piece)] + piece)

    def append(self, path, node, rng):
        piece = new_bytes(rng, rng.randint(1, 65536), self.world.tag())
        fd = os.open(self.world.real(path), os.O_WRONLY | os.O_APPEND)
        try:
            if os.write(fd, piece) != len(piece):
                raise ModelAdrift(f"a short append to {path}")
        finally:
            os.close(fd)
        self.set_bytes(path, node, node.data + piece)

    def map_and_write(self, path, node, rng):
        fd = os.open(self.world.real(path), os.O_RDWR)
        try:
            with mmap.mmap(fd, len(node.data), mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE) as m:
                self.write_mapped(m, path, node, rng)
        finally:
            os.close(fd)

    def write_mapped(self, m, path, node, rng):
        size = len(m)
        if rng.random() < 0.3:
            offset, piece = 0, new_bytes(rng, size, self.world.tag())
        else:
            offset = rng.randrange(size)
            piece = new_bytes(rng, rng.randint(1, min(size - offset, 8192)), self.world.tag())
        m[offset:offset + len(piece)] = piece
        self.set_bytes(path, node, node.data[:offset] + piece + node.data[offset + len(piece):])

    def set_bytes(self, path, node, data):
        node.data = data
        node.edit += 1
        node.contents.append((self.world.clock + 1, data))  # the step about to be recorded
        self.world.touched.append((path, node))

    def staged_file(self, rng, size):
        """A new file in the staging folder, not yet served."""
        rel = self.world.scratch("file")
        node = self.model.new_file(new_bytes(rng, size, self.world.tag()))
        with open(self.world.real(rel), "wb") as f:
            f.write(node.data)
        self.world.own(rel)
        node.st_ino = os.lstat(self.world.real(rel)).st_ino
        self.model.put(rel, node)
        return rel, node

    def rename(self, src, dst):
        os.rename(self.world.real(src), self.world.real(dst))
        node = self.model.remove(src)
        self.model.put(dst, node)
        return node

    def unlink(self, path):
        os.unlink(self.world.real(path))
        self.model.remove(path)

    def staged_link(self, target, what):
        """A new symbolic link to `target` in the staging folder, not yet served."""
        rel = self.world.scratch(what)
        os.symlink(target, self.world.real(rel))
        self.model.put(rel, Symlink(target))
        return rel

    # ------------------------------------------------ choosing what to change

    def file_to_write(self, rng, min_size=0):
        """A file of a tree (or the one outside them) to write to."""
        choices = self.files(self.pick_tree(rng), min_size)
        return self.pick(rng, choices) if choices else None

    def file_of_the_pool(self, rng):
        tree = self.pick_tree(rng)
        choices = [p for p in self.pool_paths(tree) if isinstance(self.model.entry(p), File)]
        return self.pick(rng, choices) if choices else None

    def place_for_a_file(self, rng):
        """A path of the layout that a new file may be renamed over."""
        path = self.pick(rng, list(self.pool_paths(self.pick_tree(rng))))
        if not isinstance(self.model.split(path)[0], Folder) or isinstance(self.model.entry(path), Folder):
            return None
        return path

    def absent_path(self, rng):
        choices = self.absent(self.pick_tree(rng))
        return self.pick(rng, choices) if choices else None

    def hard_link_to_write(self, rng):
        """A name outside the served folder, or in its shared folder, of a
        file that the trees also name elsewhere."""
        links = OUTSIDE_LINKS + [f"{t}/shared/alias.bin" for t in TREES]
        choices = []
        for link in links:
            node = self.model.entry(link)
            if self.writable(node) and any(n.startswith(tuple(TREES)) and n != link
                                           for n in self.model.names_of(node)):
                choices.append(link)
        if not choices:
            return None
        return self.pick(rng, choices, lambda p: any(n in self.world.quiet
                                                      for n in self.model.names_of(self.model.entry(p))))

    def slot_and_source(self, rng):
        """A name to make another of a served file's names, and that file."""
        slot = rng.choice(OUTSIDE_LINKS + [f"{t}/shared/alias.bin" for t in TREES])
        if not slot.startswith("outside/") and not isinstance(self.model.split(slot)[0], Folder):
            return None
        choices = [p for t in TREES for p in self.pool_paths(t)
                   if isinstance(self.model.entry(p), File) and p != slot]
        if not choices:
            return None
        source = self.pick(rng, choices)
        if self.model.entry(slot) is self.model.entry(source):
            return None  # renaming a name over another of the same file does nothing
        return slot, source

    def symbolic_link(self, rng):
        return f"{self.pick_tree(rng)}/{rng.choice(sorted(LINK_TARGETS))}"

    def replaceable_folder(self, rng):
        return f"{self.pick_tree(rng)}/{rng.choice(REPLACEABLE)}"

    def file_to_open_or_close(self, rng):
        """A served file and the mode that gives back, or takes away, access
        to it."""
        files = [p for t in TREES for p in self.pool_paths(t) if isinstance(self.model.entry(p), File)]
        closed = [p for p in files if self.model.entry(p).mode == 0]
        opened = [p for p in files if self.model.entry(p).mode != 0]
        if closed and (not opened or rng.random() < 0.5):
            return self.pick(rng, closed), 0o644, "given back"
        if opened:
            return self.pick(rng, opened), 0, "taken away (mode 000)"
        return None

    def one_of_many(self, rng):
        if not self.world.many:
            return None
        return self.pick_tree(rng) + rng.choice(self.world.many)

    def burst_due(self, rng):
        """The kind of change to follow a burst, where one is due."""
        if time.monotonic() - self.last_burst < BURST_GAP:
            return None
        names = [k for k in self.run.offered if not KIND[k].needs == "overflow"]
        names = names or [k.name for k in KINDS if not k.needs]
        return KIND[rng.choices(names, [KIND[k].weight for k in names])[0]]

    # ------------------------------------------------ the kinds of many steps

    def write_in_place_twice(self, path, rng, ask):
        """The same bytes' count written twice over, quickly: a cache that
        trusts size and time may take the second write for the first."""
        world = self.world
        node = self.model.entry(path)
        whole = rng.random() < 0.5
        asks_between = rng.random() < 0.5
        world.begin(f"same-size write in place of {path}, twice"
                    + (", asked in between" if asks_between else ", back to back"))
        self.write_at(path, node, rng, whole)
        if asks_between:
            moved = self.ask_unlocked(ask, world.end())
            if self.model.entry(path) is not node or not self.writable(node, 1):
                return moved
            world.begin(f"same-size write in place of {path}, the second")
        else:
            world.step("first write")
        self.write_at(path, node, rng, whole)
        return world.end()

    def ask_unlocked(self, ask, moved):
        """Asks for `moved` with the world's lock let go meanwhile, as a
        reader between two changes would."""
        self.world.lock.release()
        try:
            ask(moved)
        finally:
            self.world.lock.acquire()
        return moved

    def replace_folder(self, path, rng, ask):
        """A folder renamed away, and another put in its place; for a folder
        named like an index page, sometimes a page."""
        world = self.world
        folder = path.split("/", 1)[1]
        staged = world.scratch("folder")
        listed = folder == "odd/index.html"
        if listed and rng.random() < 0.3:
            staged, node = self.staged_file(rng, self.size_for(rng, path))
            what = "a page"
        else:
            os.mkdir(world.real(staged))
            world.own(staged)
            node = self.model.new_folder()
            node.st_ino = os.lstat(world.real(staged)).st_ino
            self.model.put(staged, node)
            names = [n for n in POOL[folder] if rng.random() < 0.6]
            for name in names:
                data = new_bytes(rng, self.size_for(rng, f"{path}/{name}"), world.tag())
                with open(world.real(f"{staged}/{name}"), "wb") as f:
                    f.write(data)
                world.own(f"{staged}/{name}")
                child = self.model.new_file(data)
                child.st_ino = os.lstat(world.real(f"{staged}/{name}")).st_ino
                node.entries[name] = child
            what = f"a folder of {', '.join(names) or 'nothing'}"
        world.begin(f"{path} renamed away, {what} put in its place")
        if self.model.entry(path) is not None:
            old = world.scratch("old", "attic")
            self.rename(path, old)
            world.step("renamed away")
            world.attic_clock[old] = world.clock
        self.rename(staged, path)
        moved = world.end()
        self.clear_attic()
        return moved

    def clear_attic(self):
        """Removes old folders from the attic; not one that a request still
        out may have had the server open: its listing would change."""
        attic = self.model.entry("attic")
        for name in sorted(attic.entries, key=lambda n: int(n.rsplit("-", 1)[1]))[:-8]:
            if self.world.attic_clock[f"attic/{name}"] > self.world.oldest_in_flight():
                break
            del self.world.attic_clock[f"attic/{name}"]
            real = self.world.real(f"attic/{name}")
            if os.path.isdir(real) and not os.path.islink(real):
                shutil.rmtree(real)
            else:
                os.unlink(real)
            del attic.entries[name]

    def write_through_held_mapping(self, path, rng, ask):
        """Bytes written through a shared mapping, and again, while it and its
        descriptor stay in place and the file is asked for: such writes raise
        no change notice, and no close follows them; only the opening of the
        file for writing told that they might come."""
        world = self.world
        node = self.model.entry(path)
        # First the file's time is set back, and asked for: the writes'
        # new time then stands apart in Last-Modified.
        world.begin(f"time of {path} set back a minute, before it is mapped")
        self.set_time_back(path, 60)
        moved = self.ask_unlocked(ask, world.end())
        if self.model.entry(path) is not node or not self.writable(node, 1):
            return moved
        fd = os.open(world.real(path), os.O_RDWR)
        m = None
        try:
            m = mmap.mmap(fd, len(node.data), mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
            node.mapped = True
            moved = []
            for n in range(2):
                world.begin(f"bytes of {path} written through a mapping held open"
                            + (", again" if n else ""))
                self.write_mapped(m, path, node, rng)
                moved = self.ask_unlocked(ask, world.end())
            return moved
        finally:
            node.mapped = False
            if m is not None:
                m.close()
            os.close(fd)

    def burst_then_change(self, then, rng, ask):
        """Names coming and going in a watched folder, more than the
        server's queue of changes holds, before it reads the queue again (no
        request goes out meanwhile); then a change of kind `then`, which
        the queue has lost, and its URLs asked for. A server that started its
        watches afresh after the burst is counted, as its watch descriptors
        tell."""
        world = self.world
        before = self.run.server.watches()
        events = self.burst()
        self.last_burst = time.monotonic()
        self.run.count("bursts")
        world.prefix = f"after a burst of {events} events, {BURST_OVER_QUEUE:g} times the server's queue: "
        try:
            moved = self.make_locked(then, rng, ask)
        finally:
            world.prefix = ""
        self.ask_unlocked(ask, moved or [rng.choice(URLS)])
        if watched_afresh(before, self.run.server.watches()):
            self.run.count("bursts the server was seen to start its watches afresh after")
        return moved if moved is not None else []

    def burst(self):
        """Renames in the work folder, which the server watches on its way
        to the root: each tells it twice (a name gone, a name come)."""
        pairs = int(self.run.queue_size * BURST_OVER_QUEUE / 4) + 1
        a, b = self.world.real("burst-a"), self.world.real("burst-b")
        for _ in range(pairs):
            os.rename(a, b)
            os.rename(b, a)
        return 4 * pairs

    def set_time_back(self, path, seconds):
        st = os.stat(self.world.real(path))
        os.utime(self.world.real(path), ns=(st.st_atime_ns, st.st_mtime_ns - seconds * 1_000_000_000))

    # ------------------------------------------------ one change of the table

    def make(self, kind, rng, ask):
        """Makes one change of `kind` (an entry of KINDS); gives the URLs
        whose answer it moved, or None where the tree offers nothing for it
        to change."""
        with self.world.lock:
            return self.make_locked(kind, rng, ask)

    def make_locked(self, kind, rng, ask):
        target = kind.target(self, rng)
        if target is None:
            return None
        if kind.steps is not None:
            return kind.steps(self, target, rng, ask)
        # Drawn before the change begins: what the change brings (a new
        # file staged where no reader sees it, a link's new target).
        brought = kind.bring(self, target, rng) if kind.bring else {}
        self.world.begin(kind.what(self, target, brought))
        kind.act(self, target, rng, brought)
        return self.world.end()


@dataclasses.dataclass(frozen=True)
class Kind:
    """One kind of change: how often it is made (relative to the others),
    what it does and the steps it records, one for each state of the tree a
    reader could meet; at each, every URL whose answer moved gets a version.

    target(changes, rng) chooses what it changes (None: the tree offers
    nothing). Then either steps(changes, target, rng, ask) makes the whole
    change, asking meanwhile; or bring(changes, target, rng) makes what the
    change puts in place out of the readers' sight, what(changes, target,
    brought) describes the change, and act(changes, target, rng, brought)
    makes it, between the world's begin and end. One that `needs` an option
    is made only in runs that have it."""

    name: str
    weight: int
    does: str
    versions: str
    target: typing.Callable
    steps: typing.Optional[typing.Callable] = None
    bring: typing.Optional[typing.Callable] = None
    what: typing.Optional[typing.Callable] = None
    act: typing.Optional[typing.Callable] = None
    needs: str = ""  # the option a run needs for it: "files", "overflow"


def staged(changes, path, rng):
    return {"staged": changes.staged_file(rng, changes.size_for(rng, path))[0],
            "old": changes.model.entry(path)}


def new_file_or_create_in_place(changes, path, rng):
    size = changes.size_for(rng, path)
    if rng.random() < 0.5:
        return {"size": size, "staged": changes.staged_file(rng, size)[0]}
    return {"size": size, "staged": None}


def create(changes, path, rng, brought):
    if brought["staged"] is not None:
        changes.rename(brought["staged"], path)
        return
    world = changes.world
    node = changes.model.new_file(b"")
    fd = os.open(world.real(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        world.own(fd=fd)
        node.st_ino = os.fstat(fd).st_ino
        changes.model.put(path, node)
        world.step("created empty")
        data = new_bytes(rng, brought["size"], world.tag())
        if data and os.write(fd, data) != len(data):
            raise ModelAdrift(f"a short write to {path}")
    finally:
        os.close(fd)
    if data:
        changes.set_bytes(path, node, data)


def write_through_hard_link(changes, link, rng, brought):
    node = changes.model.entry(link)
    how = brought["how"]
    if how == "write in place":
        changes.write_at(link, node, rng, whole=rng.random() < 0.5)
    elif how == "append":
        changes.append(link, node, rng)
    elif how == "truncate":
        changes.truncate(link, node, rng)
    else:
        changes.map_and_write(link, node, rng)


def how_to_write(changes, path, rng):
    return {"how": rng.choice(["write in place", "append", "truncate", "map"]
                              if changes.model.entry(path).data else ["append"])}


def write_one_of_many(changes, path, rng, brought):
    changes.world.also.add(path[path.index("/"):])
    write_through_hard_link(changes, path, rng, brought)


def other_name(path):
    tree, rest = path.split("/", 1)
    return f"{TREES[1 - TREES.index(tree)]}/{rest}"


def watched_afresh(before, after):
    """Whether the server's watches `after` are a new inotify instance's:
    one instance never gives a watch descriptor twice, so an inode watched
    before and after under a lower one was watched anew by another
    instance."""
    was = {key: wd for watches in before for key, wd in watches.items()}
    return any(key in was and wd < was[key] for watches in after for key, wd in watches.items())


def staged_hard_link(changes, target, rng):
    slot, source = target
    staged_name = changes.world.scratch("link")
    os.link(changes.world.real(source), changes.world.real(staged_name))
    changes.model.put(staged_name, changes.model.entry(source))
    return {"staged": staged_name}


def staged_symbolic_link(changes, path, rng):
    old = changes.model.entry(path)
    name = path.split("/", 1)[1]
    target = rng.choice([t for t in LINK_TARGETS[name] if old is None or t != old.target])
    return {"target": target, "staged": changes.staged_link(target, "symlink")}


def staged_root(changes, current, rng):
    other = TREES[1 - TREES.index(current)]
    return {"other": other, "staged": changes.staged_link(other, "root")}


def set_access(changes, target, rng, brought):
    path, mode, _ = target
    os.chmod(changes.world.real(path), mode)
    changes.model.entry(path).mode = mode


def rename_staged(dst):
    return lambda changes, target, rng, brought: changes.rename(brought["staged"], dst(target))


def of_file(what):
    """what(path, node) as a kind's description of a change to one file."""
    return lambda changes, path, brought: what(path, changes.model.entry(path))


def to_file(act):
    """act(changes, path, node, rng) as a kind's change of one file."""
    return lambda changes, path, rng, brought: act(changes, path, changes.model.entry(path), rng)


KINDS = [
    Kind("write in place twice", 12,
         "the same count of bytes written at the same place of a file twice, quickly, back to back or "
         "asked for in between",
         "two steps, one for each write (asked in between, two changes of one step each)",
         target=lambda c, rng: c.file_to_write(rng, min_size=1),
         steps=Changes.write_in_place_twice),
    Kind("rename a new file over", 10,
         "a new file, written in the staging folder, renamed over a path of the layout (or in, where "
         "nothing stands there)",
         "one step: the new file at the path",
         target=Changes.place_for_a_file, bring=staged,
         what=lambda c, path, b: (f"new file renamed over {path}" if b["old"] is not None
                                  else f"new file renamed in as {path}"),
         act=rename_staged(lambda path: path)),
    Kind("delete", 6, "a served file unlinked", "one step: nothing there",
         target=Changes.file_of_the_pool,
         what=of_file(lambda path, node: f"delete {path}"),
         act=lambda c, path, rng, b: c.unlink(path)),
    Kind("create", 8,
         "a file made where the layout has none: renamed in from the staging folder, or created in "
         "place and then written",
         "renamed in, one step; created in place, two: the empty file, then its bytes",
         target=Changes.absent_path, bring=new_file_or_create_in_place,
         what=lambda c, path, b: (f"create {path} by renaming a new file in" if b["staged"] is not None
                                  else f"create {path} in place, then write its {b['size']} bytes"),
         act=create),
    Kind("truncate", 5, "a file cut shorter, and where bytes are left its last ones written anew",
         "two steps: the cut, then its new last bytes (one where it was cut to nothing)",
         target=lambda c, rng: c.file_to_write(rng, min_size=1),
         what=of_file(lambda path, node: f"truncate {path} (from {len(node.data)} bytes)"),
         act=to_file(Changes.truncate)),
    Kind("append", 6, "bytes appended to a file", "one step",
         target=Changes.file_to_write,
         what=of_file(lambda path, node: f"append to {path} (from {len(node.data)} bytes)"),
         act=to_file(Changes.append)),
    Kind("write through a hard link", 10,
         "a file written in place, appended to, truncated or written through a mapping by a name in "
         "another folder (outside the served tree, or its shared folder): nothing happens at the name "
         "the server serves it by",
         "as the write made through the link: one step, two for a truncation",
         target=Changes.hard_link_to_write, bring=how_to_write,
         what=lambda c, link, b: (f"{b['how']} through the hard link {link} (also named "
                                  f"{', '.join(n for n in c.model.names_of(c.model.entry(link)) if n != link)})"),
         act=write_through_hard_link),
    Kind("link another name", 3,
         "a served file given another name (outside the tree or in its shared folder) by a hard link "
         "renamed over the old one", "one step: the name leads to the other file",
         target=Changes.slot_and_source, bring=staged_hard_link,
         what=lambda c, t, b: f"hard link {t[0]} to {t[1]}",
         act=rename_staged(lambda t: t[0])),
    Kind("turn a symbolic link", 6, "a link of the tree turned to another target, by a new link renamed "
         "over it", "one step: what the link leads to",
         target=Changes.symbolic_link, bring=staged_symbolic_link,
         what=lambda c, path, b: f"{path} turned to {b['target']} (a new link renamed over it)",
         act=rename_staged(lambda path: path)),
    Kind("replace a folder", 4,
         "a folder renamed away and another (or, for a folder named like an index page, sometimes a "
         "page) put in its place",
         "two steps: the folder gone, then the new one in its place (one where nothing stood there)",
         target=Changes.replaceable_folder, steps=Changes.replace_folder),
    Kind("turn the root", 2, "the root, a symbolic link to one of two whole trees, turned to the other",
         "one step: every URL answered from the other tree",
         target=lambda c, rng: c.model.entry("current").target, bring=staged_root,
         what=lambda c, current, b: f"the root turned from {current} to {b['other']}",
         act=rename_staged(lambda current: "current")),
    Kind("write through a mapping", 8, "bytes of a file written through a shared mapping, unmapped at once",
         "one step",
         target=lambda c, rng: c.file_to_write(rng, min_size=1),
         what=of_file(lambda path, node: f"bytes of {path} written through a shared mapping"),
         act=to_file(Changes.map_and_write)),
    Kind("write through a mapping held open", 3,
         "a file's time set back, then bytes of it written twice through a shared mapping held open "
         "while it is asked for",
         "three changes of one step, asked after each: the time, then each write",
         target=lambda c, rng: c.file_to_write(rng, min_size=1),
         steps=Changes.write_through_held_mapping),
    Kind("set a time back", 3,
         "a file's time set back, as restoring a copy or unpacking an archive does: its bytes stay, its "
         "Last-Modified goes back", "one step",
         target=Changes.file_to_write,
         bring=lambda c, path, rng: {"seconds": rng.randint(1, 3600)},
         what=lambda c, path, b: f"time of {path} set back {b['seconds']} s",
         act=lambda c, path, rng, b: c.set_time_back(path, b["seconds"])),
    Kind("take away or give back access", 5, "a served file's mode set to 000, or back to 644",
         "one step: 403, or the file again",
         target=Changes.file_to_open_or_close,
         what=lambda c, t, b: f"access to {t[0]} {t[2]}",
         act=set_access),
    Kind("write one of many files", 8,
         "a file among the many of many/ written in place, appended to, truncated or written through a "
         "mapping", "as the write: one step, two for a truncation",
         target=Changes.one_of_many, bring=how_to_write,
         what=lambda c, path, b: (f"{b['how']} {path} (also named {other_name(path)}), one of "
                                  f"{len(c.world.many)} files"),
         act=write_one_of_many, needs="files"),
    Kind("overflow the queue, then change", 4,
         "a burst of names coming and going in the work folder, which the server watches on its way to "
         "the root, more than the server's queue of changes holds (at most one burst in "
         f"{BURST_GAP:g} s); then a change of another kind, which the overflowed queue does not tell",
         "those of the change that follows",
         target=Changes.burst_due, steps=Changes.burst_then_change, needs="overflow"),
]
KIND = {kind.name: kind for kind in KINDS}


def build(world, rng, many=0, many_rng=None):
    """Both trees, the folder outside them and the link to the first; with
    `many`, that many files more in many/ of both trees."""
    model, real = world.model, world.real
    for folder in ["staging", "attic", "outside"]:
        os.mkdir(real(folder))
        model.put(folder, model.new_folder())
    changes = Changes(world)

    def write(path, size):
        node = model.new_file(new_bytes(rng, size, world.tag()))
        with open(real(path), "wb") as f:
            f.write(node.data)
        world.own(path)
        node.st_ino = os.lstat(real(path)).st_ino
        model.put(path, node)

    def mkdir(path):
        os.mkdir(real(path))
        world.own(path)
        node = model.new_folder()
        node.st_ino = os.lstat(real(path)).st_ino
        model.put(path, node)

    for tree in TREES:
        mkdir(tree)
        for folder in ["docs", "swap", "odd", "odd/index.html", "shared", "links"]:
            mkdir(f"{tree}/{folder}")
        for path in changes.pool_paths(tree):
            if rng.random() < QUIET_SHARE:
                world.quiet.add(path)
            if not path.endswith("alias.bin") and rng.random() < 0.85:
                write(path, changes.size_for(rng, path))
        for name, targets in LINK_TARGETS.items():
            target = rng.choice(targets)
            os.symlink(target, real(f"{tree}/{name}"))
            model.put(f"{tree}/{name}", Symlink(target))
    write("outside/ext.bin", pick_size(rng))
    served = [p for t in TREES for p in changes.pool_paths(t) if isinstance(model.entry(p), File)]
    for link in OUTSIDE_LINKS + [f"{t}/shared/alias.bin" for t in TREES]:
        source = rng.choice(served)
        os.link(real(source), real(link))
        model.put(link, model.entry(source))
    os.symlink(TREES[0], real("current"))
    model.put("current", Symlink(TREES[0]))
    if many:
        build_many(world, many_rng, many)
    with world.lock:
        world.begin("the tree as the run starts")
        world.also = set(world.many)
        world.end()


def build_many(world, rng, count):
    model, real = world.model, world.real
    folders = {}

    def mkdir(path):
        os.mkdir(real(path))
        world.own(path)
        node = model.new_folder(many=True)
        node.st_ino = os.lstat(real(path)).st_ino
        model.put(path, node)

    for tree in TREES:
        mkdir(f"{tree}/{MANY}")
    for i in range(count):
        folder = f"{MANY}/d{i // MANY_PER_FOLDER:03d}"
        if folder not in folders:
            folders[folder] = True
            for tree in TREES:
                mkdir(f"{tree}/{folder}")
        name = f"{folder}/f{i:05d}.bin"
        size = 0 if rng.random() < 0.05 else rng.randint(1, 8192)
        node = model.new_file(new_bytes(rng, size, world.tag()))
        first = f"{TREES[0]}/{name}"
        with open(real(first), "wb") as f:
            f.write(node.data)
        world.own(first)
        node.st_ino = os.lstat(real(first)).st_ino
        model.put(first, node)
        for tree in TREES[1:]:
            os.link(real(first), real(f"{tree}/{name}"))
            model.put(f"{tree}/{name}", node)
        world.many.append(f"/{name}")
        world.add_url(f"/{name}")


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


def start_server(runner, work, user, open_files):
    """The server, and whether it reads files of mode 000."""
    root = os.path.join(work, "current")
    log = os.path.join(work, "server.log")
    cpu = one_cpu()
    if user is not None:
        try:
            return (runner.start(root, log, cpu=cpu, user=user, open_files=open_files), False,
                    f"uid {user[0]}")
        except subprocess.SubprocessError:
            pass  # no other user to be here: root's server reads every file
        return runner.start(root, log, cpu=cpu, open_files=open_files), True, "root, which reads files of mode 000"
    return runner.start(root, log, cpu=cpu, open_files=open_files), False, f"uid {os.geteuid()}"


def queue_size():
    with open("/proc/sys/fs/inotify/max_queued_events") as f:
        return int(f.read())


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
            open(world.real("burst-a"), "w").close()
        taker = None
        try:
            if args.watch_table_full:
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
        queue = queue_size()  # what the server's queue holds, taken as it starts
        server, reads_all, who = start_server(runner, work, user, args.open_files)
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
