#!/usr/bin/env python3
"""Times quartzup against the floor (bench/floor.c: the least a correct
conversion must do), cp, cp followed by a replace (cp a t && mv t a) and an
awk rewrite, on images of 64 KB, 16 MB and 256 MB with CR LF and bare LF
line ends, in a tmpfs directory and on the disk. Each command runs on a
fresh copy, the commands alternate, one warm-up round is dropped and the
median of the rest is kept.

    python3 bench/bench.py [--runs 9] [--sizes 64K,16M,256M] [--quartzup build/quartzup]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
KW_VR_22 = "46 46 22 9 26 43 44 0 4 0 252"
END = ":00000001FF"


def record(address, data):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, 0]) + bytes(data)
    return ":" + (body + bytes([(-sum(body)) & 0xFF])).hex().upper()


def make_image(path, size, ending):
    """A header, a few data records, the comm params record, then a third
    section of 16-byte data records up to `size` bytes."""
    rng = random.Random(size)
    chunk = "".join(record(16 * i, rng.randbytes(16)) + ending for i in range(4096))
    head = [record(0, [8, 7, 0x44, 0x75])] + [record(0x100 + 16 * i, rng.randbytes(16)) for i in range(32)]
    head += [END, record(0x2000, rng.randbytes(16)), END]
    text = "".join(line + ending for line in head)
    with open(path, "w", newline="") as f:
        f.write(text)
        written = len(text)
        while written + len(chunk) < size:
            f.write(chunk)
            written += len(chunk)
        line_length = len(chunk) // 4096
        lines_left = max(0, size - written - len(END) - len(ending)) // line_length
        f.write(chunk[: lines_left * line_length])
        f.write(END + ending)


GNU_TIME = shutil.which("time", path="/usr/bin:/bin")


def run(command, stdout=subprocess.DEVNULL, peak=False):
    """Wall time in seconds of one command, or with `peak` its peak resident
    memory in KB. The memory comes from GNU time, which is small: a child
    forked from Python would count Python's own pages too."""
    if peak:
        if GNU_TIME is None:
            return 0
        with tempfile.NamedTemporaryFile("r") as report:
            subprocess.run([GNU_TIME, "-f", "%M", "-o", report.name] + command, stdout=stdout, check=True)
            return int(report.read().split()[-1])
    start = time.perf_counter()
    subprocess.run(command, stdout=stdout, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def build_floor():
    """bench/floor.c, static and at -O2 like the release binary."""
    floor = os.path.join(HERE, "out", "floor")
    os.makedirs(os.path.dirname(floor), exist_ok=True)
    subprocess.run(["cc", "-O2", "-static", "-o", floor, os.path.join(HERE, "floor.c")], check=True)
    return floor


def measure(directory, image, quartzup, floor, runs):
    work = os.path.join(directory, "work.ORX")
    copy = os.path.join(directory, "copy.ORX")
    awk_out = os.path.join(directory, "awk.ORX")

    def fresh():
        for path in (work, copy, awk_out):
            if os.path.exists(path):
                os.unlink(path)
        shutil.copyfile(image, work)
        os.sync()

    def awk(peak=False):
        with open(awk_out, "w") as out:
            return run(["awk", "-v", "params=" + KW_VR_22, "-f", os.path.join(HERE, "rewrite.awk"), work], out, peak)

    commands = {
        "quartzup": lambda peak=False: run([quartzup, "-cKW/VR-22", work[:-4]], peak=peak),
        "floor": lambda peak=False: run([floor, work, copy], peak=peak),
        "cp": lambda peak=False: run(["cp", work, copy], peak=peak),
        "cp+mv": lambda peak=False: run(["sh", "-c", 'cp "$0" "$1" && mv "$1" "$0"', work, copy], peak=peak),
        "awk": awk,
    }
    times = {name: [] for name in commands}
    names = list(commands)
    for round_number in range(runs + 1):
        # Alternate the order, so that no command always follows the same one.
        for name in names if round_number % 2 == 0 else reversed(names):
            fresh()
            elapsed = commands[name]()
            if round_number > 0:
                times[name].append(elapsed)
    memory = {}
    for name, command in commands.items():
        fresh()
        memory[name] = command(peak=True)
    fresh()
    return {name: statistics.median(t) for name, t in times.items()}, memory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--sizes", default="64K,16M,256M")
    parser.add_argument("--quartzup", default=os.path.join(HERE, "..", "build", "quartzup"))
    args = parser.parse_args()
    quartzup = os.path.abspath(args.quartzup)
    floor = build_floor()
    units = {"K": 1 << 10, "M": 1 << 20}
    sizes = [(s, int(s[:-1]) * units[s[-1]]) for s in args.sizes.split(",")]

    places = [("tmpfs", "/dev/shm"), ("disk", os.path.join(HERE, "out"))]
    os.makedirs(places[1][1], exist_ok=True)
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"{time.strftime('%Y-%m-%d')}, {os.cpu_count()} cores, load average {load},"
          f" median of {args.runs} runs after a warm-up")
    print(f"{'size':>5} {'ends':>5} {'place':>6} {'quartzup':>9} {'floor':>8} {'cp':>8} {'cp+mv':>8} {'awk':>8}"
          f" {'q/floor':>7} {'q/cp':>5} {'q/cp+mv':>7} {'awk/q':>5}  peak RSS KB q/floor/cp/awk")
    for place, root in places:
        with tempfile.TemporaryDirectory(dir=root, prefix="quartzup-bench-") as directory:
            for label, size in sizes:
                for ending, name in (("\r\n", "CRLF"), ("\n", "LF")):
                    image = os.path.join(directory, "image.src")
                    make_image(image, size, ending)
                    t, m = measure(directory, image, quartzup, floor, args.runs)
                    q = t["quartzup"]
                    print(f"{label:>5} {name:>5} {place:>6} {q * 1e3:7.1f}ms {t['floor'] * 1e3:6.1f}ms"
                          f" {t['cp'] * 1e3:6.1f}ms {t['cp+mv'] * 1e3:6.1f}ms {t['awk'] * 1e3:6.1f}ms"
                          f" {q / t['floor']:7.2f} {q / t['cp']:5.2f} {q / t['cp+mv']:7.2f} {t['awk'] / q:5.1f}"
                          f"  {m['quartzup']}/{m['floor']}/{m['cp']}/{m['awk']}", flush=True)
                    os.unlink(image)


if __name__ == "__main__":
    main()
