#!/usr/bin/env python3
"""Side-by-side load benchmark: Quillet on both of its I/O paths (io_uring,
and the plain one chosen by QUILLET_NO_IO_URING), a bare responder (the
project's HTTP server answering a fixed body with no request path behind it,
S1 only) and three peer static servers on the same fixture folder, each pinned
to CPU 0 with wrk pinned to CPU 1, loopback only. Prints medians, requests per
server CPU-second, and each ratio with its spread over the rounds and a verdict
only where the spread allows one. Every run also measures what else kept the
two CPUs busy and whether wrk's CPU was saturated, since on a shared machine
either can decide a figure.

With --profile it instead records each server under wrk with perf and prints
its user/kernel split and the functions with the most self time on each side.

It stops only the servers it started itself, by the process group and session
it gave each one; it never stops anything by name, and refuses to start when
one of its ports is already held by some other program.

Run through bench/run-load.sh, which installs what is needed and builds the
release binary.
"""

import argparse
import csv
import errno
import os
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import cgroups
import cold
import memory
import netns
from cgroups import session_pids

HERE = os.path.dirname(os.path.abspath(__file__))
TICK = os.sysconf("SC_CLK_TCK")

PORTS = {"quillet": 8901, "nginx": 8902, "lighttpd": 8903, "h2o": 8904, "quillet-plain": 8905,
         "bare": 8906}
# Both entries run the same binary; the plain one is told to leave io_uring
# alone, so every round measures the two paths under the same conditions.
QUILLETS = {"quillet": False, "quillet-plain": True}  # name -> plain path
NO_RING = "QUILLET_NO_IO_URING"
# Servers that are a yardstick rather than a contender, with the only parts
# they take part in: the bare responder answers one fixed body, so only the
# 1 KiB file asks it the same question the others are asked.
REFERENCES = {"bare": {"S1", "syscalls"}}
# The servers built from this project, and whether each should hold an io_uring.
RINGS = {"quillet": True, "quillet-plain": False, "bare": True}

SERVER_CPU = 0
WRK_CPU = 1
# A run whose client CPU was at least this busy was limited by wrk (or by what
# else ran beside it), not by the server: its requests per second say nothing
# about the server, only its requests per server CPU-second do.
CLIENT_SATURATED = 0.90
# Fewer rounds than this give no verdict: two ratios on one side of 1 are too
# easily luck on these machines.
VERDICT_ROUNDS = 3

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
    # A new connection for every request, as scripts and crawlers make them:
    # wrk connects again each time the server closes.
    ("S7", "/f1k.bin", 64, ["-H", "Connection: close"], "req", "process"),
    # Fresh connections carrying ten pipelined requests of every kind, the
    # last closing it (mixed.lua): new connections, pipelining and answers of
    # every size on one loop at once.
    ("M1", "/", 64, ["-s", os.path.join(os.path.dirname(os.path.abspath(__file__)), "mixed.lua")],
     "req", "process"),
    # Many files (many.lua): 1 KiB files in 256 folders asked for at random,
    # so every cache a server keeps of file status and open files misses far
    # more often than on one file. Only whole (2xx) answers count: a server
    # that refuses some of them is not rewarded for it. S8L is the same with
    # a larger site. The arguments after "--" are many.lua's.
    ("S8", "/", 64, ["-s", os.path.join(HERE, "many.lua"), "--", "many", "32768", "256"],
     "whole", "process"),
    ("S8L", "/", 64, ["-s", os.path.join(HERE, "many.lua"), "--", "manyL", "200000", "256"],
     "whole", "process"),
]
MANY_FOLDERS = 256
# Scenarios whose fixture is only made when they run: 200,000 files take a
# while to write.
MANY_SITES = {"S8": "many", "S8L": "manyL"}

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


def many_count(sc):
    _, _, _, extra, _, _ = scenario(sc)
    return int(extra[extra.index("--") + 2])


def make_many(site, prefix, count):
    """COUNT files of 1 KiB in MANY_FOLDERS folders, as many.lua names them;
    each starts with its own number, so a wrong file is told from the right
    one, and the rest is random."""
    top = os.path.join(site, prefix)
    for d in range(MANY_FOLDERS):
        os.makedirs(os.path.join(top, f"d{d:03d}"), exist_ok=True)
    noise = os.urandom(1 << 20)
    for i in range(count):
        body = f"{i:08d}\n".encode()
        at = (i * 1013) % ((1 << 20) - 1024)
        body += noise[at:at + 1024 - len(body)]
        fd = os.open(many_path(site, prefix, i), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            os.write(fd, body)
        finally:
            os.close(fd)


def many_path(site, prefix, i):
    return os.path.join(site, prefix, f"d{i % MANY_FOLDERS:03d}", f"f{i:06d}.bin")


def write_configs(root, site, workers, bind="127.0.0.1"):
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
    listen {bind}:{PORTS['nginx']};
    root {site};
    index index.html;
  }}
}}
""")
    conf["lighttpd"] = os.path.join(root, "lighttpd.conf")
    with open(conf["lighttpd"], "w") as f:
        f.write(f"""server.document-root = "{site}"
server.port = {PORTS['lighttpd']}
server.bind = "{bind}"
server.max-worker = {workers if workers > 1 else 0}
server.max-keep-alive-requests = 100000000
server.max-fds = {LIGHTTPD_FDS[0]}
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
  host: {bind}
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


CONFIGS = {}
# lighttpd keeps a descriptor open for each file it answered lately (its
# cache of open files, whatever its stat-cache engine), and answers 403 when
# open() then fails for want of descriptors: it needs room for every file of
# the largest site besides its connections. main() raises this before any
# configuration is written when a many-files site is made. Where the hard
# limit on descriptors is lower (a container without CAP_SYS_RESOURCE) its
# setrlimit fails and it runs with the hard limit.
LIGHTTPD_FDS = [40000]


def configs_for(root, site, workers, bind):
    """The peers' configuration files for a number of workers and a listening
    address, written once per run."""
    key = (workers, bind)
    if key not in CONFIGS:
        where = os.path.join(root, f"conf-{workers}-{bind}")
        os.makedirs(where, exist_ok=True)
        CONFIGS[key] = write_configs(where, site, workers, bind)[0]
    return CONFIGS[key]


LOOP = netns.Loopback()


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


def runs_in(name, part):
    return name not in REFERENCES or part in REFERENCES[name]


def cpu_list(cpus):
    return ",".join(str(c) for c in cpus)


def start(name, bins, conf, logs, site, pinned, net=LOOP, cpus=(SERVER_CPU,)):
    """Starts one server, pinned to cpus when pinned, inside the server's
    side of net, and waits until it answers from the client's side."""
    with net.server_side():
        check_port(name, PORTS[name])
    pin = net.server_prefix + (["taskset", "-c", cpu_list(cpus)] if pinned else [])
    env = None
    if name in RINGS:
        if name == "bare":
            cmd = pin + [bins["bare"], str(PORTS[name]), os.path.join(site, "f1k.bin")]
        else:
            cmd = pin + [bins["quillet"], "-port", str(PORTS[name]), "-path", site]
        err = open(os.path.join(logs, f"{name}.log"), "ab")
        env = dict(os.environ)
        env.pop(NO_RING, None)
        if not RINGS[name]:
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
                with net.client_side():
                    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                try:
                    probe.settimeout(0.2)
                    probe.connect((net.host, PORTS[name]))
                finally:
                    probe.close()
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
            if name in RINGS and has_ring(p.pid) != RINGS[name]:
                print(f"  warning: {name} runs {'without' if RINGS[name] else 'with'} an "
                      f"io_uring, so ring and plain are not what they say", file=sys.stderr)
            return p
        raise RuntimeError(f"{name} did not start within 10 s")
    except BaseException:
        stop(p)
        raise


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


