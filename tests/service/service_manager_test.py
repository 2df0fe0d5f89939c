#!/usr/bin/env python3
"""Runs quillet as a service manager does, and checks what such a manager
relies on:

  readiness   with a NOTIFY_SOCKET of the test's own (by path and by abstract
              name), the server says READY=1 once it answers and STOPPING=1
              when a stop begins; a port it cannot open, or handed-over
              descriptors none of which is a listening TCP socket, end it
              (status 0) without READY=1: a failed start, as the manager
              sees it.
  restart     the listening socket is the test's own, handed over as
              descriptor 3 (LISTEN_FDS=1, and LISTEN_PID set by a small
              wrapper to the pid that then runs quillet, as the manager sets
              it). Clients ask all the time, on kept connections and on new
              ones, while the server is stopped with SIGTERM and the next one
              started on the same socket, a few times over. No connection may
              be refused, reset or cut, and every answer must be whole; a kept
              connection that the server closes between answers is asked
              again on a new one, as every HTTP client does. Connections made
              while no server runs wait in the socket's queue: some must have,
              and all of them must be answered.

    service_manager_test.py --binary PATH [--restarts N] [--seconds S]

The I/O path comes from the environment (QUILLET_NO_IO_URING=1 for plain
system calls). Ends with status 0 when every check passed; prints the
figures of the restart check.
"""

import argparse
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"
START_LIMIT = 20.0  # seconds a start or a stop may take before the check fails
IO_TIMEOUT = 15.0  # no answer stalls longer than this unnoticed
SLOW_PIECE = 64 * 1024  # a slow client's read, every 5 ms: 12 MB take it about a second

# Runs the program as a manager does: the socket (given as standard input)
# becomes descriptor 3, and LISTEN_PID is the pid that then runs quillet.
WRAPPER = 'exec 3<&0 0</dev/null; LISTEN_PID=$$ exec "$@"'


class Failed(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


class ManagersNotifySocket:
    """The datagram socket a manager listens on for the state of its
    services, with each message's sender as the kernel vouches for it."""

    def __init__(self, name):
        self.name = name
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_PASSCRED, 1)
        self.sock.bind("\0" + name[1:] if name.startswith("@") else name)
        self.messages = []  # (time, pid, text)
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        size = struct.calcsize("iII")
        while True:
            try:
                data, ancillary, _, _ = self.sock.recvmsg(4096, socket.CMSG_SPACE(size))
            except OSError:
                return
            pid = None
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_CREDENTIALS:
                    pid = struct.unpack("iII", payload[:size])[0]
            with self.cond:
                self.messages.append((time.monotonic(), pid, data.decode("utf-8", "replace")))
                self.cond.notify_all()

    def wait_for(self, pid, text, proc, timeout=START_LIMIT):
        """Waits for `text` from `pid`; None when the process ended first or
        the time ran out."""
        deadline = time.monotonic() + timeout
        ended = None
        with self.cond:
            while True:
                for when, sender, said in self.messages:
                    if sender == pid and text in said.split("\n"):
                        return when
                now = time.monotonic()
                if proc.poll() is not None:
                    # Ended: whatever it sent arrives within a moment.
                    ended = now if ended is None else ended
                    if now - ended > 0.3:
                        return None
                if now >= deadline:
                    return None
                self.cond.wait(0.05)

    def said_by(self, pid):
        with self.cond:
            return [said for _, sender, said in self.messages if sender == pid]

    def close(self):
        self.sock.close()
        if not self.name.startswith("@"):
            os.unlink(self.name)


class Site:
    def __init__(self, folder):
        self.root = folder
        rng = random.Random(7)
        self.files = {
            "/": b"<h1>handed over</h1>",
            "/docs/data.bin": rng.randbytes(300_000),
            "/big.bin": rng.randbytes(3_000_000),
            # Larger than what the socket buffers hold: a slow reader's
            # answer is under way on the server until near its end.
            "/huge.bin": rng.randbytes(12_000_000),
        }
        os.makedirs(os.path.join(folder, "docs"))
        os.makedirs(folder + "-logs")
        for path, body in self.files.items():
            name = "index.html" if path == "/" else path.lstrip("/")
            with open(os.path.join(folder, name), "wb") as f:
                f.write(body)


