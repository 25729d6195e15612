#!/usr/bin/env python3
"""Checks that every #include of the project's own headers points down its layers.

    scripts/check_layers.py [--root DIR] [--graph]
    scripts/check_layers.py --self-test

The layers of src/ are declared below, lowest first: a file may include the headers of its own
folder and of folders in lower layers, never of a folder in its own layer or a higher one, so
no two folders include each other. The simulation, the tests, the fuzz targets and the
benchmarks stand beside src/ and may use only what is declared for each. A folder that is
declared nowhere, and a quoted include that names no file, are faults too. Some folders are
barred from a lower one as well (BARRED), and src/gestures/ may make no platform call at all.

--graph prints the include lines between folders, counted. Exits with status 1 on any fault,
after listing each with its file and line.
"""

import argparse
import re
import sys
import tempfile
from collections import Counter
from pathlib import Path

# src/'s folders, lowest layer first. display reads windows through ax's helpers, so it sits
# above ax; the watcher (the process that runs on a Mac: tap, timer, threads, output) carries out
# what gestures (what a key means) decides, so it sits above gestures.
SRC_LAYERS = (
    ("src/base",),
    ("src/platform",),
    ("src/protocol",),
    ("src/ax", "src/gestures"),
    ("src/display", "src/watcher"),
    ("src/cli",),
)
SRC = tuple(folder for layer in SRC_LAYERS for folder in layer)

# Lower folders that a folder may not include all the same. What a key means is decided from a
# state and an event alone, its key codes, flags and times plain integers: gestures reaches
# nothing of the platform, so that no decision of it can wait on macOS or differ from the tests'.
# The watcher reads no text field.
BARRED = {
    "src/gestures": ("src/platform",),
    "src/watcher": ("src/ax",),
}

# Folders whose code may not call the platform even through a declaration it got some other way:
# a call of a Core Foundation, Core Graphics or Accessibility function, or of the object runtime.
NO_PLATFORM_CALLS = ("src/gestures",)
PLATFORM_CALL = re.compile(r"\b(?:CF|CG|AX)[A-Z]\w*\s*\(|\b(?:objc|sel)_\w+\s*\(")
COMMENT_OR_STRING = re.compile(r'//.*$|"(?:[^"\\]|\\.)*"')
SIM = ("sim/desktop", "sim/macos")
# What tests of every kind share: the standard library and POSIX only, nothing of the project.
STANDALONE = "tests/support/standalone"

# What each folder beside src/ may include, besides its own folder. The simulation implements
# the platform's declarations over its own machinery and reaches nothing of the program above
# them; the process tests run the built binary and share only the simulation's list of
# failable functions and the helpers that depend on nothing.
OTHERS = {
    "sim/desktop": ("src/base", "src/platform"),
    "sim/macos": ("src/base", "src/platform", "sim/desktop"),
    "tests/support": SRC + SIM + (STANDALONE,),
    STANDALONE: (),
    "tests/unit": SRC + SIM + ("tests/support", STANDALONE),
    "tests/process": ("sim/desktop", STANDALONE),
    "tests/macos_sdk": ("src/platform",),
    "tests/tools": SRC + SIM + ("tests/support", STANDALONE),
    "fuzz": SRC + SIM + ("tests/support", STANDALONE),
    "bench": SRC + SIM + (STANDALONE,),
}

# Where a quoted include is looked for after the includer's own folder, as the build's include
# directories are: src/ for the program's headers, the root for "sim/...", "tests/..." and
# "fuzz/...".
SEARCH = ("src", ".")
EXTRA_SEARCH = {}

SOURCE_SUFFIXES = (".h", ".cc", ".mm")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def allowed_targets():
    allowed = {}
    for rank, layer in enumerate(SRC_LAYERS):
        below = tuple(folder for lower in SRC_LAYERS[:rank] for folder in lower)
        for folder in layer:
            allowed[folder] = below
    allowed.update(OTHERS)
    for folder, barred in BARRED.items():
        allowed[folder] = tuple(target for target in allowed[folder] if target not in barred)
    return allowed


ALLOWED = allowed_targets()


def folder_of(relative):
    """The declared folder that holds a path (relative to the root, with '/'), or None."""
    parent = relative.rsplit("/", 1)[0] if "/" in relative else ""
    candidates = [folder for folder in ALLOWED if parent == folder or parent.startswith(folder + "/")]
    return max(candidates, key=len) if candidates else None


def source_files(root):
    for top in ("src", "sim", "tests", "fuzz", "bench"):
        base = root / top
        if base.is_dir():
            for path in sorted(base.rglob("*")):
                if path.suffix in SOURCE_SUFFIXES and path.is_file():
                    yield path


