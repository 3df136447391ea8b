#!/usr/bin/env python3
"""Turns the benchmark JSON files into a Markdown table of each figure beside its reference,
with the ratio and its target, and writes the frame times as a data file for gnuplot.

    summarize.py RESULTS_DIR
"""
import json
import re
import os
import sys

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs, medians = {}, {}
    for b in data.get("benchmarks", []):
        name = re.sub(r"/(min_time:[0-9.]+|iterations:[0-9]+|manual_time|repeats:[0-9]+)", "", b["run_name"]
                      if "run_name" in b else b["name"])
        if b.get("run_type", "iteration") == "iteration":
            runs.setdefault(name, b)
        elif b.get("aggregate_name") == "median":
            medians[name] = b
    # With repetitions, the median of the repetitions stands for the benchmark.
    runs.update(medians)
    return data.get("context", {}), runs


def ms(b):
    return b["real_time"] * TO_MS[b.get("time_unit", "ns")]


def row(rows, what, figure, reference, ratio, target, ok):
    rows.append(f"| {what} | {figure} | {reference} | {ratio:.2f} | {target} | {'met' if ok else 'not met'} |")


def main():
    results = sys.argv[1]
    context, canvas = load(os.path.join(results, "canvas.json"))
    _, tuned = load(os.path.join(results, "frames-malloc-tuned.json"))
    _, startup = load(os.path.join(results, "startup.json"))
    rows = ["| What | Figure | Reference | Ratio | Target | |", "|---|---|---|---|---|---|"]

    for t in (1524, 100000, 1000000):
        up, ref = canvas[f"BM_UploadWarm/{t}"], canvas[f"BM_MemcpyWarm/{t}"]
        ratio = ms(ref) / ms(up)
        row(rows, f"upload, warm, {t:,} triangles", f"{up['bytes_per_second'] / 1e9:.1f} GB/s",
            f"memcpy {ref['bytes_per_second'] / 1e9:.1f} GB/s", ratio, "speed ratio >= 1.0" if t > 1524 else "(none)",
            ratio >= 1.0 or t == 1524)
    for t in (1524, 100000, 1000000):
        up, ref = canvas[f"BM_UploadCold/{t}"], canvas[f"BM_MemcpyFresh/{t}"]
        ratio = ms(up) / ms(ref)
        row(rows, f"upload, cold, {t:,} triangles", f"{ms(up):.2f} ms", f"fresh memcpy {ms(ref):.2f} ms", ratio,
            "time ratio <= 1.25", ratio <= 1.25)
    peak = canvas["BM_UploadPeakMemory"]
    row(rows, "peak memory of one upload, 1,000,000 triangles", f"{peak['peak_MB']:.0f} MB",
        f"budget {peak['budget_MB']:.0f} MB", peak["peak_over_budget"], "<= 1.0", peak["peak_over_budget"] <= 1.0)

    frames = []
    for label, runs in (("", canvas), (" (malloc tuned)", tuned)):
        for mode, mode_name in ((0, "points"), (1, "lines"), (2, "filled"), (3, "hidden-line")):
            for t in (1524, 100000, 1000000):
                key = f"mode:{mode}/triangles:{t}"
                lib, bare = runs.get(f"BM_Refresh/{key}"), runs.get(f"BM_BareFrame/{key}")
                if not lib or not bare:
                    continue
                ratio = ms(lib) / ms(bare)
                row(rows, f"frame, {mode_name}, {t:,} triangles{label}", f"{ms(lib):.2f} ms", f"bare {ms(bare):.2f} ms",
                    ratio, "<= 1.05", ratio <= 1.05)
                if not label:
                    frames.append((mode, t, ms(lib), ms(bare)))

    d, b = startup["Startup/demo"], startup["Startup/bare_sdl"]
    row(rows, f"start-up to the first frame, median of {d['iterations']}", f"{ms(d):.0f} ms",
        f"bare SDL {ms(b):.0f} ms", ms(d) / ms(b), "<= 1.1", ms(d) / ms(b) <= 1.1)

    for lib_name, bare_name, what in (
            ("BM_ReadQueuedEvent", "BM_BareWaitQueuedEvent", "event already queued to `glout >> ev`"),
            ("BM_ReadEventPushedWhileWaiting", "BM_BareWaitEventPushedWhileWaiting",
             "event pushed while the read waits (SDL polls every 10 ms)")):
        lib, bare = canvas[lib_name], canvas[bare_name]
        ratio = ms(lib) / ms(bare)
        row(rows, what, f"{ms(lib) * 1e3:.1f} us", f"SDL_WaitEvent {ms(bare) * 1e3:.1f} us", ratio, "<= 1.1",
            ratio <= 1.1)
    lib, bare = canvas["BM_EventToFrameInShow"], canvas["BM_BareEventToFrame"]
    ratio = lib["median_ms"] / bare["median_ms"]
    row(rows, "event pushed while waiting to its frame presented in `show`, median",
        f"{lib['median_ms']:.2f} ms", f"bare wait, draw and swap {bare['median_ms']:.2f} ms", ratio, "<= 1.1",
        ratio <= 1.1)

    for depth in (7, 14, 20):
        k, m = canvas[f"BM_Kockarek/{depth}"], canvas[f"BM_MemcpySceneBytes/{depth}"]
        cubes = (1 << depth) - 1
        row(rows, f"scene builder, depth {depth} ({cubes:,} cubes)", f"{k['items_per_second'] / 1e6:.2f} M cubes/s",
            f"memcpy of its bytes {m['items_per_second'] / 1e6:.2f} M cubes/s",
            k["items_per_second"] / m["items_per_second"], "(orientation)", True)

    print("\n".join(rows))
    print()
    print(f"Renderer: {context.get('renderer')}; LP_NUM_THREADS: {context.get('LP_NUM_THREADS')}; "
          f"host: {context.get('host_name')}, {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz; "
          f"date: {context.get('date')}.")

    with open(os.path.join(results, "frames.dat"), "w") as f:
        f.write("# triangles filled_ms filled_bare_ms hidden_line_ms hidden_line_bare_ms\n")
        for t in (1524, 100000, 1000000):
            filled = next(x for x in frames if x[0] == 2 and x[1] == t)
            hidden = next(x for x in frames if x[0] == 3 and x[1] == t)
            f.write(f"{t} {filled[2]:.3f} {filled[3]:.3f} {hidden[2]:.3f} {hidden[3]:.3f}\n")


if __name__ == "__main__":
    main()
