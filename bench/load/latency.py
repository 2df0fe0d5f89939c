#!/usr/bin/env python3
"""The client side of the cold-file scenarios (cold.py): a few kept
connections asking for a small file one request after another, each answer's
latency recorded, while a child process downloads one or more large files
from the same server. Only the small answers asked for while a download was
under way are counted. Prints one JSON object on stdout.

  latency.py --port P --small /f1k.bin --large /f1g.bin [--evict FILE] [--downloads N]
             [--gap S] [--cap S] [--clients 4] [--fetch-cpu C]
"""

import argparse
import json
import os
import selectors
import socket
import subprocess
import sys
import time


def fetch(host, port, path, evict, downloads, gap, cap):
    """The downloading child: each download reads the whole answer as fast as
    it comes, or stops at cap seconds. The file is dropped from the page
    cache before each one when evict names it."""
    out = []
    last = None
    # One descriptor for every eviction, opened before the server has been
    # asked for the file: an open() by another program between two requests
    # is a change Quillet has to assume (it may write through a mapping), and
    # it would make no copy then.
    evict_fd = os.open(evict, os.O_RDONLY) if evict else None
    for i in range(downloads):
        # The gap runs from one request to the next: a file asked for again
        # while it is still remembered from the first time.
        if last is not None:
            time.sleep(max(0.0, last + gap - time.monotonic()))
        if evict_fd is not None:
            os.posix_fadvise(evict_fd, 0, 0, os.POSIX_FADV_DONTNEED)
        s = socket.create_connection((host, port))
        t0 = last = time.monotonic()
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n".encode())
        s.settimeout(1.0)
        head, got, length, capped = b"", 0, None, False
        buf = bytearray(1 << 20)
        while True:
            if time.monotonic() - t0 > cap:
                capped = True
                break
            try:
                n = s.recv_into(buf)
            except socket.timeout:
                continue
            if n == 0:
                break
            if length is None:
                head += bytes(buf[:n])
                end = head.find(b"\r\n\r\n")
                if end < 0:
                    continue
                length = 0
                for line in head[:end].split(b"\r\n")[1:]:
                    k, _, v = line.partition(b":")
                    if k.strip().lower() == b"content-length":
                        length = int(v)
                got = len(head) - end - 4
                status = head.split(b" ", 2)[1].decode()
            else:
                got += n
            if length is not None and got >= length:
                break
        s.close()
        out.append({"status": status if length is not None else "-", "bytes": got,
                    "length": length, "seconds": time.monotonic() - t0, "capped": capped,
                    "whole": length is not None and got == length})
        print(json.dumps({"started": t0, "download": out[-1]}), flush=True)
    if evict_fd is not None:
        os.close(evict_fd)


class Small:
    """One kept connection asking for the small file again as soon as its
    answer is complete."""

    def __init__(self, host, port, path):
        self.sock = socket.create_connection((host, port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self.req = f"GET {path} HTTP/1.1\r\nHost: bench\r\n\r\n".encode()
        self.buf = b""
        self.sent = None
        self.bad = 0

    def ask(self):
        self.sock.sendall(self.req)
        self.sent = time.monotonic()

    def readable(self):
        """The latency of the answer completed now, or None."""
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("the server closed a kept connection")
        self.buf += data
        end = self.buf.find(b"\r\n\r\n")
        if end < 0:
            return None
        length = 0
        for line in self.buf[:end].split(b"\r\n")[1:]:
            k, _, v = line.partition(b":")
            if k.strip().lower() == b"content-length":
                length = int(v)
        if len(self.buf) < end + 4 + length:
            return None
        if not self.buf.startswith(b"HTTP/1.1 200"):
            self.bad += 1
        self.buf = self.buf[end + 4 + length:]
        return time.monotonic() - self.sent


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--small", default="/f1k.bin")
    ap.add_argument("--large", required=True)
    ap.add_argument("--evict")
    ap.add_argument("--downloads", type=int, default=1)
    ap.add_argument("--gap", type=float, default=1.0)
    ap.add_argument("--cap", type=float, default=6.0)
    ap.add_argument("--clients", type=int, default=4)
    ap.add_argument("--fetch-cpu", type=int)
    ap.add_argument("--fetch", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.fetch:
        fetch(a.host, a.port, a.large, a.evict, a.downloads, a.gap, a.cap)
        return

    sel = selectors.DefaultSelector()
    clients = [Small(a.host, a.port, a.small) for _ in range(a.clients)]
    for c in clients:
        sel.register(c.sock, selectors.EVENT_READ, c)
        c.ask()
    # Let the small clients run before the download starts, so that their
    # connections are open and the small file is in every cache.
    warm_until = time.monotonic() + 0.3
    child = None
    windows, downloads = [], []
    latencies = []  # (sent, latency)
    pending = b""
    cmd = [sys.executable, os.path.abspath(__file__), "--fetch", "--host", a.host, "--port",
           str(a.port), "--large", a.large, "--downloads", str(a.downloads), "--gap", str(a.gap),
           "--cap", str(a.cap)] + (["--evict", a.evict] if a.evict else [])
    if a.fetch_cpu is not None:
        cmd = ["taskset", "-c", str(a.fetch_cpu)] + cmd
    deadline = time.monotonic() + a.downloads * (a.cap + a.gap) + 30
    while time.monotonic() < deadline:
        if child is None and time.monotonic() >= warm_until:
            child = subprocess.Popen(cmd, stdout=subprocess.PIPE)
            os.set_blocking(child.stdout.fileno(), False)
            sel.register(child.stdout, selectors.EVENT_READ, None)
        for key, _ in sel.select(timeout=0.1):
            c = key.data
            if c is None:
                try:
                    data = os.read(child.stdout.fileno(), 65536)
                except BlockingIOError:
                    continue
                if not data:
                    sel.unregister(child.stdout)
                    child.wait()
                    deadline = 0
                    break
                pending += data
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    rec = json.loads(line)
                    downloads.append(rec["download"])
                    windows.append((rec["started"], rec["started"] + rec["download"]["seconds"]))
                continue
            took = c.readable()
            if took is not None:
                latencies.append((c.sent, took))
                c.ask()
    inside = sorted(took for sent, took in latencies
                    if any(start <= sent and sent + took <= end for start, end in windows))
    print(json.dumps({"latencies_ms": [x * 1000 for x in inside], "downloads": downloads,
                      "bad": sum(c.bad for c in clients), "all": len(latencies)}))


if __name__ == "__main__":
    main()
