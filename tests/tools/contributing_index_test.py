#!/usr/bin/env python3
"""CONTRIBUTING.md's index of tests stays true: every path it names exists, and every test file
(unit and process tests, fuzz targets, the test scripts) is named in it, so a new test file is
indexed under the behaviour it holds.
Usage: contributing_index_test.py [project root]
"""
import glob
import os
import re
import sys

TEST_FILES = ["tests/unit/*_test.cc", "tests/process/*_test.cc", "tests/tools/*.py",
              "tests/tools/*.cc", "tests/node/*.mjs", "fuzz/*_fuzz.cc"]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    with open(os.path.join(root, "CONTRIBUTING.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.find("## Where each behaviour is tested")
    if start < 0:
        print("CONTRIBUTING.md has no section \"Where each behaviour is tested\"")
        return 1
    named = set(re.findall(r"`((?:tests|fuzz|scripts)/[^`\s]+)`", text[start:]))
    faults = [f"CONTRIBUTING.md names {path}, which does not exist" for path in sorted(named)
              if not os.path.exists(os.path.join(root, path))]
    for pattern in TEST_FILES:
        for path in sorted(glob.glob(os.path.join(root, pattern))):
            relative = os.path.relpath(path, root)
            if relative not in named:
                faults.append(f"{relative} is in no row of CONTRIBUTING.md's index of tests")
    print("\n".join(faults) if faults else f"the index names {len(named)} files, all there")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
