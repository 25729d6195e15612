#!/usr/bin/env python3
"""Checks the hosted CI workflow (.github/workflows/ci.yml), which cannot run here.

It must parse as YAML; a Linux job must run .ci/run; macOS jobs must cover arm64 and x86_64;
and every step must run something this project has: a script of the repository (present and
executable) or cmake/ctest with a preset that exists for that kind of step and that host. A
step's commands may be joined by &&, ||, ; and line breaks; a pipe, a command in the background,
a command substitution and another shell than the default would run something else, and are
refused; a job may only wait for (`needs`) jobs the workflow has. Exits with status 1 and says
what is wrong otherwise.

    scripts/check_workflow.py              checks .github/workflows/ci.yml
    scripts/check_workflow.py --self-test  shows that it refuses what it must
"""

import json
import re
import shlex
import sys
from pathlib import Path

import yaml

ROOT = Path(__file__).resolve().parent.parent
WORKFLOW = ROOT / ".github" / "workflows" / "ci.yml"
# Commands every runner has; anything else must be a file of the repository.
TOOLS = {"cmake", "ctest"}


def presets():
    """Preset names by kind, each with the host it is limited to (None: any host)."""
    document = json.loads((ROOT / "CMakePresets.json").read_text())
    by_kind = {}
    for kind in ("configure", "build", "test", "workflow"):
        by_kind[kind] = {}
        for preset in document.get(f"{kind}Presets", []):
            condition = preset.get("condition")
            parents = preset.get("inherits", [])
            parents = [parents] if isinstance(parents, str) else parents
            while condition is None and parents:
                parent = next(p for p in document[f"{kind}Presets"] if p["name"] == parents[0])
                condition = parent.get("condition")
                parents = parent.get("inherits", [])
                parents = [parents] if isinstance(parents, str) else parents
            host = None
            if condition and condition.get("lhs") == "${hostSystemName}":
                host = (condition["rhs"], condition["type"] == "equals")
            by_kind[kind][preset["name"]] = host
    return by_kind


def host_allows(host, system):
    if host is None:
        return True
    name, equal = host
    return (system == name) == equal


def is_executable(path):
    return path.stat().st_mode & 0o111


def check_command(words, system, known, problems, where):
    program = words[0]
    if program in TOOLS:
        kind = "configure"
        if program == "ctest":
            kind = "test"
        elif "--build" in words:
            kind = "build"
        elif "--workflow" in words:
            kind = "workflow"
        if "--preset" in words:
            name = words[words.index("--preset") + 1]
            if name not in known[kind]:
                problems.append(f"{where}: no {kind} preset {name}")
            elif not host_allows(known[kind][name], system):
                problems.append(f"{where}: the {kind} preset {name} is not for {system}")
        return
    path = ROOT / program
    if "/" not in program or not path.is_file():
        problems.append(f"{where}: {program} is neither cmake, ctest nor a file of the project")
    elif not is_executable(path):
        problems.append(f"{where}: {program} is not executable")
    for word in words[1:]:
        if re.match(r"^(scripts|\.ci|bench|fuzz)/", word) and not (ROOT / word).exists():
            problems.append(f"{where}: {word} does not exist")


# What would make a step run something else than the commands it names.
FOREIGN = (("$(", "a command substitution"), ("`", "a command substitution"),
           ("<(", "a process substitution"), (">(", "a process substitution"))


def check_run(text, system, known, problems, where):
    for token, what in FOREIGN:
        if token in text:
            problems.append(f"{where}: {what} ({token}) runs something unchecked")
            return False
    ran_ci = False
    for command in re.split(r"&&|\|\||;|\n", text):
        if re.search(r"(?<![|&])[|&](?![|&])", command):
            problems.append(f"{where}: a pipe or a command in the background ({command.strip()})")
            continue
        words = shlex.split(command)
        if words:
            check_command(words, system, known, problems, where)
            ran_ci |= system == "Linux" and words[0] == ".ci/run"
    return ran_ci


