#!/usr/bin/env python3
"""Times quartzup --check against the conversion on a folder of images of
one size: the check of every image in one run, the check of each image in
a run of its own, and the conversion of each image in a run of its own, on
fresh copies each round, the three alternating; one warm-up round is
dropped and the median of the rest is kept.

    python3 bench/check_bench.py [--images 200] [--size 256K] [--runs 7] [--quartzup build/quartzup] [--dir DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import make_image  # noqa: E402


def size_of(text):
    units = {"K": 1 << 10, "M": 1 << 20}
    return int(text[:-1]) * units[text[-1]] if text[-1] in units else int(text)


def timed(commands, cwd):
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--images", type=int, default=200)
    parser.add_argument("--size", default="256K")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--quartzup", default="build/quartzup")
    parser.add_argument("--dir", default=None, help="where the folder lies (default: a temporary one)")
    args = parser.parse_args()
    quartzup = os.path.abspath(args.quartzup)
    base = tempfile.mkdtemp(dir=args.dir, prefix="quartzup-check-bench-")
    try:
        image = os.path.join(base, "image")
        make_image(image, size_of(args.size), "\r\n")
        names = ["site%03d.ORX" % i for i in range(args.images)]
        kinds = {
            "check, one run": lambda: [[quartzup, "--check", *names]],
            "check, a run each": lambda: [[quartzup, "--check", name] for name in names],
            "convert, a run each": lambda: [[quartzup, "-cZJ-14", name] for name in names],
        }
        times = {kind: [] for kind in kinds}
        for round_number in range(args.runs + 1):
            for kind, commands in kinds.items():
                folder = os.path.join(base, "folder")
                shutil.rmtree(folder, ignore_errors=True)
                os.mkdir(folder)
                for name in names:
                    shutil.copyfile(image, os.path.join(folder, name))
                elapsed = timed(commands(), folder)
                if round_number > 0:
                    times[kind].append(elapsed)
        print("%d images of %s, median of %d runs:" % (args.images, args.size, args.runs))
        convert = statistics.median(times["convert, a run each"])
        for kind, values in times.items():
            median = statistics.median(values)
            print("  %-20s %8.1f ms  %5.2f of the conversion" % (kind, 1000 * median, median / convert))
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
