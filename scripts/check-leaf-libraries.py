#!/usr/bin/env python3
"""Leaf libraries stay leaves: the imaging layer and the localised text sit under everything that
draws, so neither may link the view toolkit or the drawing libraries, directly or through another
library. Reads the link graph from the CMakeLists files (tavric_library's DEPENDS and any
target_link_libraries) and fails, naming the path, when a leaf reaches a forbidden library."""
import pathlib
import re
import sys

LEAVES = ["Imaging", "Localization"]
FORBIDDEN = {"UIKit": "the view toolkit", "PkgConfig::CAIRO": "cairo", "PkgConfig::PANGO": "pango"}
KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "DEPENDS"}

root = pathlib.Path(__file__).resolve().parent.parent
links = {}
for cmake in list(root.glob("Platform/**/CMakeLists.txt")) + list(root.glob("shared/**/CMakeLists.txt")):
    text = re.sub(r"#[^\n]*", "", cmake.read_text())
    for command, arguments in re.findall(r"\b(tavric_library|target_link_libraries)\s*\(([^)]*)\)", text):
        words = arguments.split()
        if command == "tavric_library" and "DEPENDS" not in words:
            continue
        target, *rest = words
        links.setdefault(target, set()).update(w for w in rest if w not in KEYWORDS)

failures = []
for leaf in LEAVES:
    if leaf not in links:
        failures.append(f"{leaf}: no tavric_library({leaf} ...) found")
        continue
    # Breadth first, so the path reported is a shortest one.
    paths = {leaf: [leaf]}
    queue = [leaf]
    while queue:
        library = queue.pop(0)
        for dependency in sorted(links.get(library, ())):
            if dependency in paths:
                continue
            paths[dependency] = paths[library] + [dependency]
            queue.append(dependency)
            if dependency in FORBIDDEN:
                failures.append(f"{leaf} links {FORBIDDEN[dependency]}: {' -> '.join(paths[dependency])}")

if failures:
    print("Leaf libraries that link what they must not:", file=sys.stderr)
    for failure in failures:
        print("  " + failure, file=sys.stderr)
    sys.exit(1)
