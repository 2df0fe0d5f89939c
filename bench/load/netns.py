"""Where the load's traffic runs: over loopback in the benchmark's own network
namespace, or between two network namespaces joined by a veth pair.

Over loopback, a send also runs the receiver's work (the client's receive
softirq, its TCP input, its wake-up) on the sender's CPU, so every server's
figure carries part of the client's cost. Two namespaces, each side's
receive work steered by RPS to its own CPU (the server's device to the server's
CPU, the client's to wrk's), behave like two machines with a NIC between them:
the server's CPU does the server's receive and send work only, and its busy
time in /proc/stat (softirq included) is what the server costs.

198.18.0.0/15 is the range set aside for benchmarking (RFC 2544); it is local
to the two namespaces and never leaves the machine.
"""

import contextlib
import ctypes
import os
import subprocess

CLONE_NEWNET = 0x40000000
SERVER_NS = "qbench-srv"
CLIENT_NS = "qbench-cli"
SERVER_ADDR = "198.18.0.1"
CLIENT_ADDR = "198.18.0.2"
SERVER_DEV = "v0"
CLIENT_DEV = "v1"

_libc = ctypes.CDLL("libc.so.6", use_errno=True)


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        e = ctypes.get_errno()
        raise OSError(e, f"setns: {os.strerror(e)}")


def cpu_mask(cpus):
    mask = 0
    for c in cpus:
        mask |= 1 << c
    return f"{mask:x}"


class Loopback:
    """Server and client on 127.0.0.1 of the benchmark's own namespace."""
    name = "loopback"
    host = "127.0.0.1"      # what the client connects to
    bind = "127.0.0.1"      # what the peers are told to listen on
    server_prefix = []
    client_prefix = []

    def client_side(self):
        return contextlib.nullcontext()

    def server_side(self):
        return contextlib.nullcontext()

    def steer(self, server_cpus, client_cpus):
        pass

    def close(self):
        pass


class Namespaces:
    """Two namespaces made for this run and removed by close() (which the
    harness calls on every way out, Ctrl-C included). Namespaces that exist
    already are someone else's, or left by a run that was killed: this one
    refuses to touch them."""
    name = "netns"
    host = SERVER_ADDR
    bind = SERVER_ADDR
    server_prefix = ["ip", "netns", "exec", SERVER_NS]
    client_prefix = ["ip", "netns", "exec", CLIENT_NS]

    def __init__(self, server_cpus, client_cpus):
        have = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True,
                              check=True).stdout.split()
        taken = [n for n in (SERVER_NS, CLIENT_NS) if n in have]
        if taken:
            raise RuntimeError(
                f"network namespace {', '.join(taken)} exists already (a run that was killed, or "
                f"someone else's); remove it with 'ip netns del NAME' if it is a leftover of this "
                f"benchmark")
        self.made = []
        self._home = os.open("/proc/self/ns/net", os.O_RDONLY)
        try:
            for ns in (SERVER_NS, CLIENT_NS):
                self._ip("netns", "add", ns)
                self.made.append(ns)
            # The pair is made under names of this run's own, so that no
            # device of the machine's namespace can clash, and renamed inside.
            a, b = f"qb{os.getpid()}a"[:15], f"qb{os.getpid()}b"[:15]
            self._ip("link", "add", a, "type", "veth", "peer", "name", b)
            for dev, ns, name in ((a, SERVER_NS, SERVER_DEV), (b, CLIENT_NS, CLIENT_DEV)):
                self._ip("link", "set", dev, "netns", ns)
                self._ip("-n", ns, "link", "set", dev, "name", name)
            self._ip("-n", SERVER_NS, "addr", "add", f"{SERVER_ADDR}/30", "dev", SERVER_DEV)
            self._ip("-n", CLIENT_NS, "addr", "add", f"{CLIENT_ADDR}/30", "dev", CLIENT_DEV)
            for ns, dev in ((SERVER_NS, SERVER_DEV), (CLIENT_NS, CLIENT_DEV)):
                self._ip("-n", ns, "link", "set", "lo", "up")
                self._ip("-n", ns, "link", "set", dev, "up")
            self.steer(server_cpus, client_cpus)
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _ip(*args):
        subprocess.run(["ip", *args], check=True, capture_output=True)

    def steer(self, server_cpus, client_cpus):
        """RPS: each side's receive work on that side's CPUs."""
        for ns, dev, cpus in ((SERVER_NS, SERVER_DEV, server_cpus), (CLIENT_NS, CLIENT_DEV, client_cpus)):
            subprocess.run(["ip", "netns", "exec", ns, "sh", "-c",
                            f"echo {cpu_mask(cpus)} > /sys/class/net/{dev}/queues/rx-0/rps_cpus"],
                           check=True, capture_output=True)

    @contextlib.contextmanager
    def _inside(self, ns):
        fd = os.open(f"/run/netns/{ns}", os.O_RDONLY)
        try:
            _setns(fd)
            try:
                yield
            finally:
                _setns(self._home)
        finally:
            os.close(fd)

    def client_side(self):
        """Sockets made (and programs started) inside this stay in the
        client's namespace."""
        return self._inside(CLIENT_NS)

    def server_side(self):
        return self._inside(SERVER_NS)

    def close(self):
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        self.made = []
        if self._home is not None:
            os.close(self._home)
            self._home = None


def open_net(name, server_cpus, client_cpus):
    return Namespaces(server_cpus, client_cpus) if name == "netns" else Loopback()