def cpu_snapshot(cpus=(SERVER_CPU, WRK_CPU)):
    """Per benchmark CPU, seconds since boot: busy (non-idle, non-iowait),
    of which stolen by the host, and all. Guest time is left out because the
    kernel already counts it inside user and nice."""
    snap = {}
    with open("/proc/stat") as f:
        for line in f:
            m = re.match(r"cpu(\d+) ", line)
            if not m or int(m.group(1)) not in cpus:
                continue
            v = [int(x) for x in line.split()[1:9]]
            user, nice, system, idle, iowait, irq, softirq, steal = v + [0] * (8 - len(v))
            snap[int(m.group(1))] = ((user + nice + system + irq + softirq + steal) / TICK,
                                     steal / TICK, sum(v[:8]) / TICK)
    for c in cpus:
        if c not in snap:
            raise RuntimeError(f"no cpu{c} line in /proc/stat")
    return snap


def cpu_use(before, after):
    """Per CPU between two snapshots: (busy seconds, busy fraction, stolen
    fraction)."""
    out = {}
    for c in before:
        span = after[c][2] - before[c][2]
        busy = after[c][0] - before[c][0]
        steal = after[c][1] - before[c][1]
        out[c] = (busy, busy / span if span > 0 else 0.0, steal / span if span > 0 else 0.0)
    return out


def background_busy(secs=1.0, cpus=(SERVER_CPU, WRK_CPU)):
    """How busy the benchmark CPUs are while nothing of this run is going.
    CPU-0 busy time counts whatever runs there, so a build or a test run
    beside the benchmark inflates it (and slows every server); the report
    names it so such a run is not taken at face value."""
    before = cpu_snapshot(cpus)
    time.sleep(secs)
    return {c: frac for c, (_, frac, _) in cpu_use(before, cpu_snapshot(cpus)).items()}


def busy_before(cpus, secs=0.5):
    """The mean busy share of cpus over a short look with nothing of this run
    going: the machine's other load where a part is about to run."""
    busy = background_busy(secs, tuple(cpus))
    return sum(busy.values()) / len(busy)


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


def wrk(url, conns, secs, extra, threads, pinned, net=LOOP, cpus=(WRK_CPU,)):
    """One wrk run, on cpus when pinned, from the client's side of net. The
    arguments in extra after a "--" go after the URL, to wrk's script.
    Besides its figures, the CPU seconds wrk itself used: it is the only child
    this process waits for meanwhile, so the growth of the waited-for
    children's usage is wrk's own."""
    head, tail = (extra[:extra.index("--")], extra[extra.index("--"):]) if "--" in extra else (extra, [])
    cmd = net.client_prefix + (["taskset", "-c", cpu_list(cpus)] if pinned else []) + [
        "wrk", f"-t{threads}", f"-c{conns}", f"-d{secs}s"] + head + [url] + tail
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    client_cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"Transfer/sec:\s+([\d.]+)(\w+)", out)
    scale = {"B": 1, "KB": 1e3 * 1.024, "MB": 1.048576e6, "GB": 1.073741824e9}[m.group(2)]
    non2xx = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    return rps, float(m.group(1)) * scale, (non2xx.group(1) if non2xx else "0"), errors, client_cpu


def scenario(sc):
    return next(x for x in SCENARIOS if x[0] == sc)


def measured_run(name, p, sc, rnd, secs, net=LOOP):
    """One wrk run against a started server, with what the two CPUs did
    meanwhile: the server's and wrk's own CPU time, and the rest of each CPU's
    busy time, which is other programs, the host's steal and kernel work
    charged to no process."""
    _, path, conns, extra, unit, _ = scenario(sc)
    url = f"http://{net.host}:{PORTS[name]}{path}"
    before = cpu_seconds(p.pid)
    snap = cpu_snapshot()
    t0 = time.time()
    rps, bps, non2xx, errs, client_cpu = wrk(url, conns, secs, extra, 1, pinned=True, net=net)
    wall = time.time() - t0
    use = cpu_use(snap, cpu_snapshot())
    cpu = cpu_seconds(p.pid) - before
    busy = use[SERVER_CPU][0]
    if unit == "req":
        rate, work = rps, rps * wall
    elif unit == "whole":
        # Refusals (wrk's count of answers of status 400 and above) are not
        # work done.
        whole = max(0.0, rps * wall - int(non2xx))
        rate, work = whole / wall, whole
    else:
        rate, work = bps / 1e6, bps * wall / 1e6
    run = {
        "round": rnd, "scenario": sc, "server": name, "rate": rate, "wall": wall,
        "per_cpu": work / cpu if cpu > 0 else float("nan"),
        "per_busy": work / busy if busy > 0 else float("nan"),
        "server_cpu": cpu / wall, "client_cpu": client_cpu / wall,
        "busy0": use[SERVER_CPU][1], "busy1": use[WRK_CPU][1],
        "steal0": use[SERVER_CPU][2], "steal1": use[WRK_CPU][2],
        "other0": max(0.0, use[SERVER_CPU][1] - cpu / wall),
        "other1": max(0.0, use[WRK_CPU][1] - client_cpu / wall),
        "non2xx": non2xx, "errors": errs.group(1) if errs else "",
    }
    run["client_bound"] = run["busy1"] >= CLIENT_SATURATED
    return run


def check_many(net, port, site, prefix, count, asked=1000):
    """Right after a many-files run, on the same server: asks for random files
    of the site one after another on a kept connection and compares every
    answer with the file on disk. Returns the count of each status and of
    answers of 200 whose body was not the file's."""
    import http.client
    import random
    statuses, wrong, errors = {}, 0, 0
    conn = None
    for _ in range(asked):
        i = random.randrange(count)
        try:
            if conn is None:
                conn = http.client.HTTPConnection(net.host, port, timeout=5)
                with net.client_side():
                    conn.connect()
            conn.request("GET", f"/{prefix}/d{i % MANY_FOLDERS:03d}/f{i:06d}.bin")
            resp = conn.getresponse()
            body = resp.read()
        except (OSError, http.client.HTTPException):
            errors += 1
            if conn is not None:
                conn.close()
            conn = None
            continue
        statuses[resp.status] = statuses.get(resp.status, 0) + 1
        if resp.status == 200:
            with open(many_path(site, prefix, i), "rb") as f:
                if f.read() != body:
                    wrong += 1
        if resp.getheader("Connection", "").lower() == "close":
            conn.close()
            conn = None
    if conn is not None:
        conn.close()
    return {"asked": asked, "statuses": statuses, "wrong": wrong, "errors": errors}


