#!/usr/bin/env python3
"""ovra-view on many files, run as a person runs it, on the display given by DISPLAY.

  bench_many_files.py OVRA_VIEW THUMBNAILER_ENTRY RESULTS_FOLDER
  bench_many_files.py --summary RESULTS_FOLDER/many-files.json   (the table again, from a run)

1. Stepping: a window on three copies of a wavy grid of 1e5 (then 1e6) triangles, driven with
   xdotool's Page Down and Page Up. ovra-view --verbose prints, for each step, the time from
   the key's arrival to the end of the first frame of the file it steps to, and whether that
   file had been read ahead. Stepping on in the same direction finds the next file read ahead;
   turning back finds a file not read yet, which is read after the key, as it would be with no
   reading ahead at all. The pattern Next, Next, Prior, Prior, ... gives both kinds; after each
   step the benchmark waits for the reading ahead to end (the viewer's reading process to go).
2. A batch: 20 files of 1e4 triangles to PNG in one run (--output=DIR/) beside the same files
   rendered one process per file, alternating, 5 rounds each.
2b. Small files: 1,000 one-triangle OBJ files to PNG in one run with --jobs=1 and with the
   default (one job a core), beside the same files one process per file, and beside f3d one
   process per file when f3d is installed (scripts/bench viewer installs it).
3. The thumbnailer entry's command, as a file manager fills it in, at 256 pixels, on files of
   3,732, 1e5 and 1e6 triangles: 5 runs each, fresh processes.
Writes RESULTS_FOLDER/many-files.json and prints a Markdown table (many-files.md).
"""
import json
import math
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def grid_ply(path, triangles):
    """A binary PLY of a wavy height field of about `triangles` triangles."""
    w = max(1, round(math.sqrt(triangles / 2)))
    with open(path, "wb") as f:
        f.write(
            (
                "ply\nformat binary_little_endian 1.0\n"
                f"element vertex {(w + 1) ** 2}\nproperty float x\nproperty float y\nproperty float z\n"
                f"element face {2 * w * w}\nproperty list uchar int vertex_indices\nend_header\n"
            ).encode()
        )
        row = bytearray()
        for j in range(w + 1):
            row.clear()
            y = 2 * j / w - 1
            for i in range(w + 1):
                x = 2 * i / w - 1
                row += struct.pack("<fff", x, y, 0.3 * math.sin(3 * x) * math.cos(3 * y))
            f.write(row)
        face = struct.Struct("<Biii")
        for j in range(w):
            row.clear()
            for i in range(w):
                a = j * (w + 1) + i
                row += face.pack(3, a, a + 1, a + w + 2)
                row += face.pack(3, a, a + w + 2, a + w + 1)
            f.write(row)
    return 2 * w * w


def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True, stdout=subprocess.DEVNULL)


