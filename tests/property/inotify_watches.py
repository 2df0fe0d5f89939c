#!/usr/bin/env python3
"""Takes every inotify watch a user may have, so that a server of that user
meets a full watch table: every inotify_add_watch it makes fails with ENOSPC
while the table stays full.

    taker = WatchTaker(folder, user=None)   # before the server starts
    taker.held                              # the watches it holds
    taker.free(n)                           # lets n go, for the server to take
    taker.take()                            # takes back what it can of them
    taker.close()

The watches are held by a process of their own, started as `user` (a (uid,
gid), where the caller is root; else the caller's own), this file run as a
script: the system counts watches by user, so it is that user's table that
fills. Each of its inotify instances watches every file of a folder of its
own once, for an event that never comes, until the system refuses one with
ENOSPC. It ends with the caller.
"""

import ctypes
import errno
import os
import pwd
import resource
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from quillet_server import become, die_with_parent  # noqa: E402

IN_CLOEXEC = 0o2000000
IN_DELETE_SELF = 0x400  # the files are never deleted while watched
FILES = 4096


class WatchesNotTaken(Exception):
    """The helper could not fill the table."""


class WatchTaker:
    def __init__(self, folder, user=None):
        os.mkdir(folder)
        if user is not None:
            os.chown(folder, *user)

        def in_child():
            if user is not None:
                become(user)
            die_with_parent()

        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), folder],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     preexec_fn=in_child)
        self.held = self._answer("held")
        self.freed = 0

    def _answer(self, word):
        line = self.proc.stdout.readline().split()
        if len(line) != 2 or line[0] != word:
            self.close()
            raise WatchesNotTaken(" ".join(line) or f"the helper ended (status {self.proc.poll()})")
        return int(line[1])

    def _ask(self, command, word):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return self._answer(word)

    def free(self, n):
        """Lets `n` watches go; gives how many it let go."""
        freed = self._ask(f"free {n}", "freed")
        self.freed += freed
        self.held -= freed
        return freed

    def take(self):
        """Takes back what it can of the watches it let go; gives how many."""
        taken = self._ask("take", "took")
        self.freed -= taken
        self.held += taken
        return taken

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def spare_user():
    """A user (uid, gid) that no account names and no process runs as, so
    that no other process shares its watch table; for a caller that is
    root."""
    used = set()
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith(("Uid:", "Gid:")):
                        used.update(int(n) for n in line.split()[1:])
        except (OSError, ValueError):
            pass
    uid = 0x30000000 + (os.getpid() % 0x10000) * 64
    while uid in used or _named(uid):
        uid += 1
    return uid, uid


def _named(uid):
    try:
        pwd.getpwuid(uid)
        return True
    except KeyError:
        return False


def hold(folder):
    libc = ctypes.CDLL(None, use_errno=True)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    paths = []
    for i in range(FILES):
        path = os.path.join(folder, f"w{i}")
        with open(path, "w"):
            pass
        paths.append(path.encode())

    held = []  # (instance, watch descriptor, path)
    full = False
    while not full:
        fd = libc.inotify_init1(IN_CLOEXEC)
        if fd < 0:
            code = ctypes.get_errno()
            print(f"error: no more inotify instances after {len(held)} watches: {os.strerror(code)}", flush=True)
            return 1
        for path in paths:
            wd = libc.inotify_add_watch(fd, path, IN_DELETE_SELF)
            if wd < 0:
                code = ctypes.get_errno()
                if code != errno.ENOSPC:
                    print(f"error: inotify_add_watch: {os.strerror(code)}", flush=True)
                    return 1
                full = True
                break
            held.append((fd, wd, path))
    print(f"held {len(held)}", flush=True)
    freed = []  # (instance, path)
    for line in sys.stdin:
        command = line.split()
        if command[0] == "free":
            n = min(int(command[1]), len(held))
            for _ in range(n):
                fd, wd, path = held.pop()
                libc.inotify_rm_watch(fd, wd)
                freed.append((fd, path))
            print(f"freed {n}", flush=True)
        elif command[0] == "take":
            took = 0
            while freed:
                fd, path = freed[-1]
                wd = libc.inotify_add_watch(fd, path, IN_DELETE_SELF)
                if wd < 0:
                    break
                freed.pop()
                held.append((fd, wd, path))
                took += 1
            print(f"took {took}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(hold(sys.argv[1]))
