#!/usr/bin/env python3
"""Plants one-step mistakes in the program, one at a time, and checks that the tests catch each.

    scripts/mutation_check.py [NAME ...] [--list] [--verify-table] [--tests REGEX]
                              [--scratch DIR] [--jobs N] [--timeout SECONDS] [--no-baseline]

Each row of scripts/mutants.toml, the table beside this script, is a mistake a careful engineer
could make in one step: a flipped comparison, a dropped condition, a swapped order, a wrong
constant, a lock taken too late. The
check copies the working tree (tracked and untracked files that git does not ignore) to a
scratch folder, build/mutation/ by default, never touching the working tree; builds it once in
build/mutation/build (configured like the default preset, without the benchmarks) and reuses
that build, so that each mistake costs an incremental build; runs the tests named for every
selected mistake on the unchanged copy (a test that fails without a mistake proves nothing
about it); then, for each mistake: replaces its text in its file, builds, runs its tests with
ctest -R and restores the file.

A mistake is CAUGHT when one of its tests fails (or times out), MISSED when they all pass, and
an ERROR when its text is not found exactly once in its file (the table is stale: mend the row),
when the copy does not build with it, or when its pattern names no test. The report lists each
with the tests that failed. Exit status 0 only when every selected mistake was caught.

NAME selects rows by name, a shell pattern (`'json-*'`); none selects every row. --tests runs
another ctest regex for the selected rows, to find which tests catch a new row. --list prints
the table; --verify-table only checks that every row's text is found exactly once.

It takes a while (the whole table: about 17 minutes on two cores, docs/testing.md says how that
was measured), so it runs on demand, not in CI. Add a row to the table for every fault found
from now on, naming the tests that caught it.
"""

import argparse
import fnmatch
import re
import subprocess
import sys
import time
import tomllib
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
TABLE = Path(__file__).resolve().parent / "mutants.toml"


@dataclass(frozen=True)
class Mutant:
    name: str
    file: str  # relative to the project's root
    old: str  # found exactly once in the file
    new: str
    why: str
    tests: str  # a ctest -R regular expression


def load_mutants(path):
    """The rows of the table, in file order; a row with a missing or unknown member stops."""
    with open(path, "rb") as table:
        rows = tomllib.load(table).get("mutant", [])
    fields = set(Mutant.__dataclass_fields__)
    mutants = []
    for index, row in enumerate(rows, 1):
        if set(row) != fields:
            sys.exit(f"{path.name}: row {index} must have exactly the members {sorted(fields)}")
        mutants.append(Mutant(**row))
    names = [m.name for m in mutants]
    twice = sorted({n for n in names if names.count(n) > 1})
    if twice:
        sys.exit(f"{path.name}: rows named twice: {', '.join(twice)}")
    return mutants


MUTANTS = load_mutants(TABLE)


def run(command, cwd=None, log=None, timeout=None):
    """Runs a command; gives (status, output) with standard error folded in."""
    try:
        done = subprocess.run(
            command,
            cwd=cwd,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            errors="replace",
            timeout=timeout,
        )
    except subprocess.TimeoutExpired as expired:
        out = expired.stdout or ""
        if isinstance(out, bytes):
            out = out.decode(errors="replace")
        return 124, out
    if log is not None:
        log.write(f"$ {' '.join(map(str, command))}\n{done.stdout}\n")
        log.flush()
    return done.returncode, done.stdout


