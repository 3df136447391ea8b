#!/usr/bin/env python3
"""Tables of the stand-in (scripts/bench stand-in): drags of 120 motions at 60 a second in
ovra-view beside MeshLab (bench_interaction), and the stand-in's build alone (bench_viewer,
through viewer_parts), from the JSON under the results folder."""
import json
import math
import os
import sys


def load(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return json.load(f)["benchmarks"]


def number(value, form):
    return "-" if value is None or (isinstance(value, float) and math.isnan(value)) else form % value


CORES = 1


def context_cores(path):
    if not os.path.exists(path):
        return 1
    with open(path) as f:
        return int(json.load(f)["context"].get("num_cpus", 1))


def met(flag):
    return "met" if flag else "not met"


def drag_table(rows):
    meshlab = {}
    ours = []
    for r in rows:
        if "error_occurred" in r and r["error_occurred"]:
            continue
        _, program, size, kind = r["name"].split("/")[:4]
        key = (int(size), int(kind))
        if program == "1":
            meshlab[key] = r
        else:
            ours.append((key, r))
    print("| mesh | triangles | stand-in | frames a second (target 30) | MeshLab | lag after the last motion "
          "(target: 2 stand-in frames + 5 ms) | release to the whole mesh (target: 1 whole frame + 50 ms) "
          "| a press 300 ms (at 1e8: 1 s) after a release, to its first frame "
          "(target: 2 stand-in frames + 5 ms), and its drag's rate |")
    print("|---|---|---|---|---|---|---|---|")
    ours = [entry for entry in ours if entry[0][1] != 3]
    for (size, kind), r in sorted(ours, key=lambda entry: (entry[0][1] == 2, entry[0])):
        m = meshlab.get((size, kind))
        stand_in = r.get("stand_in_triangles", float("nan"))
        print("| %s | %s | %s | %s: %s | %s | %s, stand-in frame %s: %s | %s, whole frame %s: %s | %s |" % (
            ("sphere", "scan-like", "sphere, hidden-line")[kind], format(size, ","),
            "-" if math.isnan(stand_in) else format(int(stand_in), ","),
            number(r["frames_per_second"], "%.1f"), met(r["meets_rate"]),
            number(m["frames_per_second"], "%.1f") if m else "-",
            number(r["lag_ms"], "%.0f ms"), number(r["stand_in_frame_ms"], "%.1f ms"), met(r["meets_lag"]),
            number(r["release_to_full_ms"], "%.0f ms"), number(r["full_frame_ms"], "%.0f ms"),
            met(r["meets_release"]), press_cell(r)))


def press_cell(r):
    """A press after a release, to its first frame, and the rate of the drag it starts."""
    press = r.get("press_in_whole_frame_ms", float("nan"))
    rate = r.get("press_in_whole_frame_rate", float("nan"))
    if math.isnan(press):
        return "-"
    text = "%.0f ms: %s" % (press, met(press <= 2 * r["stand_in_frame_ms"] + 5))
    if not math.isnan(rate):
        text += "; then %.1f frames a second (target 25): %s" % (rate, met(rate >= 25))
    if r.get("whole_frame_done_before_press", 0) == 1:
        text += " (the whole frame was done before the press)"
    return text


def cores_table(rows):
    """The whole frames of the spheres shared between the cores, beside the same in one context."""
    shared, one = {}, {}
    cores = 0
    for r in rows:
        if "error_occurred" in r and r["error_occurred"]:
            continue
        _, program, size, kind = r["name"].split("/")[:4]
        if program != "0" or kind not in ("0", "3"):
            continue
        (one if kind == "3" else shared)[int(size)] = r
    print("| sphere | whole frame, one context | whole frame, one context a core | ratio "
          "| target: one context x 1.5 / cores + 100 ms | with one context, a press during its whole frame, "
          "to its first frame |")
    print("|---|---|---|---|---|---|")
    for size in sorted(set(shared) & set(one)):
        a, b = one[size]["full_frame_ms"], shared[size]["full_frame_ms"]
        target = a * 1.5 / CORES + 100
        print("| %s | %.0f ms | %.0f ms | %.2f | %.0f ms: %s | %s |" % (
            format(size, ","), a, b, b / a, target, met(b <= target), press_cell(one[size])))


def build_table(rows):
    print("| file | triangles | stand-in (budget 100,000) | build | target |")
    print("|---|---|---|---|---|")
    for r in rows:
        _, form, size = r["name"].split("/")[:3]
        size = int(size)
        target = "at most 1 s: %s" % met(r["build_s"] <= 1) if form == "ply" and size == 10**7 else "-"
        kind = "PLY (indexed)" if form == "ply" else "STL (facets' corners joined)"
        print("| %s | %s | %s | %.2f s | %s |" % (kind, format(size, ","), format(int(r["stand_in_triangles"]), ","),
                                               r["build_s"], target))


def main():
    results = sys.argv[1]
    print("### Drags with the stand-in\n")
    global CORES
    drags = load(os.path.join(results, "stand-in-drag.json"))
    CORES = context_cores(os.path.join(results, "stand-in-drag.json"))
    drag_table(drags)
    print("\n### Whole frames on %d cores\n" % CORES)
    cores_table(drags)
    print("\n### The stand-in's build\n")
    build_table(load(os.path.join(results, "stand-in-build.json")))


main()