def resolve(root, includer, name, folder):
    for directory in (includer.parent, *(root / d for d in SEARCH),
                      *(root / d for d in EXTRA_SEARCH.get(folder, ()))):
        candidate = directory / name
        if candidate.is_file():
            return candidate.resolve().relative_to(root.resolve()).as_posix()
    return None


def check(root):
    """The faults and the count of include lines between folders."""
    faults, graph = [], Counter()
    undeclared = set()
    for path in source_files(root):
        relative = path.relative_to(root).as_posix()
        source = folder_of(relative)
        if source is None:
            parent = relative.rsplit("/", 1)[0]
            if parent not in undeclared:
                undeclared.add(parent)
                faults.append(f"{parent}/: a folder in no layer; declare it in "
                              "scripts/check_layers.py")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            where = f"{relative}:{number}"
            match = INCLUDE.match(line)
            if not match:
                if source in NO_PLATFORM_CALLS:
                    call = PLATFORM_CALL.search(COMMENT_OR_STRING.sub("", line))
                    if call:
                        faults.append(f"{where}: a platform call ({call.group(0).rstrip('( ')}) "
                                      f"in {source}, which decides without the platform")
                continue
            target = resolve(root, path, match.group(1), source)
            if target is None:
                faults.append(f'{where}: "{match.group(1)}" names no file of the project')
                continue
            destination = folder_of(target)
            if destination == source:
                continue
            graph[(source, destination or target)] += 1
            if destination not in ALLOWED[source]:
                faults.append(f"{where}: {source} may not include {target} "
                              f"({destination or 'no declared folder'})")
    return faults, graph


def print_graph(graph):
    for (source, destination), count in sorted(graph.items()):
        print(f"  {source} -> {destination}: {count}")


def self_test():
    """The check finds each kind of fault in a small tree made for it, and only those."""
    files = {
        "src/base/low.h": "",
        "src/base/up.h": '#include "cli/top.h"\n',                       # upward
        "src/ax/side.h": '#include "gestures/other.h"\n',                # sideways
        "src/gestures/other.h": '#include "base/low.h"\n',
        "src/gestures/decides.cc": ('#include "platform/door.h"\n'               # barred
                                    '#include "watcher/thread.h"\n'              # upward
                                    "// posted with CGEventPost(), by the watcher\n"
                                    'const char* text = "CFRelease(";\n'
                                    "void f() { CGEventPost(kCGHIDEventTap, e); }\n"),  # a call
        "src/watcher/thread.h": '#include "gestures/other.h"\n#include "platform/door.h"\n',
        "src/watcher/reads.cc": '#include "ax/side.h"\n',                  # barred
        "src/platform/door.h": '#include "base/low.h"\n',
        "src/display/uses_ax.cc": '#include "ax/side.h"\n#include "display/own.h"\n',
        "src/display/own.h": "",
        "src/cli/top.h": '#include "display/own.h"\n#include "gone.h"\n',  # names no file
        "sim/desktop/model.h": '#include "protocol/reply.h"\n',           # beyond the platform
        "src/protocol/reply.h": '#include "base/low.h"\n',
        "src/newpart/thing.h": '#include "base/low.h"\n',                 # undeclared folder
        "tests/unit/a_test.cc": '#include "tests/support/s.h"\n#include "sim/desktop/model.h"\n',
        "tests/support/s.h": '#include "tests/unit/helper.h"\n',          # support reaches back
        "tests/unit/helper.h": "",
    }
    expected = {
        "src/base/up.h:1", "src/ax/side.h:1", "src/cli/top.h:2", "sim/desktop/model.h:1",
        "src/newpart/", "tests/support/s.h:1", "src/gestures/decides.cc:1",
        "src/gestures/decides.cc:2", "src/gestures/decides.cc:5", "src/watcher/reads.cc:1",
    }
    with tempfile.TemporaryDirectory() as directory:
        root = Path(directory)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        faults, graph = check(root)
    found = {fault.split(" ", 1)[0].rstrip(":") for fault in faults}
    if found != expected or graph[("src/display", "src/ax")] != 1:
        print("self-test FAILED: expected faults at", sorted(expected))
        print("found:", *faults, sep="\n  ")
        return 1
    print(f"self-test passed: {len(faults)} faults found where they were planted")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parent.parent)
    parser.add_argument("--graph", action="store_true", help="print the folder graph")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    faults, graph = check(args.root)
    if args.graph:
        print("include lines between folders:")
        print_graph(graph)
    for fault in faults:
        print(fault)
    if faults:
        print(f"FAILED: {len(faults)} include(s) against the layers")
        return 1
    print("every include points down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
