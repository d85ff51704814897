#!/usr/bin/env python3
"""Prints which folders of src/ include which, and fails when an include points
up the layer order (or folders include each other).

    scripts/include-graph.py            # the folder graph and any violations
    scripts/include-graph.py --files    # every include that crosses folders
    scripts/include-graph.py --dot      # Graphviz text of the folder graph
"""
import collections
import os
import re
import sys

# Bottom layer first; a folder may include only itself and folders before it.
LAYERS = ["Foundation", "Platform", "ToviKit", "Media", "Image", "PDF", "Convert", "DragDetection",
          "Wheel", "Support", "ToolWindows", "Settings", "Tour", "App"]

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
include = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
edges = collections.defaultdict(lambda: collections.defaultdict(list))
for folder, _, names in os.walk(root):
    for name in names:
        if not name.endswith((".h", ".hpp", ".cpp")):
            continue
        path = os.path.join(folder, name)
        rel = os.path.relpath(path, root)
        src = rel.split(os.sep)[0] if os.sep in rel else "."
        with open(path, errors="replace") as f:
            for line in f:
                m = include.match(line)
                if not m or "/" not in m.group(1):
                    continue
                dst = m.group(1).split("/")[0]
                if dst != src and dst in LAYERS:
                    edges[src][dst].append(f"{rel} -> {m.group(1)}")

rank = {name: i for i, name in enumerate(LAYERS)}
bad = []
for src in edges:
    for dst in edges[src]:
        if src not in rank or rank[dst] >= rank[src]:
            bad.extend(edges[src][dst])

if "--dot" in sys.argv:
    print("digraph layers {\n  rankdir=BT;")
    for src in sorted(edges):
        for dst in sorted(edges[src]):
            print(f'  "{src}" -> "{dst}" [label="{len(edges[src][dst])}"];')
    print("}")
else:
    for src in sorted(edges, key=lambda n: rank.get(n, -1)):
        targets = ", ".join(f"{d} ({len(edges[src][d])})" for d in sorted(edges[src], key=lambda n: rank[n]))
        print(f"{src:14} -> {targets}")
        if "--files" in sys.argv:
            for d in edges[src]:
                for e in edges[src][d]:
                    print(f"    {e}")
if bad:
    print("\nIncludes that point up the layers (" + " < ".join(LAYERS) + "):", file=sys.stderr)
    for e in bad:
        print("  " + e, file=sys.stderr)
    sys.exit(1)
