"""MEM: the server in a memory cgroup (cgroup v1) of 256 MiB, serving two
100 MiB files that are asked for all the time on every one of eight loops,
replaced by new versions while a slow reader holds a download of the old one,
and opened from outside once a second (mem_clients.py does all of that and
checks every answer whole).

What is reported: whether the server lived (no OOM kill in the group's
memory.oom_control, the process still there), the group's peak
memory.usage_in_bytes (sampled) and memory.max_usage_in_bytes, the server's
peak resident and shared memory, the answers' check, and the sealed copies
Quillet made: its copies are memfd files, counted from /proc/PID/fd links
named "/memfd:..." over time (distinct ones by inode). The peers make no
copies; they run for the memory figures.
"""

import json
import os
import subprocess
import sys
import time

import cgroups

HERE = os.path.dirname(os.path.abspath(__file__))
MEMCG = "/sys/fs/cgroup/memory"
LIMIT = 256 << 20
SERVER_CPUS = tuple(range(8))
PORT_OF = {"quillet": 8901, "nginx": 8902, "lighttpd": 8903, "h2o": 8904, "quillet-plain": 8905}


class MemoryGroup(cgroups.Group):
    def __init__(self, limit):
        super().__init__(MEMCG)
        self.write("memory.limit_in_bytes", str(limit))

    def oom_kills(self):
        for line in self.read("memory.oom_control").splitlines():
            if line.startswith("oom_kill "):
                return int(line.split()[1])
        return -1


def session_pids(sid):
    return cgroups.session_pids(sid, live_only=True)


def sample(pids):
    """Resident and shared KiB (file-backed and shmem pages, memfd copies among
    them) over the server's processes, and its memfd descriptors by inode."""
    rss = shared = 0
    memfds = set()
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        rss += int(line.split()[1])
                    elif line.startswith(("RssFile:", "RssShmem:")):
                        shared += int(line.split()[1])
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("/memfd:"):
                        memfds.add(os.stat(f"/proc/{pid}/fd/{fd}").st_ino)
                except OSError:
                    pass
        except OSError:
            pass
    return rss, shared, memfds


