#!/usr/bin/env python3
"""Side-by-side load benchmark: Quillet and three peer static servers on the
same fixture folder, each pinned to CPU 0 with wrk pinned to CPU 1, loopback
only. Prints medians, requests per server CPU-second and ratios.

Run through bench/run-load.sh, which installs what is needed and builds the
release binary.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TICK = os.sysconf("SC_CLK_TCK")

PORTS = {"quillet": 8901, "nginx": 8902, "lighttpd": 8903, "h2o": 8904}

SCENARIOS = [
    # name, path, connections, extra wrk args, what counts
    ("S1", "/f1k.bin", 64, [], "req"),
    ("S2", "/docs/", 64, [], "req"),
    ("S3", "/missing.bin", 64, [], "req"),
    ("S4", "/f64m.bin", 4, [], "bytes"),
    ("S5", "/f100k.bin", 16, [], "req"),
    ("S6", "/f100k.bin", 64, ["-H", "Range: bytes=0-99"], "req"),
]


def make_fixture(root):
    site = os.path.join(root, "site")
    os.makedirs(os.path.join(site, "docs"))
    os.makedirs(os.path.join(site, "noindex"))
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<!doctype html><title>home</title>" + "<p>quillet benchmark</p>\n" * 80)
    with open(os.path.join(site, "docs", "index.html"), "w") as f:
        f.write("<!doctype html><title>docs</title>" + "<p>docs</p>\n" * 100)
    with open(os.path.join(site, "noindex", "a.txt"), "w") as f:
        f.write("a\n")
    for name, size in (("f1k.bin", 1024), ("f100k.bin", 100 * 1024), ("f64m.bin", 64 << 20)):
        with open(os.path.join(site, name), "wb") as f:
            f.write(os.urandom(size))
    return site


def write_configs(root, site, workers):
    logs = os.path.join(root, "logs")
    os.makedirs(logs, exist_ok=True)
    conf = {}
    conf["nginx"] = os.path.join(root, "nginx.conf")
    with open(conf["nginx"], "w") as f:
        f.write(f"""user root;
worker_processes {workers};
daemon off;
pid {root}/nginx.pid;
error_log {logs}/nginx-error.log;
events {{ worker_connections 20000; }}
http {{
  types {{ text/html html; application/octet-stream bin; }}
  access_log {logs}/nginx-access.log;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path {root}/nginx-body;
  proxy_temp_path {root}/nginx-proxy;
  fastcgi_temp_path {root}/nginx-fcgi;
  uwsgi_temp_path {root}/nginx-uwsgi;
  scgi_temp_path {root}/nginx-scgi;
  keepalive_requests 100000000;
  server {{
    listen 127.0.0.1:{PORTS['nginx']};
    root {site};
    index index.html;
  }}
}}
""")
    conf["lighttpd"] = os.path.join(root, "lighttpd.conf")
    with open(conf["lighttpd"], "w") as f:
        f.write(f"""server.document-root = "{site}"
server.port = {PORTS['lighttpd']}
server.bind = "127.0.0.1"
server.max-worker = {workers if workers > 1 else 0}
server.max-keep-alive-requests = 100000000
server.max-fds = 40000
server.max-connections = 20000
server.modules = ("mod_accesslog")
accesslog.filename = "{logs}/lighttpd-access.log"
index-file.names = ("index.html")
server.network-backend = "sendfile"
mimetype.assign = (".html" => "text/html", ".bin" => "application/octet-stream")
""")
    conf["h2o"] = os.path.join(root, "h2o.conf")
    with open(conf["h2o"], "w") as f:
        f.write(f"""user: root
listen:
  host: 127.0.0.1
  port: {PORTS['h2o']}
num-threads: {workers}
max-connections: 20000
access-log: {logs}/h2o-access.log
error-log: {logs}/h2o-error.log
pid-file: {root}/h2o.pid
hosts:
  default:
    paths:
      /:
        file.dir: {site}
        file.index: ['index.html']
