"""`geoidbatch grids --map` writes well-formed SVG with the elements a reader expects.

The bundled example grids, one more grid with a NaN node and a node beyond +-99.999, and
four positions (one in each grid, one that no grid covers) are mapped; the document is
parsed as XML and its groups counted.

usage: check_map.py GEOIDBATCH EXAMPLES_DIR
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

program, examples = sys.argv[1:3]
SVG = "{http://www.w3.org/2000/svg}"
NO_DATA_COLOUR = "#ff2bd6"

with tempfile.TemporaryDirectory() as work:
    for name in os.listdir(examples):
        if name.endswith(".bin"):
            shutil.copy(os.path.join(examples, name), work)
    # 6 x 6 nodes over 0..5 N, 10..15 E: one NaN and one node beyond the data limit.
    nodes = [float("nan") if k == 14 else 150.0 if k == 20 else k / 10 for k in range(36)]
    with open(os.path.join(work, "k7306u01.bin"), "wb") as grid:
        grid.write(struct.pack("<4d3i", 0.0, 10.0, 1.0, 1.0, 6, 6, 0) + struct.pack("<36f", *nodes))
    with open(os.path.join(work, "points.txt"), "w") as points:
        points.write("40 -100\n61.2 210.1\n-33.9 18.4\n89.5 0\n")
    subprocess.run([program, "grids", work, "--map", os.path.join(work, "map.svg"), "--points",
                    os.path.join(work, "points.txt")], check=True, stdout=subprocess.DEVNULL)
    root = ElementTree.parse(os.path.join(work, "map.svg")).getroot()

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def group(name):
    found = root.find(f"{SVG}g[@id='{name}']")
    expect(found is not None, f"a group {name}")
    return found if found is not None else ElementTree.Element("g")


expect(root.tag == f"{SVG}svg" and float(root.get("width")) > 0 and float(root.get("height")) > 0, "an svg root")
shaded = group("shading").findall(f"{SVG}g[@class='grid']")
expect([g.get("data-name") for g in shaded] == ["k7306g00.bin", "k7306u01.bin", "k7306a00.bin", "k7306u00.bin"],
       "every loaded grid shaded, the first in priority last")
expect(all(len(g.findall(f"{SVG}rect")) > 0 for g in shaded), "cells in every shaded grid")
expect(any(r.get("fill") == NO_DATA_COLOUR for r in shaded[1].iter(f"{SVG}rect")), "NaN nodes in their own colour")
graticule = group("graticule")
expect(len(graticule.findall(f"{SVG}line")) >= 4, "graticule lines")
expect(any("\u00b0N" in (t.text or "") for t in graticule.iter(f"{SVG}text")), "labelled latitudes")
coverage = group("coverage")
expect(len(coverage.findall(f"{SVG}rect[@class='covered']")) == 4, "four covered areas outlined")
labels = [t.text for t in coverage.iter(f"{SVG}text")]
expect(labels == ["1 k7306u00.bin", "2 k7306a00.bin", "7 k7306u01.bin", "18 k7306g00.bin"], f"labels {labels}")
points = group("points")
served = points.findall(f"{SVG}circle[@class='point']")
expect(len(served) == 3 and len({c.get("fill") for c in served}) == 3, "three served positions in three colours")
expect(len(points.findall(f"{SVG}path[@class='no-value']")) == 1, "one position without a value")
legend = group("legend")
expect(any("99.999" in (t.text or "") for t in legend.iter(f"{SVG}text")), "the no-data colour in the legend")

# Two sources, a file before a directory that holds it too: both drawn, in the order given,
# the file at its first place only.
with tempfile.TemporaryDirectory() as work:
    for name in os.listdir(examples):
        if name.endswith(".bin"):
            shutil.copy(os.path.join(examples, name), work)
    subprocess.run([program, "grids", "--grid", os.path.join(work, "k7306a00.bin"), "--grids", work, "--map",
                    os.path.join(work, "map.svg")], check=True, stdout=subprocess.DEVNULL)
    root = ElementTree.parse(os.path.join(work, "map.svg")).getroot()
coverage = group("coverage")
expect(len(coverage.findall(f"{SVG}rect[@class='covered']")) == 3, "three covered areas of two sources outlined")
labels = [t.text for t in coverage.iter(f"{SVG}text")]
expect(labels == ["1 k7306a00.bin", "2 k7306u00.bin", "18 k7306g00.bin"], f"labels of two sources {labels}")

if failures:
    sys.exit("map lacks: " + "; ".join(failures))
print("map: well-formed SVG with shading, graticule, covered areas, positions and legend")
