"""The freshness property test's kinds of change, one table, and the trees it
starts from (freshness_property.py tells the whole test)."""

import dataclasses
import itertools
import mmap
import os
import shutil
import time
import typing

from freshness_model import (BURST_GAP, BURST_OVER_QUEUE, LINK_TARGETS, MANY, MANY_PER_FOLDER, OUTSIDE_LINKS,
                             POOL, QUIET_SHARE, QUIET_WEIGHT, REPLACEABLE, TREES, URLS, File, Folder,
                             ModelAdrift, Symlink, new_bytes, pick_size)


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
