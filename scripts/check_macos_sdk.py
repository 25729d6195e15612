#!/usr/bin/env python3
"""Checks the Apple build against a macOS SDK on a machine that is no Mac.

    KIVO_MACOS_SDK=<tree> scripts/check_macos_sdk.py [--arch arm64|x86_64]...

<tree> is an SDK laid out like the repository hexops/xcode-frameworks: Frameworks/, include/
with Apple's libc, include/c++/v1 with libc++, lib/libobjc.tbd. For arm64 and x86_64 at the
deployment target, with the project's warnings as errors, it

  1. compiles every file of the Apple build (CMake with cmake/macos_sdk_toolchain.cmake),
     including the check of the simulation's declarations against the SDK's
     (tests/macos_sdk/declarations_check.cc) and the benchmarks;
  2. checks that every symbol the helper's objects take from a framework or from libobjc, and
     every objc class they message by name, is exported by the .tbd stubs of what the build
     links (cmake/apple_link.txt), following re-exported libraries;
  3. compiles the simulated build that the tests use on a Mac (KIVO_SIMULATED_DESKTOP: the
     simulation, the tests and the benchmarks), without the optimiser, since it is only compiled;

  4. compiles the desktop suite's programs for a Mac (tests/desktop_suite/mac/programs.txt: the
     target application and the tool, Objective-C) with the warnings the Mac build gives them,
     and checks their symbols against the stubs of what each links;

and once, that every name simulated_platform.h declares has its check in declarations_check.cc.
It prints what it checked and exits with status 1 on any failure or warning. The test and
benchmark libraries' headers are taken from the host, one folder each; nothing else of the
host's include directories is visible. Builds go to build/macos-sdk/.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import yaml

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "macos-sdk"
ARCHS = ("arm64", "x86_64")
# Header folders of the test and benchmark libraries, taken from the host's include directories.
DEPENDENCY_HEADERS = ("gtest", "gmock", "benchmark", "nlohmann", "rapidjson")
HOST_INCLUDE_DIRS = ("/usr/include", "/usr/local/include", "/opt/homebrew/include")
# Package files that make those headers the libraries CMake looks for; nothing is linked.
PACKAGE_FILES = {
    "nlohmann_json/nlohmann_jsonConfig.cmake": """
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
""",
    "nlohmann_json/nlohmann_jsonConfigVersion.cmake": """
set(PACKAGE_VERSION 3.11)
set(PACKAGE_VERSION_COMPATIBLE TRUE)
""",
    "GTest/GTestConfig.cmake": """