def run_scenarios(servers, bins, conf, logs, site, rounds, secs, only, net=LOOP, checks=None):
    """Each round runs every scenario on every server, the servers of one
    scenario back to back and in a rotating order, so that a machine whose
    speed drifts over minutes favours no server. Each round starts with a
    short look at the CPUs while nothing of this run is going."""
    results = {}  # (scenario, server) -> the rounds' runs
    quiet = []    # per round: {cpu: busy fraction} with no server running
    for rnd in range(rounds):
        quiet.append(background_busy(0.5))
        print(f"  round {rnd + 1}: with nothing of this run going, " + ", ".join(
            f"CPU {c} {b:.0%} busy" for c, b in quiet[-1].items()), file=sys.stderr)
        for sc, *_ in SCENARIOS:
            if only and sc not in only:
                continue
            these = [s for s in servers if runs_in(s, sc)]
            if not these:
                continue
            shift = rnd % len(these)
            for name in these[shift:] + these[:shift]:
                p = start(name, bins, conf, logs, site, pinned=True, net=net)
                try:
                    r = measured_run(name, p, sc, rnd, secs, net)
                    if sc in MANY_SITES and checks is not None:
                        checks.setdefault((sc, name), []).append(
                            check_many(net, PORTS[name], site, MANY_SITES[sc], many_count(sc)))
                finally:
                    stop(p)
                results.setdefault((sc, name), []).append(r)
                bad = (f", {r['non2xx']} non-2xx" if r["non2xx"] != "0" else "") + (
                    f", socket errors {r['errors']}" if r["errors"] else "")
                print(f"  round {rnd + 1} {net.name} {sc} {name}: {r['rate']:,.1f} "
                      f"({r['per_cpu']:,.1f} per process CPU-s, {r['per_busy']:,.1f} per "
                      f"CPU-{SERVER_CPU} busy s); CPU {SERVER_CPU} {r['busy0']:.0%} busy "
                      f"(server {r['server_cpu']:.0%}), CPU {WRK_CPU} {r['busy1']:.0%} busy "
                      f"(wrk {r['client_cpu']:.0%})"
                      + (" CLIENT-BOUND" if r["client_bound"] else "") + bad, file=sys.stderr)
    return results, quiet


# wrk's threads in U1. With two, wrk was the limit: both of its CPUs were
# full (196 % of 200) and every server, the bare responder too, came within a
# few per cent of the same ~300k requests per second. With four, wrk keeps
# CPU to spare and the two workers each server has are what is measured.
UNPINNED_CLIENTS = 4


def run_unpinned(servers, bins, conf2, logs, site, rounds, secs):
    results = {}  # server -> {round: req/s}
    client = {}   # server -> {round: wrk's CPUs in use}
    these = [s for s in servers if runs_in(s, "U1")]
    for rnd in range(rounds):
        shift = rnd % len(these) if these else 0
        for name in these[shift:] + these[:shift]:
            p = start(name, bins, conf2, logs, site, pinned=False)
            try:
                t0 = time.time()
                rps, _, _, _, client_cpu = wrk(f"http://127.0.0.1:{PORTS[name]}/f1k.bin", 64, secs, [],
                                               UNPINNED_CLIENTS, False)
                cpus = client_cpu / (time.time() - t0)
                results.setdefault(name, {})[rnd] = rps
                client.setdefault(name, {})[rnd] = cpus
                print(f"  round {rnd + 1} U1 {name}: {rps:,.0f} (wrk {cpus:.0%} of "
                      f"{UNPINNED_CLIENTS * 100}% CPU)", file=sys.stderr)
            finally:
                stop(p)
    return results, client


# W4: every server with four workers on CPUs 0-3, wrk with eight threads on
# CPUs 4-11 so that the client has CPU to spare, 256 connections, S1's file.
W4_SERVER_CPUS = (0, 1, 2, 3)
W4_CLIENT_CPUS = tuple(range(4, 12))
W4_CONNS = 256
W4_THREADS = 8


def w4_possible():
    return os.cpu_count() >= max(W4_CLIENT_CPUS) + 1 and len(os.sched_getaffinity(0)) >= 12


def run_w4(servers, bins, root, logs, site, rounds, secs, net):
    """Requests per second with all four of a server's CPUs full, and the work
    per CPU-second: per server-process CPU-second and per busy second of CPUs
    0-3 (softirq included, which is what counts over two namespaces, where
    RPS steers the server's receive work to those four CPUs)."""
    conf = configs_for(root, site, len(W4_SERVER_CPUS), net.bind)
    these = [s for s in servers if runs_in(s, "W4")]
    results = {}  # server -> {round: run}
    all_cpus = W4_SERVER_CPUS + W4_CLIENT_CPUS
    net.steer(W4_SERVER_CPUS, W4_CLIENT_CPUS)
    try:
        for rnd in range(rounds):
            quiet = (busy_before(W4_SERVER_CPUS), busy_before(W4_CLIENT_CPUS))
            print(f"  round {rnd + 1} W4: with nothing of this run going, CPUs 0-3 {quiet[0]:.0%} "
                  f"busy, CPUs 4-11 {quiet[1]:.0%}", file=sys.stderr)
            shift = rnd % len(these) if these else 0
            for name in these[shift:] + these[:shift]:
                p = start(name, bins, conf, logs, site, pinned=True, net=net, cpus=W4_SERVER_CPUS)
                try:
                    before = cpu_seconds(p.pid)
                    snap = cpu_snapshot(all_cpus)
                    t0 = time.time()
                    rps, _, non2xx, errs, client_cpu = wrk(
                        f"http://{net.host}:{PORTS[name]}/f1k.bin", W4_CONNS, secs, [], W4_THREADS,
                        True, net, W4_CLIENT_CPUS)
                    wall = time.time() - t0
                    use = cpu_use(snap, cpu_snapshot(all_cpus))
                    cpu = cpu_seconds(p.pid) - before
                finally:
                    stop(p)
                busy = sum(use[c][0] for c in W4_SERVER_CPUS)
                run = {"rate": rps, "per_cpu": rps * wall / cpu if cpu > 0 else float("nan"),
                       "per_busy": rps * wall / busy if busy > 0 else float("nan"),
                       "server_busy": sum(use[c][1] for c in W4_SERVER_CPUS),
                       "server_cpu": cpu / wall, "client_cpu": client_cpu / wall,
                       "client_busy": sum(use[c][1] for c in W4_CLIENT_CPUS), "non2xx": non2xx,
                       "quiet": quiet}
                results.setdefault(name, {})[rnd] = run
                print(f"  round {rnd + 1} {net.name} W4 {name}: {rps:,.0f} req/s "
                      f"({run['per_cpu']:,.0f} per process CPU-s, {run['per_busy']:,.0f} per busy "
                      f"CPU-s); CPUs 0-3 {run['server_busy']:.0%} busy (server "
                      f"{run['server_cpu']:.0%}), wrk {run['client_cpu']:.0%} of "
                      f"{len(W4_CLIENT_CPUS) * 100}%"
                      + (f", {non2xx} non-2xx" if non2xx != "0" else ""), file=sys.stderr)
    finally:
        net.steer((SERVER_CPU,), (WRK_CPU,))
    return results


def spread(values, fmt="{:,.0f}"):
    return (f"{fmt.format(statistics.median(values))} [{fmt.format(min(values))}-"
            f"{fmt.format(max(values))}]")


