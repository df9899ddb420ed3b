#!/usr/bin/env python3
"""Reads CTest's JUnit report of the Wine run and prints the failed tests whose program never
started: no output at all, not even the test runner's first line, within a second. Wine now and
then fails a program's start that way under load, before any of our code runs. Exits 1 when any
other test failed (or nothing failed), so that only a program that never ran is tried again.

  unstarted_tests.py REPORT.xml
"""
import sys
import xml.etree.ElementTree as ET


def main():
    failed = [case for case in ET.parse(sys.argv[1]).getroot().iter("testcase")
              if case.get("status") == "fail"]
    unstarted = [case for case in failed
                 if float(case.get("time") or 0) < 1.0 and not (case.findtext("system-out") or "").strip()]
    if not failed or len(unstarted) != len(failed):
        return 1
    for case in unstarted:
        print(case.get("name"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
