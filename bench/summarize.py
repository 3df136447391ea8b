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
    runs, medians, spread = {}, {}, {}
    for b in data.get("benchmarks", []):
        name = re.sub(r"/(min_time:[0-9.]+|iterations:[0-9]+|manual_time|repeats:[0-9]+)", "", b["run_name"]
                      if "run_name" in b else b["name"])
        if b.get("run_type", "iteration") == "iteration":
            runs.setdefault(name, b)
            spread.setdefault(name, []).append(ms(b))
        elif b.get("aggregate_name") == "median":
            medians[name] = b
    # With repetitions, the median of the repetitions stands for the benchmark, and the lowest
    # and highest repetition give its spread.
    runs.update(medians)
    for name, b in runs.items():
        b["spread_ms"] = (min(spread[name]), max(spread[name])) if name in spread else (ms(b), ms(b))
    return data.get("context", {}), runs


def ms(b):
    return b["real_time"] * TO_MS[b.get("time_unit", "ns")]


def row(rows, what, figure, reference, ratio, target, ok):
    """`ok` None: a row without a target."""
    verdict = "-" if ok is None else ("met" if ok else "not met")
    rows.append(f"| {what} | {figure} | {reference} | {ratio:.2f} | {target} | {verdict} |")


def with_spread(b):
    low, high = b["spread_ms"]
    return f"{ms(b):.2f} ms ({low:.2f} to {high:.2f})"


def frame_rows(rows, runs, label):
    frames = []
    for mode, mode_name in ((0, "points"), (1, "lines"), (2, "filled"), (3, "hidden-line")):
        for t in (1524, 100000, 1000000):
            key = f"mode:{mode}/triangles:{t}"
            lib, bare = runs.get(f"BM_Refresh/{key}"), runs.get(f"BM_BareFrame/{key}")
            if not lib or not bare:
                continue
            ratio = ms(lib) / ms(bare)
            row(rows, f"frame, {mode_name}, {t:,} triangles{label}", with_spread(lib), f"bare {with_spread(bare)}",
                ratio, "<= 1.05", ratio <= 1.05)
            single = runs.get(f"BM_SingleSidedFrame/{key}")
            if single:
                row(rows, f"frame, filled, {t:,} triangles, each drawn once{label}", with_spread(single),
                    f"double-sided {ms(lib):.2f} ms", ms(single) / ms(lib), "(what double-sided costs)", None)
            frames.append((mode, t, ms(lib), ms(bare)))
    return frames