def source_files():
    """The files of the working tree that git tracks or would track, relative to the root."""
    status, out = run(
        ["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT
    )
    if status != 0:
        sys.exit(f"git ls-files failed:\n{out}")
    return [name for name in out.split("\0") if name and (ROOT / name).is_file()]


def write_if_changed(path, data):
    """Writes the bytes only when they differ, so that what is unchanged is not rebuilt; a file
    written gets a new modification time, which a restored file needs to be rebuilt too."""
    if path.is_file() and path.read_bytes() == data:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def sync_copy(copy):
    names = source_files()
    for name in names:
        write_if_changed(copy / name, (ROOT / name).read_bytes())
    kept = set(names)
    for path in copy.rglob("*"):
        if path.is_file() and str(path.relative_to(copy)) not in kept:
            path.unlink()


def occurrences(mutant):
    path = ROOT / mutant.file
    if not path.is_file():
        return 0
    return path.read_text().count(mutant.old)


class Checker:
    def __init__(self, args):
        self.args = args
        self.scratch = Path(args.scratch).resolve()
        self.copy = self.scratch / "tree"
        self.build = self.scratch / "build"
        self.scratch.mkdir(parents=True, exist_ok=True)
        self.log = open(self.scratch / "mutation_check.log", "a")

    def prepare(self):
        if self.copy == ROOT or self.copy in ROOT.parents:
            sys.exit("the scratch copy must not be the working tree")
        sync_copy(self.copy)
        if not (self.build / "build.ninja").is_file():
            status, out = run(
                [
                    "cmake",
                    "-S",
                    self.copy,
                    "-B",
                    self.build,
                    "-G",
                    "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                    "-DKIVO_BUILD_BENCHMARKS=OFF",
                ],
                log=self.log,
            )
            if status != 0:
                sys.exit(f"configuring the scratch copy failed:\n{out}")

    def build_copy(self):
        return run(["cmake", "--build", self.build], log=self.log)

    def run_tests(self, regex):
        """Gives (status, failed test names, whether any test ran)."""
        status, out = run(
            [
                "ctest",
                "--test-dir",
                self.build,
                "-R",
                regex,
                "-j",
                str(self.args.jobs),
                "--timeout",
                str(self.args.timeout),
                "--output-on-failure",
            ],
            log=self.log,
        )
        failed = re.findall(r"^\s*\d+ - (\S+)", out, re.MULTILINE)
        return status, failed, "No tests were found" not in out

    def check(self, mutant, regex):
        path = self.copy / mutant.file
        original = (ROOT / mutant.file).read_bytes()
        text = original.decode()
        found = text.count(mutant.old)
        if found != 1:
            return "ERROR", f"text found {found} times in {mutant.file}: the table is stale"
        write_if_changed(path, text.replace(mutant.old, mutant.new).encode())
        try:
            status, out = self.build_copy()
            if status != 0:
                tail = "\n".join(out.splitlines()[-15:])
                return "ERROR", f"does not build with the mistake:\n{tail}"
            status, failed, ran = self.run_tests(regex)
            if not ran:
                return "ERROR", f"no test matches {regex!r}"
            if status == 0:
                return "MISSED", "every named test passed"
            return "CAUGHT", ", ".join(failed) if failed else "ctest failed"
        finally:
            # Written anew, so newer than the mistake's object, which is then rebuilt.
            write_if_changed(path, original)


def select(names):
    if not names:
        return list(MUTANTS)
    chosen = [m for m in MUTANTS if any(fnmatch.fnmatchcase(m.name, n) for n in names)]
    unknown = [n for n in names if not any(fnmatch.fnmatchcase(m.name, n) for m in MUTANTS)]
    if unknown:
        sys.exit(f"no mistake is named {', '.join(unknown)} (--list shows them)")
    return chosen


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("names", nargs="*", help="rows to run, by name or shell pattern")
    parser.add_argument("--list", action="store_true", help="print the table and stop")
    parser.add_argument(
        "--verify-table", action="store_true", help="only check that every text is found once"
    )
    parser.add_argument("--tests", help="a ctest regex to run instead of each row's own")
    parser.add_argument(
        "--scratch", default=str(ROOT / "build" / "mutation"), help="the scratch folder"
    )
    parser.add_argument("--jobs", type=int, default=2, help="tests run at once (ctest -j)")
    parser.add_argument("--timeout", type=int, default=900, help="seconds a test may take")
    parser.add_argument(
        "--no-baseline", action="store_true", help="skip running the tests without a mistake"
    )
    args = parser.parse_args()
    mutants = select(args.names)

    if args.list:
        for m in mutants:
            print(f"{m.name}\n  {m.file}: {m.why}\n  tests: {m.tests}")
        return 0
    stale = [(m, occurrences(m)) for m in mutants if occurrences(m) != 1]
    for m, found in stale:
        print(f"ERROR {m.name}: text found {found} times in {m.file}: the table is stale")
    if args.verify_table:
        print(f"{len(mutants) - len(stale)} of {len(mutants)} rows found exactly once")
        return 1 if stale else 0

    checker = Checker(args)
    checker.prepare()
    status, out = checker.build_copy()
    if status != 0:
        sys.exit(f"the scratch copy does not build without a mistake:\n{out[-3000:]}")
    regexes = {m.name: args.tests or m.tests for m in mutants}
    if not args.no_baseline:
        # Plain alternatives: ctest's regular expressions allow only a few groups.
        union = "|".join(sorted(set(regexes.values())))
        started = time.monotonic()
        status, failed, ran = checker.run_tests(union)
        print(f"baseline: the named tests without a mistake, {time.monotonic() - started:.0f} s")
        if not ran:
            sys.exit(f"no test matches {union!r}")
        if status != 0:
            sys.exit(f"tests fail without any mistake: {', '.join(failed) or 'see the log'}")

    results = []
    for m in mutants:
        started = time.monotonic()
        verdict, detail = checker.check(m, regexes[m.name])
        seconds = time.monotonic() - started
        results.append((m, verdict, detail))
        print(f"{verdict:6} {m.name} ({seconds:.0f} s): {detail}", flush=True)

    caught = sum(1 for _, verdict, _ in results if verdict == "CAUGHT")
    print(f"\n{caught} of {len(results)} mistakes caught")
    for m, verdict, detail in results:
        if verdict != "CAUGHT":
            print(f"  {verdict} {m.name}: {m.file}: {m.why}\n    {detail}")
    print(f"log: {checker.scratch / 'mutation_check.log'}")
    return 0 if caught == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
