"""Starts a quillet for a test script and stops it again, whatever happens.

    server = QuilletServer(binary, root, log_path, cpu=None)
    ... server.port ...
    server.stop()

With a cpu the server runs on that CPU alone, so it has one event loop and
every connection of the test meets on it. The I/O path comes from the
environment the script was started with (QUILLET_NO_IO_URING=1 for plain
system calls).
"""

import ctypes
import os
import signal
import socket
import subprocess
import time

HOST = "127.0.0.1"


class ServerDidNotStart(Exception):
    """The server never began to answer."""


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


class QuilletServer:
    def __init__(self, binary, root, log_path, cpu=None):
        self.cpu = cpu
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
            os.sched_setaffinity(0, {self.cpu})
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