def main():
    results = sys.argv[1]
    context, canvas = load(os.path.join(results, "canvas.json"))
    controlled_context, controlled = load(os.path.join(results, "frames-controlled.json"))
    _, peak_run = load(os.path.join(results, "peak.json"))
    _, startup = load(os.path.join(results, "startup.json"))
    rows = ["| What | Figure | Reference | Ratio | Target | |", "|---|---|---|---|---|---|"]

    for t in (1524, 100000, 1000000):
        up, ref, fill = canvas[f"BM_UploadWarm/{t}"], canvas[f"BM_MemcpyWarm/{t}"], canvas[f"BM_FillWarm/{t}"]
        ratio = ms(ref) / ms(up)
        row(rows, f"upload, warm, {t:,} triangles", f"{up['bytes_per_second'] / 1e9:.1f} GB/s",
            f"memcpy {ref['bytes_per_second'] / 1e9:.1f} GB/s, write-only fill {fill['bytes_per_second'] / 1e9:.1f} GB/s",
            ratio, "speed ratio to memcpy >= 1.0" if t > 1524 else "(none)", ratio >= 1.0 if t > 1524 else None)
    for t in (1524, 100000, 1000000):
        up, ref = canvas[f"BM_UploadCold/{t}"], canvas[f"BM_MemcpyFresh/{t}"]
        # The canvas asks for huge pages for arrays of 2 MiB or more: beside it, memcpy into
        # fresh memory that asks for them too, where measured.
        huge = canvas.get(f"BM_MemcpyFreshHugePages/{t}")
        fair = huge or ref
        reference = (f"fresh memcpy into huge pages {ms(huge):.2f} ms (into ordinary pages {ms(ref):.2f} ms)"
                     if huge else f"fresh memcpy {ms(ref):.2f} ms")
        ratio = ms(up) / ms(fair)
        row(rows, f"upload, cold, {t:,} triangles", f"{ms(up):.2f} ms", reference, ratio, "time ratio <= 1.25",
            ratio <= 1.25)
    peak = peak_run["BM_UploadPeakMemory"]
    row(rows, "peak memory of one upload, 1,000,000 triangles, in a fresh process", f"{peak['peak_MB']:.0f} MB",
        f"budget {peak['budget_MB']:.0f} MB", peak["peak_over_budget"], "<= 1.0", peak["peak_over_budget"] <= 1.0)

    frames = frame_rows(rows, controlled, ", one rasteriser thread, malloc tuned")
    frame_rows(rows, canvas, ", default threads")

    d, b = startup["Startup/demo"], startup["Startup/bare_sdl"]
    row(rows, f"start-up to the first frame, median of {d['iterations']}", f"{ms(d):.0f} ms",
        f"bare program drawing the same first frame {ms(b):.0f} ms", ms(d) / ms(b), "<= 1.1", ms(d) / ms(b) <= 1.1)

    lib, bare = canvas["BM_ReadQueuedEvent"], canvas["BM_BareWaitQueuedEvent"]
    row(rows, "event already queued to `glout >> ev`", f"{ms(lib) * 1e3:.1f} us",
        f"SDL_WaitEvent {ms(bare) * 1e3:.1f} us", ms(lib) / ms(bare), "<= 1.1", ms(lib) / ms(bare) <= 1.1)
    lib, bare = canvas["BM_ReadEventPushedWhileWaiting"], canvas["BM_BareWaitEventPushedWhileWaiting"]
    row(rows, "event pushed at a random moment while the read waits: median, 90th percentile, most",
        f"{lib['median_ms']:.1f}, {lib['p90_ms']:.1f}, {lib['max_ms']:.1f} ms",
        f"SDL_WaitEvent {bare['median_ms']:.1f}, {bare['p90_ms']:.1f}, {bare['max_ms']:.1f} ms",
        lib["median_ms"] / bare["median_ms"], "<= 1.1", lib["median_ms"] / bare["median_ms"] <= 1.1)
    lib, bare = canvas["BM_EventToFrameInShow"], canvas["BM_BareEventToFrame"]
    ratio = lib["median_ms"] / bare["median_ms"]
    row(rows, "event pushed while waiting to the end of the swap of its frame in `show`, median",
        f"{lib['median_ms']:.2f} ms", f"bare wait, draw and swap {bare['median_ms']:.2f} ms", ratio, "<= 1.1",
        ratio <= 1.1)

    for depth in (7, 14, 20):
        k, m = canvas[f"BM_Kockarek/{depth}"], canvas[f"BM_MemcpySceneBytes/{depth}"]
        cubes = (1 << depth) - 1
        row(rows, f"scene builder, depth {depth} ({cubes:,} cubes)", f"{k['items_per_second'] / 1e6:.2f} M cubes/s",
            f"memcpy of its bytes {m['items_per_second'] / 1e6:.2f} M cubes/s",
            k["items_per_second"] / m["items_per_second"], "(orientation)", None)

    print("\n".join(rows))
    print()
    print(f"Frames are drawn from the same view, the object origin 3 units in front of the eye. Renderer: "
          f"{context.get('renderer')}; host: {context.get('host_name')}, {context.get('num_cpus')} CPUs at "
          f"{context.get('mhz_per_cpu')} MHz; date: {context.get('date')}. Controlled frames: LP_NUM_THREADS="
          f"{controlled_context.get('LP_NUM_THREADS')}, GLIBC_TUNABLES={controlled_context.get('GLIBC_TUNABLES')}; "
          f"figures are medians of the repetitions, with the lowest and highest in brackets.")

    with open(os.path.join(results, "frames.dat"), "w") as f:
        f.write("# triangles filled_ms filled_bare_ms hidden_line_ms hidden_line_bare_ms (one rasteriser thread)\n")
        for t in (1524, 100000, 1000000):
            filled = next(x for x in frames if x[0] == 2 and x[1] == t)
            hidden = next(x for x in frames if x[0] == 3 and x[1] == t)
            f.write(f"{t} {filled[2]:.3f} {filled[3]:.3f} {hidden[2]:.3f} {hidden[3]:.3f}\n")


if __name__ == "__main__":
    main()
