"""The installed model egm96-15 against the GTX it was converted from and against PROJ.

1. Every node of the model holds the bits of the GTX node it stands for, read here
   independently through GDAL: columns on 0..360 wrap around the globe, and rows beyond a
   pole reflect through it (latitude -90 - d at longitude L is the node of -90 + d at
   L + 180; alike at the north).
2. At 10,000 seeded positions over the whole globe, a tenth of them within 0.3 degrees of
   a pole or of longitude 0/360, every position gets a value from the library, and the
   difference from PROJ's cct with vgridshift on the same GTX (bilinear, so not identical)
   has an RMS below 5 cm and a maximum below 1 m. PROJ's vgridshift subtracts the grid
   value in its forward direction (H = h - N); +multiplier=1 makes it give N itself.
3. At node positions the value equals the node within 1 mm.
4. The GTX read as it comes, with no conversion, gives the model's very doubles and
   statuses at every position of 2, poles and 0/360 included.

usage: check_egm96.py GTX MODEL MODEL_HEIGHTS   (GEOIDBATCH_MODEL_PATH names the model's directory)
"""

import random
import struct
import subprocess
import sys

import numpy
from osgeo import gdal

gtx_path, model_path, model_heights = sys.argv[1:4]
gdal.UseExceptions()

# The source, rows turned to run from the south, as the model's do.
source = gdal.Open(gtx_path)
origin_x, pixel_x, _, origin_y, _, pixel_y = source.GetGeoTransform()
band = source.GetRasterBand(1)
no_data = band.GetNoDataValue()
nodes = band.ReadAsArray().astype(numpy.float32)[::-1]
rows, columns = nodes.shape
spacing = pixel_x
source_south = origin_y + rows * pixel_y + pixel_y / -2.0
source_west = origin_x + pixel_x / 2.0
assert pixel_x == -pixel_y, "a square grid"

with open(model_path, "rb") as model_file:
    south, west, lat_spacing, lon_spacing, model_rows, model_columns, _ = struct.unpack(
        "<4d3i", model_file.read(44))
    model = numpy.frombuffer(model_file.read(), dtype="<f4").reshape(model_rows, model_columns)
assert (lat_spacing, lon_spacing) == (spacing, spacing)

# 1. Node for node.
lat = south + numpy.arange(model_rows) * spacing
lon = west + numpy.arange(model_columns) * spacing
beyond_south = lat < -90.0
beyond_north = lat > 90.0
reflected = beyond_south | beyond_north
mirror_lat = numpy.where(beyond_south, -180.0 - lat, numpy.where(beyond_north, 180.0 - lat, lat))
source_row = numpy.rint((mirror_lat - source_south) / spacing).astype(int)
column_lon = lon[numpy.newaxis, :] + numpy.where(reflected, 180.0, 0.0)[:, numpy.newaxis]
source_column = numpy.rint(numpy.mod(column_lon - source_west, 360.0) / spacing).astype(int) % columns
expected = nodes[source_row[:, numpy.newaxis], source_column]
if no_data is not None:
    expected = numpy.where(expected == numpy.float32(no_data), numpy.float32("nan"), expected)
same = expected.view(numpy.uint32) == model.view(numpy.uint32)
if not same.all():
    r, c = numpy.argwhere(~same)[0]
    sys.exit(f"node ({lat[r]}, {lon[c]}): model {model[r, c]!r}, GTX {expected[r, c]!r}")
print(f"nodes: all {model.size} of the model ({model_rows} x {model_columns}) equal their GTX node bit for bit")


def library_heights(positions, source="egm96-15"):
    text = "".join(f"{p[0]!r} {p[1]!r}\n" for p in positions)
    out = subprocess.run([model_heights, source], input=text, capture_output=True, text=True, check=True)
    lines = out.stdout.split("\n")[:-1]
    assert len(lines) == len(positions)
    return [(float(v), s) for v, s in (line.split() for line in lines)]


def proj_heights(positions):
    # cct reads longitude, latitude, height, time; the grid value is the third column out.
    text = "".join(f"{p[1]!r} {p[0]!r} 0 0\n" for p in positions)
    out = subprocess.run(["cct", "-d", "9", "+proj=vgridshift", f"+grids={gtx_path}", "+multiplier=1"],
                         input=text, capture_output=True, text=True, check=True)
    return [float(line.split()[2]) for line in out.stdout.splitlines()]


# 2. Seeded positions against PROJ.
rng = random.Random(20261213)
positions = []
for _ in range(9000):
    positions.append((numpy.degrees(numpy.arcsin(rng.uniform(-1.0, 1.0))), rng.uniform(0.0, 360.0)))
for _ in range(250):
    positions.append((rng.uniform(-90.0, -89.7), rng.uniform(-180.0, 360.0)))
    positions.append((rng.uniform(89.7, 90.0), rng.uniform(-180.0, 360.0)))
    positions.append((rng.uniform(-90.0, 90.0), rng.uniform(-0.3, 0.3)))
    positions.append((rng.uniform(-90.0, 90.0), rng.uniform(359.7, 360.0)))
positions[:8] = [(-90.0, 0.0), (90.0, 0.0), (0.0, 0.0), (0.0, 360.0), (-89.99, 359.99), (89.99, -0.01),
                 (45.0, -0.1), (-45.0, 359.9)]
ours = library_heights(positions)
theirs = proj_heights(positions)
native = library_heights(positions, gtx_path if "/" in gtx_path else "./" + gtx_path)
if native != ours:
    k = next(k for k, (a, b) in enumerate(zip(native, ours)) if a != b)
    sys.exit(f"{gtx_path} read as it comes gives {native[k]} at {positions[k]}, the model {ours[k]}")
print(f"positions: {len(positions)}, the GTX read as it comes gives the model's very doubles at each")
unserved = [(p, s) for p, (v, s) in zip(positions, ours) if not numpy.isfinite(v)]
if unserved:
    sys.exit(f"{len(unserved)} positions without a value, first {unserved[0]}")
differences = numpy.array([v for v, _ in ours]) - numpy.array(theirs)
rms = float(numpy.sqrt(numpy.mean(differences ** 2)))
worst = int(numpy.argmax(numpy.abs(differences)))
print(f"positions: {len(positions)}, every one served; against cct vgridshift: RMS {rms:.4f} m, "
      f"max {abs(differences[worst]):.4f} m at {positions[worst]}")
if not (rms < 0.05 and abs(differences[worst]) < 1.0):
    sys.exit("the model strays from PROJ's values")

# 3. At nodes, the node.
node_positions = []
node_values = []
for _ in range(2000):
    r, c = rng.randrange(rows), rng.randrange(columns)
    node_positions.append((source_south + r * spacing, source_west + c * spacing))
    node_values.append(float(nodes[r, c]))
at_nodes = numpy.array([v for v, _ in library_heights(node_positions)]) - numpy.array(node_values)
print(f"node positions: {len(node_positions)}, max difference from the node {numpy.max(numpy.abs(at_nodes)):.2e} m")
if not numpy.max(numpy.abs(at_nodes)) <= 0.001:
    sys.exit("the model does not give its nodes' values at their positions")
