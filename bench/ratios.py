#!/usr/bin/env python3
"""Prints each benchmark's throughput as a ratio to the peers measured in the same run.

Benchmarks label their input (state.SetLabel); within one label, BM_memcpy (or BM_memcpy_<x>) is the
baseline and BM_iconv (or BM_iconv_<x>), when present, the peer. Reads Google Benchmark's JSON output on standard input.
"""
import json
import sys
from collections import defaultdict

report = json.load(sys.stdin)
by_label = defaultdict(dict)
for run in report["benchmarks"]:
    if run.get("run_type") == "aggregate" or "bytes_per_second" not in run:
        continue
    name = run["name"].split("/")[0]
    # BM_memcpy_<anything> and BM_iconv_<anything> are the baselines of their label.
    for baseline in ("BM_memcpy", "BM_iconv"):
        if name.startswith(baseline):
            name = baseline
    by_label[run.get("label", "")][name] = run["bytes_per_second"]

for label, runs in by_label.items():
    memcpy = runs.get("BM_memcpy")
    iconv = runs.get("BM_iconv")
    for name, rate in sorted(runs.items()):
        if name in ("BM_memcpy", "BM_iconv"):
            continue
        parts = [f"{name:32} {label:20} {rate / 1e9:7.2f} GB/s"]
        if memcpy:
            parts.append(f"{rate / memcpy:6.3f}x memcpy")
        if iconv:
            parts.append(f"{rate / iconv:6.2f}x iconv")
        print("  ".join(parts))
    if iconv and memcpy:
        print(f"{'BM_iconv':32} {label:20} {iconv / 1e9:7.2f} GB/s  {iconv / memcpy:6.3f}x memcpy")