def window_of(pid, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
        if r.stdout.split():
            return r.stdout.split()[0]
        time.sleep(0.05)
    raise RuntimeError("the viewer's window never showed")


def children_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return f.read().split()
    except OSError:
        return []


def wait_for_line(stream_path, count, seconds=60):
    """Waits until the viewer's error stream holds `count` step lines; returns them."""
    deadline = time.monotonic() + seconds
    pattern = re.compile(r"first frame ([0-9.]+) s after the key \(([a-z ]+)\)")
    while time.monotonic() < deadline:
        with open(stream_path) as f:
            found = pattern.findall(f.read())
        if len(found) >= count:
            return found
        time.sleep(0.01)
    raise RuntimeError(f"only {len(found)} of {count} steps were reported")


def stepping(viewer, folder, triangles, presses=16):
    files = []
    for name in ("a", "b", "c"):
        path = os.path.join(folder, f"{name}-{triangles}.ply")
        made = grid_ply(path, triangles)
        files.append(path)
    err_path = os.path.join(folder, f"steps-{triangles}.err")
    with open(err_path, "w") as err:
        p = subprocess.Popen([viewer, "--verbose", *files], stdout=subprocess.DEVNULL, stderr=err)
    try:
        window = window_of(p.pid)
        xdotool("mousemove", "--window", window, "320", "240")
        keys = ["Next", "Next", "Prior", "Prior"] * (presses // 4)
        for n, key in enumerate(keys, start=1):
            # The reading ahead of the last step ends first, so that a step to a file read
            # ahead finds it whole.
            deadline = time.monotonic() + 60
            while children_of(p.pid) and time.monotonic() < deadline:
                time.sleep(0.02)
            time.sleep(0.3)
            xdotool("key", key)
            wait_for_line(err_path, n)
        found = wait_for_line(err_path, len(keys))
        xdotool("key", "q")
        p.wait(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
    by_kind = {}
    for seconds, kind in found:
        by_kind.setdefault(kind, []).append(float(seconds))
    return {"triangles": made, "steps": by_kind}


def timed(command, env=None):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return time.monotonic() - start


def batch(viewer, folder, count=20, triangles=10_000, rounds=5):
    files = []
    for i in range(count):
        path = os.path.join(folder, f"part{i:02d}.ply")
        made = grid_ply(path, triangles)
        files.append(path)
    headless = dict(os.environ)
    headless.pop("DISPLAY", None)
    one_run, per_file = [], []
    for r in range(rounds):
        out = os.path.join(folder, f"batch{r}")
        def whole():
            one_run.append(timed([viewer, f"--output={out}/", *files], headless))
        def each():
            start = time.monotonic()
            for i, path in enumerate(files):
                subprocess.run([viewer, f"--output={out}-{i}.png", path], check=True, env=headless)
            per_file.append(time.monotonic() - start)
        for step in ((whole, each) if r % 2 == 0 else (each, whole)):
            step()
    return {"files": count, "triangles": made, "one_run": one_run, "one_process_per_file": per_file}


def small_batch(viewer, folder, count=1000, rounds=3):
    parts = os.path.join(folder, "small")
    os.makedirs(parts, exist_ok=True)
    files = []
    for i in range(count):
        path = os.path.join(parts, f"t{i:04d}.obj")
        with open(path, "w") as f:
            f.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        files.append(path)
    headless = dict(os.environ)
    headless.pop("DISPLAY", None)
    result = {"files": count, "cpus": os.cpu_count(), "one_job": [], "all_cores": [], "one_process_per_file": []}
    for r in range(rounds):
        for key, jobs in (("one_job", ["--jobs=1"]), ("all_cores", [])):
            out = os.path.join(folder, f"small-{key}-{r}")
            result[key].append(timed([viewer, f"--output={out}/", *jobs, parts], headless))
            shutil.rmtree(out, ignore_errors=True)
    out = os.path.join(folder, "small-each")
    start = time.monotonic()
    for i, path in enumerate(files):
        subprocess.run([viewer, f"--output={out}-{i}.png", path], check=True, env=headless)
    result["one_process_per_file"].append(time.monotonic() - start)
    f3d = shutil.which("f3d")
    if f3d:
        start = time.monotonic()
        # As the viewer benchmark runs it: on the virtual display, which it needs, at the same size.
        for i, path in enumerate(files[:100]):
            subprocess.run([f3d, f"--output={out}-f3d-{i}.png", "--resolution=640,480", path],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        result["f3d_per_file_100"] = [time.monotonic() - start]
        if not all(os.path.getsize(f"{out}-f3d-{i}.png") > 0 for i in range(100)):
            raise SystemExit("f3d wrote no picture")
    return result


def thumbnails(viewer, entry, folder, runs=5, size=256):
    with open(entry) as f:
        exec_line = next(line[len("Exec="):].strip() for line in f if line.startswith("Exec="))
    files = {"Wuson.ply (3,732 triangles)": "/usr/share/assimp/models/PLY/Wuson.ply"}
    for triangles in (100_000, 1_000_000):
        path = os.path.join(folder, f"thumb-{triangles}.ply")
        made = grid_ply(path, triangles)
        files[f"grid of {made:,} triangles"] = path
    headless = dict(os.environ)
    headless.pop("DISPLAY", None)
    results = {}
    for label, path in files.items():
        out = os.path.join(folder, "thumbnail.png")
        words = [w.replace("%i", path).replace("%o", out).replace("%s", str(size)) for w in exec_line.split()]
        words[0] = viewer  # the program that TryExec names, as built
        results[label] = [timed(words, headless) for _ in range(runs)]
    return {"size": size, "seconds": results}


def main():
    if sys.argv[1] == "--summary":
        with open(sys.argv[2]) as f:
            print(summary(json.load(f)))
        return
    viewer, entry, results_folder = sys.argv[1:4]
    folder = tempfile.mkdtemp(prefix="ovra-bench-many-")
    try:
        report = {
            "stepping": [stepping(viewer, folder, 100_000), stepping(viewer, folder, 1_000_000)],
            "batch": batch(viewer, folder),
            "small_batch": small_batch(viewer, folder),
            "thumbnails": thumbnails(viewer, entry, folder),
            "machine": {"cpus": os.cpu_count(), "date": time.strftime("%Y-%m-%d")},
        }
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    with open(os.path.join(results_folder, "many-files.json"), "w") as f:
        json.dump(report, f, indent=1)
    print(summary(report))


def small_summary(b):
    n = b["files"]
    rows = [("one run, `--jobs=1`", statistics.median(b["one_job"])),
            (f"one run, one job a core ({b['cpus']})", statistics.median(b["all_cores"])),
            ("one process per file", statistics.median(b["one_process_per_file"]))]
    if "f3d_per_file_100" in b:
        rows.append(("f3d, a process per file (100 files, scaled)", b["f3d_per_file_100"][0] * n / 100))
    each = rows[2][1]
    out = [f"| {n:,} one-triangle OBJ files to PNG, no display | time | a file | against a process per file |",
           "|---|---|---|---|"]
    for label, seconds in rows:
        out.append(f"| {label} | {seconds:.2f} s | {seconds / n * 1000:.1f} ms | {each / seconds:.1f} x |")
    if "f3d_per_file_100" in b:
        f3d = rows[3][1]
        out.append(f"\nOne job a core renders {f3d / rows[1][1]:.0f} x f3d's rate, one job {f3d / rows[0][1]:.0f} x"
                   f" ({b['cpus']} cores).")
    return "\n".join(out)


def median_range(values):
    return f"{statistics.median(values):.3f} s ({min(values):.3f} to {max(values):.3f}, {len(values)} steps)"


def summary(report):
    lines = [
        "| Step to the next file, key to its first frame | read ahead | read after the key | ratio |",
        "|---|---|---|---|",
    ]
    for s in report["stepping"]:
        ahead = s["steps"].get("read ahead", [])
        after = s["steps"].get("read after the key", [])
        if ahead and after:
            ratio = statistics.median(ahead) / statistics.median(after)
            lines.append(f"| {s['triangles']:,} triangles | {median_range(ahead)} | {median_range(after)} | {ratio:.2f} |")
        else:
            lines.append(f"| {s['triangles']:,} triangles | {ahead} | {after} | - |")
    for s in report["stepping"]:
        part = s["steps"].get("read ahead in part", [])
        if part:
            lines.append(
                f"\nNot in the table: {len(part)} step(s) at {s['triangles']:,} triangles found the file still being"
                f" read ahead at the key (first frame {', '.join(f'{v:.3f}' for v in part)} s)."
            )
    b = report["batch"]
    whole, each = statistics.median(b["one_run"]), statistics.median(b["one_process_per_file"])
    lines += [
        "",
        "| To PNG, no display | one run (`--output=DIR/`) | one process per file | ratio |",
        "|---|---|---|---|",
        f"| {b['files']} files of {b['triangles']:,} triangles | {whole:.2f} s ({whole / b['files'] * 1000:.0f} ms a file)"
        f" | {each:.2f} s ({each / b['files'] * 1000:.0f} ms a file) | {whole / each:.2f} |",
    ]
    if "small_batch" in report:
        lines += ["", small_summary(report["small_batch"])]
    lines += [
        "",
        f"| Thumbnailer entry, {report['thumbnails']['size']} px, a fresh process | median | range |",
        "|---|---|---|",
    ]
    for label, values in report["thumbnails"]["seconds"].items():
        lines.append(f"| {label} | {statistics.median(values):.3f} s | {min(values):.3f} to {max(values):.3f} s |")
    return "\n".join(lines)


if __name__ == "__main__":
    main()
