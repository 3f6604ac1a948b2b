#!/usr/bin/env python3
"""Times the web page against the native program on images of 1 MB and
16 MB (CR LF): the conversion inside headless Chromium (the page's own run:
the picked bytes into the module, main, the converted bytes out), and the
whole page from the click on Convert to the downloaded file on the disk,
beside the native program converting the same image in a tmpfs directory
(process start and fsync included). Then a batch: 100 images of 64 KB and
10 of 1 MB picked at once, from the click on Convert to the downloaded zip,
beside the native program run once for each file. Medians of the runs after
a warm-up.

    python3 bench/web_bench.py [--runs 9] [--page build-web/quartzup.html] [--quartzup build/quartzup]
"""
import argparse
import os
import pathlib
import shutil
import statistics
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "web"))

import bench  # noqa: E402  (the image generator of the native benchmark)
import chromium  # noqa: E402

SIZES = {"1M": 1 << 20, "16M": 16 << 20}
BATCH = [("s%03d" % i, 64 << 10) for i in range(100)] + [("m%02d" % i, 1 << 20) for i in range(10)]


def picked_in_page(browser, page, downloads, images):
    """A tab on the page with `images` picked for KW/VR-22, downloading into `downloads`."""
    tab = browser.open_tab(pathlib.Path(page).resolve().as_uri())
    tab.download_to(downloads)
    tab.wait_until("quartzup !== null")
    tab.set_file("#image", images)
    tab.wait_until("picked.length === %d" % len(images))
    tab.evaluate("controls.channel.value = 'KW/VR-22'")
    return tab


def page_times(browser, page, image, runs):
    """The page's run of the program, and click to downloaded file, in seconds."""
    downloads = tempfile.mkdtemp()
    try:
        tab = picked_in_page(browser, page, downloads, [image])
        tab.evaluate("picked[0].file.arrayBuffer().then((data) => { window.bytes = new Uint8Array(data); })")
        inside = [tab.evaluate("(() => { const start = performance.now();"
                               " const r = quartzup.run(['-cKW/VR-22', 'image'], [{picked: 'image', bytes: bytes}]);"
                               " if (r.status !== 0) throw new Error('not converted');"
                               " return (performance.now() - start) / 1000; })()") for _ in range(runs + 1)]
        to_file = []
        for _ in range(runs + 1):
            mark = tab.mark()
            start = time.perf_counter()
            tab.click("#convert")
            tab.wait_download(mark)
            to_file.append(time.perf_counter() - start)
        tab.close()
        return inside[1:], to_file[1:]
    finally:
        shutil.rmtree(downloads)


def native_times(quartzup, images, runs):
    """The native program once for each image, one after the other, in a
    tmpfs directory where there is one."""
    work = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        times = []
        # Names of eight characters at most, which the program's path rules keep whole.
        names = [os.path.join(work, "f%04d" % number) for number in range(len(images))]
        for _ in range(runs + 1):
            for image, name in zip(images, names):
                shutil.copyfile(image, name + ".ORX")
            times.append(sum(bench.run([quartzup, "-cKW/VR-22", name]) for name in names))
        return times[1:]
    finally:
        shutil.rmtree(work)


def batch_page_times(browser, page, images, runs):
    """Click to downloaded zip for the whole batch, in seconds."""
    downloads = tempfile.mkdtemp()
    try:
        tab = picked_in_page(browser, page, downloads, images)
        times = []
        for _ in range(runs + 1):
            mark = tab.mark()
            start = time.perf_counter()
            tab.click("#convert")
            name, data = tab.wait_download(mark)
            times.append(time.perf_counter() - start)
            if not name.endswith(".zip") or tab.evaluate("controls.rows.rows.length") != len(images):
                raise RuntimeError("the batch did not convert as a whole")
        tab.close()
        return times[1:], len(data)
    finally:
        shutil.rmtree(downloads)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--page", default=str(HERE.parent / "build-web" / "quartzup.html"))
    parser.add_argument("--quartzup", default=str(HERE.parent / "build" / "quartzup"))
    args = parser.parse_args()
    out = HERE / "out" / "web"
    out.mkdir(parents=True, exist_ok=True)
    print("%d cores, load average %.2f; medians of %d runs after a warm-up"
          % (os.cpu_count(), os.getloadavg()[0], args.runs))
    print("%5s %12s %12s %8s %16s" % ("size", "native", "in Chromium", "ratio", "click to file"))
    with chromium.Browser(timeout=120) as browser:
        for name, size in SIZES.items():
            image = str(out / ("image-%s.ORX" % name))
            bench.make_image(image, size, "\r\n")
            native = statistics.median(native_times(args.quartzup, [image], args.runs))
            inside, to_file = page_times(browser, args.page, image, args.runs)
            inside, to_file = statistics.median(inside), statistics.median(to_file)
            print("%5s %10.1fms %10.1fms %8.2f %14.1fms" % (name, native * 1e3, inside * 1e3, inside / native,
                                                          to_file * 1e3))
        images = []
        for name, size in BATCH:
            images.append(str(out / ("%s.ORX" % name)))
            bench.make_image(images[-1], size, "\r\n")
        native = statistics.median(native_times(args.quartzup, images, args.runs))
        page, zipped = batch_page_times(browser, args.page, images, args.runs)
        page = statistics.median(page)
        print("batch of %d files (%.1f MB), native once per file %.1fms, the page from click to zip %.1fms"
              " (ratio %.2f), zip of %.1f MB" % (len(images), sum(size for _, size in BATCH) / (1 << 20),
                                                native * 1e3, page * 1e3, page / native, zipped / (1 << 20)))
    page = pathlib.Path(args.page)
    print("quartzup.html: %.1f KB" % (page.stat().st_size / 1024))
    site = page.parent / "site"
    if site.is_dir():
        for part in sorted(site.rglob("*")):
            if part.is_file():
                print("site/%s: %.1f KB" % (part.relative_to(site), part.stat().st_size / 1024))


if __name__ == "__main__":
    main()
