#!/usr/bin/env python3
"""The table of answers, requests.json beside this file, as the Python
runners read it: the strict client (tests/strict/strict_client.py) imports
it, and scripts/test-windows.sh runs it as a command. The in-process C++
runner (tests/main/requests_test.cpp) reads the same file on its own.

    table = Table()
    table.write_site(root)
    for row in table.rows():
        row.method, row.target, row.fields        # what to ask
        row.problems(status_line, headers, body, log, ...)   # [] when right

As a command, for a runner that asks with curl:

    answers.py site DIR              writes the site into DIR
    answers.py requests              one line a row: number, method, target,
                                     request header lines; tab-separated
    answers.py judge DIR LOG ROOT SEP
        holds the answers in DIR (N.head as curl -D writes it, N.body) and
        the log LOG to the table, where ROOT is the root as the server names
        it, SEP its path separator, and the runner asked GET /.log-mark-N
        after row N and GET /.log-mark-0 before the first: the lines between
        two marks are those of the row between them. Prints "ok: ROW" or
        "FAILED: ROW" and what was wrong, one row after the other.
"""

import json
import os
import re
import sys

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "requests.json")
MULTIPART = re.compile(r"multipart/byteranges; boundary=(.+)")
LOG_PREFIX = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")


def generated(count, seed):
    """The bytes of a "bytes" entry: the top byte of each step of a 32-bit
    linear congruential generator, so that no two stretches of a file agree
    and a range cut from the wrong place cannot pass."""
    out = bytearray(count)
    x = seed
    for i in range(count):
        x = (x * 1664525 + 1013904223) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


def log_line(template, root, separator):
    """A log line of the table, "{root}/a/b" naming a path below the root,
    as the server writes it."""
    before, marked, after = template.partition("{root}/")
    if not marked:
        return template
    return before + root + separator + after.replace("/", separator)


def shown(value, limit=160):
    text = repr(value)
    return text if len(text) <= limit else f"{text[:limit]}... ({len(value)} bytes)"


class Row:
    def __init__(self, table, group, number, data):
        self.table = table
        self.group = group
        self.number = number
        self.method, _, self.target = data["request"].partition(" ")
        self.fields = [tuple(part.strip() for part in f.split(":", 1)) for f in data.get("fields", [])]
        self.status = data["status"]
        self.headers = data["headers"]
        self.body = data["body"]
        self.log = data["log"]

    def __str__(self):
        fields = "".join(f" [{name}: {value}]" for name, value in self.fields)
        return f"{self.group}: {self.method} {self.target}{fields}"

    def expected_body(self, boundary):
        pieces = self.body if isinstance(self.body, list) else [self.body]
        out = b""
        for piece in pieces:
            if isinstance(piece, str):
                out += (piece if boundary is None else piece.replace("{boundary}", boundary)).encode()
            else:
                data = self.table.content(piece["file"])
                out += data[piece.get("from", 0):piece.get("to", len(data) - 1) + 1]
        return out

    def expected_headers(self, boundary, body):
        """Every header but Date, sorted: the table's, with Content-Length
        where the table leaves it out and the answer carries its body."""
        headers = {name: (value if boundary is None else value.replace("{boundary}", boundary))
                   for name, value in self.headers.items()}
        if "Content-Length" not in headers and self.method != "HEAD" and not self.status.startswith("HTTP/1.1 304"):
            headers["Content-Length"] = str(len(body))
        return sorted(headers.items())

    def problems(self, status_line, headers, body, log, root, separator, fold_names=False):
        """What is wrong with an answer: its status line, its headers as
        (name, value) pairs in the order they came, its body, and the log
        lines it left (None where the runner cannot see them). With
        fold_names, names are compared in lower case (as h11 gives them)."""
        def name(n):
            return n.lower() if fold_names else n

        out = []
        if status_line != self.status:
            out.append(f"status line {status_line!r}, expected {self.status!r}")
        dates = [v for n, v in headers if n.lower() == "date"]
        if len(dates) != 1:
            out.append(f"{len(dates)} Date headers, expected one")
        boundary = None
        for n, v in headers:
            m = MULTIPART.fullmatch(v) if n.lower() == "content-type" else None
            if m:
                boundary = m.group(1)
        want_body = self.expected_body(boundary)
        got = sorted((name(n), v) for n, v in headers if n.lower() != "date")
        want = sorted((name(n), v) for n, v in self.expected_headers(boundary, want_body))
        if got != want:
            missing = [h for h in want if h not in got]
            extra = [h for h in got if h not in want]
            out.append(f"headers differ: missing {missing}, not expected {extra}")
        if body != want_body:
            at = next((i for i, (a, b) in enumerate(zip(body, want_body)) if a != b), min(len(body), len(want_body)))
            out.append(f"body of {len(body)} bytes, expected {len(want_body)}; they part at byte {at}: "
                       f"{shown(body[at:at + 16])}, expected {shown(want_body[at:at + 16])}")
        if log is not None:
            want_log = [log_line(line, root, separator) for line in self.log]
            if log != want_log:
                out.append("log lines:\n      " + "\n      ".join(log or ["(none)"]) +
                           "\n    expected:\n      " + "\n      ".join(want_log or ["(none)"]))
        return out


