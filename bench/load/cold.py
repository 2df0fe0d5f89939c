"""C1 and C2: what a download of a file that is not in the page cache does to
the small answers on the same event loop, with the server's reads held to a
disk's pace.

The server runs one worker (Quillet pinned to one CPU, so one loop). Four
kept connections ask for a 1 KiB file one request after another (latency.py)
while one client downloads a large file. Cold rounds drop the large file from
the page cache first (posix_fadvise POSIX_FADV_DONTNEED) and hold the
server's reads in a blkio cgroup (cgroup v1) to 100 MB/s and 800 reads a
second on the disk under the fixture; warm rounds read it into the cache
first and throttle nothing.

C1: one download of a 1 GiB file, followed for at most --cold-seconds.
C2: a 96 MiB file asked for twice, the second request a second after the
first began, or when the first ends if that takes longer (dropped from the
cache before each in the cold rounds): Quillet makes a sealed in-memory copy
of a file asked for again that lay unchanged for a second, and this is the
copy being made on the same loop. The file is dropped from the cache through
a descriptor opened before the server first sees the file: another program's
open() between the two requests keeps Quillet from making the copy.
"""

import json
import os
import statistics
import subprocess
import sys
import time

import cgroups
from cgroups import session_pids

HERE = os.path.dirname(os.path.abspath(__file__))
BLKIO = "/sys/fs/cgroup/blkio"
READ_BPS = 100_000_000
READ_IOPS = 800
PARTS = {
    # name: (file, size, downloads, gap)
    "C1": ("f1g.bin", 1 << 30, 1, 0.0),
    "C2": ("f96m.bin", 96 << 20, 2, 1.0),
}
PORT_OF = {"quillet": 8901, "nginx": 8902, "lighttpd": 8903, "h2o": 8904, "quillet-plain": 8905}


def make_file(site, name, size):
    path = os.path.join(site, name)
    if os.path.exists(path) and os.path.getsize(path) == size:
        return path
    block = os.urandom(16 << 20)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
            block = block[1:] + block[:1]  # no two blocks alike
        f.flush()
        os.fsync(f.fileno())  # dirty pages would stay in the cache through the eviction
    return path


def disk_of(path):
    """The whole disk under path's file system as "major:minor", which is what
    blkio throttles, or (None, why)."""
    dev = os.stat(path).st_dev
    node = f"{os.major(dev)}:{os.minor(dev)}"
    sysdir = f"/sys/dev/block/{node}"
    if not os.path.exists(sysdir):
        return None, f"{path} is on device {node}, which is not a block device (tmpfs, overlay?)"
    if os.path.exists(os.path.join(sysdir, "partition")):
        with open(os.path.join(os.path.realpath(sysdir), "..", "dev")) as f:
            node = f.read().strip()
    return node, ""


def resident_bytes(path):
    try:
        out = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES", path],
                             capture_output=True, text=True, check=True).stdout
        return int(out.split()[0])
    except (OSError, subprocess.CalledProcessError, ValueError, IndexError):
        return -1


class Throttle(cgroups.Group):
    """A blkio cgroup of this run's own holding the server's processes, with
    the read limits on one disk."""

    def __init__(self, disk):
        super().__init__(BLKIO)
        self.write("blkio.throttle.read_bps_device", f"{disk} {READ_BPS}")
        self.write("blkio.throttle.read_iops_device", f"{disk} {READ_IOPS}")


def memfds(pid):
    n = 0
    for sid_pid in session_pids(pid):
        try:
            for fd in os.listdir(f"/proc/{sid_pid}/fd"):
                try:
                    if os.readlink(f"/proc/{sid_pid}/fd/{fd}").startswith("/memfd:"):
                        n += 1
                except OSError:
                    pass
        except OSError:
            pass
    return n


def one(part, name, start, stop, site, cold, cap, small_cpus, fetch_cpus, quiet):
    big, size, downloads, gap = PARTS[part]
    other = quiet((0,) + tuple(small_cpus) + tuple(fetch_cpus))
    path = os.path.join(site, big)
    if cold:
        fd = os.open(path, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
    else:
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
    before = resident_bytes(path)
    p = start(name)
    throttle = None
    try:
        if cold:
            disk, _ = disk_of(path)
            throttle = Throttle(disk)
            throttle.add(session_pids(p.pid))
        cmd = ["taskset", "-c", ",".join(map(str, small_cpus)), sys.executable,
               os.path.join(HERE, "latency.py"), "--port", str(PORT_OF[name]), "--large", f"/{big}",
               "--downloads", str(downloads), "--gap", str(gap), "--cap", str(cap),
               "--fetch-cpu", str(fetch_cpus[0])] + (["--evict", path] if cold else [])
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=downloads * (cap + gap) + 60)
        if out.returncode != 0:
            raise RuntimeError(f"latency.py failed for {name}: {out.stderr.strip()[-400:]}")
        res = json.loads(out.stdout)
        res["copies"] = memfds(p.pid)
        res["alive"] = p.poll() is None
    finally:
        stop(p)
        if throttle is not None:
            throttle.close()
    res["resident_before"] = before
    res["other"] = other
    return res


