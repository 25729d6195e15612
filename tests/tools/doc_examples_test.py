#!/usr/bin/env python3
"""Runs every marked example of a document against the built helper and compares its output.

An example is a ```console block right after a line `<!-- example -->` (or `<!-- example: times
-->`). Each line starting with `$ ` is a command for bash (a line ending in a backslash goes on
the next, as in bash); the lines up to the next command are what it writes, standard output and standard
error together. A line `…` stands for any number of lines. With `times`, a line that starts with
a number of milliseconds (the event log's) matches when the rest is the same and the time is off
by at most TIME_SLACK_MS.

Every example runs in a scratch copy of the examples folder, with the helper's folder first on
PATH and no KIVO_SIM_ variable of the caller's, so that what one example writes back is not seen
by the next. Every file of the folder must be used by some example.

Usage: doc_examples_test.py DOCUMENT EXAMPLES_FOLDER KIVO_NATIVE
       doc_examples_test.py --self-test
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- example(?::\s*(?P<options>[\w ,]+?))?\s*-->$")
TIMED_LINE = re.compile(r"^(\d+) (.*)$")
ANY_LINES = "…"
# A watcher's log times move with the machine's load and a sanitizer's cost (the last line of an
# example, the watcher's stop, with the start of a process too); its order may not.
TIME_SLACK_MS = 300
COMMAND_SECONDS = 30


class Example:
    def __init__(self, line, options):
        self.line = line  # of the marker, from 1
        self.options = options
        self.steps = []  # (command, expected lines)


def examples_of(text):
    """The document's examples, or raises ValueError naming a marker without its block."""
    lines = text.split("\n")
    found = []
    i = 0
    while i < len(lines):
        match = MARKER.match(lines[i].strip())
        if not match:
            i += 1
            continue
        options = set((match.group("options") or "").replace(",", " ").split())
        example = Example(i + 1, options)
        if i + 1 >= len(lines) or lines[i + 1].strip() != "```console":
            raise ValueError(f"line {i + 1}: an example marker must be followed by ```console")
        i += 2
        command = None
        expected = []
        while i < len(lines) and lines[i].strip() != "```":
            line = lines[i]
            if line.startswith("$ "):
                if command is not None:
                    example.steps.append((command, expected))
                command, expected = line[2:], []
                while command.endswith("\\") and i + 1 < len(lines):
                    i += 1
                    command += "\n" + lines[i]
            elif command is None:
                raise ValueError(f"line {i + 1}: an example starts with a command ($ )")
            else:
                expected.append(line)
            i += 1
        if i >= len(lines):
            raise ValueError(f"line {example.line}: the example's block does not end")
        if command is None:
            raise ValueError(f"line {example.line}: an example without a command")
        example.steps.append((command, expected))
        found.append(example)
        i += 1
    return found


def line_matches(expected, actual, timed):
    if expected == actual:
        return True
    if not timed:
        return False
    e, a = TIMED_LINE.match(expected), TIMED_LINE.match(actual)
    return bool(e and a and e.group(2) == a.group(2)
                and abs(int(e.group(1)) - int(a.group(1))) <= TIME_SLACK_MS)


def output_matches(expected, actual, timed):
    """Whether the lines match, `…` standing for any number of lines."""
    if not expected:
        return not actual
    if expected[0] == ANY_LINES:
        return any(output_matches(expected[1:], actual[k:], timed) for k in range(len(actual) + 1))
    return (bool(actual) and line_matches(expected[0], actual[0], timed)
            and output_matches(expected[1:], actual[1:], timed))


def run_example(example, folder, helper_dir):
    """What is wrong with the example's run, or None."""
    with tempfile.TemporaryDirectory() as scratch:
        work = os.path.join(scratch, "examples")
        shutil.copytree(folder, work)
        env = {k: v for k, v in os.environ.items() if not k.startswith("KIVO_SIM_")}
        env["PATH"] = helper_dir + os.pathsep + env.get("PATH", "")
        for command, expected in example.steps:
            try:
                done = subprocess.run(["bash", "-c", command], cwd=work, env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=COMMAND_SECONDS)
                actual = done.stdout.decode("utf-8", "replace").split("\n")
            except subprocess.TimeoutExpired:
                return f"$ {command}\ndid not end within {COMMAND_SECONDS} s"
            if actual and actual[-1] == "":
                actual.pop()
            while expected and expected[-1] == "":
                expected = expected[:-1]
            if not output_matches(expected, actual, "times" in example.options):
                return (f"$ {command}\n--- the document shows\n" + "\n".join(expected) +
                        "\n--- the run wrote\n" + "\n".join(actual))
    return None


def check(document, folder, helper):
    with open(document, encoding="utf-8") as f:
        text = f.read()
    try:
        examples = examples_of(text)
    except ValueError as error:
        print(f"{document}: {error}")
        return 1
    if not examples:
        print(f"{document}: no examples found (a marker is `<!-- example -->`)")
        return 1
    failures = 0
    for example in examples:
        problem = run_example(example, folder, os.path.dirname(os.path.abspath(helper)))
        if problem:
            failures += 1
            print(f"{document}:{example.line}: the example's output differs\n{problem}\n")
    commands = "\n".join(command for example in examples for command, _ in example.steps)
    for name in sorted(os.listdir(folder)):
        if name not in commands:
            failures += 1
            print(f"{folder}/{name}: no example of {document} uses it")
    print(f"{len(examples) - min(failures, len(examples))} of {len(examples)} examples "
          f"as the document shows them" if failures else f"all {len(examples)} examples pass")
    return 1 if failures else 0


def self_test():
    """The comparison finds what it must: a changed line, a missing one, a time too far off."""
    shown = ["$ a", "12 pass keydown 40 flags=0x0", "…", "900 disabled program"]
    cases = [
        (["10 pass keydown 40 flags=0x0", "x", "y", "905 disabled program"], True, True),
        (["12 pass keydown 40 flags=0x0", "900 disabled program"], True, True),
        (["12 pass keydown 40 flags=0x0", "900 disabled program"], False, True),
        (["12 pass keydown 40 flags=0x0", "1201 disabled program"], True, False),
        (["13 pass keydown 40 flags=0x0", "900 disabled program"], False, False),
        (["12 swallow keydown 40 flags=0x0", "900 disabled program"], True, False),
        (["12 pass keydown 40 flags=0x0"], True, False),
        (["900 disabled program", "12 pass keydown 40 flags=0x0"], True, False),
    ]
    wrong = 0
    for actual, timed, should_match in cases:
        if output_matches(shown[1:], actual, timed) != should_match:
            wrong += 1
            print(f"compared {actual} (times: {timed}): expected a "
                  f"{'match' if should_match else 'mismatch'}")
    document = "<!-- example: times -->\n```console\n$ echo a \\\n  b\na b\n$ true\n```\n"
    parsed = examples_of(document)
    if [(e.options, e.steps) for e in parsed] != [({"times"}, [("echo a \\\n  b", ["a b"]),
                                                             ("true", [])])]:
        wrong += 1
        print(f"parsed {[(e.options, e.steps) for e in parsed]}")
    for broken in ("<!-- example -->\ntext\n", "<!-- example -->\n```console\nno command\n```\n",
                   "<!-- example -->\n```console\n$ true\n"):
        try:
            examples_of(broken)
            wrong += 1
            print(f"accepted {broken!r}")
        except ValueError:
            pass
    print("self-test passed" if wrong == 0 else f"self-test: {wrong} wrong")
    return 1 if wrong else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 4:
        print(__doc__.strip().split("\n\n")[-1])
        return 2
    return check(*sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
