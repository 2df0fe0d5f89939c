#!/usr/bin/env python3
"""What a crowd of new connections costs the server when each sends the first
byte of its head, in the order an attacker would pick against a list kept in
deadline order (the newest connection first) and in the friendly one (the
oldest first). Prints the server's CPU seconds for the first bytes alone.

    bench/first_bytes.py --binary build-release/quillet [--connections 16000] [--plain]

Runs the server pinned to CPU 0 with one loop, the client on CPU 1.
"""

import argparse
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def settle(pid, quiet=0.5, bound=60):
    """Waits until the server's CPU time stops moving."""
    end = time.monotonic() + bound
    last = cpu_seconds(pid)
    while time.monotonic() < end:
        time.sleep(quiet)
        now = cpu_seconds(pid)
        if now == last:
            return
        last = now


def run(binary, n, order, plain, port):
    site = tempfile.mkdtemp(prefix="quillet-first-bytes-")
    env = dict(os.environ)
    if plain:
        env["QUILLET_NO_IO_URING"] = "1"
    server = subprocess.Popen(["taskset", "-c", "0", binary, "-port", str(port), "-path", site],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    try:
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        conns = []
        for _ in range(n):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.connect(("127.0.0.1", port))
            conns.append(s)
        # Every connection accepted; the few descriptors the server holds of
        # its own are not counted.
        while open_descriptors(server.pid) < n:
            time.sleep(0.05)
        settle(server.pid)
        before = cpu_seconds(server.pid)
        for s in (reversed(conns) if order == "newest-first" else conns):
            s.send(b"G")
        settle(server.pid)
        spent = cpu_seconds(server.pid) - before
        for s in conns:
            s.close()
        return spent
    finally:
        server.kill()
        server.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--connections", type=int, default=16000)
    ap.add_argument("--plain", action="store_true", help="the path without io_uring")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--port", type=int, default=8941)
    args = ap.parse_args()
    need = args.connections + 1000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))
    if resource.getrlimit(resource.RLIMIT_NOFILE)[0] < need:
        sys.exit(f"need {need} descriptors (raise ulimit -n)")
    os.sched_setaffinity(0, {1})
    for order in ("oldest-first", "newest-first"):
        spent = [run(args.binary, args.connections, order, args.plain, args.port) for _ in range(args.rounds)]
        print(f"{args.connections} first bytes, {order}: server CPU s "
              + " ".join(f"{s:.2f}" for s in spent))


if __name__ == "__main__":
    main()
