#!/usr/bin/env python3
"""ax-capture of a field at the largest accepted size (2,000,000 UTF-16 units), end to end.

For ASCII prose, CJK and emoji-heavy text, runs the built helper on the simulated desktop and prints
the median wall time of whole runs, the peak resident memory that /usr/bin/time -v reports (its wall
clock has only centisecond resolution) and the reply's size beside it.
Usage: bench/capture_memory.py [path to kivo-native, default build/default/kivo-native] [runs]
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

UNITS = 2_000_000
# Each pattern's length in UTF-16 units divides UNITS, so the field holds exactly UNITS units.
CORPORA = {
    "ascii": "The quick brown fox jumps over the dog. ",  # 40 units
    "cjk": "".join(chr(0x4E00 + 7 * k) for k in range(15)) + "\u3002",  # 16 units
    "emoji": "\U0001F600\U0001F601 ",  # 5 units
}


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def scenario(pattern):
    assert UNITS % utf16_length(pattern) == 0
    return {
        "frontmost": ["notes"],
        "apps": {"notes": {"pid": 4242, "bundleId": "com.example.notes", "focusedElement": "field"}},
        "elements": {"field": {"text": {"value": {"repeat": [pattern, UNITS // utf16_length(pattern)]}}}},
    }


def run_once(binary, scenario_path):
    env = dict(os.environ, KIVO_SIM_DESKTOP=scenario_path)
    with tempfile.TemporaryFile() as reply:
        started = time.perf_counter()
        subprocess.run([binary, "ax-capture"], stdout=reply, env=env, check=True)
        seconds = time.perf_counter() - started
        reply.seek(0)
        body = reply.read()
    assert json.loads(body)["ok"], body[:200]
    timed = subprocess.run(
        ["/usr/bin/time", "-v", binary, "ax-capture"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        env=env,
        check=True,
    )
    rss_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", timed.stderr.decode()).group(1))
    return seconds, rss_kb * 1024, len(body)


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/default/kivo-native"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    print(f"{'corpus':8} {'wall (median)':>14} {'peak RSS':>12} {'reply':>12} {'RSS/reply':>10}")
    for name, pattern in CORPORA.items():
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
            json.dump(scenario(pattern), file)
        try:
            results = [run_once(binary, file.name) for _ in range(runs)]
        finally:
            os.unlink(file.name)
        wall = statistics.median(r[0] for r in results)
        rss = max(r[1] for r in results)
        reply = results[0][2]
        print(f"{name:8} {wall * 1000:11.1f} ms {rss / 1e6:9.2f} MB {reply / 1e6:9.2f} MB {rss / reply:9.2f}x")


if __name__ == "__main__":
    main()
