#!/usr/bin/env python3
"""Starts quillet.exe under Wine again and again, for scripts/test-windows.sh.

  repeated_starts.py EXE WORK_FOLDER [--starts N] [--parallel K] [--limit S]

Each start is a fresh process on a port of its own. It must answer a real
request (GET of a file it serves, checked whole) within S seconds of being
started; a start that hangs once, however rarely, is a server that never
serves. Several starts run at once, each on its own port. Every failed start
is named with its number, its port, what the client last saw and the
program's log; the exit status is 1 when any failed.
"""

import argparse
import http.client
import os
import signal
import socket
import subprocess
import sys
import threading
import time

FILE = "started.txt"
CONTENT = b"answered\n"


class Ports:
    """Ports no socket on the host names, each handed out once in a run.

    Wine binds without address reuse, so a port that any socket still names
    cannot be had; ports come from below the range the host hands out to
    outgoing connections, lest a client take one meanwhile."""

    def __init__(self):
        low = 32768
        try:
            with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
                low = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
        self.next = 20000 + os.getpid() % 1000 * 7
        self.high = low if low > 22000 else 60000
        self.lock = threading.Lock()

    @staticmethod
    def named():
        used = set()
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(table) as f:
                    for line in f.readlines()[1:]:
                        used.add(int(line.split()[1].rsplit(":", 1)[1], 16))
            except OSError:
                pass
        return used

    @staticmethod
    def bindable(port):
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            s = socket.socket(family, socket.SOCK_STREAM)
            try:
                s.bind((host, port))
            except OSError as e:
                if family == socket.AF_INET6 and e.errno == 99:  # no IPv6 here
                    continue
                return False
            finally:
                s.close()
        return True

    def take(self):
        with self.lock:
            used = self.named()
            while True:
                port = self.next
                self.next = 20000 if self.next + 1 >= self.high else self.next + 1
                if port not in used and self.bindable(port):
                    return port


def ask(port, timeout):
    """One GET; returns (answered properly, what was seen)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.connect()
    except ConnectionRefusedError:
        return False, "connection refused"
    except OSError as e:
        return False, f"connect failed: {e}"
    try:
        conn.request("GET", "/" + FILE)
        r = conn.getresponse()
        body = r.read()
        if r.status == 200 and body == CONTENT:
            return True, "200 with the file"
        return False, f"answer {r.status} with body {body[:80]!r}"
    except socket.timeout:
        return False, "connected and sent the request, no answer"
    except (OSError, http.client.HTTPException) as e:
        return False, f"connected, then {type(e).__name__}: {e}"
    finally:
        conn.close()


def end(proc):
    """Ends a start's wine process and reaps it. Ctrl+C first (Wine hands the
    program a SIGINT as one): a process killed while it waits for a client
    leaves the wineserver holding that wait until the server ends."""
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
        if proc.poll() is not None:
            return
        proc.send_signal(sig)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            pass
    proc.wait()


def one_start(n, exe, site, logs, ports, limit):
    """Starts number n; returns (seconds to its answer, None) or (None, failure text)."""
    port = ports.take()
    log = os.path.join(logs, f"start-{n}.err")
    with open(log, "wb") as err:
        began = time.monotonic()
        proc = subprocess.Popen(["wine", exe, "-port", str(port)], cwd=site, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=err)
    seen = "nothing yet"
    try:
        while True:
            left = began + limit - time.monotonic()
            if left <= 0:
                break
            ok, seen = ask(port, left)
            if ok:
                return time.monotonic() - began, None
            if proc.poll() is not None:
                seen += f"; the program ended with status {proc.returncode}"
                break
            time.sleep(min(0.05, max(0.0, began + limit - time.monotonic())))
    finally:
        end(proc)
    with open(log, "rb") as f:
        lines = f.read().decode("utf-8", "replace").splitlines()
    shown = "\n".join("    " + line for line in lines[-10:]) or "    (empty)"
    return None, f"start {n} (port {port}): no answer within {limit:g} s; last seen: {seen}; its log:\n{shown}"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("exe")
    p.add_argument("work")
    p.add_argument("--starts", type=int, default=200)
    p.add_argument("--parallel", type=int, default=4)
    p.add_argument("--limit", type=float, default=5.0)
    a = p.parse_args()

    site = os.path.join(a.work, "site")
    logs = os.path.join(a.work, "logs")
    os.makedirs(site, exist_ok=True)
    os.makedirs(logs, exist_ok=True)
    with open(os.path.join(site, FILE), "wb") as f:
        f.write(CONTENT)

    ports = Ports()
    lock = threading.Lock()
    queue = list(range(a.starts, 0, -1))
    times, failures = [], []

    def worker():
        while True:
            with lock:
                if not queue:
                    return
                n = queue.pop()
            took, failure = one_start(n, a.exe, site, logs, ports, a.limit)
            with lock:
                if failure:
                    failures.append((n, failure))
                    print("FAILED: " + failure, file=sys.stderr, flush=True)
                else:
                    times.append(took)

    threads = [threading.Thread(target=worker) for _ in range(max(1, a.parallel))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    times.sort()
    if times:
        median = times[len(times) // 2]
        print(f"{len(times)} of {a.starts} starts answered within {a.limit:g} s "
              f"(median {median:.2f} s, slowest {times[-1]:.2f} s, {a.parallel} at once)")
    else:
        print(f"none of {a.starts} starts answered within {a.limit:g} s")
    if failures:
        print(f"{len(failures)} failed: starts {', '.join(str(n) for n, _ in sorted(failures))}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