def run(part, servers, start, stop, site, rounds, cap, small_cpus, fetch_cpus, quiet):
    """quiet(cpus) tells how busy those CPUs are with nothing of this run
    going, the machine's other load."""
    big, size, _, _ = PARTS[part]
    path = make_file(site, big, size)
    disk, why = disk_of(path)
    if disk is None:
        print(f"  {part} skipped: {why}", file=sys.stderr)
        return {"skipped": why}
    if not os.path.isdir(BLKIO):
        why = f"no cgroup v1 blkio controller at {BLKIO}"
        print(f"  {part} skipped: {why}", file=sys.stderr)
        return {"skipped": why}
    results = {"disk": disk, "file": big, "runs": {}}
    for rnd in range(rounds):
        shift = rnd % len(servers) if servers else 0
        for name in servers[shift:] + servers[:shift]:
            for cold in (False, True):
                r = one(part, name, start, stop, site, cold, cap, small_cpus, fetch_cpus, quiet)
                results["runs"].setdefault((name, cold), []).append(r)
                lat = r["latencies_ms"]
                d = r["downloads"]
                print(f"  round {rnd + 1} {part} {name} {'cold' if cold else 'warm'}: "
                      f"{len(lat)} small answers, p50 {pctl(lat, 50):.2f} ms, p99 "
                      f"{pctl(lat, 99):.2f} ms, max {max(lat, default=0):.1f} ms; downloads "
                      + ", ".join(f"{x['bytes'] / 1e6:.0f} MB in {x['seconds']:.1f} s"
                                  + ("" if x["whole"] else " (cut)" if x["capped"] else " (SHORT)")
                                  for x in d)
                      + (f"; {r['copies']} sealed copies" if r["copies"] else ""), file=sys.stderr)
    return results


def pctl(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * q / 100))]


def cell(values, fmt):
    values = [v for v in values if v == v]
    if not values:
        return "-"
    return (f"{fmt.format(statistics.median(values))} [{fmt.format(min(values))}-"
            f"{fmt.format(max(values))}]")


def report(part, res, rounds):
    big, size, downloads, gap = PARTS[part]
    what = ("one download of a 1 GiB file" if part == "C1" else
            f"a 96 MiB file asked for twice, {gap:.0f} s from one request to the next (Quillet "
            f"copies it into memory at the second)")
    print(f"\n## {part}: small answers beside {what}, one worker\n")
    if "skipped" in res:
        print(f"Skipped: {res['skipped']}.")
        return
    print(f"Four kept connections ask for /f1k.bin one request after another while the download "
          f"runs; only answers asked for and completed during a download count. Cold: the file "
          f"dropped from the page cache before each download, the server's reads held to "
          f"{READ_BPS / 1e6:.0f} MB/s and {READ_IOPS} reads/s on disk {res['disk']} (blkio). Warm: "
          f"the file in the cache, nothing throttled. Median [lowest-highest] over {rounds} rounds "
          f"of each round's figure. \"Other load\": how busy the server's CPU and the two client "
          f"CPUs were on average over 0.5 s before each run with nothing of this run going. The "
          f"memfd copies are Quillet's sealed copies held at the end (the 1 KiB file's among "
          f"them).\n")
    rows = []
    for (name, cold), runs in res["runs"].items():
        lat = [r["latencies_ms"] for r in runs]
        secs = [sum(x["seconds"] for x in r["downloads"]) for r in runs]
        mb = [sum(x["bytes"] for x in r["downloads"]) / 1e6 for r in runs]
        whole = sum(all(x["whole"] for x in r["downloads"]) for r in runs)
        cut = sum(any(x["capped"] for x in r["downloads"]) for r in runs)
        rows.append([name, "cold" if cold else "warm",
                     cell([len(x) for x in lat], "{:,.0f}"),
                     cell([pctl(x, 50) for x in lat], "{:.2f}"),
                     cell([pctl(x, 99) for x in lat], "{:.1f}"),
                     cell([max(x, default=float("nan")) for x in lat], "{:.0f}"),
                     cell([m / s if s else float("nan") for m, s in zip(mb, secs)], "{:,.0f}"),
                     f"{whole} of {len(runs)}" + (f" ({cut} cut at the time limit)" if cut else ""),
                     cell([r["resident_before"] / 1e6 for r in runs], "{:,.0f}"),
                     str(max(r["copies"] for r in runs)),
                     cell([100 * r["other"] for r in runs], "{:.0f} %")])
    order = {n: i for i, n in enumerate(PORT_OF)}
    rows.sort(key=lambda r: (order.get(r[0], 99), r[1] == "cold"))
    print_table(["server", "file", "small answers", "p50 ms", "p99 ms", "max ms", "download MB/s",
                 "whole downloads", "MB of it cached at start", "memfd copies at end",
                 "other load before"], rows)


def print_table(head, rows):
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for row in rows:
        print("| " + " | ".join(row) + " |")
