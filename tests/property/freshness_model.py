"""The freshness property test's picture of the served tree: the layout every
tree may hold, a model of the work folder, what each URL answers by the
server's rules, and the world that records every URL's versions as the tree
changes (freshness_property.py tells the whole test)."""

import collections
import email.utils
import hashlib
import itertools
import os
import threading
import time
import weakref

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