foreach(name gtest gtest_main gmock gmock_main)
  add_library(GTest::${name} INTERFACE IMPORTED)
  set_target_properties(GTest::${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endforeach()
""",
    "benchmark/benchmarkConfig.cmake": """
add_library(benchmark::benchmark INTERFACE IMPORTED)
set_target_properties(benchmark::benchmark PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
""",
}
SIMULATED_HEADER = ROOT / "src" / "platform" / "simulated_platform.h"
DECLARATIONS_CHECK = ROOT / "tests" / "macos_sdk" / "declarations_check.cc"
APPLE_LINK = ROOT / "cmake" / "apple_link.txt"
# The objects that make up the helper, as CMake names their folders.
HELPER_TARGETS = ("kivo_core.dir", "kivo-native.dir")
# The desktop suite's programs for a Mac, and the flags scripts/build_desktop_suite.sh gives them.
SUITE_PROGRAMS = ROOT / "tests" / "desktop_suite" / "mac" / "programs.txt"
SUITE_FLAGS = ("-fobjc-arc", "-Wall", "-Wextra", "-Werror")
# What clang says of a header it cannot find.
MISSING_FILE = re.compile(r"fatal error: '([^']+)' file not found")
# Mangled C++ names and the C++ ABI's functions.
CXX_RUNTIME_PREFIXES = ("__Z", "___cxa_", "___gxx_")


class Failure(Exception):
    pass


def run(command, **kwargs):
    return subprocess.run(command, text=True, capture_output=True, **kwargs)


def report(arch, what, detail=""):
    prefix = f"[{arch}] " if arch else ""
    print(f"{prefix}{what}{': ' + detail if detail else ''}", flush=True)


# ---- Building ----

def stage_dependencies():
    """A prefix holding the libraries' header folders (as links) and their package files."""
    prefix = BUILD / "dependencies"
    include = prefix / "include"
    include.mkdir(parents=True, exist_ok=True)
    for name in DEPENDENCY_HEADERS:
        found = next((Path(d) / name for d in HOST_INCLUDE_DIRS if (Path(d) / name).is_dir()), None)
        if found is None:
            raise Failure(f"the headers of {name} are not installed (scripts/setup.sh installs them)")
        link = include / name
        if link.is_symlink() or link.exists():
            link.unlink()
        link.symlink_to(found)
    for relative, text in PACKAGE_FILES.items():
        path = prefix / "lib" / "cmake" / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text.lstrip())
    return prefix


def configure(sdk, arch, simulated, dependencies):
    build = BUILD / (arch + ("-simulated" if simulated else ""))
    command = [
        "cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
        f"-DCMAKE_TOOLCHAIN_FILE={ROOT / 'cmake' / 'macos_sdk_toolchain.cmake'}",
        f"-DKIVO_MACOS_SDK={sdk}", f"-DKIVO_CHECK_DEPENDENCIES={dependencies}",
        # The helper's objects as they ship, for the symbols they take; the simulated build is
        # only compiled, never linked or run, and without the optimiser it takes half the time.
        f"-DCMAKE_OSX_ARCHITECTURES={arch}", f"-DCMAKE_BUILD_TYPE={'' if simulated else 'Release'}",
        f"-DKIVO_SIMULATED_DESKTOP={'ON' if simulated else 'OFF'}",
        "-DKIVO_BUILD_BENCHMARKS=ON", "-DKIVO_BUILD_FUZZERS=OFF",
    ]
    result = run(command)
    if result.returncode != 0 or "CMake Warning" in result.stderr:
        raise Failure(f"configuring {build.name} failed:\n{result.stdout}{result.stderr}")
    return build


def compile_objects(build):
    """Compiles every object of the build (nothing links); returns the source files."""
    entries = json.loads((build / "compile_commands.json").read_text())
    objects = []
    for entry in entries:
        words = shlex.split(entry["command"])
        objects.append(words[words.index("-o") + 1])
    result = run(["ninja", "-C", str(build), "-k", "0", *objects])
    output = result.stdout + result.stderr
    if result.returncode != 0 or "warning:" in output:
        lines = [line for line in output.splitlines() if not line.startswith("[")]
        missing = sorted(set(MISSING_FILE.findall(output)))
        hint = ""
        if missing:
            # The tree may be the subset kept beside the project, cut to what the check opened.
            hint = ("the SDK tree has no " + ", ".join(missing) + "; if it is the subset, fetch "
                    "the whole tree (scripts/macos_sdk.sh --fetch) and check against it\n")
        raise Failure(hint + "compiling failed:\n" + "\n".join(lines))
    return entries


def relative(path):
    try:
        return str(Path(path).resolve().relative_to(ROOT))
    except ValueError:
        return str(path)


def summarize_sources(entries):
    folders = {}
    for entry in entries:
        path = relative(entry["file"])
        folder = "generated" if path.startswith("/") or path.startswith("build/") else \
            path.split("/")[0] + "/"
        folders[folder] = folders.get(folder, 0) + 1
    return ", ".join(f"{folder} {count}" for folder, count in sorted(folders.items()))


# ---- Link stubs ----

class TbdLoader(yaml.CSafeLoader if hasattr(yaml, "CSafeLoader") else yaml.SafeLoader):
    pass


TbdLoader.add_constructor("!tapi-tbd", lambda loader, node: loader.construct_mapping(node, True))


class Stubs:
    """Every .tbd of the SDK, by install name: what each exports and re-exports, per target."""

    def __init__(self, sdk):
        self.sdk = sdk
        self.libraries = {}
        for path in sorted(sdk.rglob("*.tbd")):
            with open(path) as file:
                for document in yaml.load_all(file, Loader=TbdLoader):
                    self.libraries.setdefault(document["install-name"], document)

    @staticmethod
    def _sections(document, key, target):
        for section in document.get(key) or []:
            if target in section.get("targets", []):
                yield section

    def exports(self, install_name, target):
        symbols, classes = set(), set()
        document = self.libraries[install_name]
        for key in ("exports", "reexports"):
            for section in self._sections(document, key, target):
                symbols.update(section.get("symbols", []))
                symbols.update(section.get("weak-symbols", []))
                symbols.update(section.get("thread-local-symbols", []))
                for name in section.get("objc-classes", []):
                    classes.add(name)
                    symbols.update((f"_OBJC_CLASS_$_{name}", f"_OBJC_METACLASS_$_{name}"))
                symbols.update(f"_OBJC_EHTYPE_$_{n}" for n in section.get("objc-eh-types", []))
                symbols.update(f"_OBJC_IVAR_$_{n}" for n in section.get("objc-ivars", []))
        return symbols, classes

    def reexported(self, install_name, target):
        names = []
        for section in self._sections(self.libraries[install_name], "reexported-libraries", target):
            names.extend(section.get("libraries", []))
        return names

    def install_name_of(self, link_item):
        if link_item.startswith("lib"):
            path = self.sdk / "lib" / f"{link_item}.tbd"
        else:
            path = self.sdk / "Frameworks" / f"{link_item}.framework" / f"{link_item}.tbd"
        if not path.is_file():
            raise Failure(f"the SDK has no stub for {link_item} ({relative(path)}); if it is the "
                          "subset, fetch the whole tree (scripts/macos_sdk.sh --fetch)")
        with open(path) as file:
            return next(yaml.load_all(file, Loader=TbdLoader))["install-name"]

    def linked(self, link_items, target):
        """The libraries reached from what is linked, re-exports followed; and the re-exported
        libraries the SDK holds no stub for."""
        reached, missing = [], set()
        pending = [self.install_name_of(item) for item in link_items]
        while pending:
            name = pending.pop(0)
            if name in reached:
                continue
            if name not in self.libraries:
                missing.add(name)
                continue
            reached.append(name)
            pending.extend(self.reexported(name, target))
        return reached, missing


def short_name(install_name):
    return Path(install_name).name


def undefined_symbols(objects):
    def names(*flags):
        result = run(["llvm-nm", *flags, "--just-symbol-name", *map(str, objects)])
        if result.returncode != 0:
            raise Failure(f"llvm-nm failed: {result.stderr}")
        return {line.strip() for line in result.stdout.splitlines()
                if line.strip() and not line.endswith(":")}
    return names("--undefined-only") - names("--defined-only")


def classes_messaged_by_name():
    pattern = re.compile(r'\b(?:objc_class_receiver|objc_getClass)\("([A-Za-z_]\w*)"\)')
    classes = set()
    for path in (ROOT / "src").rglob("*"):
        if path.suffix in (".cc", ".h"):
            classes.update(pattern.findall(path.read_text()))
    return classes


def check_symbols(stubs, arch, build):
    target = f"{arch}-macos"
    link_items = [line.strip() for line in APPLE_LINK.read_text().splitlines()
                  if line.strip() and not line.startswith("#")]
    reached, missing = stubs.linked(link_items, target)
    provider, classes = {}, {}
    for name in reached:
        symbols, names = stubs.exports(name, target)
        for symbol in symbols:
            provider.setdefault(symbol, name)
        for class_name in names:
            classes.setdefault(class_name, name)

    # Who else in the SDK exports what: a symbol found only there names a library to link.
    unlinked = {}
    for name in stubs.libraries:
        if name not in reached:
            for symbol in stubs.exports(name, target)[0]:
                unlinked.setdefault(symbol, name)

    objects = [path for target_dir in HELPER_TARGETS
               for path in (build / "CMakeFiles" / target_dir).rglob("*.o")]
    problems, from_stubs, runtime, elsewhere = [], {}, [], []
    for symbol in sorted(undefined_symbols(objects)):
        if symbol in provider:
            from_stubs[symbol] = provider[symbol]
        elif symbol.startswith(CXX_RUNTIME_PREFIXES):
            # The helper's own C++ is defined in its objects, so this is libc++'s (which some
            # of the SDK's other stubs happen to export too).
            runtime.append(symbol)
        elif symbol in unlinked:
            problems.append(f"{symbol} is exported by {short_name(unlinked[symbol])}, "
                            "which the Apple build does not link")
        else:
            elsewhere.append(symbol)
    messaged = {}
    for class_name in sorted(classes_messaged_by_name()):
        if class_name in classes:
            messaged[class_name] = short_name(classes[class_name])
        else:
            problems.append(f"objc class {class_name}, messaged by name, is exported by nothing "
                            "the Apple build links")
    if problems:
        raise Failure("\n".join(problems))

    libraries = sorted({short_name(name) for name in from_stubs.values()})
    report(arch, "linked", ", ".join(link_items) + f" ({len(reached)} libraries with re-exports"
           + (f"; {len(missing)} re-exported ones have no stub in this SDK" if missing else "")
           + ")")
    report(arch, "symbols from the stubs of what is linked",
           f"{len(from_stubs)}, from {', '.join(libraries)}")
    report(arch, "objc classes messaged by name",
           ", ".join(f"{name} ({library})" for name, library in messaged.items()) or "none")
    report(arch, "left to libSystem and libc++, which have no stub in this SDK",
           f"{len(runtime)} of the C++ runtime and library, and {len(elsewhere)} others: "
           + " ".join(elsewhere))


# ---- The desktop suite's programs ----

def suite_programs():
    programs = []
    for line in SUITE_PROGRAMS.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            name, source, *links = line.split()
            programs.append((name, SUITE_PROGRAMS.parent / source, links))
    return programs


def check_suite_programs(sdk, stubs, arch):
    """Each program compiled as the Mac build compiles it, its symbols found in what it links."""
    target = f"{arch}-macos"
    resources = run(["clang", "-print-resource-dir"]).stdout.strip()
    folder = BUILD / f"{arch}-suite"
    folder.mkdir(parents=True, exist_ok=True)
    everything = {}
    for name in stubs.libraries:
        for symbol in stubs.exports(name, target)[0]:
            everything.setdefault(symbol, name)
    # The subset of the SDK kept beside the project holds what the helper includes, not AppKit's
    # and Foundation's headers; hosted CI checks against the whole tree, which has them.
    absent = [framework for framework in ("AppKit", "Foundation")
              if not (sdk / "Frameworks" / f"{framework}.framework" / "Headers").is_dir()]
    if absent:
        report(arch, "not compiled: the desktop suite's programs",
               f"the SDK tree has no {' or '.join(absent)} headers (the subset kept beside the "
               "project); scripts/macos_sdk.sh --fetch gives the whole tree, which has them")
        return
    problems, summary = [], []
    for name, source, links in suite_programs():
        obj = folder / f"{name}.o"
        result = run(["clang", "-target", f"{arch}-apple-macos{deployment_target()}", "-nostdinc",
                      "-isystem", f"{resources}/include", "-isystem", str(sdk / "include"),
                      "-iframework", str(sdk / "Frameworks"), *SUITE_FLAGS, "-c", str(source),
                      "-o", str(obj)])
        output = result.stdout + result.stderr
        if result.returncode != 0 or "warning:" in output:
            missing = sorted(set(MISSING_FILE.findall(output)))
            hint = ("the SDK tree has no " + ", ".join(missing) + "; if it is the subset, fetch "
                    "the whole tree (scripts/macos_sdk.sh --fetch) and check against it\n"
                    if missing else "")
            problems.append(f"{relative(source)}: {hint}{output}")
            continue
        reached, _ = stubs.linked(links, target)
        provided = set()
        for library in reached:
            provided |= stubs.exports(library, target)[0]
        undefined = undefined_symbols([obj])
        for symbol in sorted(undefined - provided):
            if symbol in everything:
                problems.append(f"{name}: {symbol} is exported by "
                                f"{short_name(everything[symbol])}, which it does not link")
        summary.append(f"{name} ({len(undefined & provided)} symbols from "
                       f"{', '.join(links)}, {len(undefined - provided)} left to libSystem)")
    if problems:
        raise Failure("\n".join(problems))
    report(arch, "compiled the desktop suite's programs", "; ".join(summary))


def deployment_target():
    return re.search(r'CMAKE_OSX_DEPLOYMENT_TARGET\s+(\S+)',
                     (ROOT / "CMakeLists.txt").read_text()).group(1)


# ---- The declarations check covers every declaration ----

def declared_names():
    """Every name simulated_platform.h declares, read from clang's syntax tree of it; members as
    Type.member. Opaque tags are checked through the references that point to them."""
    unit = ('#include <cstdint>\n#include <sys/types.h>\nnamespace simulated {\n'
            '#include "platform/simulated_platform.h"\n}\n')
    flags = ["-x", "c++", "-std=c++20", f"-I{ROOT / 'src'}", "-"]
    tree = run(["clang++", "-fsyntax-only", "-Xclang", "-ast-dump=json", *flags], input=unit)
    if tree.returncode != 0:
        raise Failure(f"clang cannot read {relative(SIMULATED_HEADER)}:\n{tree.stderr}")
    namespace = next(node for node in json.loads(tree.stdout)["inner"]
                     if node.get("kind") == "NamespaceDecl" and node.get("name") == "simulated")
    names, unnamed_fields = [], None
    for node in namespace.get("inner", []):
        kind, name = node.get("kind"), node.get("name")
        if kind == "CXXRecordDecl":
            fields = [f["name"] for f in node.get("inner", []) if f.get("kind") == "FieldDecl"]
            if not node.get("completeDefinition"):
                continue
            if name:
                names.append(name)
                names.extend(f"{name}.{field}" for field in fields)
            else:
                unnamed_fields = fields
        elif kind == "TypedefDecl":
            if unnamed_fields is not None:
                names.extend(f"{name}.{field}" for field in unnamed_fields)
                unnamed_fields = None
            names.append(name)
        elif kind == "EnumDecl":
            if name:
                names.append(name)
            names.extend(c["name"] for c in node.get("inner", [])
                         if c.get("kind") == "EnumConstantDecl")
        elif kind in ("FunctionDecl", "VarDecl"):
            names.append(name)
    with_header = run(["clang++", "-E", "-dM", *flags], input=unit).stdout
    without = run(["clang++", "-E", "-dM", *flags], input=unit.replace(
        '#include "platform/simulated_platform.h"\n', "")).stdout
    names.extend(sorted(line.split()[1] for line in set(with_header.splitlines())
                        - set(without.splitlines()) if line.startswith("#define ")))
    return list(dict.fromkeys(names))


def checked_names():
    names = set()
    for kind, arguments in re.findall(r"^(CHECK_\w+)\(([^)]*)\)", DECLARATIONS_CHECK.read_text(),
                                      re.MULTILINE):
        parts = [part.strip() for part in arguments.split(",")]
        if kind == "CHECK_MEMBER":
            names.add(f"{parts[0]}.{parts[1]}")
        elif kind == "CHECK_OPTION":
            names.add(parts[1])
        else:
            names.add(parts[0])
    return names


def check_declarations_are_covered():
    declared = declared_names()
    unchecked = [name for name in declared if name not in checked_names()]
    if unchecked:
        raise Failure(f"{relative(DECLARATIONS_CHECK)} has no check for: " + ", ".join(unchecked))
    report("", "declarations", f"every one of the {len(declared)} names that "
           f"{relative(SIMULATED_HEADER)} declares is checked against the SDK "
           f"(types, underlying types, constness, values, layouts, signatures)")


# ---- Main ----

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", action="append", choices=ARCHS,
                        help="check this architecture only (may be repeated)")
    archs = parser.parse_args().arch or list(ARCHS)

    sdk_text = os.environ.get("KIVO_MACOS_SDK", "")
    sdk = Path(sdk_text).resolve() if sdk_text else None
    if sdk is None or not (sdk / "Frameworks").is_dir() or not (sdk / "include").is_dir():
        print("KIVO_MACOS_SDK must name a macOS SDK tree (Frameworks/, include/, lib/); "
              "docs/macos.md says how to get one", file=sys.stderr)
        return 2
    for tool in ("cmake", "ninja", "clang", "clang++", "llvm-nm", "llvm-ar", "llvm-ranlib"):
        if shutil.which(tool) is None:
            print(f"{tool} is needed (scripts/setup.sh macos-sdk installs it)", file=sys.stderr)
            return 2

    target = re.search(r'CMAKE_OSX_DEPLOYMENT_TARGET\s+(\S+)', (ROOT / "CMakeLists.txt").read_text())
    print(f"macOS SDK check against {sdk}, deployment target {target.group(1)}, "
          f"{' and '.join(archs)}, warnings as errors", flush=True)
    failures = 0

    def step(arch, what, action):
        nonlocal failures
        try:
            return action()
        except Failure as failure:
            failures += 1
            report(arch, f"FAILED: {what}", str(failure))
            return None

    dependencies = step("", "the test and benchmark headers", stage_dependencies)
    stubs = step("", "reading the SDK's stubs", lambda: Stubs(sdk))
    if dependencies is None or stubs is None:
        return 1
    for arch in archs:
        def apple_build(arch=arch):
            build = configure(sdk, arch, False, dependencies)
            entries = compile_objects(build)
            report(arch, "compiled the Apple build", f"{len(entries)} files ({summarize_sources(entries)})")
            return build
        build = step(arch, "the Apple build", apple_build)
        if build is not None:
            step(arch, "symbols", lambda arch=arch, build=build: check_symbols(stubs, arch, build))

        def simulated_build(arch=arch):
            entries = compile_objects(configure(sdk, arch, True, dependencies))
            report(arch, "compiled the simulated build for the tests",
                   f"{len(entries)} files ({summarize_sources(entries)})")
        step(arch, "the simulated build", simulated_build)
        step(arch, "the desktop suite's programs",
             lambda arch=arch: check_suite_programs(sdk, stubs, arch))
    step("", "declarations", check_declarations_are_covered)

    print("macOS SDK check: " + ("PASSED" if failures == 0 else f"FAILED ({failures})"))
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