""")
    return conf, logs


def start(name, quillet, conf, logs, site, pinned):
    pin = ["taskset", "-c", "0"] if pinned else []
    if name == "quillet":
        cmd = pin + [quillet, "-port", str(PORTS[name]), "-path", site]
        err = open(os.path.join(logs, "quillet.log"), "ab")
    elif name == "nginx":
        cmd = pin + ["nginx", "-c", conf["nginx"], "-p", os.path.dirname(conf["nginx"])]
        err = subprocess.DEVNULL
    elif name == "lighttpd":
        cmd = pin + ["lighttpd", "-D", "-f", conf["lighttpd"]]
        err = subprocess.DEVNULL
    else:
        cmd = pin + ["h2o", "-c", conf["h2o"]]
        err = subprocess.DEVNULL
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", PORTS[name]), timeout=0.2).close()
            return p
        except OSError:
            if p.poll() is not None:
                raise RuntimeError(f"{name} exited at start")
            time.sleep(0.05)
    raise RuntimeError(f"{name} did not start")


def session_pids(sid):
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == sid:  # session id
                pids.append(int(d))
        except (OSError, IndexError, ValueError):
            pass
    return pids


def cpu_seconds(sid):
    total = 0
    for pid in session_pids(sid):
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total / TICK


def rss_kib(sid):
    total = 0
    for pid in session_pids(sid):
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def stop(p):
    try:
        os.killpg(p.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    time.sleep(0.2)


def wrk(url, conns, secs, extra, threads, pinned):
    cmd = (["taskset", "-c", "1"] if pinned else []) + [
        "wrk", f"-t{threads}", f"-c{conns}", f"-d{secs}s"] + extra + [url]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"Transfer/sec:\s+([\d.]+)(\w+)", out)
    scale = {"B": 1, "KB": 1e3 * 1.024, "MB": 1.048576e6, "GB": 1.073741824e9}[m.group(2)]
    non2xx = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    return rps, float(m.group(1)) * scale, (non2xx.group(1) if non2xx else "0"), errors


def run_scenarios(servers, quillet, conf, logs, site, rounds, secs, only):
    """Each round runs every scenario on every server, the servers of one
    scenario back to back and in a rotating order, so that a machine whose
    speed drifts over minutes favours no server."""
    results = {}  # (scenario, server) -> list of (rate, per_cpu)
    for rnd in range(rounds):
        for sc, path, conns, extra, unit in SCENARIOS:
            if only and sc not in only:
                continue
            shift = rnd % len(servers)
            for name in servers[shift:] + servers[:shift]:
                p = start(name, quillet, conf, logs, site, pinned=True)
                try:
                    url = f"http://127.0.0.1:{PORTS[name]}{path}"
                    before = cpu_seconds(p.pid)
                    t0 = time.time()
                    rps, bps, non2xx, errs = wrk(url, conns, secs, extra, 1, pinned=True)
                    cpu = cpu_seconds(p.pid) - before
                    wall = time.time() - t0
                    if unit == "req":
                        rate, work = rps, rps * wall
                    else:
                        rate, work = bps / 1e6, bps * wall / 1e6
                    per_cpu = work / cpu if cpu > 0 else float("nan")
                    results.setdefault((sc, name), []).append((rate, per_cpu))
                    print(f"  round {rnd + 1} {sc} {name}: {rate:,.1f} "
                          f"({per_cpu:,.1f} per CPU-s, cpu {cpu:.2f}s)", file=sys.stderr)
                finally:
                    stop(p)
    return results


def run_unpinned(servers, quillet, conf2, logs, site, rounds, secs):
    results = {}
    for rnd in range(rounds):
        shift = rnd % len(servers)
        for name in servers[shift:] + servers[:shift]:
            p = start(name, quillet, conf2, logs, site, pinned=False)
            try:
                rps, _, _, _ = wrk(f"http://127.0.0.1:{PORTS[name]}/f1k.bin", 64, secs, [], 2, False)
                results.setdefault(name, []).append(rps)
                print(f"  round {rnd + 1} U1 {name}: {rps:,.0f}", file=sys.stderr)
            finally:
                stop(p)
    return results


def idle_memory(servers, quillet, conf, logs, site, count):
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 1000), hard))
    out = {}
    for name in servers:
        p = start(name, quillet, conf, logs, site, pinned=True)
        try:
            time.sleep(0.3)
            before = rss_kib(p.pid)
            socks = []
            req = b"GET /f1k.bin HTTP/1.1\r\nHost: x\r\n\r\n"
            for _ in range(count):
                s = socket.create_connection(("127.0.0.1", PORTS[name]))
                s.sendall(req)
                socks.append(s)
            for s in socks:  # each connection answered once, then idle
                got = b""
                while b"\r\n\r\n" not in got:
                    got += s.recv(65536)
            time.sleep(1.0)
            after = rss_kib(p.pid)
            for s in socks:
                s.close()
            out[name] = (before, after, (after - before) * 1024 / count)
            print(f"  idle {name}: {before} KiB -> {after} KiB", file=sys.stderr)
        finally:
            stop(p)
    return out


def syscalls(servers, quillet, conf, logs, site, secs):
    """System calls per request under load: strace -c follows every server
    process and thread while wrk runs, and the total is divided by the
    requests wrk completed."""
    out = {}
    cases = [("S1", "/f1k.bin", []), ("S2", "/docs/", []), ("S3", "/missing.bin", []),
             ("S6", "/f100k.bin", ["-H", "Range: bytes=0-99"])]
    for name in servers:
        p = start(name, quillet, conf, logs, site, pinned=True)
        try:
            for sc, path, extra in cases:
                pids = session_pids(p.pid)
                summary = tempfile.mktemp()
                cmd = ["strace", "-c", "-f", "-o", summary]
                for pid in pids:
                    cmd += ["-p", str(pid)]
                tracer = subprocess.Popen(cmd, stderr=subprocess.DEVNULL)
                time.sleep(1.0)
                wcmd = ["taskset", "-c", "1", "wrk", "-t1", "-c64", f"-d{secs}s"] + extra + [
                    f"http://127.0.0.1:{PORTS[name]}{path}"]
                res = subprocess.run(wcmd, capture_output=True, text=True, check=True).stdout
                done = int(re.search(r"(\d+) requests in", res).group(1))
                time.sleep(0.5)
                tracer.send_signal(signal.SIGINT)
                tracer.wait()
                total = 0
                with open(summary) as f:
                    for line in f:
                        if line.strip().endswith("total"):
                            total = int(line.split()[3])  # % time, seconds, usecs/call, calls
                os.unlink(summary)
                out[(sc, name)] = total / max(done, 1)
                print(f"  syscalls {sc} {name}: {total / max(done, 1):.2f}", file=sys.stderr)
        finally:
            stop(p)
    return out


def ratio(a, b):
    return f"{a / b:.2f}" if b and b == b and a == a else "-"


def median_ratio(ours, theirs):
    """The median over rounds of the round's ratio: servers of one round ran
    back to back, so each round's ratio is a like-for-like comparison."""
    pairs = [a / b for a, b in zip(ours, theirs) if b and b == b and a == a]
    return f"{statistics.median(pairs):.2f}" if pairs else "-"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quillet", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=8)
    ap.add_argument("--servers", default="quillet,nginx,lighttpd,h2o")
    ap.add_argument("--only", default="", help="comma-separated scenarios, e.g. S1,S3")
    ap.add_argument("--idle", type=int, default=5000)
    ap.add_argument("--syscall-seconds", type=int, default=3)
    ap.add_argument("--skip", default="", help="comma-separated parts to skip: load,unpinned,idle,syscalls")
    args = ap.parse_args()

    servers = [s for s in args.servers.split(",") if s]
    only = set(x for x in args.only.split(",") if x)
    skip = set(x for x in args.skip.split(",") if x)
    root = tempfile.mkdtemp(prefix="quillet-bench-")
    os.chmod(root, 0o755)
    try:
        site = make_fixture(root)
        conf, logs = write_configs(root, site, 1)
        root2 = os.path.join(root, "two")
        os.makedirs(root2)
        conf2, _ = write_configs(root2, site, 2)

        results = {} if "load" in skip else run_scenarios(
            servers, args.quillet, conf, logs, site, args.rounds, args.seconds, only)
        unpinned = {} if "unpinned" in skip else run_unpinned(
            servers, args.quillet, conf2, logs, site, args.rounds, args.seconds)
        idle = {} if "idle" in skip else idle_memory(servers, args.quillet, conf, logs, site, args.idle)
        calls = {} if "syscalls" in skip else syscalls(
            servers, args.quillet, conf, logs, site, args.syscall_seconds)

        peers = [s for s in servers if s != "quillet"]
        print(f"\n## Load (median of {args.rounds} rounds of {args.seconds} s; "
              "server on CPU 0, wrk -t1 on CPU 1; ratios are medians of each round's ratio)\n")
        head = "| scenario | " + " | ".join(f"{s} rate (per CPU-s)" for s in servers)
        head += " | " + " | ".join(f"quillet/{p} per CPU-s" for p in peers) + " |"
        print(head)
        print("|" + "---|" * (1 + len(servers) + len(peers)))
        for sc, _, _, _, unit in SCENARIOS:
            if (sc, servers[0]) not in results:
                continue
            med = {}
            for s in servers:
                rows = results.get((sc, s), [])
                med[s] = (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows))
            unit_name = "MB/s" if unit == "bytes" else "req/s"
            cells = [f"{med[s][0]:,.0f} {unit_name} ({med[s][1]:,.0f})" for s in servers]
            ours = [r[1] for r in results.get((sc, "quillet"), [])]
            cells += [median_ratio(ours, [r[1] for r in results.get((sc, p), [])]) for p in peers]
            print(f"| {sc} | " + " | ".join(cells) + " |")
        if unpinned:
            print("\n## U1: 1 KiB file, unpinned, two workers each, wrk -t2\n")
            med = {s: statistics.median(v) for s, v in unpinned.items()}
            print("| " + " | ".join(servers) + " | " + " | ".join(f"quillet/{p}" for p in peers) + " |")
            print("|" + "---|" * (len(servers) + len(peers)))
            print("| " + " | ".join(f"{med[s]:,.0f}" for s in servers) + " | "
                  + " | ".join(median_ratio(unpinned.get("quillet", []), unpinned[p]) for p in peers)
                  + " |")
        if idle:
            print(f"\n## Idle memory ({args.idle} keep-alive connections)\n")
            print("| server | RSS before (KiB) | RSS after (KiB) | bytes per connection |")
            print("|---|---|---|---|")
            for s in servers:
                b, a, per = idle[s]
                print(f"| {s} | {b:,} | {a:,} | {per:,.0f} |")
        if calls:
            print(f"\n## System calls per request (strace -c -f over {args.syscall_seconds} s of wrk -c64)\n")
            print("| scenario | " + " | ".join(servers) + " |")
            print("|" + "---|" * (1 + len(servers)))
            for sc in ("S1", "S2", "S3", "S6"):
                print(f"| {sc} | " + " | ".join(f"{calls[(sc, s)]:.2f}" for s in servers) + " |")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
