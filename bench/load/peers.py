#!/usr/bin/env python3
"""Side-by-side load benchmark: Quillet on both of its I/O paths (io_uring,
and the plain one chosen by QUILLET_NO_IO_URING) and three peer static servers
on the same fixture folder, each pinned to CPU 0 with wrk pinned to CPU 1,
loopback only. Prints medians, requests per server CPU-second and ratios.

It stops only the servers it started itself, by the process group and session
it gave each one; it never stops anything by name, and refuses to start when
one of its ports is already held by some other program.

Run through bench/run-load.sh, which installs what is needed and builds the
release binary.
"""

import argparse
import errno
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

PORTS = {"quillet": 8901, "nginx": 8902, "lighttpd": 8903, "h2o": 8904, "quillet-plain": 8905}
# Both entries run the same binary; the plain one is told to leave io_uring
# alone, so every round measures the two paths under the same conditions.
QUILLETS = {"quillet": False, "quillet-plain": True}  # name -> plain path
NO_RING = "QUILLET_NO_IO_URING"

SERVER_CPU = 0
WRK_CPU = 1

SCENARIOS = [
    # name, path, connections, extra wrk args, what counts, what its cost is
    ("S1", "/f1k.bin", 64, [], "req", "process"),
    ("S2", "/docs/", 64, [], "req", "process"),
    ("S3", "/missing.bin", 64, [], "req", "process"),
    # For the large file most of the cost is the kernel's network work, which
    # is charged to the server process in some rounds and to nobody in others:
    # one server's per-process figure swung 5x between rounds. The busy time of
    # the CPU the server is pinned to counts that work whoever it is charged to.
    ("S4", "/f64m.bin", 4, [], "bytes", "cpu"),
    ("S5", "/f100k.bin", 16, [], "req", "process"),
    ("S6", "/f100k.bin", 64, ["-H", "Range: bytes=0-99"], "req", "process"),
]

# Every server this run started and has not stopped yet, by the pid that is
# also its process group and session id, so that any way out of the run
# (normal end, an error, Ctrl-C, SIGTERM) can stop exactly these.
RUNNING = {}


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


