"""Misuse that the stubs must let a type checker catch: each line marked `# wrong` must
get an error, and no other line."""

import numpy as np
import numpy.typing as npt

import geoidbatch

grid_set = geoidbatch.GridSet("examples")
geoidbatch.GridSet(model=15)  # wrong
geoidbatch.GridSet("examples", model="egm96-15")  # wrong
values: npt.NDArray[np.int32] = grid_set.heights([1.0], [2.0])  # wrong
grid_set.heights([1.0], [2.0], True)  # wrong
grid_set.heights([1.0], [2.0], radians="yes")  # wrong
grid_set.heights_with_status([1.0], [2.0]).status  # wrong
grid_set.grids[0].header.row_count  # wrong
grid_set.grids = ()  # wrong
geoidbatch.Status.SPLINE7  # wrong
grid_set.heights_on_lattice([1.0], [2.0], longitudes="as given")  # wrong
grid_set.heights([1.0], [2.0], latitudes=geoidbatch.Longitudes.AS_GIVEN)  # wrong
geoidbatch.GridSet(model="egm96-15", missing_files=geoidbatch.MissingFiles.SKIP)  # wrong
