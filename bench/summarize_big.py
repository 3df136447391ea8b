#!/usr/bin/env python3
"""Tables of the big meshes (scripts/bench big): ovra-view beside f3d on PLY files of 1e7 and
1e8 triangles, to a PNG and to the first frame on screen (bench_viewer), and frames of 1e6 and
1e7 triangles through setVertices and through the compact form (bench_canvas), from the JSON
under the results folder."""
import json
import math
import os
import sys


def load(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return json.load(f)["benchmarks"]


def seconds(value):
    return "fails" if value is None or math.isnan(value) else "%.1f s" % value


def megabytes(value):
    return "-" if value is None or math.isnan(value) else "%.0f MB" % value


def per_triangle(mb, triangles):
    return "-" if mb is None or math.isnan(mb) else "%.0f" % (mb * (1 << 20) / triangles)


def files_table(rows):
    print("| from file to | PLY triangles | ovra-view | f3d | ovra-view / f3d | target | peak memory: ovra-view, f3d "
          "| bytes a triangle: ovra-view, f3d | target |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        what, _, triangles = r["name"].split("/")[:3]
        triangles = int(triangles)
        kind = "PNG" if what == "BM_BigFileToPng" else "first frame on screen"
        ratio = r.get("vs_f3d", float("nan"))
        # The readers' targets: 0.2 of f3d's time and 40 bytes a triangle, at 1e7 and 1e8.
        time_target = "at most 0.2: %s" % ("met" if ratio <= 0.2 else "not met")
        ours_b = r["ovra_view_MB"] * (1 << 20) / triangles
        memory_target = "at most 40: %s" % ("met" if ours_b <= 40 else "not met")
        print("| %s | %s | %s | %s | %s | %s | %s, %s | %s, %s | %s |" % (
            kind, format(triangles, ","), seconds(r["ovra_view_s"]), seconds(r["f3d_s"]),
            "-" if math.isnan(ratio) else "%.2f" % ratio, time_target, megabytes(r["ovra_view_MB"]),
            megabytes(r["f3d_MB"]), per_triangle(r["ovra_view_MB"], triangles), per_triangle(r["f3d_MB"], triangles),
            memory_target))


def frames_table(rows):
    times = {}
    for r in rows:
        if r.get("run_type") == "aggregate" and r.get("aggregate_name") != "median":
            continue
        parts = dict(p.split(":") for p in r["name"].split("/")[1:] if ":" in p)
        if "mode" not in parts or parts["mode"] not in ("2", "3"):
            continue
        if "OnCores" in r["name"]:
            continue  # in cores_table
        kind = "compact" if "Compact" in r["name"] else ("setVertices" if r["name"].split("/")[0] in ("BM_Refresh", "BM_BigRefresh") else None)
        if kind is None:
            continue
        key = (int(parts["triangles"]), parts["mode"])
        times.setdefault(key, {}).setdefault(kind, []).append(r["real_time"])
    print("| frame | triangles | setVertices | compact | compact / setVertices |")
    print("|---|---|---|---|---|")
    for (triangles, mode), t in sorted(times.items()):
        if triangles < 10**6 or "compact" not in t or "setVertices" not in t:
            continue
        a = sorted(t["setVertices"])[len(t["setVertices"]) // 2]
        b = sorted(t["compact"])[len(t["compact"]) // 2]
        print("| %s | %s | %.0f ms | %.0f ms | %.2f |" % ("filled, lit" if mode == "2" else "hidden-line",
                                                        format(triangles, ","), a, b, b / a))


def cores_table(rows):
    times = {}
    contexts = cores = 0
    for r in rows:
        if not r["name"].startswith("BM_BigCompactRefresh") or r.get("run_type") == "aggregate":
            continue
        parts = dict(p.split(":") for p in r["name"].split("/")[1:] if ":" in p)
        shared = "OnCores" in r["name"]
        if shared:
            contexts, cores = int(r.get("contexts", 0)), int(r.get("cores", 0))
        times[(parts["mode"], shared)] = r["real_time"]
    print("| frame of 1e7 triangles, compact | one context | %d contexts, composited (%d cores) | ratio "
          "| target: one context's time x 1.5 / cores + 100 ms |" % (contexts, cores))
    print("|---|---|---|---|---|")
    for mode in ("2", "3"):
        if (mode, False) in times and (mode, True) in times:
            one, shared = times[(mode, False)], times[(mode, True)]
            target = one * 1.5 / max(cores, 1) + 100
            print("| %s | %.0f ms | %.0f ms | %.2f | %.0f ms: %s |" % (
                "filled, lit" if mode == "2" else "hidden-line", one, shared, shared / one, target,
                "met" if shared <= target else "not met"))


def main():
    results = sys.argv[1] if len(sys.argv) > 1 else "bench/results"
    files_table(load(os.path.join(results, "big-files.json")))
    print()
    frames_table(load(os.path.join(results, "canvas.json")) + load(os.path.join(results, "big-frames.json")))
    print()
    cores_table(load(os.path.join(results, "big-frames.json")))


if __name__ == "__main__":
    main()