def port_taken(port):
    """Whether something already listens on the port. The bind uses
    SO_REUSEADDR so that connections of an earlier round still in TIME_WAIT do
    not count, as they do not stop the server from binding either."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        return False
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            return True
        raise
    finally:
        s.close()


class PortTaken(RuntimeError):
    pass


def check_port(name, port):
    if port_taken(port):
        raise PortTaken(
            f"port {port} on 127.0.0.1 is already in use by another program, so {name} "
            f"cannot be started there; this benchmark stops only what it started, so stop "
            f"that program yourself (ss -ltnp 'sport = :{port}' names it) or change PORTS "
            f"in {os.path.relpath(__file__)}")


def has_ring(pid):
    try:
        return any("io_uring" in os.readlink(f"/proc/{pid}/fd/{fd}")
                   for fd in os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return False


def start(name, quillet, conf, logs, site, pinned):
    check_port(name, PORTS[name])
    pin = ["taskset", "-c", str(SERVER_CPU)] if pinned else []
    env = None
    if name in QUILLETS:
        cmd = pin + [quillet, "-port", str(PORTS[name]), "-path", site]
        err = open(os.path.join(logs, f"{name}.log"), "ab")
        env = dict(os.environ)
        env.pop(NO_RING, None)
        if QUILLETS[name]:
            env[NO_RING] = "1"
    elif name == "nginx":
        cmd = pin + ["nginx", "-c", conf["nginx"], "-p", os.path.dirname(conf["nginx"])]
        err = subprocess.DEVNULL
    elif name == "lighttpd":
        cmd = pin + ["lighttpd", "-D", "-f", conf["lighttpd"]]
        err = subprocess.DEVNULL
    else:
        cmd = pin + ["h2o", "-c", conf["h2o"]]
        err = subprocess.DEVNULL
    try:
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err, env=env,
                             start_new_session=True)
    finally:
        if err is not subprocess.DEVNULL:
            err.close()
    RUNNING[p.pid] = (name, p)
    try:
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", PORTS[name]), timeout=0.2).close()
            except OSError:
                if p.poll() is not None:
                    raise RuntimeError(f"{name} exited at start (exit status {p.returncode})")
                time.sleep(0.05)
                continue
            # Something answered; if our server is gone it was not ours.
            time.sleep(0.05)
            if p.poll() is not None:
                raise PortTaken(f"{name} exited at start and port {PORTS[name]} is held by "
                                f"another program")
            if name in QUILLETS and has_ring(p.pid) == QUILLETS[name]:
                print(f"  warning: {name} runs {'with' if QUILLETS[name] else 'without'} an "
                      f"io_uring, so ring and plain are not what they say", file=sys.stderr)
            return p
        raise RuntimeError(f"{name} did not start within 10 s")
    except BaseException:
        stop(p)
        raise


def session_pids(sid, live_only=False):
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if live_only and fields[0] == "Z":
                continue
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


def cpu_busy_seconds(cpu):
    """Non-idle, non-iowait time of one CPU since boot. Guest time is left out
    because the kernel already counts it inside user and nice."""
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith(f"cpu{cpu} "):
                v = [int(x) for x in line.split()[1:9]]
                user, nice, system, idle, iowait, irq, softirq, steal = v + [0] * (8 - len(v))
                return (user + nice + system + irq + softirq + steal) / TICK
    raise RuntimeError(f"no cpu{cpu} line in /proc/stat")


def background_busy(secs=1.0):
    """How busy the two benchmark CPUs are while nothing of this run is going.
    CPU-0 busy time counts whatever runs there, so a build or a test run
    beside the benchmark inflates it (and slows every server); the report
    names it so such a run is not taken at face value."""
    total_before = {c: cpu_total_seconds(c) for c in (SERVER_CPU, WRK_CPU)}
    busy_before = {c: cpu_busy_seconds(c) for c in (SERVER_CPU, WRK_CPU)}
    time.sleep(secs)
    out = {}
    for c in (SERVER_CPU, WRK_CPU):
        span = cpu_total_seconds(c) - total_before[c]
        out[c] = (cpu_busy_seconds(c) - busy_before[c]) / span if span > 0 else 0.0
    return out


def cpu_total_seconds(cpu):
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith(f"cpu{cpu} "):
                return sum(int(x) for x in line.split()[1:9]) / TICK
    raise RuntimeError(f"no cpu{cpu} line in /proc/stat")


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


def signal_group(pgid, sig):
    try:
        os.killpg(pgid, sig)
    except ProcessLookupError:
        pass


def stop(p):
    """Stops one server this run started: its process group first, then
    whatever of its session is left, e.g. a worker that made a group of its
    own. The session id is the pid of the process we started, and Linux does
    not hand that number to a new process while anything still carries it, so
    nothing outside the server can be hit."""
    sid = p.pid
    signal_group(sid, signal.SIGTERM)
    try:
        p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        signal_group(sid, signal.SIGKILL)
        p.wait()
    deadline = time.time() + 5
    while True:
        left = session_pids(sid, live_only=True)
        if not left:
            break
        if time.time() > deadline:
            names = RUNNING.get(sid, ("server",))[0]
            print(f"  warning: {names} left processes {left} that would not stop",
                  file=sys.stderr)
            break
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)
    RUNNING.pop(sid, None)
    time.sleep(0.2)


def stop_all():
    """The last word of every run: stops whatever this run started and has not
    stopped yet. A second Ctrl-C must not cut this short, and each stop is
    bounded in time, so it is held off until everything is down."""
    held = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
    previous = {sig: signal.signal(sig, signal.SIG_IGN) for sig in held}
    try:
        for _, p in list(RUNNING.values()):
            stop(p)
    finally:
        for sig, handler in previous.items():
            signal.signal(sig, handler)


def exit_on_signal(signum, _frame):
    raise SystemExit(128 + signum)


def wrk(url, conns, secs, extra, threads, pinned):
    cmd = (["taskset", "-c", str(WRK_CPU)] if pinned else []) + [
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
    results = {}  # (scenario, server) -> list of (rate, per process CPU-s, per CPU-0 busy s)
    for rnd in range(rounds):
        for sc, path, conns, extra, unit, _ in SCENARIOS:
            if only and sc not in only:
                continue
            shift = rnd % len(servers)
            for name in servers[shift:] + servers[:shift]:
                p = start(name, quillet, conf, logs, site, pinned=True)
                try:
                    url = f"http://127.0.0.1:{PORTS[name]}{path}"
                    before = cpu_seconds(p.pid)
                    busy_before = cpu_busy_seconds(SERVER_CPU)
                    t0 = time.time()
                    rps, bps, non2xx, errs = wrk(url, conns, secs, extra, 1, pinned=True)
                    busy = cpu_busy_seconds(SERVER_CPU) - busy_before
                    cpu = cpu_seconds(p.pid) - before
                    wall = time.time() - t0
                    if unit == "req":
                        rate, work = rps, rps * wall
                    else:
                        rate, work = bps / 1e6, bps * wall / 1e6
                    per_cpu = work / cpu if cpu > 0 else float("nan")
                    per_busy = work / busy if busy > 0 else float("nan")
                    results.setdefault((sc, name), []).append((rate, per_cpu, per_busy))
                    print(f"  round {rnd + 1} {sc} {name}: {rate:,.1f} "
                          f"({per_cpu:,.1f} per process CPU-s, cpu {cpu:.2f}s; "
                          f"{per_busy:,.1f} per CPU-{SERVER_CPU} busy s, busy {busy:.2f}s)",
                          file=sys.stderr)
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
        tracer = None
        try:
            for sc, path, extra in cases:
                pids = session_pids(p.pid)
                summary = tempfile.mktemp()
                cmd = ["strace", "-c", "-f", "-o", summary]
                for pid in pids:
                    cmd += ["-p", str(pid)]
                tracer = subprocess.Popen(cmd, stderr=subprocess.DEVNULL)
                time.sleep(1.0)
                wcmd = ["taskset", "-c", str(WRK_CPU), "wrk", "-t1", "-c64", f"-d{secs}s"] + extra + [
                    f"http://127.0.0.1:{PORTS[name]}{path}"]
                res = subprocess.run(wcmd, capture_output=True, text=True, check=True).stdout
                done = int(re.search(r"(\d+) requests in", res).group(1))
                time.sleep(0.5)
                tracer.send_signal(signal.SIGINT)
                tracer.wait()
                tracer = None
                total = 0
                with open(summary) as f:
                    for line in f:
                        if line.strip().endswith("total"):
                            total = int(line.split()[3])  # % time, seconds, usecs/call, calls
                os.unlink(summary)
                out[(sc, name)] = total / max(done, 1)
                print(f"  syscalls {sc} {name}: {total / max(done, 1):.2f}", file=sys.stderr)
        finally:
            # A tracer left over by an error was started by this run too.
            if tracer is not None and tracer.poll() is None:
                tracer.kill()
                tracer.wait()
            stop(p)
    return out


def valid(x):
    return x == x and x != 0


def round_ratios(ours, theirs):
    """One ratio per round: the servers of one round ran back to back, so each
    round's ratio is a like-for-like comparison."""
    return [a / b for a, b in zip(ours, theirs) if valid(a) and valid(b)]