def start(binary, site, port, notify, listening=None, extra_env=None):
    """Starts quillet under the notify socket; with `listening`, handed that
    socket as a manager hands it."""
    env = dict(os.environ)
    for name in ("LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES", "NOTIFY_SOCKET"):
        env.pop(name, None)
    env["NOTIFY_SOCKET"] = notify.name
    env.update(extra_env or {})
    command = [binary, "-port", str(port), "-path", site.root]
    # The log goes to a file: a pipe nobody reads would stall the server.
    # Appended to by the server, so that reading it here moves nothing under it.
    log = tempfile.TemporaryFile(mode="a+b", dir=site.root + "-logs")
    if listening is None:
        proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log)
    else:
        env["LISTEN_FDS"] = "1"
        env.setdefault("LISTEN_FDNAMES", f"quillet@{port}.socket")
        proc = subprocess.Popen(["/bin/sh", "-c", WRAPPER, "sh"] + command, env=env, stdin=listening.fileno(),
                                stdout=subprocess.DEVNULL, stderr=log)
    proc.log = log
    return proc


def stop(proc, signalled=False):
    """Sends SIGTERM (once: a second one would end the answers under way)
    unless `signalled`, and waits for the end; the exit status."""
    if not signalled and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(START_LIMIT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise Failed("the server did not end within %d s of SIGTERM" % START_LIMIT)


def log_of(proc):
    proc.log.seek(0)
    return proc.log.read().decode("utf-8", "replace")


def get(sock_file, sock, path, close, slow=False):
    """Sends one GET on `sock` and reads its answer from `sock_file`: (status,
    body, closing); `slow`, a piece of the body every few milliseconds.
    Raises OSError, or EOFError with the bytes read so far."""
    head = f"GET {path} HTTP/1.1\r\nHost: {HOST}\r\n" + ("Connection: close\r\n" if close else "") + "\r\n"
    sock.sendall(head.encode())
    got = 0
    status_line = sock_file.readline()
    if not status_line:
        raise EOFError(0)
    got += len(status_line)
    length = None
    closing = close
    while True:
        line = sock_file.readline()
        if not line:
            raise EOFError(got)
        got += len(line)
        if line in (b"\r\n", b"\n"):
            break
        name, _, value = line.decode("latin-1").partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
        if name.strip().lower() == "connection" and value.strip().lower() == "close":
            closing = True
    if length is None:
        raise Failed(f"{path}: an answer without Content-Length: {status_line!r}")
    if slow:
        pieces = []
        while sum(map(len, pieces)) < length:
            piece = sock_file.read(min(SLOW_PIECE, length - sum(map(len, pieces))))
            if not piece:
                break
            pieces.append(piece)
            time.sleep(0.005)
        body = b"".join(pieces)
    else:
        body = sock_file.read(length)
    if len(body) < length:
        raise EOFError(got + len(body))
    return int(status_line.split()[1]), body, closing


class Figures:
    def __init__(self):
        self.lock = threading.Lock()
        self.answers = 0
        self.refused = 0
        self.broken = []  # (what, detail): resets and cuts, wrong answers
        self.asked_again = 0
        self.longest = 0.0
        self.connected_at = []  # (time, answered) of every new connection's first answer

    def add_answer(self, waited):
        with self.lock:
            self.answers += 1
            self.longest = max(self.longest, waited)

    def add_broken(self, what):
        with self.lock:
            self.broken.append(what)


def client(site, port, kept, stop_event, figures, seed, slow=False):
    """Asks all the time: on one kept connection, or on a new connection for
    every request; `slow`, for the large file alone, read slowly, so that a
    stop always finds an answer under way."""
    rng = random.Random(seed)
    paths = ["/huge.bin"] if slow else ["/", "/", "/docs/data.bin", "/big.bin"]
    sock = sock_file = None
    reused = False
    while not stop_event.is_set():
        path = rng.choice(paths)
        began = time.monotonic()
        for attempt in (1, 2):
            if sock is None:
                try:
                    sock = socket.socket()
                    sock.settimeout(IO_TIMEOUT)
                    if slow:
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SLOW_PIECE)
                    sock.connect((HOST, port))
                except ConnectionRefusedError:
                    with figures.lock:
                        figures.refused += 1
                    sock.close()
                    sock = None
                    break
                except OSError as e:
                    figures.add_broken(f"connect: {e}")
                    sock.close()
                    sock = None
                    break
                connected = time.monotonic()
                sock_file = sock.makefile("rb")
                reused = False
            try:
                status, body, closing = get(sock_file, sock, path, close=not kept, slow=slow)
            except (OSError, EOFError) as e:
                read = e.args[0] if isinstance(e, EOFError) else 0
                was_reused = reused
                sock_file.close()
                sock.close()
                sock = None
                if was_reused and read == 0 and attempt == 1 and not isinstance(e, TimeoutError):
                    # Closed between answers, before any byte of this one.
                    with figures.lock:
                        figures.asked_again += 1
                    continue
                figures.add_broken(f"{'kept' if was_reused else 'new'} connection, {path}: "
                                   f"{type(e).__name__} {e} after {read} bytes of the answer")
                break
            if not reused:
                with figures.lock:
                    figures.connected_at.append(connected)
            reused = True
            if status != 200 or body != site.files[path]:
                figures.add_broken(f"{path}: status {status}, {len(body)} bytes, other than the file")
            else:
                # A slow client's own reading is no wait for the server.
                figures.add_answer(0 if slow else time.monotonic() - began)
            if closing:
                sock_file.close()
                sock.close()
                sock = None
            break
    if sock is not None:
        sock_file.close()
        sock.close()


