"""Starts a quillet for a test script and stops it again, whatever happens,
and does for each runner what they all do around their own checks.

    server = QuilletServer(binary, root, log_path, cpu=None, user=None, open_files=None)
    ... server.port ...
    server.stop()

With a cpu the server runs on that CPU alone, so it has one event loop and
every connection of the test meets on it; with a set of CPUs it runs one
loop on each. With a user (uid, gid), where the
script runs as root, the server runs as that user; with open_files, its
limit on open files is that. The I/O path comes from the environment the
script was started with (QUILLET_NO_IO_URING=1 for plain system calls);
io_path() tells which one the server took.

A runner's main() is

    runner = Runner(__doc__, "quillet-NAME-")
    runner.add_argument(...)
    args = runner.parse()
    sys.exit(runner.run(body))

where body(work) starts its server with runner.start(...), makes its checks
in the work folder it is given, prints its figures and gives back what
failed (None when nothing did); it raises Skipped where the system lacks
what the run would test.
"""

import argparse
import ctypes
import os
import random
import resource
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"
PLAIN_IO = "QUILLET_NO_IO_URING"


class ServerDidNotStart(Exception):
    """The server never began to answer."""


class Skipped(Exception):
    """The system lacks what the run tests; it ends with SKIP_STATUS."""


# The exit status of a run that did not test what it was asked to test, for
# want of something on this system (ctest's SKIP_RETURN_CODE).
SKIP_STATUS = 77


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def die_with_parent():
    # Should the test script be killed outright (a time-out), the server goes
    # with it instead of holding its port.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def become(user):
    """Runs the calling (just forked) process as `user`, a (uid, gid)."""
    os.setgroups([])
    os.setgid(user[1])
    os.setuid(user[0])


def one_cpu():
    """One of the CPUs this script may run on, another for each run, so that
    runs side by side do not all meet on the first."""
    cpus = sorted(os.sched_getaffinity(0))
    return cpus[os.getpid() % len(cpus)]


def some_cpus(count):
    """`count` of the CPUs this script may run on (fewer where it has fewer),
    starting at another for each run: a server on them runs that many event
    loops."""
    cpus = sorted(os.sched_getaffinity(0))
    first = os.getpid() % len(cpus)
    return {cpus[(first + i) % len(cpus)] for i in range(min(count, len(cpus)))}