def one(name, start, stop, site, root, secs, quiet):
    stage = os.path.join(root, "mem-stage")
    os.makedirs(stage, exist_ok=True)
    client_cpus = list(range(len(SERVER_CPUS), os.cpu_count()))
    res = {"server": name, "other": quiet(SERVER_CPUS)}
    p = start(name, SERVER_CPUS)
    group = None
    client = None
    try:
        group = MemoryGroup(LIMIT)
        group.add(session_pids(p.pid))
        client = subprocess.Popen(
            ["taskset", "-c", ",".join(map(str, client_cpus)), sys.executable,
             os.path.join(HERE, "mem_clients.py"), "--port", str(PORT_OF[name]), "--site", site,
             "--stage", stage, "--seconds", str(secs)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        peak_usage = peak_rss = peak_shared = 0
        seen, timeline = set(), []
        t0 = time.monotonic()
        next_mark = 0.0
        died_at = None
        while client.poll() is None:
            usage = int(group.read("memory.usage_in_bytes"))
            rss, shared, memfds = sample(session_pids(p.pid))
            peak_usage, peak_rss, peak_shared = (max(peak_usage, usage), max(peak_rss, rss),
                                                 max(peak_shared, shared))
            seen |= memfds
            now = time.monotonic() - t0
            if now >= next_mark:
                timeline.append((round(now), len(memfds), usage >> 20))
                next_mark += 1.0
            if died_at is None and p.poll() is not None:
                died_at = now
            time.sleep(0.2)
        out, err = client.communicate()
        if client.returncode != 0:
            raise RuntimeError(f"mem_clients.py failed for {name}: {err.strip()[-400:]}")
        res.update(json.loads(out))
        res.update({
            "alive": p.poll() is None, "died_at": died_at, "oom_kills": group.oom_kills(),
            "peak_usage": peak_usage, "max_usage": int(group.read("memory.max_usage_in_bytes")),
            "failcnt": int(group.read("memory.failcnt")), "peak_rss_kib": peak_rss,
            "peak_shared_kib": peak_shared, "copies_seen": len(seen), "timeline": timeline})
    finally:
        if client is not None and client.poll() is None:
            client.kill()
            client.wait()
        stop(p)
        if group is not None:
            group.close()
    return res


def run(servers, start, stop, site, root, secs, quiet):
    if os.cpu_count() < len(SERVER_CPUS) + 2:
        why = f"it needs {len(SERVER_CPUS) + 2} CPUs (eight for the server) and this machine has {os.cpu_count()}"
        print(f"  MEM skipped: {why}", file=sys.stderr)
        return {"skipped": why}
    if not os.path.isdir(MEMCG):
        why = f"no cgroup v1 memory controller at {MEMCG}"
        print(f"  MEM skipped: {why}", file=sys.stderr)
        return {"skipped": why}
    results = []
    for name in servers:
        r = one(name, start, stop, site, root, secs, quiet)
        results.append(r)
        print(f"  MEM {name}: {'lived' if r['alive'] else 'DIED'}, OOM kills {r['oom_kills']}, peak "
              f"usage {r['peak_usage'] >> 20} MiB (max_usage {r['max_usage'] >> 20} MiB), "
              f"{r['copies_seen']} memfd copies seen; answers {r['fast']}; slow {r['slow']}",
              file=sys.stderr)
    return {"runs": results}


def report(res, secs):
    print(f"\n## MEM: two 100 MiB files on eight loops in a memory cgroup of {LIMIT >> 20} MiB "
          f"({secs} s per server)\n")
    if "skipped" in res:
        print(f"Skipped: {res['skipped']}.")
        return
    print("The server on CPUs 0-7 (Quillet: eight loops; the peers: eight workers) in a cgroup "
          "v1 memory group with memory.limit_in_bytes 256 MiB; 24 kept connections ask for the "
          "two files over and over; each round a slow reader starts a download, the file is "
          "replaced by a new version once its first MiB is in, and the reader takes the rest at "
          "about 50 MB/s; another program opens both files once a second. Every answer is "
          "checked whole against the version it began with. Peak usage is memory.usage_in_bytes "
          "sampled every 0.2 s; resident and shared memory (file and shmem pages) are summed over "
          "the server's processes; copies are distinct memfd files seen among its descriptors.\n")
    rows = []
    for r in res["runs"]:
        fast = r["fast"]
        bad = {k: v for k, v in fast.items() if k != "whole"}
        slow_bad = {k: v for k, v in r["slow"].items() if k != "whole"}
        rows.append([
            r["server"],
            "yes" if r["alive"] and r["oom_kills"] == 0 else
            f"no (OOM kills {r['oom_kills']}" + (f", gone at {r['died_at']:.0f} s" if r["died_at"] is not None else "") + ")",
            f"{r['peak_usage'] / (1 << 20):,.0f}", f"{r['max_usage'] / (1 << 20):,.0f}",
            f"{r['failcnt']:,}", f"{r['peak_rss_kib'] / 1024:,.0f}", f"{r['peak_shared_kib'] / 1024:,.0f}",
            f"{fast.get('whole', 0):,}" + (" (" + ", ".join(f"{k}: {v}" for k, v in bad.items()) + ")" if bad else ""),
            f"{r['slow'].get('whole', 0)}" + (" (" + ", ".join(f"{k}: {v}" for k, v in slow_bad.items()) + ")" if slow_bad else ""),
            str(r["copies_seen"]),
            spans(r["timeline"]), f"{r['other']:.0%}"])
    print_table(["server", "lived", "peak usage MiB", "max_usage MiB", "failcnt", "peak RSS MiB",
                 "peak shared MiB", "whole answers (other)", "slow readers whole (other)",
                 "memfd copies seen", "memfd files held, second by second", "other load before (CPUs 0-7)"], rows)


def spans(timeline):
    """The memfd count second by second, runs of the same count folded:
    "0-1 s: 0, 2-5 s: 1, 6-30 s: 0"."""
    out = []
    for t, n, _ in timeline:
        if out and out[-1][2] == n:
            out[-1][1] = t
        else:
            out.append([t, t, n])
    return ", ".join(f"{a}-{b} s: {n}" if a != b else f"{a} s: {n}" for a, b, n in out)


def print_table(head, rows):
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for row in rows:
        print("| " + " | ".join(row) + " |")