class Table:
    def __init__(self, path=TABLE):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        self.site = data["site"]
        self.files = {entry["path"]: entry for entry in self.site["files"]}
        self.cache = {}
        self._rows = []
        for group in data["groups"]:
            for row in group["rows"]:
                self._rows.append(Row(self, group["name"], len(self._rows) + 1, row))

    def rows(self):
        return list(self._rows)

    def content(self, name):
        if name not in self.cache:
            entry = self.files[name]
            if "text" in entry:
                self.cache[name] = entry["text"].encode()
            else:
                self.cache[name] = generated(entry["bytes"]["count"], entry["bytes"]["seed"])
        return self.cache[name]

    def modified(self, name):
        return self.files[name]["modified"]

    def write_site(self, root):
        """Files, then folders, then the folders' times: making an entry in
        a folder would change its time again."""
        for name, entry in self.files.items():
            path = os.path.join(root, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(self.content(name))
            os.utime(path, (entry["modified"], entry["modified"]))
        for folder in self.site["folders"]:
            os.makedirs(os.path.join(root, *folder["path"].split("/")), exist_ok=True)
        for folder in self.site["folders"]:
            if "modified" in folder:
                os.utime(os.path.join(root, *folder["path"].split("/")), (folder["modified"], folder["modified"]))


def log_text(line):
    line = line.rstrip("\r")
    m = LOG_PREFIX.match(line)
    return line[m.end():] if m else line


def read_head(path):
    """The status line and headers of a head as curl -D writes it."""
    with open(path, "rb") as f:
        lines = f.read().decode("latin-1").split("\r\n")
    headers = []
    for line in lines[1:]:
        if not line:
            break
        n, _, v = line.partition(":")
        headers.append((n, v.strip()))
    return lines[0], headers


def judge(folder, log_path, root, separator):
    table = Table()
    with open(log_path, "rb") as f:
        log = [log_text(line) for line in f.read().decode("utf-8", "replace").split("\n") if line]
    marks = {}
    for i, line in enumerate(log):
        m = re.fullmatch(r"Tarn file .*[\\/]\.log-mark-(\d+) does not exist", line)
        if m:
            marks[int(m.group(1))] = i
    failed = 0
    for row in table.rows():
        head = os.path.join(folder, f"{row.number}.head")
        if not os.path.exists(head):
            print(f"FAILED: {row}\n    no answer")
            failed += 1
            continue
        status_line, headers = read_head(head)
        body_path = os.path.join(folder, f"{row.number}.body")
        body = b""
        if os.path.exists(body_path):  # curl makes no file for an empty body
            with open(body_path, "rb") as f:
                body = f.read()
        before, after = marks.get(row.number - 1), marks.get(row.number)
        lines = log[before + 1:after] if before is not None and after is not None and before < after else [
            f"(the marks around the row are not both in the log: {before}, {after})"]
        problems = row.problems(status_line, headers, body, lines, root, separator)
        if problems:
            failed += 1
            print(f"FAILED: {row}\n    " + "\n    ".join(problems))
        else:
            print(f"ok: {row}")
    return 1 if failed else 0


def main(args):
    if args[:1] == ["site"] and len(args) == 2:
        Table().write_site(args[1])
        return 0
    if args == ["requests"]:
        for row in Table().rows():
            print("\t".join([str(row.number), row.method, row.target] + [f"{n}: {v}" for n, v in row.fields]))
        return 0
    if args[:1] == ["judge"] and len(args) == 5:
        return judge(*args[1:])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
