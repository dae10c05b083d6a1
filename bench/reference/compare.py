#!/usr/bin/python3
"""Prints, per row, the C++ time (Google Benchmark JSON), the numpy time and their ratio."""
import json
import sys

UNIT = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def main():
    with open(sys.argv[1]) as f:
        cpp = json.load(f)
    with open(sys.argv[2]) as f:
        ref = json.load(f)
    print(f"{'row':<22}{'C++':>14}{'numpy':>14}{'ratio':>9}")
    below = 0
    for b in cpp["benchmarks"]:
        row = b["name"].split("/")[1]
        ns = b["real_time"] * UNIT[b["time_unit"]]
        numpy_ns = ref.get(row)
        if numpy_ns is None:
            continue
        ratio = numpy_ns / ns
        below += ratio < 20
        print(f"{row:<22}{ns / 1e3:>11.2f} us{numpy_ns / 1e3:>11.2f} us{ratio:>8.1f}x")
    print(f"rows below 20x: {below}")


if __name__ == "__main__":
    main()
