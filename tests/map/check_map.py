"""`geoidbatch grids --map` draws maps whose structure tells the truth, in bounded size.

Each case maps a few tiny grids (and positions), parses the SVG with Python's own XML
parser (which also refuses a document that is not valid UTF-8) and checks its structure:
the frame, the shading of every grid in priority, the colours of NaN nodes and of nodes
beyond +-99.999, the edge-fit strips, the coastlines, the tooltips and labels of the
positions, the counts of positions drawn and read, and the size of the output whatever a
header claims. A last table checks that the file's extension picks the format.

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
NO_VALUE_COLOUR = "#e00000"
failures = []


def colour_distance(one, other):
    """How far apart two #rrggbb colours are, in RGB (0 to 441)."""
    channels = [(int(a[k:k + 2], 16), int(b[k:k + 2], 16)) for a, b in [(one, other)] for k in (1, 3, 5)]
    return sum((x - y) ** 2 for x, y in channels) ** 0.5


def expect(condition, what):
    if not condition:
        failures.append(what)


def write_grid(path, south, west, spacing, rows, columns, nodes=None, count=None):
    """A grid file; `count` nodes written (all by default) whatever rows x columns claims."""
    nodes = nodes if nodes is not None else [k / 10 for k in range(rows * columns if count is None else count)]
    with open(path, "wb") as grid:
        grid.write(struct.pack("<4d3i", south, west, spacing, spacing, rows, columns, 0))
        grid.write(struct.pack(f"<{len(nodes)}f", *nodes))


def run_map(work, arguments, points=None, name="map.svg"):
    output = os.path.join(work, name)
    command = [program, "grids", *arguments, "--map", output]
    if points is not None:
        with open(os.path.join(work, "points.csv"), "w") as text:
            text.write(points)
        command += ["--points", os.path.join(work, "points.csv")]
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    expect(done.returncode == 0, f"{arguments}: exit 0, not {done.returncode}: {done.stderr!r}")
    return output, done.stderr


def parse(path):
    return ElementTree.parse(path).getroot()


def group(root, name):
    found = root.find(f".//{SVG}g[@id='{name}']")
    expect(found is not None, f"a group {name}")
    return found if found is not None else ElementTree.Element("g")


def frame_of(root):
    view = group(root, "view")
    return [float(view.get(side, "nan")) for side in ("data-west", "data-east", "data-south", "data-north")]


def check_examples(work):
    """The bundled grids with one more that holds a NaN node, a node beyond the data limit
    and an unusable node on its eastern edge; four positions, one outside every grid."""
    grids = os.path.join(work, "examples")
    os.mkdir(grids)
    for name in os.listdir(examples):
        if name.endswith(".bin"):
            shutil.copy(os.path.join(examples, name), grids)
    nodes = [float("nan") if k == 14 else 150.0 if k in (20, 35) else k / 10 for k in range(36)]
    write_grid(os.path.join(grids, "k7306u01.bin"), 0.0, 10.0, 1.0, 6, 6, nodes)
    path, _ = run_map(work, [grids, "-c", "lat,lon"],
                      "name,lat,lon\nDenver,40,-100\nAnchorage,61.2,210.1\nCape Town,-33.9,18.4\nNorth,89.5,0\n",
                      name="examples.svg")
    root = parse(path)
    expect(frame_of(root) == [-180, 180, -90, 90], f"a world map on -180..180, not {frame_of(root)}")
    land = group(root, "land")
    expect(land.get("data-detail") == "1:110m" and len(land.find(f".//{SVG}path").get("d", "")) > 10000,
           "coastlines at 1:110m")
    shaded = group(root, "shading").findall(f"{SVG}g[@class='grid']")
    expect([g.get("data-name") for g in shaded] == ["k7306g00.bin", "k7306u01.bin", "k7306a00.bin", "k7306u00.bin"],
           "every loaded grid shaded, the first in priority last")
    fills = [r.get("fill") for r in shaded[1].iter(f"{SVG}rect")]
    expect(NO_DATA_COLOUR in fills, "the NaN node in its own colour")
    expect(fills.count(NO_DATA_COLOUR) == 1, "the node beyond the data limit in a colour of the scale")
    strips = [int(r.get("data-index")) for r in group(root, "edge-fit").iter(f"{SVG}rect")]
    expect(strips and set(strips) == {6}, f"edge-fit strips of k7306u01.bin only, not {strips}")
    coverage = [t.text for t in group(root, "coverage").iter(f"{SVG}text")]
    expect(coverage == ["1 k7306u00.bin", "2 k7306a00.bin", "7 k7306u01.bin", "18 k7306g00.bin"], f"labels {coverage}")
    # No grid's colour is near the colours of a fault: a NaN node, a position without a value.
    colours = {t.get("fill") for t in group(root, "coverage").iter(f"{SVG}text")}
    near = [c for c in colours if colour_distance(c, NO_DATA_COLOUR) < 130 or colour_distance(c, NO_VALUE_COLOUR) < 100]
    expect(len(colours) == 4 and not near, f"grid colours far from the colours of faults: {colours}, near: {near}")
    points = group(root, "points")
    served = points.findall(f".//{SVG}circle[@class='point']")
    expect(all(c.get("r") == "3.5" for c in served), "few positions: large marks")
    expect(len(served) == 3 and len({c.get("fill") for c in served}) == 3, "three served positions in three colours")
    crosses = points.findall(f".//{SVG}path[@class='no-value']")
    expect(len(crosses) == 1, "one position without a value")
    tips = {m.find(f"{SVG}title").text.split("\n")[0]: m.find(f"{SVG}title").text for m in served + crosses}
    expect("N = " in tips.get("Denver", "") and "k7306u00.bin" in tips.get("Denver", ""),
           f"a tooltip with name, height and grid: {tips.get('Denver')!r}")
    expect("no grid covers it" in tips.get("Cape Town", "x") or "no value" in tips.get("North", "x"),
           "a tooltip that says why there is no value")
    counts = group(root, "points-legend").find(f".//{SVG}text[@class='drawn-count']")
    expect(counts is not None and counts.get("data-read") == "4" and counts.get("data-drawn") == "4",
           "4 drawn of 4 read")