def check(workflow, known):
    problems = []
    ran_ci = False
    macos_archs = set()
    jobs = workflow.get("jobs") or {}
    if "shell" in ((workflow.get("defaults") or {}).get("run") or {}):
        problems.append("defaults: another shell runs every step")
    for job_name, job in jobs.items():
        needs = job.get("needs") or []
        for needed in [needs] if isinstance(needs, str) else needs:
            if needed not in jobs:
                problems.append(f"{job_name}: needs {needed}, which is no job of the workflow")
        if "shell" in ((job.get("defaults") or {}).get("run") or {}):
            problems.append(f"{job_name}: another shell runs every step")
        runner = str(job.get("runs-on", ""))
        matrix = (job.get("strategy") or {}).get("matrix") or {}
        runners = [runner]
        if "matrix.runner" in runner:
            runners = [str(entry.get("runner", "")) for entry in matrix.get("include", [])]
        systems = {"Darwin" if r.startswith("macos") else "Linux" for r in runners}
        if systems == {"Darwin"}:
            macos_archs.update(str(entry.get("arch")) for entry in matrix.get("include", []))
        if len(systems) != 1:
            problems.append(f"{job_name}: mixes Linux and macOS runners")
            continue
        system = systems.pop()
        for number, step in enumerate(job.get("steps") or [], 1):
            where = f"{job_name}, step {number}"
            if "uses" in step:
                if not str(step["uses"]).startswith("actions/"):
                    problems.append(f"{where}: uses {step['uses']}, not an action of GitHub's")
                continue
            if "run" not in step:
                problems.append(f"{where}: neither runs nor uses anything")
                continue
            if "shell" in step:
                problems.append(f"{where}: runs in {step['shell']}, not the default shell")
                continue
            ran_ci |= check_run(str(step["run"]), system, known, problems, where)
    if not ran_ci:
        problems.append("no Linux job runs .ci/run")
    if not {"arm64", "x86_64"} <= macos_archs:
        problems.append(f"the macOS jobs cover {sorted(macos_archs)}, not arm64 and x86_64")
    return problems


# A workflow that passes, and what each change to it must be refused for.
GOOD = """
jobs:
  linux:
    runs-on: ubuntu-24.04
    steps:
      - uses: actions/checkout@v4
      - run: .ci/run
  macos:
    strategy:
      matrix:
        include: [{arch: arm64, runner: macos-15}, {arch: x86_64, runner: macos-15-intel}]
    runs-on: ${{ matrix.runner }}
    steps:
      - run: cmake --preset macos && cmake --build --preset macos
      - run: scripts/check_macos_helper.py build/macos/kivo-native
"""
REFUSED = (
    ("scripts/check_macos_helper.py build/macos/kivo-native",
     "scripts/check_macos_helper.py build/macos/kivo-native | sh", "a pipe"),
    ("scripts/check_macos_helper.py build/macos/kivo-native",
     "scripts/check_macos_helper.py & curl example.com", "a pipe or a command in the background"),
    ("scripts/check_macos_helper.py build/macos/kivo-native",
     "scripts/check_macos_helper.py $(curl example.com)", "command substitution"),
    ("scripts/check_macos_helper.py build/macos/kivo-native",
     "scripts/check_macos_helper.py `id`", "command substitution"),
    ("scripts/check_macos_helper.py build/macos/kivo-native",
     "scripts/check_macos_helper.py && sudo rm -rf /", "sudo is neither cmake"),
    ("      - run: scripts/check_macos_helper.py build/macos/kivo-native\n",
     "      - run: scripts/check_macos_helper.py build/macos/kivo-native\n        shell: python\n",
     "not the default shell"),
    ("  macos:\n", "  macos:\n    needs: build\n", "needs build, which is no job"),
    ("- uses: actions/checkout@v4", "- uses: someone/checkout@v1", "not an action of GitHub's"),
    ("cmake --build --preset macos", "cmake --build --preset asan", "not for Darwin"),
)


def self_test(known):
    # What a step may run, not the modes of this checkout's files (a copy may not keep them).
    global is_executable
    is_executable = Path.is_file
    failures = []
    if check(yaml.safe_load(GOOD), known):
        failures.append(f"the good workflow is refused: {check(yaml.safe_load(GOOD), known)}")
    for old, new, reason in REFUSED:
        assert old in GOOD, old
        problems = check(yaml.safe_load(GOOD.replace(old, new, 1)), known)
        if not any(reason in problem for problem in problems):
            failures.append(f"{new.strip()!r} is not refused for {reason!r}: {problems}")
    for failure in failures:
        print(f"check_workflow self-test: {failure}", file=sys.stderr)
    if not failures:
        print(f"check_workflow self-test: a good workflow passes; {len(REFUSED)} bad ones are "
              "refused")
    return 1 if failures else 0


def main():
    known = presets()
    if sys.argv[1:] == ["--self-test"]:
        return self_test(known)
    try:
        workflow = yaml.safe_load(WORKFLOW.read_text())
    except (OSError, yaml.YAMLError) as error:
        print(f"{WORKFLOW.relative_to(ROOT)}: {error}", file=sys.stderr)
        return 1
    problems = check(workflow, known)
    for problem in problems:
        print(f"{WORKFLOW.relative_to(ROOT)}: {problem}", file=sys.stderr)
    if not problems:
        print(f"{WORKFLOW.relative_to(ROOT)}: parsed; every step runs a command of the project")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
