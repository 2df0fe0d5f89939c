#!/usr/bin/env python3
"""Reads ctest's JUnit report of the unit tests under Wine, for
scripts/test-windows.sh: prints the name of each failed test that Wine
failed to start (it ended within a fraction of a second and printed
nothing), one a line, and exits 0 when every failure is of that kind; a
test that ran and failed makes it exit 1.

  not_started.py REPORT.xml
"""

import sys
import xml.etree.ElementTree as ET

# A test program that starts prints gtest's banner before anything else.
QUICK = 0.5


def main():
    cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
    real = False
    for case in cases:
        if case.find("failure") is None and case.get("status") != "fail":
            continue
        out = "".join((e.text or "") for e in case.iter("system-out"))
        if float(case.get("time", "0")) < QUICK and not out.strip():
            print(case.get("name"))
        else:
            real = True
    return 1 if real else 0


if __name__ == "__main__":
    sys.exit(main())
