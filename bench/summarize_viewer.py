#!/usr/bin/env python3
"""Tables of ovra-view beside f3d (bench_viewer) and of the cold upload with and without
transparent huge pages (bench_canvas run twice), from the JSON under the results folder."""
import json
import os
import sys


def load(path):
    with open(path) as f:
        return json.load(f)["benchmarks"]


def viewer_table(results):
    rows = load(os.path.join(results, "viewer.json"))
    print("| from file to | file | ovra-view | without huge pages | f3d | ovra-view / f3d | target | peak MB: ovra-view, without, f3d |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        what, fmt, triangles = r["name"].split("/")[:3]
        kind = "PNG" if what == "BM_FileToPng" else "first frame on screen"
        ratio = r["vs_f3d"]
        target = "at most 0.5"
        verdict = "met" if ratio <= 0.5 else "not met"
        print("| %s | %s, %s triangles | %.2f s | %.2f s | %.2f s | %.2f | %s: %s | %.0f, %.0f, %.0f |" % (
            kind, fmt.upper(), format(int(triangles), ","), r["ovra_view_s"], r["ovra_view_no_huge_pages_s"],
            r["f3d_s"], ratio, target, verdict, r["ovra_view_MB"], r["ovra_view_no_huge_pages_MB"], r["f3d_MB"]))


def upload_table(results):
    medians = {}
    for pages in ("on", "off"):
        for r in load(os.path.join(results, "upload-huge-pages-%s.json" % pages)):
            if r.get("aggregate_name") == "median":
                medians[(pages, r["run_name"])] = r["real_time"] / 1000  # milliseconds
    print()
    print("| cold upload | huge pages as offered | huge pages off | fresh memcpy, huge pages | fresh memcpy |")
    print("|---|---|---|---|---|")
    for n in ("100000", "1000000"):
        print("| %s triangles | %.1f ms | %.1f ms | %.1f ms | %.1f ms |" % (
            format(int(n), ","), medians[("on", "BM_UploadCold/" + n)], medians[("off", "BM_UploadCold/" + n)],
            medians[("on", "BM_MemcpyFreshHugePages/" + n)], medians[("on", "BM_MemcpyFresh/" + n)]))


if __name__ == "__main__":
    results = sys.argv[1] if len(sys.argv) > 1 else "bench/results"
    viewer_table(results)
    upload_table(results)