def report_w4(servers, results, net, rounds, secs):
    these = [s for s in servers if s in results]
    if not these:
        return
    print(f"\n## W4 over {NET_TITLES[net]}: 1 KiB file, four workers on CPUs 0-3, wrk "
          f"-t{W4_THREADS} on CPUs 4-11, {W4_CONNS} connections ({rounds} rounds of {secs} s; "
          f"median [lowest-highest])\n")
    print("\"Busy\" is the busy time of CPUs 0-3 from /proc/stat (400 % = all four full), softirq "
          "included; wrk's share is of its eight CPUs. \"Other load\": how busy CPUs 0-3 and 4-11 "
          "were, on average, over 0.5 s before each round with nothing of this run going.\n")
    rows = []
    for s in these:
        v = list(results[s].values())
        rows.append([s, spread([r["rate"] for r in v]), spread([r["per_cpu"] for r in v]),
                     spread([r["per_busy"] for r in v]),
                     spread([100 * r["server_busy"] for r in v], "{:.0f} %"),
                     spread([100 * r["client_cpu"] for r in v], "{:.0f} %"),
                     spread([100 * r["quiet"][0] for r in v], "{:.0f} %") + " / "
                     + spread([100 * r["quiet"][1] for r in v], "{:.0f} %")])
    print_table(["server", "req/s", "req per server CPU-s", "req per busy CPU-s (CPUs 0-3)",
                 "CPUs 0-3 busy", "wrk CPU", "other load before (0-3 / 4-11)"], rows)
    peers, cols = comparison_columns(these)
    if cols:
        print()
        rows = []
        for key, what in (("rate", "req/s"), ("per_busy", "per busy CPU-s")):
            series = {s: {rnd: r[key] for rnd, r in results[s].items()} for s in these}
            rows.append([what] + comparison_cells(cols, peers, series))
        print_table(["W4 ratio of"] + [c[0] for c in cols], rows)


def idle_memory(servers, bins, conf, logs, site, count):
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 1000), hard))
    out = {}
    for name in servers:
        if not runs_in(name, "idle"):
            continue
        p = start(name, bins, conf, logs, site, pinned=True)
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


SYSCALL_CASES = ["S1", "S2", "S3", "S6", "S7", "S8", "S8L"]
# The scenarios whose system calls are also broken down call by call.
SYSCALL_BREAKDOWN = ["S8", "S8L"]


def strace_counts(summary):
    """strace -c's table: calls of each system call, and the total."""
    calls, total = {}, 0
    with open(summary) as f:
        for line in f:
            fields = line.split()
            if len(fields) < 5 or not re.match(r"^[\d.]+$", fields[0]):
                continue
            if fields[-1] == "total":
                total = int(fields[3])  # % time, seconds, usecs/call, calls
            else:
                calls[fields[-1]] = int(fields[3])
    return calls, total


def syscalls(servers, bins, conf, logs, site, secs, wanted=None, breakdown=None):
    """System calls per request under load: strace -c follows every server
    process and thread while wrk runs, and the total is divided by the
    requests wrk completed. breakdown, where given, gets the calls per
    request of each system call for the SYSCALL_BREAKDOWN scenarios."""
    out = {}
    cases = [(sc, scenario(sc)[1], scenario(sc)[3]) for sc in SYSCALL_CASES
             if wanted is None or sc in wanted]
    for name in servers:
        if not runs_in(name, "syscalls"):
            continue
        p = start(name, bins, conf, logs, site, pinned=True)
        tracer = None
        try:
            for sc, path, extra in cases:
                if name in REFERENCES and sc not in REFERENCES[name]:
                    continue
                pids = session_pids(p.pid)
                summary = tempfile.mktemp()
                cmd = ["strace", "-c", "-f", "-o", summary]
                for pid in pids:
                    cmd += ["-p", str(pid)]
                tracer = subprocess.Popen(cmd, stderr=subprocess.DEVNULL)
                time.sleep(1.0)
                head, tail = ((extra[:extra.index("--")], extra[extra.index("--"):]) if "--" in extra
                              else (extra, []))
                wcmd = ["taskset", "-c", str(WRK_CPU), "wrk", "-t1", "-c64", f"-d{secs}s"] + head + [
                    f"http://127.0.0.1:{PORTS[name]}{path}"] + tail
                res = subprocess.run(wcmd, capture_output=True, text=True, check=True).stdout
                done = int(re.search(r"(\d+) requests in", res).group(1))
                time.sleep(0.5)
                tracer.send_signal(signal.SIGINT)
                tracer.wait()
                tracer = None
                counts, total = strace_counts(summary)
                os.unlink(summary)
                out[(sc, name)] = total / max(done, 1)
                if breakdown is not None and sc in SYSCALL_BREAKDOWN:
                    breakdown[(sc, name)] = {k: v / max(done, 1) for k, v in counts.items()}
                print(f"  syscalls {sc} {name}: {total / max(done, 1):.2f}", file=sys.stderr)
        finally:
            # A tracer left over by an error was started by this run too.
            if tracer is not None and tracer.poll() is None:
                tracer.kill()
                tracer.wait()
            stop(p)
    return out


def short_symbol(sym, width=90):
    """A symbol a reader can take in: template arguments and parameter lists
    folded, long names cut."""
    out, depth = [], 0
    for ch in sym:
        if ch in "<(":
            if depth == 0:
                out.append(ch + "…")
            depth += 1
        elif ch in ">)" and depth:
            depth -= 1
            if depth == 0:
                out.append(ch)
        elif depth == 0:
            out.append(ch)
    text = "".join(out).replace("(…)", "()")
    # "(anonymous namespace)" folds into "(…)" as well; say what it was.
    text = text.replace("::()::", "::(anon)::")
    return text if len(text) <= width else text[:width - 1] + "…"


FRAME = re.compile(r"^\s*([0-9a-f]+) (.*) \(([^()]*)\)$")
# Where a virtual machine's kernel turns interrupts back on: a timer sample
# due while they were off lands here, so the time belongs to the function
# that turned them on.
IRQ_ON = re.compile(r"irq_enable|irq_restore|unlock_irq|raw_callee_save|restore_fl")


def is_kernel(addr, dso):
    return dso.startswith("[kernel") or int(addr, 16) >= 0xffff800000000000


