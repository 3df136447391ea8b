#!/usr/bin/env python3
"""The table of anti-aliasing's cost (scripts/bench antialias): the median frame time of a
sphere with 2 and 4 samples a pixel beside the same frame without anti-aliasing, in blocks
alternating in the same run, in a window (x11) and in the offscreen driver of --output, from
the JSON under the results folder. 4 samples at 1e5 triangles within 1.3 times decide ovra-view's default."""
import json
import os
import sys

TARGET = 1.3


def load(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def table(driver, runs):
    context = runs["context"]
    print(f"### {driver}: {context.get('renderer', '?')}, {context.get('num_cpus', '?')} cores, "
          f"load average {', '.join('%.1f' % x for x in context.get('load_avg', []))}, {context.get('date', '?')}")
    print()
    print("| triangles | samples asked (made) | frame, median | without, same run | ratio | within 1.3 x |")
    print("|---|---|---|---|---|---|")
    for r in runs["benchmarks"]:
        parts = dict(p.split(":") for p in r["run_name"].split("/")[1:] if ":" in p)
        ratio = r["ratio"]
        print(f"| {int(parts['triangles']):,} | {parts['samples']} ({int(r['samples_made'])}) | "
              f"{r['frame_ms']:.2f} ms | {r['frame_ms_without']:.2f} ms | {ratio:.2f} | "
              f"{'yes' if ratio <= TARGET else 'no'} |")
    print()


def main():
    results = sys.argv[1] if len(sys.argv) > 1 else "bench/results"
    print("## Anti-aliasing: a frame with samples a pixel beside the same without")
    print()
    for driver in ("x11", "offscreen"):
        runs = load(os.path.join(results, f"antialias-{driver}.json"))
        if runs is not None:
            table(driver, runs)


if __name__ == "__main__":
    main()