def check_regional_and_thinned(work):
    """One regional grid and 20000 positions over it, a few of them named: the frame is the
    grid's with a margin, the positions are thinned and every one drawn lies in the frame."""
    write_grid(os.path.join(work, "alps.bin"), 44.0, 5.0, 0.5, 13, 21)
    lines = ["id;lat;lon"] + [f"p{k};{45 + (k % 200) / 40};{6 + (k // 200) / 12.5}" for k in range(20000)]
    path, _ = run_map(work, ["--grid", os.path.join(work, "alps.bin"), "--labels", "-c", "lat,lon"],
                      "\n".join(lines) + "\n", name="alps.svg")
    root = parse(path)
    west, east, south, north = frame_of(root)
    expect(west < 5 and 15 < east < 17 and south < 44 and 50 < north < 52, f"a frame around 44..50N 5..15E: {west, east, south, north}")
    expect(group(root, "land").get("data-detail") == "1:50m", "coastlines at 1:50m")
    counts = group(root, "points-legend").find(f".//{SVG}text[@class='drawn-count']")
    drawn = int(counts.get("data-drawn")) if counts is not None else -1
    expect(counts is not None and counts.get("data-read") == "20000" and 0 < drawn < 20000, "thinned: drawn of 20000 read")
    marks = group(root, "points").findall(f".//{SVG}circle") + group(root, "points").findall(f".//{SVG}path")
    expect(len(marks) == drawn, f"{drawn} positions drawn, not {len(marks)}")
    # So many marks are small and translucent, so that the shading and coastlines show.
    circles = group(root, "points").findall(f".//{SVG}circle")
    expect(drawn > 500 and float(group(root, "points").get("fill-opacity", "1")) <= 0.6 and
           all(float(c.get("r")) <= 2 for c in circles), "many positions: small translucent marks")
    clip = root.find(f".//{SVG}clipPath[@id='frame-clip']/{SVG}rect")
    left, top = float(clip.get("x")), float(clip.get("y"))
    right, bottom = left + float(clip.get("width")), top + float(clip.get("height"))
    expect(all(left <= float(c.get("data-x")) <= right and top <= float(c.get("data-y")) <= bottom for c in marks),
           "every position inside the frame")
    expect(0 < len(group(root, "labels").findall(f"{SVG}text")) <= 400, "names beside some positions")


