#!/usr/bin/env python3
"""Checks a built macOS helper on a Mac: what it is made of and what it answers there.

    scripts/check_macos_helper.py [build/macos/kivo-native]

- lipo: both arm64 and x86_64 are in it;
- otool: each slice needs macOS 11.0 at most, and it links AppKit and only libraries of the
  system (nothing from Homebrew or the build machine);
- health and permissions: their exact replies;
- ax-capture and foreground-display: a reply or an error of a shape the helper specifies, and
  nothing else. Whatever the runner grants and holds in front: a runner trusted for
  Accessibility is as normal as one that is not, so a capture, and every reason the helper
  documents for not capturing, is accepted.

Exits with status 1 when something differs, after saying what.
"""

import json
import re
import subprocess
import sys
from pathlib import Path

# The version is the project's, as CMakeLists.txt gives it to the build.
VERSION = re.search(r"project\(kivo-native VERSION ([0-9.]+)",
                    (Path(__file__).resolve().parent.parent / "CMakeLists.txt").read_text()).group(1)
HEALTH = '{"ok":true,"protocol":1,"version":"' + VERSION + '","platform":"macos"}\n'
CAPTURE_REASONS = {
    "accessibility not granted", "selection is read-only", "focused text is empty",
    "field is read-only", "field is a password field", "无法确认前台应用。", "输入焦点已变化，请重新触发。",
    "无法读取当前输入框，请确认光标在可编辑文字中。", "无法读取当前输入框属性，请使用可编辑的文本输入框。",
    "输入框未提供文本内容。", "输入框内容过长。", "输入框文字编码无效。",
    "macOS accessibility returned no value",
}
FOREGROUND_ERRORS = {
    "无法确认前台应用。", "macOS accessibility returned no value",
    "foreground window is not listed by the window server",
    "the frontmost application changed while reading its window",
}
MINIMUM_MACOS = (11, 0)

problems = []


def expect(condition, what):
    if not condition:
        problems.append(what)
    return condition


def tool(*command):
    return subprocess.run(command, text=True, capture_output=True, check=True).stdout


def run(helper, *args):
    result = subprocess.run([helper, *args], capture_output=True, timeout=30, stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout.decode(), result.stderr.decode()


def ordered(text):
    """The JSON object of one reply line, as (key, value) pairs in their order."""
    return json.loads(text, object_pairs_hook=list)


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def check_binary(helper):
    archs = tool("lipo", "-archs", helper).split()
    expect({"arm64", "x86_64"} <= set(archs), f"lipo -archs: {archs}, not arm64 and x86_64")
    for arch in archs:
        load_commands = tool("otool", "-arch", arch, "-l", helper)
        versions = re.findall(r"minos (\d+)\.(\d+)", load_commands) or \
            re.findall(r"LC_VERSION_MIN_MACOSX.*?version (\d+)\.(\d+)", load_commands, re.S)
        expect(versions and tuple(map(int, versions[0])) <= MINIMUM_MACOS,
               f"{arch}: minimum macOS {versions}, not 11.0")
        libraries = [line.split()[0] for line in
                     tool("otool", "-arch", arch, "-L", helper).splitlines()[1:] if line.strip()]
        expect(any("/AppKit.framework/" in library for library in libraries),
               f"{arch}: AppKit is not linked")
        for library in libraries:
            expect(library.startswith(("/System/Library/", "/usr/lib/")),
                   f"{arch}: links {library}, which is not part of macOS")
    print(f"binary: {' and '.join(archs)}, macOS 11.0, system libraries and AppKit only")


def check_replies(helper):
    status, out, err = run(helper, "health")
    expect((status, out, err) == (0, HEALTH, ""), f"health: {status} {out!r} {err!r}")

    status, out, err = run(helper, "permissions")
    expect(status == 0 and err == "" and
           re.fullmatch(r'\{"accessibility":(true|false),"inputMonitoring":(true|false)\}\n', out),
           f"permissions: {status} {out!r} {err!r}")
    print(f"permissions: {out.strip()}")

    status, out, err = run(helper, "ax-capture")
    if expect(status == 0 and err == "" and out.endswith("\n") and out.count("\n") == 1,
              f"ax-capture: {status} {out!r} {err!r}"):
        reply = ordered(out)
        keys = [key for key, _ in reply]
        values = dict(reply)
        if values.get("ok") is True:
            expect(keys == ["ok", "kind", "pid", "text"] and
                   values["kind"] in ("selection", "full-text") and
                   isinstance(values["pid"], int) and values["pid"] > 0 and
                   isinstance(values["text"], str), f"ax-capture: {out!r}")
        else:
            expect(keys in (["ok", "reason"], ["ok", "reason", "bundleId"]) and
                   values.get("ok") is False and values["reason"] in CAPTURE_REASONS and
                   isinstance(values.get("bundleId", ""), str), f"ax-capture: {out!r}")
    print(f"ax-capture: {out.strip()}")

    status, out, err = run(helper, "foreground-display")
    if status == 0:
        reply = ordered(out)
        keys = [key for key, _ in reply]
        values = dict(reply)
        bounds = values.get("bounds") or []
        expect(err == "" and out.count("\n") == 1 and
               keys == ["app", "coordinateSpace", "bounds"] and
               (values["app"] is None or isinstance(values["app"], str)) and
               values["coordinateSpace"] == "dip" and
               [key for key, _ in bounds] == ["x", "y", "width", "height"] and
               all(is_number(value) for _, value in bounds), f"foreground-display: {out!r}")
        print(f"foreground-display: {out.strip()}")
    else:
        expect(status == 1 and out == "" and err.endswith("\n") and
               err[:-1] in FOREGROUND_ERRORS, f"foreground-display: {status} {out!r} {err!r}")
        print(f"foreground-display: status {status}, {err.strip()}")


def main():
    helper = sys.argv[1] if len(sys.argv) > 1 else "build/macos/kivo-native"
    check_binary(helper)
    check_replies(helper)
    for problem in problems:
        print(f"FAILED: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