def check_readiness(binary, work):
    site = Site(os.path.join(work, "ready-site"))
    problems = []
    for name in (os.path.join(work, "notify"), f"@quillet-notify-{os.getpid()}"):
        notify = ManagersNotifySocket(name)
        port = free_port()
        proc = start(binary, site, port, notify)
        try:
            ready = notify.wait_for(proc.pid, "READY=1", proc)
            if ready is None:
                problems.append(f"{name}: no READY=1 within {START_LIMIT} s (it said {notify.said_by(proc.pid)})")
                continue
            # Ready means answering, now.
            with socket.create_connection((HOST, port), timeout=IO_TIMEOUT) as s:
                status, body, _ = get(s.makefile("rb"), s, "/", close=True)
            if (status, body) != (200, site.files["/"]):
                problems.append(f"{name}: right after READY=1, / gave {status}")
            proc.send_signal(signal.SIGTERM)
            if notify.wait_for(proc.pid, "STOPPING=1", proc) is None:
                problems.append(f"{name}: no STOPPING=1 after SIGTERM (it said {notify.said_by(proc.pid)})")
            code = stop(proc, signalled=True)
            if code != 0:
                problems.append(f"{name}: exit status {code} after SIGTERM")
        finally:
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            notify.close()

    # Starts that fail: before READY=1, with status 0.
    notify = ManagersNotifySocket(os.path.join(work, "notify-failed"))
    taken = socket.socket()
    taken.bind(("0.0.0.0", 0))
    taken.listen(1)
    datagram = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    failing = [
        ("a port that is taken", None, taken.getsockname()[1], "bind"),
        ("a handed-over datagram socket", datagram, free_port(), "listening TCP socket"),
    ]
    try:
        for what, handed, port, said in failing:
            proc = start(binary, site, port, notify, listening=handed)
            try:
                code = proc.wait(START_LIMIT)
            except subprocess.TimeoutExpired:
                problems.append(f"{what}: the server did not end")
                stop(proc)
                continue
            log = log_of(proc)
            if code != 0:
                problems.append(f"{what}: exit status {code}, not 0")
            if notify.said_by(proc.pid):
                problems.append(f"{what}: it told the manager {notify.said_by(proc.pid)} before it ended")
            if said not in log or "Tarn  Web Server terminates" not in log:
                problems.append(f"{what}: its log does not tell why:\n{log}")
    finally:
        taken.close()
        datagram.close()
        notify.close()
    return problems


