#!/usr/bin/env python3
"""The client side of MEM (memory.py): kept connections asking for two large
files over and over, a slow reader holding a download of a version that is
being replaced, and an outside open() of the files once a second. Every
answer is checked whole: its length and bytes against the version it began
with (each version's first bytes name it, and its size differs from the
others'). This script makes the versions too, so it knows each one's size and
digest. Prints one JSON object on stdout.

  mem_clients.py --port P --site SITE --stage DIR [--seconds 30] [--conns 24] [--size BYTES]
"""

import argparse
import hashlib
import json
import os
import socket
import threading
import time

NAMES = ("a", "b")
HEAD = 64


class Versions:
    """Each file's versions: number -> (size, md5), and the current one."""

    def __init__(self, site, stage, size):
        self.site, self.stage, self.size = site, stage, size
        self.lock = threading.Lock()
        self.known = {n: {} for n in NAMES}
        self.current = {n: 0 for n in NAMES}
        self.block = os.urandom(8 << 20)
        os.makedirs(os.path.join(site, "mem"), exist_ok=True)
        for n in NAMES:
            self.replace(n)

    def path(self, name):
        return os.path.join(self.site, "mem", f"{name}.bin")

    def replace(self, name):
        """Writes the next version beside the site and renames it over the
        file: a reader of the old one keeps it, the next open gets the new."""
        with self.lock:
            v = max(self.known[name], default=0) + 1
        size = self.size + v * 4096
        head = f"quillet-bench {name} version {v:06d}\n".encode().ljust(HEAD, b".")
        md5 = hashlib.md5(head)
        tmp = os.path.join(self.stage, f"{name}.{v}.tmp")
        with open(tmp, "wb") as f:
            f.write(head)
            left, turn = size - HEAD, v
            while left:
                at = (turn * 7919) % (len(self.block) // 2)
                chunk = memoryview(self.block)[at:at + min(left, len(self.block) // 2)]
                f.write(chunk)
                md5.update(chunk)
                left -= len(chunk)
                turn += 1
        with self.lock:
            self.known[name][v] = (size, md5.hexdigest())
        os.replace(tmp, self.path(name))
        with self.lock:
            self.current[name] = v
        return v


class Tally:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}

    def add(self, key, n=1):
        with self.lock:
            self.counts[key] = self.counts.get(key, 0) + n


def fetch(sock, name, versions, tally, slow=None):
    """One GET on a kept connection, the body checked against the version its
    first bytes name, which must have been current at some time between the
    request and the end of the answer. slow, where given, is called after the
    first MiB and sets the pace of the rest. Returns whether the connection
    may be used again."""
    with versions.lock:
        first = versions.current[name]
    sock.sendall(f"GET /mem/{name}.bin HTTP/1.1\r\nHost: bench\r\n\r\n".encode())
    buf = bytearray(1 << 20)
    head = b""
    while b"\r\n\r\n" not in head:
        n = sock.recv_into(buf)
        if n == 0:
            raise ConnectionError("closed before the head")
        head += bytes(buf[:n])
    end = head.index(b"\r\n\r\n")
    status = head[9:12]
    length = None
    for line in head[:end].split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            length = int(v)
    body_start = head[end + 4:]
    if status != b"200" or length is None:
        tally.add(f"status {status.decode()}")
        return False
    md5 = hashlib.md5(body_start)
    got = len(body_start)
    first_bytes = body_start[:HEAD]
    told = False
    while got < length:
        if slow is not None and not told and got >= (1 << 20):
            slow()
            told = True
        want = min(len(buf), length - got)
        n = sock.recv_into(memoryview(buf)[:want])
        if n == 0:
            break
        if len(first_bytes) < HEAD:
            first_bytes += bytes(buf[:min(n, HEAD - len(first_bytes))])
        md5.update(memoryview(buf)[:n])
        got += n
        if slow is not None and told:
            time.sleep(0.02)  # about 50 MB/s: a slow client
    try:
        v = int(first_bytes.split(b"version ")[1][:6])
    except (IndexError, ValueError):
        v = None
    with versions.lock:
        last = versions.current[name]
        known = versions.known[name].get(v)
    if got < length:
        tally.add("short (connection closed)")
        return False
    if known is None:
        tally.add("unknown version")
    elif length != known[0]:
        tally.add("wrong length")
    elif md5.hexdigest() != known[1]:
        tally.add("wrong bytes")
    elif not first <= v <= last:
        tally.add("version not current during the request")
    else:
        tally.add("whole")
    return True


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    return s


def fast(port, versions, tally, until, i):
    sock = None
    k = i
    while time.monotonic() < until:
        try:
            if sock is None:
                sock = connect(port)
            if not fetch(sock, NAMES[k % 2], versions, tally):
                sock.close()
                sock = None
        except OSError as e:
            tally.add(f"failed: {type(e).__name__}")
            if sock is not None:
                sock.close()
            sock = None
            time.sleep(0.2)
        k += 1
    if sock is not None:
        sock.close()


def slow_reader(port, versions, tally, until, slow_tally):
    """Each round: start a download, and once its first MiB is in, replace
    that file by a new version; then read the rest slowly."""
    k = 0
    while time.monotonic() + 5 < until:
        name = NAMES[k % 2]
        try:
            sock = connect(port)
            try:
                fetch(sock, name, versions, slow_tally, slow=lambda: versions.replace(name))
            finally:
                sock.close()
        except OSError as e:
            slow_tally.add(f"failed: {type(e).__name__}")
            time.sleep(0.5)
        k += 1
        time.sleep(1.0)


def opener(versions, until, tally):
    """Some other program opening the files once a second, as a backup or an
    indexer does."""
    while time.monotonic() < until:
        for n in NAMES:
            try:
                os.close(os.open(versions.path(n), os.O_RDONLY))
                tally.add("outside opens")
            except OSError:
                pass
        time.sleep(1.0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--site", required=True)
    ap.add_argument("--stage", required=True)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--conns", type=int, default=24)
    ap.add_argument("--size", type=int, default=100 << 20)
    ap.add_argument("--prepare", action="store_true",
                    help="only write the first versions, for the server to start on")
    a = ap.parse_args()
    versions = Versions(a.site, a.stage, a.size)
    if a.prepare:
        return
    tally, slow_tally, opens = Tally(), Tally(), Tally()
    until = time.monotonic() + a.seconds
    threads = [threading.Thread(target=fast, args=(a.port, versions, tally, until, i))
               for i in range(a.conns)]
    threads.append(threading.Thread(target=slow_reader, args=(a.port, versions, tally, until, slow_tally)))
    threads.append(threading.Thread(target=opener, args=(versions, until, opens)))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(json.dumps({"fast": tally.counts, "slow": slow_tally.counts, "opens": opens.counts,
                      "versions": {n: max(versions.known[n]) for n in NAMES}}))


if __name__ == "__main__":
    main()
