"""Geoid heights through the C interface of libgeoidbatch.so with ctypes, as any language
with a C foreign-function interface would call it; prints what examples/c prints.
    python3 ctypes_heights.py [--library PATH] (GRID_DIRECTORY | --model NAME)
Without --library, the installed libgeoidbatch.so.1 is loaded by its name."""

import argparse
import ctypes
import sys

OK = 0


def load(path: str) -> ctypes.CDLL:
    library = ctypes.CDLL(path)
    set_pointer = ctypes.POINTER(ctypes.c_void_p)
    doubles = ctypes.POINTER(ctypes.c_double)
    library.geoidbatch_last_error.restype = ctypes.c_char_p
    library.geoidbatch_status_name.restype = ctypes.c_char_p
    library.geoidbatch_status_name.argtypes = [ctypes.c_int]
    library.geoidbatch_open_directory.argtypes = [ctypes.c_char_p, set_pointer]
    library.geoidbatch_open_model.argtypes = [ctypes.c_char_p, set_pointer]
    library.geoidbatch_close.argtypes = [ctypes.c_void_p]
    library.geoidbatch_close.restype = None
    library.geoidbatch_grid_name.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_char_p)]
    library.geoidbatch_heights.argtypes = [
        ctypes.c_void_p, doubles, ctypes.c_size_t, doubles, ctypes.c_size_t, doubles, ctypes.c_size_t,
        ctypes.POINTER(ctypes.c_uint8), ctypes.c_size_t, ctypes.POINTER(ctypes.c_int32), ctypes.c_size_t,
        ctypes.c_uint, ctypes.c_uint]
    return library


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default="libgeoidbatch.so.1")
    parser.add_argument("--model")
    parser.add_argument("directory", nargs="?")
    arguments = parser.parse_args()
    if (arguments.model is None) == (arguments.directory is None):
        parser.error("give a grid directory or --model NAME")
    library = load(arguments.library)

    grid_set = ctypes.c_void_p()
    if arguments.model is not None:
        opened = library.geoidbatch_open_model(arguments.model.encode(), ctypes.byref(grid_set))
    else:
        opened = library.geoidbatch_open_directory(arguments.directory.encode(), ctypes.byref(grid_set))
    if opened != OK:
        print("ctypes_heights.py: cannot open the grids:", library.geoidbatch_last_error().decode(), file=sys.stderr)
        return 1

    positions = [(40.0, -100.0), (61.2, 210.1), (-33.9, 18.4), (89.5, 0.0)]
    count = len(positions)
    lat = (ctypes.c_double * count)(*(p[0] for p in positions))
    lon = (ctypes.c_double * count)(*(p[1] for p in positions))
    values = (ctypes.c_double * count)()
    statuses = (ctypes.c_uint8 * count)()
    grids = (ctypes.c_int32 * count)()
    try:
        if library.geoidbatch_heights(grid_set, lat, count, lon, count, values, count, statuses, count, grids, count,
                                      0, 0) != OK:
            print("ctypes_heights.py: no heights:", library.geoidbatch_last_error().decode(), file=sys.stderr)
            return 1
        for k, (la, lo) in enumerate(positions):
            grid = ctypes.c_char_p(b"-")
            if grids[k] >= 0 and library.geoidbatch_grid_name(grid_set, grids[k], ctypes.byref(grid)) != OK:
                grid = ctypes.c_char_p(b"?")
            status = library.geoidbatch_status_name(statuses[k]).decode()
            print(f"{la:g} {lo:g} {values[k]:.17g} {status} {grid.value.decode()}")
    finally:
        library.geoidbatch_close(grid_set)
    return 0


if __name__ == "__main__":
    sys.exit(main())
