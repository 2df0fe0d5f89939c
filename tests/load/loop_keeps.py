"""What a running quillet keeps for reuse once a burst has passed, for the
load suite's memory checks: how many event loops it runs, and how much each
may keep. A case's first run may leave every loop it reaches holding that
much; a leak is what grows past it, and goes on growing run after run.

The amounts come from the program's own constants, read from its debug
information with gdb; a program built without it is judged by the values
those constants had when this was written (named below, so that a change to
one of them can be carried over).
"""

import os
import re
import subprocess
import tempfile

# name: (what gdb evaluates in the program, the first that it can, and the
# value when this was written: for a size, rounded up)
CONSTANTS = {
    # Each loop keeps the storage of up to this many requests (the most it
    # had under way at once), so that the next requests allocate nothing...
    "spare_storage": (["'platform::http::(anonymous namespace)::kSpareStorage'"], 64),
    "storage_bytes": (["sizeof(platform::http::ExchangePool::Storage)"], 1024),
    # ... and each such storage keeps the buffer its file was read into.
    "read_buffer": (["platform::http::OutgoingResponse::kKeptReadBuffer"], 16 * 1024),
    # On the ring path, the state of up to this many sends.
    "spare_sends": (["'platform::net::(anonymous namespace)::kSpareSends'"], 64),
    "send_bytes": (["sizeof(platform::net::SendMessage)", "sizeof(platform::net::Ring::SendState)"], 512),
    # The turn's log lines, whose room is kept up to this size.
    "log_batch": (["'platform::(anonymous namespace)::kBatchLimit'"], 64 * 1024),
    # The receive buffers a ring lends (mapped apart from the heap: they show
    # in the RSS only, as far as reads have touched them).
    "lent_buffers": (["'platform::net::(anonymous namespace)::kBuffers'"], 128),
    "lent_buffer_bytes": (["'platform::net::(anonymous namespace)::kBufferSize'"], 16 * 1024),
}

# Beside its fixed parts and its read buffer, a request's storage keeps the
# room its own text grew to: the request's bytes and fields, its answer's
# head and header strings. Each is a few hundred bytes for the requests of
# this suite (1.2 KiB in all, measured); a text over 16 KiB is let go rather
# than kept. This allows three times what was measured.
REQUEST_TEXT_BYTES = 4 * 1024


def read_constants(binary):
    """The values of CONSTANTS in `binary`, and where they came from: those
    the program does not show (built without debug information, or a name
    that changed) keep the value they had when this was written."""
    cmd = ["gdb", "-batch", "-nx"]
    for name, (expressions, _) in CONSTANTS.items():
        for expression in expressions:
            cmd += ["-ex", f'printf "{name}=%lu\\n", (unsigned long) ({expression})']
    values = {}
    try:
        out = subprocess.run(cmd + [binary], capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        out = ""
    for line in out.splitlines():
        m = re.fullmatch(r"(\w+)=(\d+)", line.strip())
        if m and m.group(1) in CONSTANTS:
            values.setdefault(m.group(1), int(m.group(2)))
    missing = [CONSTANTS[n][0][0] for n in CONSTANTS if n not in values]
    for name, (_, written) in CONSTANTS.items():
        values.setdefault(name, written)
    if not missing:
        return values, "read from the program"
    if len(missing) == len(CONSTANTS):
        return values, "the sources' values when the suite was written: no gdb, or a program without debug information"
    return values, ("read from the program, but for " + ", ".join(missing)
                    + ", which it does not show: their values when the suite was written")


class LoopKeeps:
    """What one event loop may keep for reuse after a burst, in KiB."""

    def __init__(self, binary):
        c, self.source = read_constants(binary)
        # One request's storage, as a loop keeps it.
        self.storage_kib = (c["storage_bytes"] + c["read_buffer"] + REQUEST_TEXT_BYTES) / 1024
        self.spare_storage = c["spare_storage"]
        self.sends_kib = c["spare_sends"] * c["send_bytes"] / 1024
        self.log_kib = c["log_batch"] / 1024
        self.lent_kib = c["lent_buffers"] * c["lent_buffer_bytes"] / 1024

    def heap_kib(self, ring):
        """The most one loop keeps on the heap: a full pool of request
        storage, on the ring path a full pool of send states, and the room
        of a full batch of log lines. Loops at their cap measured 1.2 MiB
        (64 requests of a small file) against 1.4 MiB this gives."""
        return (self.spare_storage * self.storage_kib + (self.sends_kib if ring else 0)
                + self.log_kib)

    def resident_kib(self, ring):
        """The same, with every receive buffer the ring lends touched whole:
        what one loop may add to the RSS."""
        return self.heap_kib(ring) + (self.lent_kib if ring else 0)

    def describe(self, ring):
        return (f"{self.heap_kib(ring):.0f} KiB of heap: {self.spare_storage} requests' storage of "
                f"{self.storage_kib:.1f} KiB, {self.log_kib:.0f} KiB of log room"
                + (f", {self.sends_kib:.0f} KiB of send states" if ring else "")
                + f" ({self.source})")


def loops_of(pid):
    """The event loops the server runs, for a server that has just begun to
    answer: it makes every loop, a thread each, before it listens (fewer
    than the CPUs where the descriptor limit is low), and nothing else until
    work comes. Later its threads are no measure: it starts threads of its
    own for work that may wait for the disk, and the kernel starts io_uring
    workers among them."""
    return len(os.listdir(f"/proc/{pid}/task"))


def heap_by_arena_kib(pid):
    """Bytes in use in each of the allocator's arenas, largest first (each
    loop allocates from an arena of its own, the first loop from the main
    one), so that growth on one loop can be told from growth on all; None
    where gdb cannot say."""
    fd, path = tempfile.mkstemp(prefix="quillet-arenas-", suffix=".xml")
    os.close(fd)
    try:
        subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx",
                        "-ex", f'set $f = (void *) fopen("{path}", "w")',
                        "-ex", "p (int) malloc_info(0, $f)", "-ex", "p (int) fclose($f)"],
                       capture_output=True, timeout=30)
        with open(path) as f:
            xml = f.read()
    except (OSError, subprocess.TimeoutExpired):
        return None
    finally:
        os.unlink(path)
    used = []
    for heap in re.findall(r'<heap nr="\d+">(.*?)</heap>', xml, re.S):
        def size(pattern):
            m = re.search(pattern, heap)
            return int(m.group(1)) if m else 0
        free = (size(r'<total type="fast" count="\d+" size="(\d+)"/>')
                + size(r'<total type="rest" count="\d+" size="(\d+)"/>'))
        used.append((size(r'<system type="current" size="(\d+)"/>') - free) // 1024)
    return sorted(used, reverse=True) or None
