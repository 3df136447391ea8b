#!/usr/bin/env python3
"""Tables of ovra-view beside f3d and MeshLab and beside the sum of its parts (bench_viewer),
and of the cold upload with and without transparent huge pages (bench_canvas run twice), from
the JSON under the results folder."""
import json
import math
import os
import sys


def load(path):
    with open(path) as f:
        return json.load(f)["benchmarks"]


def size_label(fmt, triangles):
    return "%s, %s triangles" % (fmt.upper(), format(int(triangles), ","))


def verdict(ratio, limit):
    return "at most %s: %s" % (limit, "met" if ratio <= limit else "not met")


def viewer_table(rows):
    print("| from file to | file | ovra-view | with huge pages | f3d | MeshLab | ovra-view / f3d | target | "
          "peak MB, each program with the processes it starts: ovra-view, with huge pages, f3d, MeshLab |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        what, fmt, triangles = r["name"].split("/")[:3]
        if what not in ("BM_FileToPng", "BM_FileToFirstFrameOnScreen"):
            continue
        kind = "PNG" if what == "BM_FileToPng" else "first frame on screen"
        meshlab = "-"
        if "meshlab_s" in r:
            meshlab = "fails" if math.isnan(r["meshlab_s"]) else "%.2f s" % r["meshlab_s"]
        meshlab_mb = ", %.0f" % r["meshlab_MB"] if "meshlab_MB" in r else ""
        print("| %s | %s | %.2f s | %.2f s | %.2f s | %s | %.2f | %s | %.0f, %.0f, %.0f%s |" % (
            kind, size_label(fmt, triangles), r["ovra_view_s"], r["ovra_view_huge_pages_s"], r["f3d_s"],
            meshlab, r["vs_f3d"], verdict(r["vs_f3d"], 0.5), r["ovra_view_MB"], r["ovra_view_huge_pages_MB"],
            r["f3d_MB"], meshlab_mb))


def parts_table(rows):
    print()
    print("| file to PNG | ovra-view | reading | upload | one frame | sum of the parts | ovra-view / sum | target "
          "| opening OpenGL | the parts' whole process | ovra-view / that |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        what, fmt, triangles = r["name"].split("/")[:3]
        if what != "BM_ViewerAgainstItsParts":
            continue
        print("| %s | %.3f s | %.3f s | %.3f s | %.3f s | %.3f s | %.2f | %s | %.3f s | %.3f s | %.2f |" % (
            size_label(fmt, triangles), r["ovra_view_s"], r["read_s"], r["upload_s"], r["frame_s"], r["parts_s"],
            r["vs_parts"], verdict(r["vs_parts"], 1.15), r["open_s"], r["parts_process_s"], r["vs_parts_process"]))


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
    rows = load(os.path.join(results, "viewer.json"))
    viewer_table(rows)
    parts_table(rows)
    upload_table(results)
