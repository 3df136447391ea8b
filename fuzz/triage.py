#!/usr/bin/env python3
"""Sorts what a run of the file fuzzer found into the viewer's own faults and the format
library's, and checks that the viewer itself survives every one of the latter.

  triage.py --fuzzer BUILD/fuzz/mesh_file --viewer BUILD/viewer/ovra-view \
            --findings DIR --regressions fuzz/regressions/mesh_file --keep DIR -- FUZZER-OPTIONS...

The fuzzer reads in process, so a crash, a hang or a leak inside assimp stops an input there
as it would stop any program that calls assimp directly. Each finding is run again alone and
the first frame of its report that belongs to neither the sanitizers, libFuzzer nor the C and
C++ runtimes says whose it is. A finding in the viewer's own code fails the run and is copied
to the regressions folder, which the corpus replay test runs in every build. A finding in
assimp passes only if ovra-view, which reads in a process of its own under a memory and a time
budget, answers the same file with a sound picture or one line and status 2.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

FORMATS = ["obj", "ply", "stl", "off"]  # the fuzz target's first byte, low two bits
SLOW_FINDINGS_RUN = 8
FRAME = re.compile(r"^\s*#\d+ 0x[0-9a-f]+ ")
RUNTIME = (
    "__sanitizer", "__asan", "__interceptor", "__ubsan", "__lsan", "fuzzer::", "operator new", "operator delete",
    " in malloc", " in calloc", " in realloc", " in free", "libc.so", "libstdc++", "libgcc_s", "ld-linux", "nptl/",
    "signal/", "stdlib/", "string/", "sysdeps/", "csu/", "assert/", " in abort", " in raise", "__pthread_kill", "libclang_rt",
)


def stacks(report):
    """The report's stacks, each a list of frame lines."""
    found, current = [], []
    for line in report.splitlines():
        if FRAME.match(line):
            current.append(line)
        elif current:
            found.append(current)
            current = []
    if current:
        found.append(current)
    return found


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = re.compile(r"\s(/\S+?\.(?:cpp|cc|c|h|hpp)):\d+")


def owner(stack):
    """'assimp', 'viewer' or None when no frame belongs to either. A frame is the viewer's only
    when it names a source file of this tree: the sanitizers' interceptors (memmove and the
    like) sit in the same binary but carry no source line."""
    for frame in stack:
        if "libassimp" in frame:
            return "assimp"
        source = SOURCE.search(frame)
        if source and source.group(1).startswith(ROOT + "/") and not any(mark in frame for mark in RUNTIME):
            return "viewer"
    return None


def attribute(report):
    """Whose the finding is, from the report of running it alone."""
    if "ERROR:" not in report and "SUMMARY:" not in report and "broken promise" not in report:
        return "not reproduced"
    owners = [owner(s) for s in stacks(report[report.find("ERROR:"):] if "ERROR:" in report else report)]
    owners = [o for o in owners if o]
    if "LeakSanitizer" in report:
        return "viewer" if "viewer" in owners else ("assimp" if owners else "unattributed")
    if not owners:
        # libFuzzer's resident-memory watch reports from its own thread, without the reader's stack.
        return "unattributed"
    return owners[0]


def viewer_answer(viewer, finding):
    """Runs ovra-view on the finding's file; returns (sound, what it said)."""
    data = open(finding, "rb").read()
    if not data:
        return True, "empty input"
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "finding." + FORMATS[data[0] & 3])
        with open(path, "wb") as f:
            f.write(data[1:])
        png = os.path.join(scratch, "out.png")
        environment = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "LD_PRELOAD", "SDL_VIDEODRIVER")}
        budget = 10 + (len(data) - 1) / (4 << 20)
        try:
            r = subprocess.run([viewer, "-o", png, path], capture_output=True, text=True, errors="replace",
                               env=environment, timeout=budget + 20)
        except subprocess.TimeoutExpired:
            return False, "the viewer did not finish within its reading budget"
        err = r.stderr
        if r.returncode == 0 and err == "" and os.path.exists(png):
            return True, "status 0, a picture"
        one_line = err.endswith("\n") and err.count("\n") == 1 and err.startswith("ovra-view: ")
        if r.returncode == 2 and one_line and not os.path.exists(png):
            return True, "status 2: " + err.strip().replace(path, "FILE")
        return False, "status %d: %r" % (r.returncode, err[:300])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fuzzer", required=True)
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--findings", required=True)
    parser.add_argument("--regressions", required=True)
    parser.add_argument("--keep", required=True, help="where the files the viewer does not survive are copied")
    parser.add_argument("options", nargs="*")
    args = parser.parse_args()

    findings = sorted(f for f in os.listdir(args.findings)
                      if re.match(r"(crash|leak|timeout|oom|slow-unit)-", f))
    failed = False
    print("%d findings" % len(findings))
    # A slow input takes the fuzzer's timeout to run again and the viewer's whole reading budget
    # to answer, and a slow format library gives many: the first few of them are run again, all
    # the others (crashes, leaks, running out of memory) every one.
    slow = [f for f in findings if f.startswith(("timeout-", "slow-unit-"))]
    findings = [f for f in findings if f not in slow[SLOW_FINDINGS_RUN:]]
    if len(slow) > SLOW_FINDINGS_RUN:
        print("  %d more slow inputs not run again (the first %d are)" % (len(slow) - SLOW_FINDINGS_RUN,
                                                                          SLOW_FINDINGS_RUN))
    for name in findings:
        path = os.path.join(args.findings, name)
        try:
            r = subprocess.run([args.fuzzer] + args.options + [path], capture_output=True, text=True,
                               errors="replace", timeout=120)
            report = r.stdout + r.stderr
        except subprocess.TimeoutExpired:
            report = ""
        whose = attribute(report)
        sound, said = viewer_answer(args.viewer, path)
        print("  %-52s %-14s %s" % (name, whose, said))
        if whose == "viewer":
            shutil.copy(path, os.path.join(args.regressions, name))
            print("    the viewer's own fault, saved to %s; its report:" % args.regressions)
            print("\n".join("    " + l for l in report.splitlines()[:60]))
            failed = True
        if not sound:
            os.makedirs(args.keep, exist_ok=True)
            shutil.copy(path, os.path.join(args.keep, name))
            print("    ovra-view does not survive this file; copied to %s" % args.keep)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
