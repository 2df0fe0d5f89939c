"""What the cold-file and memory scenarios share: a cgroup (v1) of this
run's own under one controller, removed on every way out, and the
processes of a server's session."""

import os
import time

MADE = []  # groups this run made and has not removed yet


class Group:
    """A group of this run's own under `controller` (a v1 hierarchy's
    folder); close() moves any process left back to the hierarchy's root
    group and removes it."""

    def __init__(self, controller):
        self.controller = controller
        self.path = os.path.join(controller, f"quillet-bench-{os.getpid()}")
        os.mkdir(self.path)
        MADE.append(self)

    def write(self, name, value):
        with open(os.path.join(self.path, name), "w") as f:
            f.write(value)

    def read(self, name):
        with open(os.path.join(self.path, name)) as f:
            return f.read()

    def add(self, pids):
        for pid in pids:
            try:
                self.write("cgroup.procs", str(pid))
            except OSError:
                pass  # gone already

    def close(self):
        if self not in MADE:
            return
        try:
            for pid in self.read("cgroup.procs").split():
                try:
                    with open(os.path.join(self.controller, "cgroup.procs"), "w") as f:
                        f.write(pid)
                except OSError:
                    pass
            for _ in range(50):
                try:
                    os.rmdir(self.path)
                    break
                except OSError:
                    time.sleep(0.1)
        finally:
            MADE.remove(self)


def cleanup():
    for g in list(MADE):
        g.close()


def session_pids(sid, live_only=False):
    """The processes of session `sid` (a server started as a session's
    leader, with its workers); without zombies where live_only."""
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