def median_ratio(ours, theirs):
    pairs = round_ratios(ours, theirs)
    return f"{statistics.median(pairs):.2f}" if pairs else "-"


def spread_ratio(ours, theirs):
    """Median of the rounds' ratios with their lowest and highest, so a reader
    can tell a lead from noise."""
    pairs = round_ratios(ours, theirs)
    if not pairs:
        return "-"
    return f"{statistics.median(pairs):.2f} [{min(pairs):.2f}-{max(pairs):.2f}]"


def best_peer(peers, series):
    """The peer with the highest median, where series maps a server to its
    figures over the rounds."""
    scored = [(statistics.median(v), p) for p in peers
              if (v := [x for x in series.get(p, []) if x == x])]
    return max(scored)[1] if scored else None


def comparison_columns(servers):
    """The ratio columns this run's servers allow: ring against plain, ring
    against each peer and the best one, and plain against the best peer, so
    a reader can see whether either path leads."""
    peers = [s for s in servers if s not in QUILLETS]
    cols = []
    if "quillet" in servers and "quillet-plain" in servers:
        cols.append(("ring/plain", "quillet", "quillet-plain"))
    if "quillet" in servers:
        cols += [(f"quillet/{p}", "quillet", p) for p in peers]
        if peers:
            cols.append(("quillet/best peer", "quillet", None))
    if "quillet-plain" in servers and peers:
        cols.append(("plain/best peer", "quillet-plain", None))
    return peers, cols


