#!/usr/bin/env python3
"""Load and fault cases for a running quillet, on loopback only.

Each case puts a fresh server under one kind of stress, then checks that it
still answers correctly, that the connections it held are let go, and that its
memory comes back: the heap in use (read with gdb when it is there) and the
RSS stay within what the server's loops keep for reuse (loop_keeps.py), and
the runs after the first end where the run before ended (see MemoryCheck).
Every case is bounded in count and time. The server's time limits are set
short for the cases that wait for them (QUILLET_TIME_LIMIT_MS); a case about
what the two I/O paths do differently runs on both, the second time with
QUILLET_NO_IO_URING=1. Run through scripts/load-test.sh, which builds the
server.

    load_test.py --binary build-load/quillet [--long] [--only case,case] [--both-paths]
"""

import argparse
import os
import resource
import select
import selectors
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

from loop_keeps import LoopKeeps, heap_by_arena_kib, loops_of
from source_constants import DEFER_ACCEPT_S, time_to_speak_s
from tcp_sockets import sockets_on_port

HOST = "127.0.0.1"
SMALL = b"small file\n"
A_BODY = b"alpha" * 20
B_BODY = b"bravo" * 30
BIG_SIZE = 256 << 20
PAGE = os.sysconf("SC_PAGE_SIZE")
TICKS = os.sysconf("SC_CLK_TCK")
GDB = False  # set from the command line
RSS_SLACK_KIB = 4 * 1024  # --slack-kib


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


# ---------------------------------------------------------------- the server


