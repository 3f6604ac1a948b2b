#!/usr/bin/env python3
"""Times the web page against the native program on images of 1 MB and
16 MB (CR LF): the conversion inside headless Chromium (the page's own run:
the picked bytes into the module, main, the converted bytes out), and the
whole page from the click on Convert to the downloaded file on the disk,
beside the native program converting the same image in a tmpfs directory
(process start and fsync included). Medians of the runs after a warm-up.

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


def native_times(quartzup, image, runs):
    work = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        times = []
        for _ in range(runs + 1):
            shutil.copyfile(image, os.path.join(work, "work.ORX"))
            times.append(bench.run([quartzup, "-cKW/VR-22", os.path.join(work, "work")]))
        return times[1:]
    finally:
        shutil.rmtree(work)


def page_times(browser, page, image, runs):
    """The page's run of the program, and click to downloaded file, in seconds."""
    downloads = tempfile.mkdtemp()
    try:
        browser.send("Browser.setDownloadBehavior", {"behavior": "allowAndName", "downloadPath": downloads,
                                                     "eventsEnabled": True})
        tab = browser.open_tab(pathlib.Path(page).resolve().as_uri())
        tab.wait_until("quartzup !== null")
        tab.set_file("#image", image)
        tab.wait_until("picked !== null")
        tab.evaluate("controls.channel.value = 'KW/VR-22'")
        inside = [tab.evaluate("(() => { const start = performance.now();"
                               " const r = quartzup.run(['-cKW/VR-22', picked.name], [{picked: picked.name,"
                               " bytes: picked.bytes}]);"
                               " if (r.status !== 0) throw new Error('not converted');"
                               " return (performance.now() - start) / 1000; })()") for _ in range(runs + 1)]
        to_file = []
        for _ in range(runs + 1):
            mark = len(browser.events)
            start = time.perf_counter()
            tab.click("#convert")
            begun = browser.wait_for_event("Browser.downloadWillBegin", since=mark)
            browser.wait_for_event("Browser.downloadProgress", lambda p: p["guid"] == begun["guid"]
                                   and p["state"] == "completed", since=mark)
            to_file.append(time.perf_counter() - start)
            os.remove(os.path.join(downloads, begun["guid"]))
        tab.close()
        return inside[1:], to_file[1:]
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
            native = statistics.median(native_times(args.quartzup, image, args.runs))
            inside, to_file = page_times(browser, args.page, image, args.runs)
            inside, to_file = statistics.median(inside), statistics.median(to_file)
            print("%5s %10.1fms %10.1fms %8.2f %14.1fms" % (name, native * 1e3, inside * 1e3, inside / native,
                                                          to_file * 1e3))


if __name__ == "__main__":
    main()
