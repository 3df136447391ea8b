#!/usr/bin/env python3
"""Tables of the textured and smooth looks (scripts/bench textures): the frame time of a sphere
drawn smooth and textured beside the same sphere flat (bench_textured_frames), and textured
scans to a PNG beside f3d (bench_viewer), from the JSON under the results folder."""
import json
import math
import os
import sys

from summarize_viewer import verdict


def load(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        data = json.load(f)
    return data["benchmarks"], data["context"].get("num_cpus", "?")


def frames_table(rows):
    print("| sphere | flat, untextured | smooth | textured | smooth and textured | smooth and textured / flat "
          "| target |")
    print("|---|---|---|---|---|---|---|")
    for r in rows:
        triangles = int(r["name"].split("triangles:")[1].split("/")[0])
        ratio = r["smooth_textured_vs_flat"]
        target = verdict(ratio, 1.15) if triangles == 10**6 else "-"
        print("| %s triangles | %.1f ms | %.1f ms (%.2f) | %.1f ms (%.2f) | %.1f ms | %.2f | %s |" % (
            format(triangles, ","), r["flat_ms"], r["smooth_ms"], r["smooth_vs_flat"], r["textured_ms"],
            r["textured_vs_flat"], r["smooth_textured_ms"], ratio, target))


def files_table(rows):
    print("| textured scan to PNG | triangles | photograph | ovra-view | f3d | ovra-view / f3d | target "
          "| peak memory: ovra-view, f3d |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        _, fmt, triangles = r["name"].split("/")[:3]
        ratio = r["vs_f3d"]
        side = int(r.get("texture_side", 0))
        print("| %s | %s | %d x %d JPEG | %.2f s | %.2f s | %.2f | %s | %.0f MB, %.0f MB |" % (
            {"obj": "OBJ + MTL + JPEG", "glb": "GLB, the JPEG inside"}[fmt], format(int(triangles), ","), side, side,
            r["ovra_view_s"], r["f3d_s"], ratio, verdict(ratio, 0.5), r["ovra_view_MB"], r["f3d_MB"]))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "bench/results"
    frames = load(os.path.join(folder, "textured-frames.json"))
    files = load(os.path.join(folder, "textured-files.json"))
    if frames:
        print("### Frames of smooth and textured meshes, one context, %s cores\n" % frames[1])
        frames_table(frames[0])
        print()
    if files:
        print("### Textured scans to a PNG beside f3d, %s cores\n" % files[1])
        files_table(files[0])
        print()


if __name__ == "__main__":
    main()