def perf_samples(data):
    """Every sample of a perf.data file as (period, [(addr, symbol, object)]),
    leaf first."""
    proc = subprocess.Popen(["perf", "script", "-i", data, "-F", "comm,tid,period,ip,sym,dso"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            errors="replace")
    period, frames = None, []
    for line in proc.stdout:
        line = line.rstrip("\n")
        if not line.strip():
            continue
        if not line[0].isspace():
            if period is not None:
                yield period, frames
            fields = line.split()
            period = int(fields[-1]) if fields and fields[-1].isdigit() else 1
            frames = []
            continue
        m = FRAME.match(line)
        if m:
            frames.append(m.groups())
    if period is not None:
        yield period, frames
    if proc.wait() != 0:
        raise RuntimeError(f"perf script failed on {data}")


def analyse_profile(data):
    total = user = kernel = 0
    user_self, kernel_self, objects, irq_on = {}, {}, {}, {}
    count = 0
    for period, frames in perf_samples(data):
        if not frames:
            continue
        count += 1
        total += period
        addr, sym, dso = frames[0]
        name = sym if sym != "[unknown]" else f"{os.path.basename(dso)}+0x{addr}"
        if is_kernel(addr, dso):
            kernel += period
            kernel_self[name] = kernel_self.get(name, 0) + period
            if IRQ_ON.search(sym):
                caller = next((f[1] for f in frames[1:] if not IRQ_ON.search(f[1])), "?")
                irq_on[caller] = irq_on.get(caller, 0) + period
        else:
            user += period
            user_self[name] = user_self.get(name, 0) + period
            obj = os.path.basename(dso)
            objects[obj] = objects.get(obj, 0) + period
    return {"samples": count, "total": total, "user": user, "kernel": kernel,
            "user_self": user_self, "kernel_self": kernel_self, "objects": objects,
            "irq_on": irq_on}


def profile(servers, bins, conf, logs, site, scenarios, secs, top, keep):
    """Each server under wrk for one scenario at a time, pinned as in the load
    rounds, with perf recording the server's processes. perf runs on wrk's CPU
    so that the server's CPU holds the server alone."""
    out = {}
    for sc in scenarios:
        _, path, conns, extra, unit, _ = scenario(sc)
        for name in servers:
            if not runs_in(name, sc):
                continue
            data = os.path.join(keep, f"{sc}-{name}.perf.data")
            p = start(name, bins, conf, logs, site, pinned=True)
            rec = None
            try:
                pids = ",".join(str(x) for x in session_pids(p.pid, live_only=True))
                with open(os.path.join(logs, "perf.log"), "ab") as err:
                    rec = subprocess.Popen(
                        ["taskset", "-c", str(WRK_CPU), "perf", "record", "-e", "cpu-clock", "-g",
                         "-o", data, "-p", pids], stdout=subprocess.DEVNULL, stderr=err)
                time.sleep(0.5)  # perf attaches to every thread before the load starts
                if rec.poll() is not None:
                    raise RuntimeError(f"perf record ended at start (exit status {rec.returncode}); "
                                       f"see {os.path.join(logs, 'perf.log')}")
                rps, bps, *_ = wrk(f"http://127.0.0.1:{PORTS[name]}{path}", conns, secs, extra, 1,
                                   pinned=True)
                rec.send_signal(signal.SIGINT)
                rec.wait(timeout=60)
                rec = None
            finally:
                if rec is not None and rec.poll() is None:
                    rec.kill()
                    rec.wait()
                stop(p)
            prof = analyse_profile(data)
            prof["rate"] = rps if unit == "req" else bps / 1e6
            prof["unit"] = "req/s" if unit == "req" else "MB/s"
            out[(sc, name)] = prof
            print(f"  profile {sc} {name}: {prof['rate']:,.0f} {prof['unit']} under perf, "
                  f"{prof['samples']} samples", file=sys.stderr)
            print_profile(sc, name, prof, top)
    return out


def share(part, whole):
    return f"{100 * part / whole:.1f} %" if whole else "-"


def print_profile(sc, name, prof, top):
    t = prof["total"]
    print(f"\n## {sc} {name}: {prof['rate']:,.0f} {prof['unit']} under perf, "
          f"{prof['samples']} samples; user {share(prof['user'], t)}, kernel {share(prof['kernel'], t)}\n")
    for side, table in (("user", prof["user_self"]), ("kernel", prof["kernel_self"])):
        rows = sorted(table.items(), key=lambda kv: -kv[1])[:top]
        print(f"Top {side} functions by self time (share of all samples):\n")
        print_table(["self", "function"], [[share(v, t), f"`{short_symbol(k)}`"] for k, v in rows])
        print()
    if prof["objects"]:
        print("User time by object: " + ", ".join(
            f"{k} {share(v, t)}" for k, v in sorted(prof["objects"].items(), key=lambda kv: -kv[1])[:6]))
    irq = sum(prof["irq_on"].values())
    if irq:
        print(f"\nKernel samples on an interrupt re-enable ({share(irq, t)}; a timer sample due "
              "while interrupts were off lands there), by the function that re-enabled them: "
              + ", ".join(f"`{short_symbol(k, 50)}` {share(v, t)}"
                          for k, v in sorted(prof["irq_on"].items(), key=lambda kv: -kv[1])[:6]))


def print_profile_summary(profiles):
    if len(profiles) < 2:
        return
    print("\n## Side by side\n")
    rows = []
    for (sc, name), prof in profiles.items():
        t = prof["total"]
        tops = []
        for table in (prof["user_self"], prof["kernel_self"]):
            best = max(table.items(), key=lambda kv: kv[1], default=None)
            tops.append(f"`{short_symbol(best[0], 40)}` {share(best[1], t)}" if best else "-")
        rows.append([sc, name, f"{prof['rate']:,.0f} {prof['unit']}", str(prof["samples"]),
                     share(prof["user"], t), share(prof["kernel"], t)] + tops)
    print_table(["scenario", "server", "rate under perf", "samples", "user", "kernel",
                 "top user function", "top kernel function"], rows)


def valid(x):
    return x == x and x != 0


def round_ratios(ours, theirs):
    """One ratio per round, where ours and theirs map a round to a figure: the
    servers of one round ran back to back, so each round's ratio is a
    like-for-like comparison."""
    return [ours[r] / theirs[r] for r in ours
            if r in theirs and valid(ours[r]) and valid(theirs[r])]


def verdict(pairs):
    """A lead only where every round agrees on it."""
    if len(pairs) < VERDICT_ROUNDS:
        return "too few rounds"
    if min(pairs) > 1:
        return "ahead"
    if max(pairs) < 1:
        return "behind"
    return "within noise"


def spread_ratio(ours, theirs, judge=True):
    """Median of the rounds' ratios with their lowest and highest, so a reader
    can tell a lead from noise, and the verdict the spread allows."""
    pairs = round_ratios(ours, theirs)
    if not pairs:
        return "-"
    text = f"{statistics.median(pairs):.2f} [{min(pairs):.2f}-{max(pairs):.2f}]"
    return f"{text} {verdict(pairs)}" if judge else text


def best_peer(peers, series, ours):
    """The peer `ours` compares worst with: the lowest median of the rounds'
    ratios, where series maps a server to its figures by round. (The peer
    with the highest median figure is not always it: the rounds' ratios pair
    each round's own figures.)"""
    scored = [(statistics.median(pairs), p) for p in peers
              if (pairs := round_ratios(series.get(ours, {}), series.get(p, {})))]
    return min(scored)[1] if scored else None


def comparison_columns(servers):
    """The ratio columns this run's servers allow: ring against plain, ring
    against each peer and the best one, and plain against the best peer, so
    a reader can see whether either path leads."""
    peers = [s for s in servers if s not in QUILLETS and s not in REFERENCES]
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
        if ours not in series:
            cells.append("-")
        elif theirs is None:
            best = best_peer(peers, series, ours)
            cells.append(f"{spread_ratio(series[ours], series[best])} ({best})" if best else "-")
        else:
            cells.append(spread_ratio(series[ours], series.get(theirs, {})))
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


def pct(x):
    return f"{x:.0%}"


def spread_pct(values):
    return f"{pct(statistics.median(values))} [{pct(min(values))}-{pct(max(values))}]" if values else "-"


def report_load(servers, results, quiet, rounds, secs, net="loopback"):
    runs = [r for v in results.values() for r in v]
    print(f"\n## Machine load per round ({net})\n")
    print(f"Before each round, with nothing of this run going: how busy each CPU was over "
          f"0.5 s. During the round's runs: the share of CPU {SERVER_CPU} not charged to the "
          f"server and of CPU {WRK_CPU} not charged to wrk (other programs, the host's steal, "
          f"kernel work charged to no process), median [lowest-highest] over the runs; the "
          f"host's steal on its own; and the runs whose CPU {WRK_CPU} was at least "
          f"{CLIENT_SATURATED:.0%} busy, where wrk was the limit.\n")
    rows = []
    for rnd in range(rounds):
        these = [r for r in runs if r["round"] == rnd]
        bound = [f"{r['scenario']} {r['server']}" for r in these if r["client_bound"]]
        rows.append([str(rnd + 1), pct(quiet[rnd][SERVER_CPU]), pct(quiet[rnd][WRK_CPU]),
                     spread_pct([r["other0"] for r in these]), spread_pct([r["other1"] for r in these]),
                     spread_pct([(r["steal0"] + r["steal1"]) / 2 for r in these]),
                     f"{len(bound)} of {len(these)}"])
    print_table(["round", f"CPU {SERVER_CPU} before", f"CPU {WRK_CPU} before",
                 f"CPU {SERVER_CPU} other", f"CPU {WRK_CPU} other", "steal", "client-bound runs"], rows)

    print(f"\n## Load over {NET_TITLES[net]} (median of {rounds} rounds of {secs} s; "
          f"server on CPU {SERVER_CPU}, wrk -t1 on CPU {WRK_CPU})\n")
    print(f"Each cell: rate (work per server-process CPU-s / per CPU-{SERVER_CPU} busy s). "
          f"CPU-{SERVER_CPU} busy time is all its non-idle, non-iowait time from "
          f"/proc/stat, so it also holds the kernel's network work for the server "
          f"and anything else that ran there. \"client k/n\": in k of the n rounds wrk's "
          f"CPU was the limit, so the rate is the client's, not the server's.\n")
    rows = []
    for sc, _, _, _, unit, _ in SCENARIOS:
        if not any((sc, s) in results for s in servers):
            continue
        unit_name = "MB/s" if unit == "bytes" else "req/s"
        row = [sc]
        for s in servers:
            v = results.get((sc, s), [])
            if not v:
                row.append("-")
                continue
            rate, per_cpu, per_busy = (statistics.median(r[k] for r in v)
                                       for k in ("rate", "per_cpu", "per_busy"))
            bound = sum(r["client_bound"] for r in v)
            row.append(f"{rate:,.0f} {unit_name} ({per_cpu:,.0f} / {per_busy:,.0f})"
                       + (f" client {bound}/{len(v)}" if bound else ""))
        rows.append(row)
    print_table(["scenario"] + servers, rows)

    print(f"\n## Where the client was the limit\n")
    limited = [(sc, s, sum(r["client_bound"] for r in v), len(v),
                statistics.median(r["client_cpu"] for r in v))
               for sc, *_ in SCENARIOS for s in servers if (v := results.get((sc, s)))]
    limited = [x for x in limited if x[2]]
    if not limited:
        print(f"In no run was CPU {WRK_CPU} {CLIENT_SATURATED:.0%} busy or more: the rates are "
              f"the servers' own.")
    else:
        print(f"Runs whose CPU {WRK_CPU} (wrk's) was at least {CLIENT_SATURATED:.0%} busy, with "
              f"wrk's own median share of it. Where that holds in most rounds the rate is wrk's "
              f"limit, and only the work per server CPU-second (the ratios below) compares "
              f"servers. A low share of wrk's own means other work filled CPU {WRK_CPU}: the "
              f"client was starved rather than busy, and the server most likely was too.\n")
        print_table(["scenario", "server", "client-bound rounds", "wrk's own CPU share", "compare by"],
                    [[sc, s, f"{k} of {n}", pct(c),
                      "per server CPU-s only" if 2 * k > n else "rate or per CPU-s (few rounds bound)"]
                     for sc, s, k, n, c in limited])


NET_TITLES = {"loopback": "loopback",
              "netns": "two namespaces (veth, RPS: server's device to CPU 0, client's to CPU 1)"}


def report_ratios(servers, results, peers, cols, net="loopback"):
    """Over two namespaces every scenario is counted per CPU-0 busy second,
    since the server's receive work runs there as softirq and is not always
    charged to its process; over loopback per server-process CPU-second, but
    S4 by CPU-0 busy time, as its kernel work swings between the two."""
    head = ("work per CPU-{0} busy second over two namespaces (all of CPU {0}'s busy time "
            "from /proc/stat, its softirq work included)" if net == "netns" else
            "work per server CPU-second over loopback").format(SERVER_CPU)
    print(f"\n## {'Verdict: r' if net == 'netns' else 'R'}atios of {head} (median of each "
          f"round's ratio, [lowest-highest] over the rounds, and a verdict: ahead when even the "
          f"lowest round's ratio is above 1, behind when even the highest is below 1, else "
          f"within noise)\n")
    notes = []
    if net != "netns" and any(cost == "cpu" and any((sc, s) in results for s in servers)
                              for sc, *_, cost in SCENARIOS):
        notes.append(f"S4 counts the busy time of CPU {SERVER_CPU}; the others count "
                     "the server processes' own CPU time.")
    if any(unit == "whole" and any((sc, s) in results for s in servers)
           for sc, _, _, _, unit, _ in SCENARIOS):
        notes.append("S8 counts whole answers only (wrk's answers of status 400 and above are "
                     "taken off).")
    if cols and cols[0][0] == "ring/plain":
        notes.append("Ring is quillet, plain is quillet-plain.")
    if notes:
        print(" ".join(notes) + "\n")
    rows = []
    for sc, _, _, _, unit, cost in SCENARIOS:
        if not any((sc, s) in results for s in servers):
            continue
        key = "per_busy" if cost == "cpu" or net == "netns" else "per_cpu"
        series = {s: {r["round"]: r[key] for r in results.get((sc, s), [])} for s in servers}
        rows.append([sc, f"CPU {SERVER_CPU}" if key == "per_busy" else "process"]
                    + comparison_cells(cols, peers, series))
    print_table(["scenario", "cost"] + [c[0] for c in cols], rows)


def report_reference(servers, results):
    ours = [s for s in servers if s in QUILLETS and ("S1", s) in results]
    if "bare" not in servers or ("S1", "bare") not in results or not ours:
        return
    bare = results[("S1", "bare")]
    print(f"\n## S1 as a fraction of the bare responder (the same transport answering a fixed "
          f"1 KiB body after one status query; median [lowest-highest] of each round's "
          f"fraction)\n")
    rows = []
    for s in ours:
        v = results[("S1", s)]
        cells = [s]
        for key in ("rate", "per_cpu"):
            cells.append(spread_ratio({r["round"]: r[key] for r in v},
                                      {r["round"]: r[key] for r in bare}, judge=False))
        rows.append(cells)
    print_table(["server", "req/s", "requests per server CPU-s"], rows)
    if any(r["client_bound"] for r in bare):
        print(f"\nThe bare responder was client-bound in {sum(r['client_bound'] for r in bare)} of "
              f"{len(bare)} rounds: there its req/s is wrk's limit, and only the per CPU-s "
              f"fraction measures Quillet's request path.")


def write_csv(path, by_net):
    fields = ["net", "round", "scenario", "server", "rate", "per_cpu", "per_busy", "wall",
              "server_cpu", "client_cpu", "busy0", "busy1", "other0", "other1", "steal0", "steal1",
              "client_bound", "non2xx", "errors"]
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        for net, results in by_net.items():
            for runs in results.values():
                for r in runs:
                    w.writerow({k: (net if k == "net" else r["round"] + 1 if k == "round" else r[k])
                                for k in fields})


# Parts besides the load scenarios, which --only and --skip name as they do
# scenarios. S8L and the parts not run by default run only when --only
# names them.
EXTRA_PARTS = ["W4", "C1", "C2", "MEM"]
OPT_IN = {"S8L"}


def main():
    ap = argparse.ArgumentParser(
        description="Load comparison of Quillet, the bare responder and three peer servers "
                    "(run it through bench/run-load.sh), or with --profile a perf profile "
                    "of each server.")
    ap.add_argument("--quillet", required=True, help="the quillet binary")
    ap.add_argument("--bare", help="the bare_responder binary (needed for the server \"bare\")")
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--seconds", type=int, default=4, help="length of each wrk run")
    ap.add_argument("--servers", default=None,
                    help="comma-separated servers (default quillet,quillet-plain,bare,nginx,"
                         "lighttpd,h2o; with --profile quillet,lighttpd)")
    ap.add_argument("--only", default="",
                    help="comma-separated scenarios and parts, e.g. S1,S3,S8,W4,C1,C2,MEM (with "
                         "--profile default S1,S5); S8L runs only when named here")
    ap.add_argument("--idle", type=int, default=5000)
    ap.add_argument("--syscall-seconds", type=int, default=3)
    ap.add_argument("--skip", default="",
                    help="comma-separated parts or scenarios to skip: load,unpinned,idle,syscalls, "
                         "W4,C1,C2,MEM or a load scenario's name")
    ap.add_argument("--net", choices=["netns", "loopback", "both"], default="both",
                    help="where the load scenarios and W4 run: two network namespaces joined by "
                         "a veth pair, loopback, or both (default; the verdict is the "
                         "namespaces')")
    ap.add_argument("--files", type=int, default=None,
                    help="files in S8's site (default 32768; S8L has 200000)")
    ap.add_argument("--cold-rounds", type=int, default=3, help="rounds of C1 and C2")
    ap.add_argument("--cold-seconds", type=float, default=6.0,
                    help="longest a C1 download is followed (at 100 MB/s, 1 GiB takes ~11 s)")
    ap.add_argument("--mem-seconds", type=int, default=30, help="length of the MEM run per server")
    ap.add_argument("--mem-servers", default=None,
                    help="servers of MEM (default: those of the run but the bare responder)")
    ap.add_argument("--csv", help="also write every load run's figures to this CSV file")
    ap.add_argument("--profile", action="store_true",
                    help="record each server under wrk with perf instead of the comparison")
    ap.add_argument("--top", type=int, default=15, help="functions listed per side in a profile")
    ap.add_argument("--perf-dir", help="keep the perf.data files here (default: thrown away)")
    args = ap.parse_args()

    default_servers = "quillet,lighttpd" if args.profile else "quillet,quillet-plain,bare,nginx,lighttpd,h2o"
    servers = list(dict.fromkeys(s for s in (args.servers or default_servers).split(",") if s))
    only = set(x for x in (args.only or ("S1,S5" if args.profile else "")).split(",") if x)
    skip = set(x for x in args.skip.split(",") if x)
    names = [sc[0] for sc in SCENARIOS]
    check_names(ap, servers, list(PORTS), "server")
    check_names(ap, sorted(only), names + EXTRA_PARTS, "scenario")
    check_names(ap, sorted(skip), ["load", "unpinned", "idle", "syscalls"] + names + EXTRA_PARTS,
                "part")
    if not servers:
        ap.error("no servers given")
    if args.rounds < 1:
        ap.error("--rounds must be at least 1")
    if args.seconds < 1:
        ap.error("--seconds must be at least 1")
    if args.files is not None and args.files < 1:
        ap.error("--files must be at least 1")
    if "bare" in servers and not args.bare:
        ap.error("the server \"bare\" needs --bare with the bare_responder binary")
    bins = {"quillet": args.quillet, "bare": args.bare}
    if args.files is not None:
        i = names.index("S8")
        sc = list(SCENARIOS[i])
        sc[3] = sc[3][:-2] + [str(args.files), sc[3][-1]]
        SCENARIOS[i] = tuple(sc)

    def wanted(part):
        if part in skip:
            return False
        return part in only if (only or part in OPT_IN) else True

    load_scenarios = {sc for sc in names if wanted(sc)}
    nets = ["netns", "loopback"] if args.net == "both" else [args.net]

    # SIGTERM and SIGHUP end the run the way Ctrl-C does, through the cleanup
    # below, instead of leaving the servers this run started behind.
    signal.signal(signal.SIGTERM, exit_on_signal)
    signal.signal(signal.SIGHUP, exit_on_signal)

    root = None
    net = None
    try:
        # Before anything slow: a port some other program holds ends the run.
        for name in servers:
            check_port(name, PORTS[name])
        root = tempfile.mkdtemp(prefix="quillet-bench-")
        os.chmod(root, 0o755)
        site = make_fixture(root)
        for sc, prefix in MANY_SITES.items():
            if sc in load_scenarios and (not {"load", "syscalls"} <= skip or args.profile):
                t0 = time.time()
                make_many(site, prefix, many_count(sc))
                LIGHTTPD_FDS[0] = max(LIGHTTPD_FDS[0], many_count(sc) + 45000)
                print(f"  {sc}: {many_count(sc):,} files of 1 KiB in {MANY_FOLDERS} folders made in "
                      f"{time.time() - t0:.1f} s", file=sys.stderr)
        conf, logs = write_configs(root, site, 1)

        if args.profile:
            keep = args.perf_dir or os.path.join(root, "perf")
            os.makedirs(keep, exist_ok=True)
            print(f"# Profiles: perf record -e cpu-clock -g on the server, pinned to CPU "
                  f"{SERVER_CPU}, under wrk -t1 on CPU {WRK_CPU} for {args.seconds} s")
            profiles = profile(servers, bins, conf, logs, site,
                               [sc[0] for sc in SCENARIOS if sc[0] in only], args.seconds,
                               args.top, keep)
            print_profile_summary(profiles)
            if args.perf_dir:
                print(f"\nThe recordings are in {args.perf_dir} (perf report -i FILE).")
            return

        root2 = os.path.join(root, "two")
        os.makedirs(root2)
        conf2, _ = write_configs(root2, site, 2)

        quiet = []  # (when, {cpu: busy fraction})
        if not {"load", "unpinned"} <= skip:
            quiet.append(("before", background_busy()))
        by_net, round_quiet, checks, w4 = {}, {}, {}, {}
        for mode in nets:
            net = netns.open_net(mode, (SERVER_CPU,), (WRK_CPU,))
            try:
                if "load" not in skip and load_scenarios:
                    mconf = configs_for(root, site, 1, net.bind)
                    by_net[mode], round_quiet[mode] = run_scenarios(
                        servers, bins, mconf, logs, site, args.rounds, args.seconds,
                        load_scenarios, net, checks.setdefault(mode, {}))
                if wanted("W4"):
                    if w4_possible():
                        w4[mode] = run_w4(servers, bins, root, logs, site, args.rounds,
                                          args.seconds, net)
                    else:
                        print(f"  W4 skipped: it needs CPUs 0-11 and this process may use "
                              f"{len(os.sched_getaffinity(0))} of {os.cpu_count()}", file=sys.stderr)
            finally:
                net.close()
                net = None
        unpinned, unpinned_client = ({}, {}) if "unpinned" in skip else run_unpinned(
            servers, bins, conf2, logs, site, args.rounds, args.seconds)
        if quiet:
            quiet.append(("after", background_busy()))
        for when, busy in quiet:
            print(f"  background load {when}: " + ", ".join(
                f"CPU {c} {b:.0%} busy" for c, b in busy.items()), file=sys.stderr)
        all_round_quiet = [b for v in round_quiet.values() for b in v]
        noisy = any(b > 0.10 for _, busy in quiet for b in busy.values()) or any(
            b > 0.10 for busy in all_round_quiet for b in busy.values())
        idle = {} if "idle" in skip else idle_memory(servers, bins, conf, logs, site, args.idle)
        breakdown = {}
        calls = {} if "syscalls" in skip else syscalls(
            servers, bins, conf, logs, site, args.syscall_seconds,
            [sc for sc in SYSCALL_CASES if sc in load_scenarios], breakdown)
        cold_results = {}
        for part in ("C1", "C2"):
            if wanted(part):
                cold_results[part] = cold.run(
                    part, [s for s in servers if runs_in(s, part)],
                    lambda name: start(name, bins, conf, logs, site, pinned=True), stop,
                    site, args.cold_rounds, args.cold_seconds, (WRK_CPU,), (WRK_CPU + 1,),
                    busy_before)
        mem_results = None
        if wanted("MEM"):
            mem_servers = [s for s in (args.mem_servers.split(",") if args.mem_servers else servers)
                           if s and runs_in(s, "MEM")]
            check_names(ap, mem_servers, list(PORTS), "server")
            mem_results = memory.run(
                mem_servers,
                lambda name, cpus: start(name, bins, configs_for(root, site, len(cpus), "127.0.0.1"),
                                         logs, site, pinned=True, cpus=cpus),
                stop, site, root, args.mem_seconds, busy_before)
        if args.csv and by_net:
            write_csv(args.csv, by_net)

        peers, cols = comparison_columns(servers)
        if noisy:
            print("\n**Other work was running on the benchmark CPUs** with no server of this "
                  "run going (" + "; ".join(
                      f"{when}: " + ", ".join(f"CPU {c} {b:.0%}" for c, b in busy.items())
                      for when, busy in quiet)
                  + (f"; before the rounds, up to CPU {SERVER_CPU} "
                     f"{max(b[SERVER_CPU] for b in all_round_quiet):.0%}, CPU {WRK_CPU} "
                     f"{max(b[WRK_CPU] for b in all_round_quiet):.0%}" if all_round_quiet else "")
                  + " busy). Every figure below is slowed by it, and the CPU-"
                  f"{SERVER_CPU} busy figures count it as server cost.")
        for mode in nets:
            results = by_net.get(mode)
            if results:
                report_load(servers, results, round_quiet[mode], args.rounds, args.seconds, mode)
            if results and cols:
                report_ratios(servers, results, peers, cols, mode)
            if results and mode == "loopback":
                report_reference(servers, results)
            if checks.get(mode):
                report_checks(servers, checks[mode], by_net.get(mode, {}), mode)
        for mode in nets:
            if mode in w4:
                report_w4(servers, w4[mode], mode, args.rounds, args.seconds)
        if wanted("W4") and not w4:
            print(f"\n## W4\n\nSkipped: it needs CPUs 0-11 (four for the server, eight for wrk) "
                  f"and this machine lets this run use {len(os.sched_getaffinity(0))}.")
        if unpinned:
            these = [s for s in servers if s in unpinned]
            print(f"\n## U1: 1 KiB file, unpinned, two workers each, wrk -t{UNPINNED_CLIENTS} "
                  "(loopback; requests per second, median; ratios of req/s as above; second row: "
                  "wrk's CPU, median)\n")
            med = {s: statistics.median(v.values()) for s, v in unpinned.items()}
            print_table(these + [c[0] for c in cols],
                        [[f"{med[s]:,.0f}" for s in these] + comparison_cells(cols, peers, unpinned),
                         [f"{statistics.median(unpinned_client[s].values()):.0%}" for s in these]
                         + ["" for _ in cols]])
        if idle:
            print(f"\n## Idle memory ({args.idle} keep-alive connections)\n")
            print_table(["server", "RSS before (KiB)", "RSS after (KiB)", "bytes per connection"],
                        [[s, f"{idle[s][0]:,}", f"{idle[s][1]:,}", f"{idle[s][2]:,.0f}"]
                         for s in servers if s in idle])
        if calls:
            print(f"\n## System calls per request (loopback; strace -c -f over "
                  f"{args.syscall_seconds} s of wrk -c64)\n")
            print_table(["scenario"] + servers,
                        [[sc] + [f"{calls[(sc, s)]:.2f}" if (sc, s) in calls else "-" for s in servers]
                         for sc in SYSCALL_CASES if any((sc, s) in calls for s in servers)])
        for sc in SYSCALL_BREAKDOWN:
            rows = [[s, f"{calls[(sc, s)]:.2f}", ", ".join(
                f"{k} {v:.2f}" for k, v in sorted(breakdown[(sc, s)].items(), key=lambda kv: -kv[1])
                if v >= 0.01)] for s in servers if (sc, s) in breakdown]
            if rows:
                print(f"\n## {sc}: system calls per request, call by call (those of 0.01 or more)\n")
                print_table(["server", "all", "by call"], rows)
        for part, res in cold_results.items():
            cold.report(part, res, args.cold_rounds)
        if mem_results is not None:
            memory.report(mem_results, args.mem_seconds)
    except PortTaken as e:
        print(f"error: {e}", file=sys.stderr)
        sys.exit(2)
    except KeyboardInterrupt:
        print("\ninterrupted; stopping the servers this run started", file=sys.stderr)
        sys.exit(130)
    finally:
        stop_all()
        cgroups.cleanup()
        if net is not None:
            net.close()
        if root:
            shutil.rmtree(root, ignore_errors=True)


def report_checks(servers, checks, results, net):
    """S8's whole-answer check: wrk's count of refusals during the rounds,
    and the statuses and bodies of random files asked for one by one right
    after each run."""
    print(f"\n## Many files over {NET_TITLES[net]}: refusals and whole answers\n")
    print("wrk's answers of status 400 and above in the rounds (of all its answers), and a check "
          "after each run: random files asked for one after another on a kept connection, every "
          "body compared with the file on disk.\n")
    rows = []
    for (sc, s), v in sorted(checks.items(), key=lambda kv: (kv[0][0], servers.index(kv[0][1]))):
        runs = results.get((sc, s), [])
        refused = sum(int(r["non2xx"]) for r in runs)
        answered = sum(r["rate"] * r["wall"] for r in runs) + refused
        statuses = {}
        for c in v:
            for k, n in c["statuses"].items():
                statuses[k] = statuses.get(k, 0) + n
        rows.append([sc, s, f"{refused:,} of {answered:,.0f} ({refused / answered:.1%})" if answered
                     else "-", ", ".join(f"{k}: {n:,}" for k, n in sorted(statuses.items())),
                     str(sum(c["wrong"] for c in v)), str(sum(c["errors"] for c in v))])
    print_table(["scenario", "server", "refused in the rounds", "check: statuses",
                 "check: wrong bodies", "check: failed requests"], rows)
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    biggest = max(many_count(sc) for sc, _ in checks)
    if any(s == "lighttpd" and any(c["statuses"].get(403) for c in v) for (_, s), v in checks.items()):
        print(f"\nlighttpd keeps a descriptor open for every file it answered lately, whatever its "
              f"stat-cache engine, and answers 403 when open() fails for want of one. It is "
              f"configured with server.max-fds = {LIGHTTPD_FDS[0]:,} (room for the {biggest:,} files "
              f"and its connections), but this process's hard limit on descriptors is {hard:,} "
              f"and cannot be raised here (no CAP_SYS_RESOURCE), so lighttpd runs with "
              f"{hard:,}: its 403s are answers it could not open a file for."
              if hard < LIGHTTPD_FDS[0] else
              f"\nlighttpd answered 403 with a descriptor limit of {hard:,}: not a lack of descriptors.")


if __name__ == "__main__":
    main()
