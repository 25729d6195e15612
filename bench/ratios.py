#!/usr/bin/env python3
"""Prints each benchmark's throughput as a ratio to the baseline and peers measured in the same run.

Benchmarks label their input (state.SetLabel). Within one label, BM_memcpy (or BM_memcpy_<x>) is the
baseline; BM_iconv and BM_rapidjson (or BM_<peer>_<x>), when present, are peers of the benchmarks
that do the same work as they do. Reads Google Benchmark's JSON output on standard input; with repetitions, their medians.
"""
import json
import sys
from collections import defaultdict

BASELINE = "BM_memcpy"
# Each peer, and the benchmarks that do its work.
PEERS = {
    "BM_iconv": ("BM_utf8_from_utf16", "BM_text_from_cfstring", "BM_utf16_from_utf8",
                 "BM_cfstring_from_text"),
    "BM_rapidjson": ("BM_json_string",),
}

report = json.load(sys.stdin)
by_label = defaultdict(dict)
runs = report["benchmarks"]
if any(run.get("run_type") == "aggregate" for run in runs):
    runs = [run for run in runs if run.get("aggregate_name") == "median"]
for run in runs:
    if "bytes_per_second" not in run:
        continue
    name = run["name"].split("/")[0]
    for reference in (BASELINE, *PEERS):
        if name.startswith(reference):
            name = reference
    by_label[run.get("label", "")][name] = run["bytes_per_second"]

for label, runs in sorted(by_label.items()):
    memcpy = runs.get(BASELINE)
    peers = [(peer, runs[peer]) for peer in PEERS if peer in runs]
    for name, rate in sorted(runs.items()):
        if name == BASELINE or name in PEERS:
            continue
        parts = [f"{name:32} {label:20} {rate / 1e9:7.2f} GB/s"]
        if memcpy:
            parts.append(f"{rate / memcpy:6.3f}x memcpy")
        for peer, peer_rate in peers:
            if name in PEERS[peer]:
                parts.append(f"{rate / peer_rate:6.2f}x {peer[3:]}")
        print("  ".join(parts))
    for peer, peer_rate in peers:
        line = f"{peer:32} {label:20} {peer_rate / 1e9:7.2f} GB/s"
        if memcpy:
            line += f"  {peer_rate / memcpy:6.3f}x memcpy"
        print(line)
