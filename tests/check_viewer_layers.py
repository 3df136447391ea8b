#!/usr/bin/env python3
"""Every include of the viewer's sources keeps to its layers (viewer/README.md): a folder's
files include their own folder's and those of the folders below it in the order, never one
above. Prints each include that breaks the order and exits 1; exits 0 when none does."""
import os
import re
import sys

ORDER = ["text", "output", "command_line", "messages", "scene", "reading", "window"]


def layer_of(path, viewer):
    parts = os.path.relpath(path, viewer).split(os.sep)
    return parts[0] if len(parts) > 1 else "program"


def rank(layer):
    return len(ORDER) if layer == "program" else ORDER.index(layer)


def main(viewer):
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    broken = []
    for folder, _, names in os.walk(viewer):
        for name in names:
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, name)
            own = layer_of(path, viewer)
            if own != "program" and own not in ORDER:
                broken.append(f"{path}: in a folder that is no layer")
                continue
            with open(path, encoding="utf-8") as f:
                for target in include.findall(f.read()):
                    first = target.split("/")[0]
                    if "/" not in target:
                        if target == "OpenGL_lib.h" or own == "program":
                            continue
                        broken.append(f"{path}: includes {target} without its layer's folder")
                    elif first not in ORDER:
                        broken.append(f"{path}: includes {target}, of no layer")
                    elif rank(first) > rank(own):
                        broken.append(f"{path}: includes {target}, of a layer above its own ({own})")
    for line in broken:
        print(line)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