class Server:
    """A quillet process serving `root` on a free loopback port."""

    def __init__(self, binary, root, log_path, keeps, nofile=None, env=None):
        self.keeps = keeps  # what its loops keep for reuse
        self.port = free_port()
        self.time_limit_ms = int((env or {}).get("QUILLET_TIME_LIMIT_MS", 0)) or None
        env = dict(os.environ, **(env or {}))
        limit = f"ulimit -n {nofile}; " if nofile else ""
        # The descriptor limit is set in the server's own shell, so it holds for
        # the server alone and not for this client.
        cmd = f'{limit}exec "{binary}" -port {self.port} -path "{root}"'
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen(["bash", "-c", cmd], stdout=subprocess.DEVNULL,
                                     stderr=self.log, stdin=subprocess.DEVNULL, env=env)
        try:
            self.start(root, nofile)
        except BaseException:
            self.stop()
            raise

    def start(self, root, nofile):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            check(self.proc.poll() is None, "the server ended at start-up")
            try:
                r = fetch(self.port, "/small.txt", timeout=2)
                if r.status == 200:
                    self.rss_at_start = self.rss_kib()
                    self.loop_count = loops_of(self.pid)
                    if nofile:
                        self.let_go_of_files(root)
                    return
            except OSError:
                pass
            time.sleep(0.05)
        raise Failure("the server did not start answering")

    def let_go_of_files(self, root):
        """Waits until the server has let go of the files it kept open (it
        keeps one a while after its last use). The first time it does, the
        sanitizers check the type of what is freed, which takes a descriptor
        (they probe memory through a pipe): a server that is to run out of
        descriptors has that done first, or the check fails and ends it. The
        folders on the way to the root it holds for as long as it runs."""
        def files_open():
            n = 0
            for fd in os.listdir(f"/proc/{self.pid}/fd"):
                try:
                    if os.readlink(f"/proc/{self.pid}/fd/{fd}").startswith(root):
                        n += stat.S_ISREG(os.stat(f"/proc/{self.pid}/fd/{fd}").st_mode)
                except OSError:
                    pass
            return n
        wait_for("the server lets go of the files it kept", lambda: files_open() == 0, 10)

    @property
    def pid(self):
        return self.proc.pid

    def loops(self):
        """The event loops it runs: one a CPU it may use, fewer under a low
        descriptor limit."""
        return self.loop_count

    def alive(self):
        return self.proc.poll() is None

    def rss_kib(self):
        with open(f"/proc/{self.pid}/statm") as f:
            return int(f.read().split()[1]) * PAGE // 1024

    def resident_parts(self, top=6):
        """Where the resident memory lies, largest first ("anonymous of 4.0
        MiB 4.0 MiB, [heap] 0.9 MiB, ..."), so that memory that stayed can be
        told apart: the allocator's heap and other arenas, the ring's lent
        buffers (adjacent ones make one mapping), the program's own pages."""
        parts, name = {}, None
        try:
            with open(f"/proc/{self.pid}/smaps") as f:
                for line in f:
                    fields = line.split()
                    if "-" in fields[0] and ":" not in fields[0]:
                        if len(fields) > 5:
                            name = fields[5]
                        else:  # told apart by size: an arena, the lent buffers, a stack
                            start, end = (int(x, 16) for x in fields[0].split("-"))
                            name = f"anonymous of {(end - start) / (1 << 20):.1f} MiB"
                    elif fields[0] == "Rss:":
                        parts[name] = parts.get(name, 0) + int(fields[1])
        except OSError as e:
            return f"(smaps unreadable: {e})"
        largest = sorted(parts.items(), key=lambda kv: -kv[1])[:top]
        return ", ".join(f"{os.path.basename(n) if n.startswith('/') else n} {kib / 1024:.1f} MiB"
                         for n, kib in largest)

    def heap_kib(self):
        """Bytes the server's allocator has handed out and not had back, read
        with a debugger; None where that cannot be done. Unlike the RSS this
        does not count memory the allocator keeps for reuse, so it shows a
        leak plainly. Blocks of 64 KiB and more (a file's read buffer, a
        long head) are mapped on their own, and counted apart from the
        others."""
        if not GDB:
            return None
        try:
            out = subprocess.run(["gdb", "-p", str(self.pid), "-batch", "-nx",
                                  "-ex", "p (long)mallinfo2().uordblks + (long)mallinfo2().hblkhd"],
                                 capture_output=True, text=True, timeout=30).stdout
        except (OSError, subprocess.TimeoutExpired):
            return None
        for line in out.splitlines():
            if line.startswith("$1 = "):
                return int(line.split("=")[1]) // 1024
        return None

    def peak_rss_kib(self):
        """The most the RSS has been since the last reset_peak_rss."""
        with open(f"/proc/{self.pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        return None

    def reset_peak_rss(self):
        with open(f"/proc/{self.pid}/clear_refs", "w") as f:
            f.write("5")

    def uses_io_uring(self):
        for fd in os.listdir(f"/proc/{self.pid}/fd"):
            try:
                if "io_uring" in os.readlink(f"/proc/{self.pid}/fd/{fd}"):
                    return True
            except OSError:
                pass
        return False

    def peers(self):
        """The client ports of the connections the server has open. Its
        kernel may go on sending what it had queued after the server let go
        of one, so the client cannot tell by reading."""
        inodes = set()
        for fd in os.listdir(f"/proc/{self.pid}/fd"):
            try:
                link = os.readlink(f"/proc/{self.pid}/fd/{fd}")
            except OSError:
                continue
            if link.startswith("socket:["):
                inodes.add(link[8:-1])
        return {peer for _, peer, _, inode in self.sockets() if str(inode) in inodes}

    def unread_bytes(self):
        """Bytes that have reached the server's connections and that it has
        not read yet."""
        return sum(unread for _, _, unread, _ in self.sockets())

    def sockets(self):
        """(state, client port, bytes unread, inode) of each TCP socket on
        the server's port (see tcp_sockets.py); from the system's text tables
        where the kernel will not say otherwise."""
        try:
            return sockets_on_port(self.port)
        except OSError:
            pass
        found = []
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == self.port:
                        found.append((int(fields[3], 16), int(fields[2].rsplit(":", 1)[1], 16),
                                      int(fields[4].split(":")[1], 16), int(fields[9])))
        return found

    def cpu_seconds(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def open_sockets(self):
        """Connections and listeners (open files may be kept across requests
        on purpose, so only sockets tell whether connections were let go)."""
        n = 0
        for fd in os.listdir(f"/proc/{self.pid}/fd"):
            try:
                n += os.readlink(f"/proc/{self.pid}/fd/{fd}").startswith("socket:")
            except OSError:
                pass
        return n

    def open_fds(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def stop(self):
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


# ---------------------------------------------------------------- HTTP client


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def get(self, name):
        return self.headers.get(name.lower())


class Conn:
    """One blocking connection that reads answers one after another."""

    def __init__(self, port, timeout=10):
        self.sock = socket.create_connection((HOST, port), timeout=timeout)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(1 << 16)
        if not chunk:
            raise EOFError("the server closed the connection")
        self.buf += chunk

    def read(self, head=False):
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head_bytes, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head_bytes.split(b"\r\n")
        status = int(lines[0].split()[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            headers[name.decode().strip().lower()] = value.decode("latin-1").strip()
        length = 0 if head or status in (204, 304) else int(headers.get("content-length", "0"))
        while len(self.buf) < length:
            self._fill()
        body, self.buf = self.buf[:length], self.buf[length:]
        return Response(status, headers, body)

    def closed_by_peer(self, wait=5.0):
        self.sock.settimeout(wait)
        try:
            while True:
                chunk = self.sock.recv(1 << 16)
                if not chunk:
                    return True
        except (socket.timeout, TimeoutError):
            return False
        except ConnectionResetError:
            return True

    def close(self, reset=False):
        if reset:
            # An abortive close: the server's next write meets a reset.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def request(path, method="GET", headers=()):
    lines = [f"{method} {path} HTTP/1.1", "Host: load"] + list(headers)
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def fetch(port, path, method="GET", headers=(), timeout=10):
    c = Conn(port, timeout)
    try:
        c.send(request(path, method, headers))
        return c.read(head=method == "HEAD")
    finally:
        c.close()


def probe(server):
    """The server still answers correctly: a file, a range, a missing path."""
    check(server.alive(), "the server is running")
    r = fetch(server.port, "/small.txt")
    check(r.status == 200 and r.body == SMALL, f"small file answered (got {r.status})")
    r = fetch(server.port, "/big.bin", headers=["Range: bytes=10-19"])
    check(r.status == 206 and r.get("content-range") == f"bytes 10-19/{BIG_SIZE}",
          f"a range answered (got {r.status} {r.get('content-range')})")
    r = fetch(server.port, "/missing.txt")
    check(r.status == 200 and r.body == b"", "a missing file gives the empty answer")


def timed_fetch(port, path, expect_body):
    start = time.monotonic()
    r = fetch(port, path, timeout=5)
    took = time.monotonic() - start
    check(r.status == 200 and r.body == expect_body, f"{path} answered correctly")
    return took


def open_many(port, count, first_bytes=b"", batch=500):
    """Opens `count` connections (with non-blocking connects in batches) and
    sends `first_bytes` on each."""
    socks = []
    sel = selectors.DefaultSelector()
    while len(socks) < count:
        pending = []
        for _ in range(min(batch, count - len(socks))):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex((HOST, port))
            pending.append(s)
            sel.register(s, selectors.EVENT_WRITE)
        deadline = time.monotonic() + 10
        left = len(pending)
        while left and time.monotonic() < deadline:
            for key, _ in sel.select(timeout=1):
                sel.unregister(key.fileobj)
                left -= 1
        for s in pending:
            try:
                sel.unregister(s)
            except KeyError:
                pass
            err = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            check(err == 0, f"connect failed: {os.strerror(err)}")
            if first_bytes:
                s.send(first_bytes)
            socks.append(s)
    sel.close()
    return socks


def read_answers(socks, expect_body, timeout=30):
    """Reads one whole answer with `expect_body` from each socket."""
    sel = selectors.DefaultSelector()
    bufs = {}
    for s in socks:
        sel.register(s, selectors.EVENT_READ)
        bufs[s] = b""
    left = len(socks)
    deadline = time.monotonic() + timeout
    while left and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=1):
            s = key.fileobj
            chunk = s.recv(1 << 16)
            check(chunk, "an idle connection was closed before its answer")
            bufs[s] += chunk
            if bufs[s].endswith(b"\r\n\r\n" + expect_body):
                sel.unregister(s)
                left -= 1
    sel.close()
    check(left == 0, f"{left} connections got no answer in time")


def close_all(socks):
    for s in socks:
        s.close()


def settle(server, base_sockets, wait=10.0):
    """Waits until the server has let go of every connection."""
    deadline = time.monotonic() + wait
    while time.monotonic() < deadline:
        if server.open_sockets() <= base_sockets:
            return
        time.sleep(0.05)
    raise Failure(f"the server still holds {server.open_sockets() - base_sockets} connections")


# TCP states as the kernel's socket diagnostics number them.
ESTABLISHED, SYN_RECV, CLOSE_WAIT = 1, 3, 8


def server_ends(server, socks):
    """The server's end of each of `socks` that the kernel still has, by
    client port: (state, bytes unread, inode)."""
    ports = {s.getsockname()[1] for s in socks}
    return {peer: (state, unread, inode) for state, peer, unread, inode in server.sockets() if peer in ports}


def not_taken(server, socks):
    """How many of `socks` the system still holds for the server: half made,
    their hand-over deferred, or in the listener's queue. One the server
    took has a socket file of its own (an inode), or has gone since."""
    return sum(inode == 0 and state in (ESTABLISHED, SYN_RECV, CLOSE_WAIT)
               for state, _, inode in server_ends(server, socks).values())


def taken_in(server, socks, what, wait=10):
    """Waits until the server has taken each of `socks` from the system
    (and kept or closed it). The time it was seen to, no earlier than the
    last was taken."""
    if not wait_until(lambda: not_taken(server, socks) == 0, wait):
        raise Failure(f"the server did not take {what} in within {wait} s "
                      f"({not_taken(server, socks)} of {len(socks)} still wait)")
    return time.monotonic()


def read_by_server(server, socks):
    """Whether the server has taken each of `socks` and read what it sent."""
    ends = server_ends(server, socks)
    return all(s.getsockname()[1] in ends and ends[s.getsockname()[1]][2] != 0
               and ends[s.getsockname()[1]][1] == 0 for s in socks)


# ---------------------------------------------------------------- the cases


def case_idle_keepalive(server, site, scale, note):
    n = scale["idle"]
    socks = open_many(server.port, n, request("/small.txt"))
    read_answers(socks, SMALL)
    held = server.open_fds()
    check(held >= n, f"the server holds the {n} idle connections (has {held} descriptors)")
    note["held"] = f"{n} idle keep-alive"
    worst = max(timed_fetch(server.port, p, b) for p, b in
                [("/small.txt", SMALL), ("/a.txt", A_BODY), ("/b.txt", B_BODY)] * 20)
    check(worst < 1.0, f"normal requests answered within a second (worst {worst:.3f} s)")
    note["during"] = f"60 answered, worst {worst * 1000:.0f} ms"
    # The idle connections are still usable.
    for s in socks[:: max(1, n // 50)]:
        s.send(request("/a.txt"))
    read_answers(socks[:: max(1, n // 50)], A_BODY)
    note["peak"] = server.rss_kib()
    close_all(socks)


def case_slow_clients(server, site, scale, note):
    n = scale["slow"]
    partial = b"GET /small.txt HTTP/1.1\r\nHost: load\r\nX-Slow: "
    socks = open_many(server.port, n, partial)
    taken_in(server, socks, "the stalled clients")
    worst = max(timed_fetch(server.port, "/a.txt", A_BODY) for _ in range(20))
    check(worst < 1.0, f"a normal client answered within a second (worst {worst:.3f} s)")
    # A trickle of header bytes from some of them changes nothing.
    for s in socks[::10]:
        s.send(b"x")
    worst2 = max(timed_fetch(server.port, "/b.txt", B_BODY) for _ in range(20))
    check(worst2 < 1.0, f"still answered within a second (worst {worst2:.3f} s)")
    # The stalled ones finish their header in the end and get their answer.
    finish = socks[::100]
    for s in finish:
        s.send(b"1\r\n\r\n")
    read_answers(finish, SMALL)
    note["held"] = f"{n} stalled mid-header"
    note["during"] = f"40 answered, worst {max(worst, worst2) * 1000:.0f} ms"
    note["peak"] = server.rss_kib()
    close_all(socks)


def case_disconnect_mid_download(server, site, scale, note):
    n = scale["downloads"]
    rounds = 0
    peak = 0
    for start in range(0, n, 50):
        conns = []
        for i in range(start, min(n, start + 50)):
            c = Conn(server.port)
            if i % 3 == 2:
                # Several ranges: the multipart path writes text and file pieces.
                c.send(request("/big.bin", headers=["Range: bytes=0-99999,200000-40000000,-5000"]))
            else:
                c.send(request("/big.bin"))
            conns.append(c)
        for i, c in enumerate(conns):
            if i % 4 == 1:
                # Half-closed first: the reset then makes the server's next
                # write fail with EPIPE, the error that raises SIGPIPE.
                c.sock.shutdown(socket.SHUT_WR)
            want = (i * 7919) % (1 << 20)
            got = 0
            while got < want:
                chunk = c.sock.recv(min(1 << 16, want - got + 1))
                if not chunk:
                    break
                got += len(chunk)
            c.close(reset=i % 2 == 0)
        rounds += len(conns)
        peak = max(peak, server.rss_kib())
    # Pipelined downloads left unread, then a reset: the server's writes meet
    # a closed connection (SIGPIPE must not end it).
    for _ in range(20):
        c = Conn(server.port)
        c.send(request("/big.bin") * 5)
        readable, _, _ = select.select([c.sock], [], [], 10)
        check(readable, "a pipelined download began")
        c.close(reset=True)
    note["held"] = f"{rounds} downloads of 256 MiB cut short, half by a reset"
    note["peak"] = peak


def case_file_changes_while_sent(server, site, scale, note):
    n = scale["truncations"]
    size = 64 << 20
    cut = 0
    slowest = 0.0
    for i in range(n):
        name = f"shrinks-{i}.bin"
        path = os.path.join(site, name)
        with open(path, "wb") as f:
            f.truncate(size)
        c = Conn(server.port, timeout=10)
        c.send(request("/" + name))
        while b"\r\n\r\n" not in c.buf:
            c._fill()
        head, body = c.buf.split(b"\r\n\r\n", 1)
        check(b" 200 " in head.split(b"\r\n")[0], "the shrinking file is answered 200")
        got = len(body)
        while got < (1 << 20):
            got += len(c.sock.recv(1 << 16))
        if i % 2 == 0:
            os.truncate(path, 1 << 20)
        else:
            os.truncate(path, 0)
        # The promised length can no longer be met: the server must end the
        # connection rather than leave the client waiting.
        start = time.monotonic()
        c.sock.settimeout(10)
        try:
            while True:
                chunk = c.sock.recv(1 << 20)
                if not chunk:
                    break
                got += len(chunk)
        except ConnectionResetError:
            pass
        took = time.monotonic() - start
        slowest = max(slowest, took)
        check(took < 10, "the connection ended after the file shrank")
        check(got < size, "a shrunk file is not padded out to its old length")
        c.close()
        os.unlink(path)
        cut += 1

    removed = 0
    for i in range(n):
        name = f"removed-{i}.bin"
        path = os.path.join(site, name)
        with open(path, "wb") as f:
            f.truncate(size)
        c = Conn(server.port, timeout=10)
        c.send(request("/" + name))
        while b"\r\n\r\n" not in c.buf:
            c._fill()
        os.unlink(path)
        # The open file lives on: either all of it arrives, or the connection
        # ends; it never hangs.
        head, body = c.buf.split(b"\r\n\r\n", 1)
        got = len(body)
        c.sock.settimeout(10)
        while got < size:
            chunk = c.sock.recv(1 << 20)
            if not chunk:
                break
            got += len(chunk)
        if got == size:
            c.buf = b""
            c.send(request("/" + name))
            r = c.read()
            check(r.status == 200 and r.body == b"", "a removed file is missing afterwards")
        c.close()
        removed += 1
    note["held"] = f"{cut} files of 64 MiB shrunk, {removed} removed mid-send"
    note["during"] = f"cut short within {slowest * 1000:.0f} ms"


def received(sel, wait):
    """What the sockets registered in `sel` have for reading within `wait`
    seconds, as (socket, bytes) pairs; empty bytes when a socket ended (the
    server closed or reset it), which is then no longer watched."""
    for key, _ in sel.select(timeout=wait):
        s = key.fileobj
        try:
            chunk = s.recv(1 << 16)
        except BlockingIOError:
            continue
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            sel.unregister(s)
        yield s, chunk


def watch_ends(socks, until):
    """Reads from each socket until it ends (the server closes or resets it)
    or the monotonic time `until` passes. For each socket: the time it ended
    (None if it did not) and the bytes it got."""
    sel = selectors.DefaultSelector()
    got = {}
    for s in socks:
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        got[s] = [None, b""]
    left = len(socks)
    while left and time.monotonic() < until:
        for s, chunk in received(sel, max(0.0, min(0.2, until - time.monotonic()))):
            if chunk:
                got[s][1] += chunk
                continue
            got[s][0] = time.monotonic()
            left -= 1
    sel.close()
    return {s: tuple(v) for s, v in got.items()}


def wait_until(cond, wait):
    """Whether `cond()` came true within `wait` seconds."""
    deadline = time.monotonic() + wait
    while not cond():
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)
    return True


def wait_for(what, cond, wait):
    check(wait_until(cond, wait), what)


def status_of(data):
    """The status of the first answer in `data`, or None for no answer."""
    if not data:
        return None
    return int(data.split(b"\r\n", 1)[0].split()[1])


EMFILE_LIMIT = 64
# Connections one loop closes, at most, each time the server makes room
# (kRoomMade in the listener).
ROOM_MADE_PER_LOOP = 8
# A new connection's time to speak counts from when its loop is handed it,
# which comes a moment after the server took it from the system (the
# listener passes it on): this much more is allowed for that.
HANDED_TO_LOOP_S = 0.2


def case_descriptor_limit(server, site, scale, note):
    # The server runs with "ulimit -n 64" (see CASES).
    limit = EMFILE_LIMIT
    # A connection that ends after its answer arms the same kind of timer as
    # the accept backoff. Under the sanitizers this makes their type check of
    # it beforehand: while out of descriptors they cannot make it (they probe
    # memory through a pipe) and would call the timer invalid.
    r = fetch(server.port, "/small.txt", headers=["Connection: close"])
    check(r.status == 200, "a closing request is answered")
    base = server.open_sockets()
    rounds = scale["emfile_rounds"]
    worst_answer = worst_cpu = 0.0
    for _ in range(rounds):
        room = limit - server.open_fds()  # connections the server can take
        cpu0, t0 = server.cpu_seconds(), time.monotonic()
        # Idle kept-alive connections, all taken in, then more new ones that
        # send nothing than there is room for: the server makes room by
        # closing idle ones first.
        idle = open_many(server.port, room // 2, request("/small.txt"))
        read_answers(idle, SMALL)
        fresh = open_many(server.port, room)
        # The flood is taken in, each make-room closing a few; then one new
        # connection at a time until one descriptor is left. The first real
        # client takes it, and the accept after it fails at once (the kernel
        # takes the descriptor before it looks for a connection): room is
        # made as the real client arrives. The system hands the silent
        # connections over only once their deferred hand-over has passed.
        last_taken = taken_in(server, fresh, "the flood")
        for _ in range(room):
            if server.open_fds() >= limit - 1:
                break
            one = open_many(server.port, 1)
            last_taken = taken_in(server, one, "a new connection")
            fresh += one
        check(server.open_fds() >= limit - 1, f"one descriptor left (has {server.open_fds()} of {limit})")
        # A new connection counts as silent, and may be closed to make room,
        # only once it has had time to speak: one accepted a moment ago may
        # be a real client whose request is not read yet.
        time.sleep(max(0.0, last_taken + time_to_speak_s() + HANDED_TO_LOOP_S - time.monotonic()))
        flood = idle + fresh
        closed_before = sum(at is not None for at, _ in watch_ends(flood, time.monotonic() + 0.2).values())
        # The flood stays open while real clients ask, five at once: more than
        # the descriptors left, even if the server lets go of files it kept.
        start = time.monotonic()
        clients = [Conn(server.port, timeout=5) for _ in range(5)]
        for c in clients:
            c.send(request("/small.txt"))
        for c in clients:
            r = c.read()
            check(r.status == 200 and r.body == SMALL,
                  f"a real client is answered at the limit (got {r.status}, {r.body[:60]!r})")
            worst_answer = max(worst_answer, time.monotonic() - start)
            c.close()
        check(worst_answer < 5, f"a real client answered within 5 s (took {worst_answer:.2f} s)")
        time.sleep(max(0.0, t0 + 1 - time.monotonic()))
        rate = (server.cpu_seconds() - cpu0) / (time.monotonic() - t0)
        worst_cpu = max(worst_cpu, rate)
        check(rate < 0.2, f"no core spun at the limit ({rate:.0%} of a core)")
        check(server.alive(), "the server survives running out of descriptors")
        ended = watch_ends(flood, time.monotonic() + 0.3)
        idle_closed = sum(ended[s][0] is not None for s in idle)
        fresh_closed = sum(ended[s][0] is not None for s in fresh)
        # The real clients may find the room made while the flood's backlog
        # was taken in, once its connections had had their second to speak:
        # what counts is that they were answered with the flood still open.
        check(idle_closed + fresh_closed >= closed_before,
              f"connections closed to make room stay closed ({closed_before} before the real clients, "
              f"{idle_closed + fresh_closed} after)")
        check(all(data == b"" for _, data in ended.values()), "connections closed to make room get no answer")
        # Each loop closes its own idle connections before its new ones, and
        # the idle ones, made first, fill the first loop before any new one.
        check(idle_closed / len(idle) >= fresh_closed / len(fresh),
              f"idle connections go first ({idle_closed} of {len(idle)} idle, "
              f"{fresh_closed} of {len(fresh)} new closed)")
        # Each make-room closes at most 8 connections a loop; the real clients
        # needed one or two, which leaves the rest of the flood open. Under
        # this limit the server runs few loops, whatever the CPUs.
        peers = server.peers()
        still = sum(s.getsockname()[1] in peers for s in flood)
        may_close = 2 * ROOM_MADE_PER_LOOP * server.loops()
        check(still >= room - 1 - may_close - 3,
              f"the flood's other connections are kept ({still} held of {room}, "
              f"{server.loops()} loops may close {may_close})")
        close_all(idle + fresh)
        settle(server, base)
        probe(server)
    note["held"] = (f"ulimit -n {limit}: {len(idle)} idle + {len(fresh)} new, "
                    f"{idle_closed}+{fresh_closed} closed, {still} kept")
    note["during"] = f"answered in {worst_answer * 1000:.0f} ms, CPU {worst_cpu:.0%}"


HALF_HEAD = b"GET /small.txt HTTP/1.1\r\nHost: load\r\nX-Half: "


def case_half_heads_at_limit(server, site, scale, note):
    # "ulimit -n 64" and every time limit 2 s (see CASES). Connections in the
    # middle of a head are not closed to make room, so the real client waits
    # until the head limit frees descriptors, and no longer.
    limit_s = server.time_limit_ms / 1000
    base = server.open_sockets()
    n = 70
    cpu0, t0 = server.cpu_seconds(), time.monotonic()
    # A few at a time, each read by the server before the next (until the
    # table is full): until then they count as new connections that may be
    # closed.
    halves = []
    while len(halves) < n:
        batch = open_many(server.port, min(5, n - len(halves)), HALF_HEAD)
        wait_for("the server reads each half-sent head while it has room",
                 lambda: read_by_server(server, batch) or server.open_fds() >= EMFILE_LIMIT - 1, 10)
        halves += batch
    # Full, or one short while the server looks for room (it has none to
    # make: connections in the middle of a head are not closed early).
    wait_for("descriptors exhausted", lambda: server.open_fds() >= EMFILE_LIMIT - 1, 5)
    start = time.monotonic()
    try:
        r = fetch(server.port, "/small.txt", timeout=limit_s + 5)
    except EOFError:
        raise Failure(f"the real client's connection was closed without an answer "
                      f"after {time.monotonic() - start:.2f} s")
    took = time.monotonic() - start
    check(r.status == 200 and r.body == SMALL, "the real client is answered")
    check(took < limit_s + 3, f"the real client answered within the head limit + 3 s (took {took:.2f} s)")
    rate = (server.cpu_seconds() - cpu0) / (time.monotonic() - t0)
    check(rate < 0.2, f"no core spun while out of descriptors ({rate:.0%} of a core)")
    # Those taken late have their own head limit from when they were taken.
    ended = watch_ends(halves, t0 + 2 * limit_s + 6)
    late = [s for s, (at, _) in ended.items() if at is None]
    check(not late, f"{len(late)} half-sent heads still open after twice the head limit")
    first = min(at for at, _ in ended.values()) - t0
    check(first > 0.8 * limit_s, f"no half-sent head cut before its limit (first after {first:.2f} s)")
    statuses = [status_of(data) for _, data in ended.values()]
    answered = statuses.count(408)
    check(answered + statuses.count(None) == n, f"half-sent heads get 408 or nothing (got {set(statuses)})")
    close_all(halves)
    settle(server, base)
    note["held"] = f"ulimit -n {EMFILE_LIMIT}: {n} half-sent heads, limit {limit_s:.0f} s"
    note["during"] = f"answered in {took:.2f} s; {answered} got 408, CPU {rate:.0%}"


HELD_LIMIT_KIB = 64 * 1024  # Exchange::kProcessHeldLimit
# How near its size at start the server's RSS must come once a flood of
# large heads is over. On the ring path each loop's lent receive buffers
# (128 of 16 KiB), all touched by the flood, stay resident besides: a pool of
# fixed size, not memory the flood grew.
FLOOD_RETURN_KIB = 8 * 1024


def case_large_unfinished_heads(server, site, scale, note):
    n = scale["big_heads"]
    size = (1 << 20) - 1024
    head = HALF_HEAD + b"b" * (size - len(HALF_HEAD))
    # The process holds at most 64 MiB of unfinished heads; past that it sheds
    # the largest. The allocator may take as much again: a head grows by
    # doubling, and the pages of those shed stay with it. Held whole, the
    # 200 MiB of heads would pass this bound.
    bound_kib = server.rss_at_start + 2 * HELD_LIMIT_KIB + RSS_SLACK_KIB
    server.reset_peak_rss()
    socks = open_many(server.port, n)
    sent = {s: 0 for s in socks}
    got = {s: b"" for s in socks}
    ended = set()
    sel = selectors.DefaultSelector()
    for s in socks:
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)

    def read_ready(wait):
        for s, chunk in received(sel, wait):
            if chunk:
                got[s] += chunk
            else:
                ended.add(s)

    # A piece of every head in turn, and the next round only once the server
    # has read them all: the kernel, which could hold each connection's
    # megabyte itself, holds nothing for long.
    piece = 64 << 10
    deadline = time.monotonic() + 60

    def drained():
        read_ready(0.01)
        return server.unread_bytes() == 0

    while any(sent[s] < size for s in socks if s not in ended and not got[s]):
        check(time.monotonic() < deadline, "the large heads could not be sent")
        for s in socks:
            if sent[s] >= size or s in ended or got[s]:
                continue
            try:
                sent[s] += s.send(head[sent[s]:sent[s] + piece])
            except BlockingIOError:
                pass
            except (BrokenPipeError, ConnectionResetError):
                ended.add(s)
                sel.unregister(s)
        wait_for("the server reads what was sent", drained, 10)
    # The answers to the last heads shed, and their ends (after a linger of
    # half a second).
    for _ in range(10):
        before = (len(ended), sum(map(len, got.values())))
        read_ready(0.7)
        if (len(ended), sum(map(len, got.values()))) == before:
            break
    peak = server.peak_rss_kib()
    check(peak <= bound_kib, f"RSS stayed under {bound_kib // 1024} MiB (peak {peak // 1024} MiB)")
    shed = [s for s in socks if got[s]]
    kept = [s for s in socks if not got[s]]
    statuses = {status_of(got[s]) for s in shed}
    check(statuses <= {431}, f"heads shed are answered 431 (got {statuses})")
    check(not (ended - set(shed)), f"{len(ended - set(shed))} connections closed without an answer")
    kept_mib = sum(sent[s] for s in kept) / (1 << 20)
    check(kept_mib <= HELD_LIMIT_KIB / 1024 + 1,
          f"the heads kept hold at most 64 MiB ({len(kept)} keep {kept_mib:.0f} MiB)")
    peers = server.peers()
    check(all(s.getsockname()[1] in peers for s in kept), "the heads not shed are still held")
    took = timed_fetch(server.port, "/small.txt", SMALL)
    note["held"] = f"{n} heads of 1 MiB - 1 KiB: {len(kept)} kept, {len(shed)} shed with 431"
    note["during"] = f"answered in {took * 1000:.0f} ms, bound {bound_kib // 1024} MiB"
    note["peak"] = peak
    sel.close()
    close_all(socks)
    # Once the flood is over the memory it took goes back to the system: a
    # server that runs for months returns to about its resting size rather
    # than keeping its highest.
    settle(server, server.base_sockets)
    lent = int(server.keeps.lent_kib * server.loops()) if server.uses_io_uring() else 0
    back = FLOOD_RETURN_KIB + lent + server.rss_at_start
    if not wait_until(lambda: server.rss_kib() <= back, 5):
        raise Failure(f"RSS back within {FLOOD_RETURN_KIB // 1024} MiB (and {lent // 1024} MiB of "
                      f"lent buffers) of its size at start ({server.rss_at_start // 1024} MiB): "
                      f"{server.rss_kib() // 1024} MiB after 5 s, in {server.resident_parts()}")
    note["during"] += f"; RSS {server.rss_kib() // 1024} MiB once it was over"


def idle_limit(server, limit_s, scale, note):
    n, m = scale["limit_idle"], 50
    idle = open_many(server.port, n, request("/small.txt"))
    read_answers(idle, SMALL)
    answered = time.monotonic()
    fresh = open_many(server.port, m)
    connected = time.monotonic()
    # One client asking now and then is not idle, however long it stays.
    active = Conn(server.port, timeout=5)
    asked = []

    def ask():
        while time.monotonic() < answered + 2.5 * limit_s:
            active.send(request("/a.txt"))
            r = active.read()
            asked.append(r.status == 200 and r.body == A_BODY)
            time.sleep(0.3 * limit_s)

    asking = threading.Thread(target=ask, daemon=True)
    asking.start()
    ended = watch_ends(idle + fresh, max(answered, connected) + limit_s + 3)
    asking.join(10)
    check(not asking.is_alive() and asked and all(asked), "the active connection was answered each time")
    check(all(data == b"" for _, data in ended.values()), "closed without a word")
    for group, since, what in ((idle, answered, "idle kept-alive"), (fresh, connected, "new silent")):
        open_still = sum(ended[s][0] is None for s in group)
        check(open_still == 0, f"{open_still} {what} connections still open {limit_s + 3:.0f} s after the limit")
        times = [ended[s][0] - since for s in group]
        check(min(times) > 0.8 * limit_s,
              f"no {what} connection closed before the limit (one after {min(times):.2f} s)")
        note[what] = f"{min(times):.2f}-{max(times):.2f} s"
    active.send(request("/b.txt"))
    r = active.read()
    check(r.status == 200 and r.body == B_BODY, "the active connection is still served")
    active.close()
    close_all(idle + fresh)
    note["held"] = f"{n} idle, {m} silent, 1 asking {len(asked)} times"
    note["during"] = (f"idle closed after {note.pop('idle kept-alive')}, "
                      f"silent after {note.pop('new silent')}")


def send_stall(server, limit_s, scale, note):
    def small_window():
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.connect((HOST, server.port))
        return s

    never = {}
    for label, headers in (("whole", []), ("multipart",
                                           ["Range: bytes=0-99999,200000-40000000,-5000"])):
        s = small_window()
        s.sendall(request("/big.bin", headers=headers))
        never[label] = s
    # Progress is what the server's kernel takes from it, and it takes more
    # only once a third of its send buffer (some MiB on loopback) has gone:
    # at a limit of 1 s rather than 60, a reader must take about that much
    # each second to be seen reading. This one takes 2 MiB every 0.3 s.
    slow = socket.create_connection((HOST, server.port))
    slow.sendall(request("/big.bin"))
    start = time.monotonic()
    let_go = {}
    slow_got = 0
    slow.settimeout(0.05)
    # Its reads keep their pace whatever the looking in between costs.
    next_read = start
    while time.monotonic() < start + 3 * limit_s:
        want = 2 << 20
        try:
            while want > 0:
                chunk = slow.recv(want)
                check(chunk, "the slow reader's answer did not end")
                slow_got += len(chunk)
                want -= len(chunk)
        except (socket.timeout, TimeoutError):
            pass
        peers = server.peers()
        for label, s in never.items():
            if label not in let_go and s.getsockname()[1] not in peers:
                let_go[label] = time.monotonic() - start
        check(slow.getsockname()[1] in peers,
              f"the slow reader is not cut off (cut after {time.monotonic() - start:.2f} s)")
        next_read += 0.3 * limit_s
        time.sleep(max(0.0, next_read - time.monotonic()))
    check(slow_got > 0, "the slow reader got something")
    for label, s in never.items():
        check(label in let_go, f"the server let go of the reader that never reads ({label})")
        check(0.8 * limit_s < let_go[label] < limit_s + 1.5,
              f"... after the send-stall limit ({label}: {let_go[label]:.2f} s)")
        # What the server's kernel had queued still arrives, then the end.
        ended = watch_ends([s], time.monotonic() + 10)
        at, data = ended[s]
        check(at is not None, f"the never-reader sees its answer end ({label})")
        check(len(data) < BIG_SIZE, f"the never-reader's answer was cut short ({label})")
    close_all(list(never.values()) + [slow])
    note["held"] = f"2 never read, 1 reads 2 MiB every {0.3 * limit_s:.1f} s"
    note["during"] = (f"let go after {max(let_go.values()):.2f} s; slow reader kept "
                      f"{3 * limit_s:.0f} s ({slow_got >> 20} MiB)")


def drive(port, steps, until):
    """One connection that sends each (at, bytes) of `steps` at `at` seconds
    after connecting, reading all the while. The times it connected and sent
    each step, when it ended (None if not by `until`), and what it got."""
    s = socket.create_connection((HOST, port), timeout=5)
    connected = time.monotonic()
    sent_at = []
    data = b""
    ended = None
    i = 0
    while time.monotonic() < until:
        next_at = connected + steps[i][0] if i < len(steps) else until
        wait = max(0.0, min(next_at, until) - time.monotonic())
        readable, _, _ = select.select([s], [], [], wait)
        if readable:
            try:
                chunk = s.recv(1 << 16)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                ended = time.monotonic()
                break
            data += chunk
        elif i < len(steps) and time.monotonic() >= next_at:
            try:
                s.sendall(steps[i][1])
                sent_at.append(time.monotonic())
            except OSError:
                pass
            i += 1
    s.close()
    return connected, sent_at, ended, data


def stopped_requests(server, L, scale, note):
    # Each row: what the client sends and when (in limits after connecting),
    # and from which moment the limit runs: the connection's start, its first
    # byte sent or its last.
    post = request("/small.txt", "POST", ["Content-Length: 100000"])
    head = request("/small.txt", headers=["X-Trickle: " + "t" * 100])
    rows = [
        ("a head that stops", [(0, HALF_HEAD)], "first"),
        # Bytes that keep coming do not stretch the head's limit.
        ("a head sent byte by byte", [(i * 0.1, head[i:i + 1]) for i in range(30)], "first"),
        # The system hands a connection over with its first byte, when that
        # comes before the hand-over it defers: from then on the server
        # times it.
        ("a first head begun late", [(0.9 * min(1, DEFER_ACCEPT_S / L), HALF_HEAD)], "first"),
        ("a body that stops", [(0, post + b"x" * 1000)], "last"),
        # The body's limit runs between pieces, not over the whole body.
        ("a body sent in pieces, then stopping",
         [(0, post)] + [(0.3 * i, b"x" * 1000) for i in range(1, 8)], "last"),
    ]
    rows = [(name, [(at * L, b) for at, b in steps], clock) for name, steps, clock in rows]
    results = [None] * len(rows)
    until = time.monotonic() + 3 * L + 5

    def run(i):
        try:
            results[i] = drive(server.port, rows[i][1], until)
        except Exception as e:  # reported below
            results[i] = e

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(rows))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    times, wrong = [], []
    for (name, steps, clock), result in zip(rows, results):
        if isinstance(result, Exception):
            wrong.append(f"{name}: {result}")
            continue
        connected, sent_at, ended, data = result
        since = {"connect": connected, "first": sent_at[0], "last": sent_at[-1]}[clock]
        if ended is None:
            wrong.append(f"{name}: not ended")
        elif status_of(data) != 408:
            wrong.append(f"{name}: answered {data[:30]!r}, not 408")
        elif clock == "last" and len(sent_at) < len(steps):
            wrong.append(f"{name}: cut off while it still came")
        elif not 0.8 * L < ended - since < 1.5 * L:
            wrong.append(f"{name}: ended {ended - since:.2f} s after its {clock} (the limit is {L:.0f} s)")
        else:
            times.append(ended - since)
    note["held"] = f"{len(rows)} requests that stop or crawl"
    if times:
        note["during"] = f"{len(times)} got 408 after {min(times):.2f}-{max(times):.2f} s"
    check(not wrong, "; ".join(wrong))


def case_time_limits(server, site, scale, note):
    # Every time limit 1 s (see CASES). The kinds of waiting run side by side
    # on the one server, as they would for real.
    limit_s = server.time_limit_ms / 1000
    parts = [idle_limit, send_stall, stopped_requests]
    notes = [{} for _ in parts]
    errors = [None] * len(parts)

    def run(i):
        try:
            parts[i](server, limit_s, scale, notes[i])
        except Exception as e:  # reported below, with the others'
            errors[i] = e

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(parts))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    note["held"] = [n.get("held", "") for n in notes]
    note["during"] = [n.get("during", "") for n in notes]
    wrong = [str(e) for e in errors if e is not None]
    check(not wrong, "; ".join(wrong))


def case_long_target(server, site, scale, note):
    kib = 100 * 1024
    c = Conn(server.port)
    c.send(request("/" + "a" * kib))
    r = c.read()
    check(r.status in (404, 500) or (r.status == 200 and r.body == b""),
          f"a 100 KiB path gets a clear answer (got {r.status})")
    long_path_status = r.status
    c.send(request("/small.txt?" + "q" * kib))
    r = c.read()
    check(r.status == 200 and r.body == SMALL, "a 100 KiB query is served")
    c.send(request("/x/.." * (kib // 5) + "/small.txt"))
    r = c.read()
    check(r.status == 301 and r.get("location") == "/small.txt", "a 100 KiB dotted path redirects")
    c.send(request("/" + "%41" * (kib // 3)))
    r = c.read()
    check(r.status in (404, 500) or r.status == 200, "100 KiB of escapes get an answer")
    c.close()
    # A head past the server's limit is refused, and the connection ends.
    c = Conn(server.port)
    c.send(request("/small.txt", headers=["X-Big: " + "b" * (2 << 20)]))
    r = c.read()
    check(r.status == 431, f"a 2 MiB head is refused with 431 (got {r.status})")
    check(c.closed_by_peer(), "the connection ends after a refused head")
    c.close()
    note["held"] = "100 KiB path, query, dotted path, escapes; 2 MiB head"
    note["during"] = f"long path answered {long_path_status}, head 431"


def case_pipelined(server, site, scale, note):
    n = scale["pipelined"]
    reqs = []
    expect = []
    for i in range(n):
        if i % 5 == 4:
            reqs.append(request("/b.txt", method="HEAD"))
            expect.append(("HEAD", 200, b""))
        elif i % 2:
            reqs.append(request("/b.txt"))
            expect.append(("GET", 200, B_BODY))
        else:
            reqs.append(request("/a.txt"))
            expect.append(("GET", 200, A_BODY))
    c = Conn(server.port, timeout=30)
    # Written from a thread while answers are read: a client that sent
    # everything first would fill both directions' buffers and stall.
    writer = threading.Thread(target=c.send, args=(b"".join(reqs),), daemon=True)
    writer.start()
    for i, (method, status, body) in enumerate(expect):
        r = c.read(head=method == "HEAD")
        check(r.status == status and r.body == body, f"pipelined answer {i} in order")
    writer.join(10)
    c.close()
    note["held"] = f"{n} requests on one connection"


class Case:
    """A kind of stress. `nofile` is the server's descriptor limit and
    `time_limit_ms` every one of its time limits; a case that tests what the
    two I/O paths do differently (timers, accepting, closing) runs on both."""

    def __init__(self, name, run, nofile=None, time_limit_ms=None, both_paths=False, rss_kept_kib=0):
        self.name, self.run, self.nofile = name, run, nofile
        self.time_limit_ms, self.both_paths = time_limit_ms, both_paths
        # What the allocator may keep after a run, past the usual allowance.
        self.rss_kept_kib = rss_kept_kib


CASES = [
    Case("idle keep-alive connections", case_idle_keepalive),
    Case("slow clients", case_slow_clients),
    Case("disconnect mid-download", case_disconnect_mid_download),
    Case("file shrunk or removed mid-send", case_file_changes_while_sent),
    Case("descriptor limit (EMFILE)", case_descriptor_limit, nofile=EMFILE_LIMIT, both_paths=True),
    Case("half-sent heads at the limit", case_half_heads_at_limit, nofile=EMFILE_LIMIT,
         time_limit_ms=2000, both_paths=True),
    # The heads' pages come back to the allocator, which keeps most of them
    # (the heap in use, read with gdb, shows whether they come back): the
    # case bounds the RSS during each run instead.
    Case("large unfinished heads", case_large_unfinished_heads, both_paths=True,
         rss_kept_kib=2 * HELD_LIMIT_KIB),
    Case("time limits", case_time_limits, time_limit_ms=1000, both_paths=True),
    Case("100 KiB request target", case_long_target),
    Case("pipelined requests", case_pipelined),
]

SHORT = dict(idle=10000, slow=1000, downloads=300, truncations=6, emfile_rounds=2, pipelined=10000,
             big_heads=200, limit_idle=200)
LONG = dict(idle=10000, slow=1000, downloads=3000, truncations=40, emfile_rounds=10, pipelined=10000,
            big_heads=1000, limit_idle=5000)


class MemoryCheck:
    """What the runs of a case may leave in the server's memory, from its
    RSS and heap in use (KiB; the heap None where it cannot be read) when it
    was idle, before the first run.

    Each event loop keeps for reuse what its busiest moment needed, up to
    fixed caps: the storage of the requests it had under way at once (64 at
    most), the state of as many sends, the room of its log lines; LoopKeeps
    reads how much that is from the program. How busy a loop's busiest
    moment is depends on how the kernel hands a burst of new connections
    over (up to 64 are taken at once, and handed out 32 to a loop before the
    next loop gets any): after the idle case 15 loops kept 9 to 18 MiB on
    one machine, 11 loops 13 MiB on another. Hence two checks:

    - After every run the server holds no more than every loop it runs at
      its caps, and a slack for what the process keeps besides (remembered
      file status, kept files): what the loops may keep, whatever the number
      of CPUs, and no more.
    - A later run finds each loop about as busy at its busiest as before,
      and ends where the run before ended, give or take a request's storage
      a loop and the slack. Now and then one finds a loop busier than ever
      and raises its pool, which it keeps from then on (1 MiB once in 12
      runs at 11 loops): a leak is growth past that in two runs in a row,
      which the default three runs can show. The least a connection could
      leave (10,000 idle clients of 200 bytes: 2 MiB a run) is past it on
      any machine up to 64 CPUs."""

    def __init__(self, server, case, args, rss_idle, heap_idle):
        self.server, self.args = server, args
        self.idle = {"RSS": rss_idle, "heap": heap_idle}
        ring, loops, keeps = server.uses_io_uring(), server.loops(), server.keeps
        self.why_level = f"{loops} loops at their caps"
        self.why_growth = f"a request's storage more on each of {loops} loops"
        # The allocator may keep the pages of a flood for reuse (see CASES).
        self.level = {"RSS": max(loops * keeps.resident_kib(ring) + args.warmup_kib, case.rss_kept_kib),
                      "heap": loops * keeps.heap_kib(ring) + args.heap_slack_kib}
        self.growth = {"RSS": max(loops * keeps.storage_kib + args.slack_kib, case.rss_kept_kib),
                       "heap": loops * keeps.storage_kib + args.heap_slack_kib}
        self.grew = {}  # what grew past its slack in the run before, by how much

    def after(self, first, before, after):
        """Checks a run that took the memory from `before` to `after`, each
        {"RSS": KiB, "heap": KiB or None}. Returns what it has to say of a
        run that may pass, but grew."""
        grew = {}
        for what in ("RSS", "heap"):
            idle, was, now = self.idle[what], before[what], after[what]
            if now is None or was is None:
                continue
            if now > idle + self.level[what]:
                self.fail(f"{what} within what the loops keep ({idle} KiB idle, {now} KiB after; "
                          f"{self.level[what]:.0f} KiB allowed: {self.why_level}, and a slack)", what)
            if not first and now > was + self.growth[what]:
                if what in self.grew:
                    self.fail(f"{what} back to its level, run after run ({now - was} KiB more after "
                              f"this one, {self.grew[what]} KiB more after the one before; "
                              f"{self.growth[what]:.0f} KiB allowed: {self.why_growth}, and a slack)", what)
                grew[what] = now - was
        self.grew = grew
        return "; ".join(f"{what} {kib} KiB up, past its slack: the next run must hold it"
                         for what, kib in grew.items())

    def fail(self, what, of):
        where = (self.server.resident_parts() if of == "RSS" else
                 f"KiB in use by allocator arena (one a loop): {heap_by_arena_kib(self.server.pid)}")
        raise Failure(f"{what}; {where}")


def make_site(folder):
    with open(os.path.join(folder, "small.txt"), "wb") as f:
        f.write(SMALL)
    with open(os.path.join(folder, "a.txt"), "wb") as f:
        f.write(A_BODY)
    with open(os.path.join(folder, "b.txt"), "wb") as f:
        f.write(B_BODY)
    with open(os.path.join(folder, "big.bin"), "wb") as f:
        f.truncate(BIG_SIZE)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--long", action="store_true", help="more rounds of each case")
    ap.add_argument("--repeat", type=int, default=3,
                    help="runs of each case; memory must not grow between them after the first")
    ap.add_argument("--only", default="", help="comma-separated words picking cases")
    # Beside what the loops keep (see MemoryCheck), which the suite reckons
    # from the server itself.
    ap.add_argument("--slack-kib", type=int, default=4 * 1024,
                    help="how far above its level before a repeated case the server's RSS may stay")
    ap.add_argument("--warmup-kib", type=int, default=48 * 1024,
                    help="the same for a case's first run, which sets up the working set")
    ap.add_argument("--heap-slack-kib", type=int, default=512,
                    help="how far above its level before a run the heap in use may stay")
    ap.add_argument("--no-heap", action="store_true",
                    help="do not read the heap in use with gdb (e.g. under the sanitizers)")
    ap.add_argument("--both-paths", action="store_true",
                    help="every case on both I/O paths, not only those marked so; with "
                         "QUILLET_NO_IO_URING=1 set, every case runs on the plain path alone")
    args = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = 12000
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < need:
        sys.exit(f"need {need} descriptors for the client, have {soft} (raise ulimit -n)")

    global GDB, RSS_SLACK_KIB
    RSS_SLACK_KIB = args.slack_kib
    GDB = not args.no_heap and subprocess.run(["which", "gdb"], capture_output=True).returncode == 0
    scale = LONG if args.long else SHORT
    keeps = LoopKeeps(args.binary)
    print(f"each event loop may keep for reuse: {keeps.describe(True)}", flush=True)
    work = tempfile.mkdtemp(prefix="quillet-load-")
    site = os.path.join(work, "site")
    os.mkdir(site)
    make_site(site)
    log_path = os.path.join(work, "server.log")
    wanted = [w for w in args.only.split(",") if w]

    failures = []
    rows = []
    plain_only = os.environ.get("QUILLET_NO_IO_URING") == "1"
    runs = []
    for case in CASES:
        if wanted and not any(w in case.name for w in wanted):
            continue
        runs.append((case, {}))
        if not plain_only and (case.both_paths or args.both_paths):
            runs.append((case, {"QUILLET_NO_IO_URING": "1"}))
    for case, env in runs:
        if case.time_limit_ms:
            env = dict(env, QUILLET_TIME_LIMIT_MS=str(case.time_limit_ms))
        # A fresh server per case, so each case's memory is its own.
        try:
            server = Server(args.binary, site, log_path, keeps, nofile=case.nofile, env=env)
        except Failure as e:
            path = "plain" if env.get("QUILLET_NO_IO_URING") == "1" else "io_uring if it has it"
            failures.append(f"{case.name} [{path}]: {e}")
            print(f"  {case.name} [{path}]: FAILED: {e}", flush=True)
            continue
        # The path the server took, as it has it: io_uring can be missing.
        name = f"{case.name} [{'io_uring' if server.uses_io_uring() else 'plain'}]"
        run = case.run
        try:
            probe(server)
            base_sockets = server.base_sockets = server.open_sockets()
            rss_idle, heap_idle = server.rss_kib(), server.heap_kib()
            rss_before, heap_before = rss_idle, heap_idle
            memory = MemoryCheck(server, case, args, rss_idle, heap_idle)
            measured = 0  # runs that ended with the memory read
            for round_no in range(1, args.repeat + 1):
                note = {"loops": server.loops()}
                started = time.monotonic()
                rss_after = heap_after = None
                try:
                    run(server, site, scale, note)
                    settle(server, base_sockets)
                    probe(server)
                    rss_after, heap_after = server.rss_kib(), server.heap_kib()
                    measured += 1
                    grew = memory.after(measured == 1, {"RSS": rss_before, "heap": heap_before},
                                        {"RSS": rss_after, "heap": heap_after})
                    result = f"ok ({grew})" if grew else "ok"
                except Exception as e:  # a case's failure is reported, the rest still run
                    result = f"FAILED: {e}"
                    failures.append(f"{name} (run {round_no}): {e}")
                rows.append((name, round_no, note, rss_idle, rss_after, heap_idle, heap_after,
                             time.monotonic() - started, result))
                print(f"  {name} (run {round_no}): {result}", flush=True)
                if rss_after is not None:
                    rss_before, heap_before = rss_after, heap_after
                if not server.alive():
                    failures.append(f"{name}: the server died")
                    break
        except Exception as e:
            failures.append(f"{name}: {e}")
        finally:
            server.stop()

    def mib(kib, places=1):
        return "-" if kib is None else f"{kib / 1024:.{places}f}"

    print()
    print(f"{'case':43} {'run':>3} {'held':52} {'during':36} {'loops':>5} "
          f"{'RSS MiB: idle':>13} {'peak':>6} {'after':>6}  {'heap MiB: idle':>14} {'after':>6} {'time':>6}  result")
    for name, round_no, note, rss_idle, rss_after, heap_idle, heap_after, took, result in rows:
        # A case made of parts gives a line for each.
        held, during = note.get("held", ""), note.get("during", "")
        held, during = ([held], [during]) if isinstance(held, str) else (held, during)
        print(f"{name:43} {round_no:>3} {held[0]:52} {during[0]:36} {note.get('loops', ''):>5} "
              f"{mib(rss_idle):>13} {mib(note.get('peak')):>6} {mib(rss_after):>6}  "
              f"{mib(heap_idle, 2):>14} {mib(heap_after, 2):>6} {took:>5.1f}s  {result}")
        for more_held, more_during in zip(held[1:], during[1:]):
            print(f"{'':47} {more_held:52} {more_during}")
    if failures:
        print("\nfailures:")
        for f in failures:
            print("  " + f)
        print(f"server log: {log_path}")
        sys.exit(1)
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