def check_bounded(work):
    """Headers that claim far more than the file holds, values no scale can show, a name
    of raw bytes, longitudes far beyond a turn: small well-formed output either way."""
    write_grid(os.path.join(work, "claims.bin"), 0.0, 0.0, 1.0, 3, 2**31 - 1, count=5)
    write_grid(os.path.join(work, "tall.bin"), -90.0, 0.0, 1e-6, 2**31 - 1, 3, count=5)
    write_grid(os.path.join(work, "wild.bin"), 10.0, 10.0, 1.0, 4, 4, [3e38, -3e38] + [1.0] * 14)
    odd = os.path.join(os.fsencode(work), b"odd\xff\x1b[31m\x00x.bin".replace(b"\x00", b""))
    write_grid(odd, 20.0, 20.0, 1.0, 4, 4)
    path, _ = run_map(work, ["--grid", os.path.join(work, "claims.bin"), "--grid", os.path.join(work, "tall.bin"),
                             "--grid", os.path.join(work, "wild.bin"), "--grid", os.fsdecode(odd)],
                      "1 1e300\n2 -1e300\n3 1e12\n4 nan\n", name="bounded.svg")
    expect(os.path.getsize(path) < 4_000_000, f"a bounded document, not {os.path.getsize(path)} bytes")
    root = parse(path)
    names = [g.get("data-name") for g in group(root, "shading").findall(f"{SVG}g[@class='grid']")]
    expect("odd\\xFF\\x1B[31mx.bin" in names, f"a name of raw bytes shown escaped: {names}")
    legend = group(root, "legend")
    expect(legend.find(f".//{SVG}path[@class='clamped-high']") is not None and
           legend.find(f".//{SVG}path[@class='clamped-low']") is not None, "values beyond the scale clamped, with arrows")
    counts = group(root, "points-legend").find(f".//{SVG}text[@class='drawn-count']")
    expect(counts is not None and counts.get("data-read") == "3", "three positions read (nan is no number)")


def check_formats(work):
    """The extension picks the format; any other is refused before anything is written."""
    grid = os.path.join(examples, "k7306u00.bin")
    for name, status, start in [("m.svg", 0, b"<?xml"), ("m.HTML", 0, b"<!DOCTYPE html>"), ("m.htm", 0, b"<!DOCTYPE"),
                                ("m.png", None, b"\x89PNG\r\n\x1a\n"), ("m.jpg", 2, None), ("m", 2, None)]:
        output = os.path.join(work, name)
        done = subprocess.run([program, "grids", "--grid", grid, "--map", output], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        if status is None and b"without librsvg" in done.stderr:
            expect(done.returncode == 2 and not os.path.exists(output), "PNG refused without librsvg")
            continue
        expect(done.returncode == (status or 0), f"{name}: exit {status or 0}, not {done.returncode}")
        if start is None:
            expect(not os.path.exists(output) and b".svg, .html or .png" in done.stderr, f"{name} refused: {done.stderr!r}")
        else:
            with open(output, "rb") as written:
                expect(written.read(len(start)) == start, f"{name} starts as {start!r}")


def check_two_sources(work):
    """A file before a directory that holds it too: every grid of both outlined, in the
    order given, the file at its first place only."""
    for name in os.listdir(examples):
        if name.endswith(".bin"):
            shutil.copy(os.path.join(examples, name), work)
    path, _ = run_map(work, ["--grid", os.path.join(work, "k7306a00.bin"), "--grids", work])
    coverage = group(parse(path), "coverage")
    outlined = [g.get("data-index") for g in coverage.findall(f"{SVG}g[@class='covered']")]
    expect(outlined == ["0", "1", "17"], f"the covered areas of two sources outlined, not {outlined}")
    labels = [t.text for t in coverage.iter(f"{SVG}text")]
    expect(labels == ["1 k7306a00.bin", "2 k7306u00.bin", "18 k7306g00.bin"], f"labels of two sources {labels}")


with tempfile.TemporaryDirectory() as directory:
    for case in (check_examples, check_regional_and_thinned, check_bounded, check_formats,
                 check_two_sources):
        case_directory = os.path.join(directory, case.__name__)
        os.mkdir(case_directory)
        case(case_directory)

if failures:
    sys.exit("map lacks: " + "; ".join(failures))
print("map: frame, shading, strips, coastlines, positions, thinning, bounds and formats as expected")
