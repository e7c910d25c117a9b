"""Typical use of the module, as a type checker sees it through the stubs: it must check
clean under mypy --strict, with the types the revealing assignments below expect."""

import pickle

import numpy as np
import numpy.typing as npt

import geoidbatch


def heights_of(grid_set: geoidbatch.GridSet, lat: list[float], lon: list[float]) -> npt.NDArray[np.float64]:
    return grid_set.heights(np.asarray(lat), np.asarray(lon), radians=False, threads=0)


def describe(grid_set: geoidbatch.GridSet) -> list[str]:
    lines: list[str] = []
    for report in grid_set.report:
        header: geoidbatch.GridHeader | None = report.header
        rows = header.row_count if header is not None else 0
        lines.append(f"{report.path} {report.state} {rows} {report.format} {report.vertical_crs}")
    return lines


def main() -> None:
    grid_set = geoidbatch.GridSet("examples")
    by_files = geoidbatch.GridSet(files=["examples/k7306u00.bin"], missing_files=geoidbatch.MissingFiles.REFUSE)
    model = geoidbatch.GridSet(model="egm96-15")
    values = heights_of(grid_set, [40.0], [-100.0])
    result = grid_set.heights_with_status([40.0], [-100.0], radians=True)
    statuses: npt.NDArray[np.uint8] = result.statuses
    grids: npt.NDArray[np.int32] = result.grids
    first: geoidbatch.Status = geoidbatch.Status(int(statuses[0]))
    name: str = geoidbatch.STATUS_NAMES[first]
    covered: geoidbatch.GridExtent | None = grid_set.grids[int(grids[0])].covered
    directories: list[str] = geoidbatch.GridSet.model_directories()
    lattice: npt.NDArray[np.float64] = grid_set.heights_on_lattice(
        [40.0, 41.0], [-100.0], longitudes=geoidbatch.Longitudes.AS_GIVEN, latitudes=geoidbatch.Latitudes.AS_GIVEN)
    on_lattice: geoidbatch.HeightArrays = grid_set.heights_with_status_on_lattice(np.arange(3.0), [1.0])
    again: geoidbatch.GridSet = pickle.loads(pickle.dumps(by_files))
    try:
        geoidbatch.GridSet("nowhere")
    except geoidbatch.GridSetError as error:
        reports: tuple[geoidbatch.GridReport, ...] = error.report
        kind: geoidbatch.GridSetErrorKind = error.kind
        print(reports, kind)
    version: str = geoidbatch.__version__
    factor: float = geoidbatch.RADIANS_TO_DEGREES
    print(values, name, covered, directories, lattice, on_lattice, again, model, version, factor, describe(grid_set))


if __name__ == "__main__":
    main()