def check_restarts(binary, work, restarts, seconds):
    site = Site(os.path.join(work, "restart-site"))
    notify = ManagersNotifySocket(os.path.join(work, "notify-restart"))
    listening = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listening.bind((HOST, 0))
    listening.listen(4096)
    port = listening.getsockname()[1]
    figures = Figures()
    stop_event = threading.Event()
    gaps = []  # (from, to): no server accepted, from one's STOPPING=1 to the next one's READY=1
    drains = []  # how long each stopped server took to let its answers finish
    problems = []
    procs = []
    clients = []

    def next_server(gap_from):
        proc = start(binary, site, port, notify, listening=listening)
        procs.append(proc)
        ready = notify.wait_for(proc.pid, "READY=1", proc)
        if ready is None:
            raise Failed(f"server {len(procs)} did not say READY=1:\n{log_of(proc)}")
        if gap_from is not None:
            gaps.append((gap_from, ready))
        return proc

    try:
        proc = next_server(None)
        # The start-up line is the same as when the server opens the port.
        line = f"Tarn Web Server is starting up on port {port} and root path {os.path.realpath(site.root)}"
        first = log_of(proc).split("\n", 1)[0]
        if first[20:] != line:
            problems.append(f"the start-up line is [{first}], not [YYYY/MM/DD hh:mm:ss {line}]")
        for i in range(17):
            # Kept and new connections in turn, and one slow reader.
            t = threading.Thread(target=client, args=(site, port, i % 2 == 0 and i < 16, stop_event, figures, i, i == 16),
                                 daemon=True)
            t.start()
            clients.append(t)
        for _ in range(restarts):
            time.sleep(seconds)
            proc.send_signal(signal.SIGTERM)
            # From here on the old server accepts nothing: what connects
            # waits in the socket's queue for the next.
            stopping = notify.wait_for(proc.pid, "STOPPING=1", proc)
            if stopping is None:
                problems.append(f"server {len(procs)}: no STOPPING=1 after SIGTERM")
                stopping = time.monotonic()
            code = stop(proc, signalled=True)
            drains.append(time.monotonic() - stopping)
            if code != 0:
                problems.append(f"server {len(procs)}: exit status {code}")
            # The process let go of its copy; the socket is the test's, as
            # it was, and still listens.
            if listening.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN) != 1:
                raise Failed(f"after server {len(procs)} ended, the handed-over socket no longer listens")
            proc = next_server(stopping)
        time.sleep(seconds)
    finally:
        stop_event.set()
        for t in clients:
            t.join(IO_TIMEOUT + 5)
        for p in procs:
            if p.poll() is None:
                stop(p)
        listening.close()
        notify.close()

    waited_in_queue = sum(1 for at in figures.connected_at if any(a <= at <= b for a, b in gaps))
    for what in figures.broken[:20]:
        problems.append(what)
    if len(figures.broken) > 20:
        problems.append(f"... and {len(figures.broken) - 20} more")
    if figures.refused:
        problems.append(f"{figures.refused} connections refused")
    if waited_in_queue == 0:
        problems.append("no connection was made while no server accepted: the handover went untested")
    path = "plain system calls" if os.environ.get("QUILLET_NO_IO_URING") == "1" else "io_uring where allowed"
    print(f"restart under load ({path}): {restarts} restarts, {figures.answers} answers, "
          f"{figures.refused} refused, {len(figures.broken)} reset, cut or wrong, "
          f"{figures.asked_again} kept connections closed between answers and asked again, "
          f"{waited_in_queue} connections made while no server accepted (all answered), "
          f"longest wait {figures.longest * 1000:.0f} ms; "
          f"drains {', '.join('%.0f' % (d * 1000) for d in drains)} ms, "
          f"no server accepting {', '.join('%.0f' % ((b - a) * 1000) for a, b in gaps)} ms")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--restarts", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=1.0, help="time served between restarts")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="quillet-manager-") as work:
        for name, check in (("readiness", lambda: check_readiness(binary, work)),
                            ("restart", lambda: check_restarts(binary, work, args.restarts, args.seconds))):
            try:
                problems = check()
            except Failed as e:
                problems = [str(e)]
            if problems:
                failed += 1
                print(f"FAILED: {name}", file=sys.stderr)
                for p in problems:
                    print(f"  {p}", file=sys.stderr)
            else:
                passed += 1
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