class QuilletServer:
    def __init__(self, binary, root, log_path, cpu=None, user=None, open_files=None):
        self.cpu = cpu
        self.user = user
        self.open_files = open_files
        self.log_path = log_path
        self.proc = None
        for _ in range(3):
            self.port = free_port()
            self.proc = subprocess.Popen(
                [binary, "-port", str(self.port), "-path", root],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(log_path, "ab"),
                preexec_fn=self._in_child)
            if self._wait_ready():
                return
            self.stop()
        raise ServerDidNotStart(f"the server did not start answering\n{self.log_tail()}")

    def _in_child(self):
        if self.cpu is not None:
            os.sched_setaffinity(0, self.cpu if isinstance(self.cpu, set) else {self.cpu})
        if self.open_files is not None:
            hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            resource.setrlimit(resource.RLIMIT_NOFILE, (self.open_files, hard))
        # Before the parent-death signal is set: a change of user clears it.
        if self.user is not None:
            become(self.user)
        die_with_parent()

    def _wait_ready(self):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False  # likely the port was taken in between; another one is tried
            try:
                socket.create_connection((HOST, self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        os.kill(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            os.kill(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    # ------------------------------------------------ what the process holds

    def descriptors(self):
        """The server's open descriptors, by number: what each is open on."""
        found = {}
        where = f"/proc/{self.proc.pid}/fd"
        try:
            numbers = os.listdir(where)
        except OSError:
            return found
        for fd in numbers:
            try:
                found[int(fd)] = os.readlink(f"{where}/{fd}")
            except OSError:
                pass  # closed meanwhile
        return found

    def rings(self):
        """How many io_uring instances the server holds: one for each event
        loop that took the ring."""
        return sum("io_uring" in what for what in self.descriptors().values())

    def io_path(self):
        rings = self.rings()
        if rings:
            return f"io_uring ({rings} ring{'s' if rings > 1 else ''} among the server's descriptors)"
        return "plain system calls (no io_uring ring among the server's descriptors)"

    def watches(self):
        """The watches of each of the server's inotify instances: for each
        watched inode, (device, inode number), its watch descriptor."""
        found = []
        for fd, what in self.descriptors().items():
            if what != "anon_inode:inotify":
                continue
            try:
                with open(f"/proc/{self.proc.pid}/fdinfo/{fd}") as f:
                    lines = [line.split() for line in f if line.startswith("inotify wd:")]
            except OSError:
                continue
            fields = [dict(field.split(":", 1) for field in line[1:]) for line in lines]
            found.append({(w["sdev"], w["ino"]): int(w["wd"], 16) for w in fields})
        return found

    # ------------------------------------------------ its log

    def log_lines(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace").splitlines()
        except OSError:
            return []

    def root_path(self):
        """The root as the start-up line names it; the line is written
        before the port opens."""
        named = " and root path "
        for line in self.log_lines():
            if named in line:
                return line.split(named, 1)[1]
        return None

    def log_tail(self, lines=30):
        text = self.log_lines()
        if not text:
            return "(no server log)"
        return "server log, last lines:\n  " + "\n  ".join(text[-lines:])


class Runner:
    """What every runner of the real program does around its own checks: its
    common arguments, a work folder of its own, the server stopped and the
    folder removed whatever happens, the server held to the I/O path the run
    asked for, and a failure told with what reproduces it."""

    def __init__(self, doc, prefix, seeded=True):
        self.prefix = prefix
        self.seeded = seeded
        self.parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
        self.parser.add_argument("--binary", default=os.environ.get("QUILLET_BINARY"),
                                 help="the quillet program (default: $QUILLET_BINARY)")
        if seeded:
            self.parser.add_argument("--seed", type=int, default=None, help="reproduce an earlier run")
        self.parser.add_argument("--build-has-io-uring", action="store_true",
                                 help="the program was built with liburing: unless " + PLAIN_IO + " is set, "
                                      "fail where its server runs without an io_uring ring")
        self.args = None
        self.server = None

    def add_argument(self, *args, **kwargs):
        return self.parser.add_argument(*args, **kwargs)

    def parse(self):
        self.args = self.parser.parse_args()
        if not self.args.binary:
            self.parser.error("name the server with --binary or QUILLET_BINARY")
        if self.seeded and self.args.seed is None:
            self.args.seed = random.SystemRandom().randrange(1 << 32)
        return self.args

    def expected_path(self):
        """"io_uring", "plain", or None where either may come (a build
        without liburing runs plain whatever the environment says)."""
        if os.environ.get(PLAIN_IO):
            return "plain"
        return "io_uring" if self.args.build_has_io_uring else None

    def path_wanted(self):
        return {"plain": f"plain system calls ({PLAIN_IO} set)", "io_uring": "io_uring",
                None: "io_uring where the build and the system have it"}[self.expected_path()]

    def start(self, root, log_path, **kwargs):
        """The run's server (QuilletServer's arguments), stopped at the end."""
        self.server = QuilletServer(self.args.binary, root, log_path, **kwargs)
        return self.server

    def path_taken(self):
        """What is wrong with the server's I/O path, or None."""
        rings = self.server.rings()
        wanted = self.expected_path()
        if wanted == "io_uring" and not rings:
            return (f"the server runs without an io_uring ring, though the build has liburing and {PLAIN_IO} "
                    f"is not set: the io_uring path went untested (is io_uring disabled on this host? "
                    f"see /proc/sys/kernel/io_uring_disabled)")
        if wanted == "plain" and rings:
            return f"the server holds {rings} io_uring ring(s), though {PLAIN_IO} is set"
        return None

    def run(self, body):
        """Runs body(work) and tells how it went; the exit status."""
        if self.seeded:
            print(f"seed {self.args.seed} ({self.path_wanted()}); reproduce with --seed {self.args.seed}",
                  flush=True)
        # A time-out's SIGTERM still stops the server and removes the files.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))
        work = tempfile.mkdtemp(prefix=self.prefix)
        try:
            try:
                failure = body(work)
            except ServerDidNotStart as e:
                failure = str(e)
                self.server = None
            except Skipped as e:
                print(f"SKIPPED: {e}", flush=True)
                return SKIP_STATUS
            return self.verdict(failure)
        finally:
            if self.server is not None:
                self.server.stop()
            shutil.rmtree(work, ignore_errors=True)

    def verdict(self, failure):
        server = self.server
        if server is not None:
            if failure is None and not server.alive():
                failure = f"the server ended during the run (status {server.proc.returncode})"
            elif failure is not None and not server.alive():
                failure += f"\n  the server has ended, with status {server.proc.returncode}"
            if server.alive():
                failure = failure or self.path_taken()
                print(f"I/O path: {server.io_path()}", flush=True)
        if failure is None:
            return 0
        seed = f" with seed {self.args.seed}" if self.seeded else ""
        print(f"\nFAILED{seed} ({self.path_wanted()}): {failure}", file=sys.stderr)
        if server is not None:
            print(server.log_tail(), file=sys.stderr)
        print(f"\nreproduce: {self.reproduce()}", file=sys.stderr)
        return 1

    def reproduce(self):
        given = sys.argv[1:]
        kept = []
        skip = False
        for arg in given:
            if skip:
                skip = False
            elif arg == "--seed":
                skip = True
            elif not arg.startswith("--seed="):
                kept.append(arg)
        if self.seeded:
            kept += ["--seed", str(self.args.seed)]
        env = f"{PLAIN_IO}=1 " if os.environ.get(PLAIN_IO) else ""
        return env + shlex.join([sys.argv[0]] + kept)


def join_all(threads, seconds):
    """Waits for `threads`, started for a run of `seconds`; gives the indexes
    of those still busy two minutes past its end (stuck ones). A thread that
    began its last piece of work just before the end still finishes."""
    end = time.monotonic() + seconds + 120
    for t in threads:
        t.join(max(0.0, end - time.monotonic()))
    return [i for i, t in enumerate(threads) if t.is_alive()]