def comparison_cells(cols, peers, series):
    cells = []
    for _, ours, theirs in cols:
        if theirs is None:
            best = best_peer(peers, series)
            cells.append(f"{spread_ratio(series[ours], series[best])} ({best})" if best else "-")
        elif theirs in QUILLETS:
            cells.append(spread_ratio(series[ours], series[theirs]))
        else:
            cells.append(median_ratio(series[ours], series[theirs]))
    return cells


def print_table(head, rows):
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for row in rows:
        print("| " + " | ".join(row) + " |")


def check_names(ap, given, known, what):
    unknown = [x for x in given if x not in known]
    if unknown:
        ap.error(f"unknown {what}: {', '.join(unknown)} (known: {', '.join(known)})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quillet", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=8)
    ap.add_argument("--servers", default="quillet,quillet-plain,nginx,lighttpd,h2o",
                    help="comma-separated servers, e.g. quillet,quillet-plain,lighttpd")
    ap.add_argument("--only", default="", help="comma-separated scenarios, e.g. S1,S3")
    ap.add_argument("--idle", type=int, default=5000)
    ap.add_argument("--syscall-seconds", type=int, default=3)
    ap.add_argument("--skip", default="", help="comma-separated parts to skip: load,unpinned,idle,syscalls")
    args = ap.parse_args()

    servers = list(dict.fromkeys(s for s in args.servers.split(",") if s))
    only = set(x for x in args.only.split(",") if x)
    skip = set(x for x in args.skip.split(",") if x)
    check_names(ap, servers, list(PORTS), "server")
    check_names(ap, sorted(only), [sc[0] for sc in SCENARIOS], "scenario")
    check_names(ap, sorted(skip), ["load", "unpinned", "idle", "syscalls"], "part")
    if not servers:
        ap.error("no servers given")
    if args.rounds < 1:
        ap.error("--rounds must be at least 1")

    # SIGTERM and SIGHUP end the run the way Ctrl-C does, through the cleanup
    # below, instead of leaving the servers this run started behind.
    signal.signal(signal.SIGTERM, exit_on_signal)
    signal.signal(signal.SIGHUP, exit_on_signal)

    root = None
    try:
        # Before anything slow: a port some other program holds ends the run.
        for name in servers:
            check_port(name, PORTS[name])
        root = tempfile.mkdtemp(prefix="quillet-bench-")
        os.chmod(root, 0o755)
        site = make_fixture(root)
        conf, logs = write_configs(root, site, 1)
        root2 = os.path.join(root, "two")
        os.makedirs(root2)
        conf2, _ = write_configs(root2, site, 2)

        quiet = []  # (when, {cpu: busy fraction})
        if not {"load", "unpinned"} <= skip:
            quiet.append(("before", background_busy()))
        results = {} if "load" in skip else run_scenarios(
            servers, args.quillet, conf, logs, site, args.rounds, args.seconds, only)
        unpinned = {} if "unpinned" in skip else run_unpinned(
            servers, args.quillet, conf2, logs, site, args.rounds, args.seconds)
        if quiet:
            quiet.append(("after", background_busy()))
        for when, busy in quiet:
            print(f"  background load {when}: " + ", ".join(
                f"CPU {c} {b:.0%} busy" for c, b in busy.items()), file=sys.stderr)
        noisy = any(b > 0.10 for _, busy in quiet for b in busy.values())
        idle = {} if "idle" in skip else idle_memory(servers, args.quillet, conf, logs, site, args.idle)
        calls = {} if "syscalls" in skip else syscalls(
            servers, args.quillet, conf, logs, site, args.syscall_seconds)

        peers, cols = comparison_columns(servers)
        if noisy:
            print("\n**Other work was running on the benchmark CPUs** with no server of this "
                  "run going (" + "; ".join(
                      f"{when}: " + ", ".join(f"CPU {c} {b:.0%}" for c, b in busy.items())
                      for when, busy in quiet)
                  + " busy). Every figure below is slowed by it, and the CPU-"
                  f"{SERVER_CPU} busy figures count it as server cost.")
        if results:
            print(f"\n## Load (median of {args.rounds} rounds of {args.seconds} s; "
                  f"server on CPU {SERVER_CPU}, wrk -t1 on CPU {WRK_CPU})\n")
            print(f"Each cell: rate (work per server-process CPU-s / per CPU-{SERVER_CPU} busy s). "
                  f"CPU-{SERVER_CPU} busy time is all its non-idle, non-iowait time from "
                  f"/proc/stat, so it also holds the kernel's network work for the server "
                  f"and anything else that ran there.\n")
            rows = []
            for sc, _, _, _, unit, _ in SCENARIOS:
                if (sc, servers[0]) not in results:
                    continue
                unit_name = "MB/s" if unit == "bytes" else "req/s"
                row = [sc]
                for s in servers:
                    v = results.get((sc, s), [])
                    rate, per_cpu, per_busy = (statistics.median(r[i] for r in v) for i in range(3))
                    row.append(f"{rate:,.0f} {unit_name} ({per_cpu:,.0f} / {per_busy:,.0f})")
                rows.append(row)
            print_table(["scenario"] + servers, rows)
        if results and cols:
            print(f"\n## Ratios of work per server CPU-second (median of each round's ratio, "
                  f"[lowest-highest] over the rounds)\n")
            notes = []
            if any(cost == "cpu" and (sc, servers[0]) in results for sc, *_, cost in SCENARIOS):
                notes.append(f"S4 counts the busy time of CPU {SERVER_CPU}; the others count "
                             "the server processes' own CPU time.")
            if cols and cols[0][0] == "ring/plain":
                notes.append("Ring is quillet, plain is quillet-plain.")
            if notes:
                print(" ".join(notes) + "\n")
            rows = []
            for sc, _, _, _, unit, cost in SCENARIOS:
                if (sc, servers[0]) not in results:
                    continue
                at = 2 if cost == "cpu" else 1
                series = {s: [r[at] for r in results.get((sc, s), [])] for s in servers}
                rows.append([sc, f"CPU {SERVER_CPU}" if cost == "cpu" else "process"]
                            + comparison_cells(cols, peers, series))
            print_table(["scenario", "cost"] + [c[0] for c in cols], rows)
        if unpinned:
            print("\n## U1: 1 KiB file, unpinned, two workers each, wrk -t2 (requests per second)\n")
            med = {s: statistics.median(v) for s, v in unpinned.items()}
            print_table(servers + [c[0] for c in cols],
                        [[f"{med[s]:,.0f}" for s in servers] + comparison_cells(cols, peers, unpinned)])
        if idle:
            print(f"\n## Idle memory ({args.idle} keep-alive connections)\n")
            print_table(["server", "RSS before (KiB)", "RSS after (KiB)", "bytes per connection"],
                        [[s, f"{idle[s][0]:,}", f"{idle[s][1]:,}", f"{idle[s][2]:,.0f}"]
                         for s in servers])
        if calls:
            print(f"\n## System calls per request (strace -c -f over {args.syscall_seconds} s of wrk -c64)\n")
            print_table(["scenario"] + servers,
                        [[sc] + [f"{calls[(sc, s)]:.2f}" for s in servers]
                         for sc in ("S1", "S2", "S3", "S6")])
    except PortTaken as e:
        print(f"error: {e}", file=sys.stderr)
        sys.exit(2)
    except KeyboardInterrupt:
        print("\ninterrupted; stopping the servers this run started", file=sys.stderr)
        sys.exit(130)
    finally:
        stop_all()
        if root:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
