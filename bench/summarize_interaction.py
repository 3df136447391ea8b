#!/usr/bin/env python3
"""Turns the JSON of bench_drag and bench_interaction into the Markdown tables of the
interaction section of docs/benchmarks.md.

    summarize_interaction.py RESULTS_DIR
"""
import json
import os
import re
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name = re.sub(r"/(iterations:[0-9]+|manual_time|repeats:[0-9]+)", "", b.get("run_name", b["name"]))
        runs.setdefault(name, []).append(b)
    return runs


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else float("nan")


def counter(runs, name, key):
    return median([b[key] for b in runs.get(name, []) if key in b])


def main():
    results = sys.argv[1]
    drag = load(os.path.join(results, "drag.json"))
    interaction = load(os.path.join(results, "interaction.json"))
    interactive = load(os.path.join(results, "interactive-triangles.json"))
    out = []

    out.append("| Drag of 120 motions at 60/s, `show` in-process | frames during the drag | lag after the last motion |"
               " one frame per event: frames | one frame per event: lag |")
    out.append("|---|---|---|---|---|")
    for t in (10000, 100000, 1000000):
        show, old = f"BM_DragInShow/{t}", f"BM_DragFramePerEvent/{t}"
        # The benchmark's time is the lag, in milliseconds.
        out.append(f"| {t:,} triangles | {counter(drag, show, 'frames'):.0f} | {counter(drag, show, 'real_time'):.0f} ms |"
                   f" {counter(drag, old, 'frames'):.0f} | {counter(drag, old, 'real_time'):.0f} ms |")
    out.append("")

    out.append("| Input to frame, a sphere of 1,482 triangles, median (90th percentile) | |")
    out.append("|---|---|")
    for i, label in ((0, "ovra-view (select on the X connection)"), (1, "the library's `show` (SDL_WaitEvent)"),
                     (2, "bare SDL_WaitEvent loop, one triangle")):
        name = f"BM_InputToFrame/{i}"
        out.append(f"| {label} | {counter(interaction, name, 'median_ms'):.2f} ms"
                   f" ({counter(interaction, name, 'p90_ms'):.2f} ms) |")
    out.append("")

    out.append("| Drag of 120 motions at 60/s, seen from outside | frames | frame time | lag after the last motion |"
               " lag in frame times |")
    out.append("|---|---|---|---|---|")
    for i, label in ((0, "ovra-view"), (1, "`show`")):
        for t in (100000, 1000000):
            name = f"BM_DragLag/{i}/{t}"
            frame = counter(interaction, name, "frame_ms")
            lag = counter(interaction, name, "lag_ms")
            out.append(f"| {label}, {t:,} triangles | {counter(interaction, name, 'frames'):.0f} | {frame:.0f} ms |"
                       f" {lag:.0f} ms | {lag / frame:.2f} |")
    out.append("")

    out.append("| Largest sphere whose drag ovra-view shows at 30 frames a second or more, lag under 50 ms"
               " (medians of three drags at that size, one run) | triangles | frames a second | lag |")
    out.append("|---|---|---|---|")
    for i, label in ((0, "filled"), (1, "hidden-line")):
        name = f"BM_InteractiveTriangles/{i}"
        out.append(f"| {label} | {counter(interactive, name, 'triangles'):,.0f} |"
                   f" {counter(interactive, name, 'frames_per_second'):.0f} | {counter(interactive, name, 'lag_ms'):.0f} ms |")
    print("\n".join(out))


if __name__ == "__main__":
    main()
