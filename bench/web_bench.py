#!/usr/bin/env python3
"""Times the web page against the native program on images of 1 MB and
16 MB (CR LF): the conversion inside headless Chromium (a run of the page's
module: the picked bytes into it, main, the converted bytes out), and the
whole page from the click on Convert to the downloaded file on the disk,
beside the native program converting the same image in a tmpfs directory
(process start and fsync included). Then a batch: 100 images of 64 KB and
10 of 1 MB picked at once, from the click on Convert to the downloaded zip,
beside the native program run once for each file, the two in turn in each
round; and where the page's time went, from the measures the page itself
takes (reading the files, the runs, the wait for the hashes, the zip, the
download) and the rest, which is the browser's: the click reaching the
page, drawing between runs, and the zip written to the disk. Medians and
the spread (lowest to highest) of the rounds after a warm-up.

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
    """A tab on the page with `images` picked for KW/VR-22, downloading into
    `downloads`, as a person picks them: the channel, then the files."""
    tab = browser.open_tab(pathlib.Path(page).resolve().as_uri())
    tab.download_to(downloads)
    tab.wait_until("document.querySelector('#version').textContent.startsWith('quartzup ')")
    tab.evaluate("(() => { const list = document.querySelector('#channel'); list.value = 'KW/VR-22';"
                 " list.dispatchEvent(new Event('change', {bubbles: true})); })()")
    tab.set_file("#image", images)
    tab.wait_until("document.querySelector('#image').files.length === %d" % len(images))
    settled(tab)
    return tab


def settled(tab):
    """Until the page can convert and has checked every picked file, as a
    person would wait for it; a click into a list still growing may miss."""
    tab.wait_until("!document.querySelector('#convert').disabled"
                   " && !document.body.textContent.includes('checking…')")


def converted(tab, mark, start):
    """The download begun after `mark` and the seconds from `start` until it
    was on the disk, once the page has also finished its run."""
    name, data = tab.wait_download(mark)
    took = time.perf_counter() - start
    tab.wait_until("document.querySelector('[aria-busy=true]') === null")
    settled(tab)
    return name, data, took


def page_times(browser, page, image, runs):
    """A run of the page's module, and click to downloaded file, in seconds."""
    downloads = tempfile.mkdtemp()
    try:
        tab = picked_in_page(browser, page, downloads, [image])
        # A worker of the bench's own, made from the page's converter as the
        # page makes its own: the run, with the bytes' way in and out.
        tab.evaluate("document.querySelector('#image').files[0].arrayBuffer().then((data) => {"
                     " window.benchBytes = new Uint8Array(data);"
                     " window.benchWorker = new Worker(URL.createObjectURL(new Blob(['(' + quartzupConverter + ')()'],"
                     " {type: 'text/javascript'}))); })")
        tab.wait_until("window.benchBytes !== undefined")
        inside = [tab.evaluate("new Promise((done, fail) => { const start = performance.now();"
                               " benchWorker.onmessage = ({data}) => { if (data.ready) return;"
                               " if (!data.result || data.result.status !== 0) fail(new Error('not converted'));"
                               " done((performance.now() - start) / 1000); };"
                               " benchWorker.postMessage({id: 0, call: 'run', args: [['-cKW/VR-22', 'image'],"
                               " [{picked: 'image', bytes: benchBytes.slice()}], false]}); })") for _ in range(runs + 1)]
        to_file = []
        for _ in range(runs + 1):
            mark = tab.mark()
            start = time.perf_counter()
            tab.click("#convert")
            to_file.append(converted(tab, mark, start)[2])
        tab.close()
        return inside[1:], to_file[1:]
    finally:
        shutil.rmtree(downloads)


# The page's downloads and the native program's files on the same file
# system: a tmpfs where there is one.
SCRATCH = "/dev/shm" if os.path.isdir("/dev/shm") else None


def native_times(quartzup, images, runs, warm_up=True):
    """The native program once for each image, one after the other, in a
    tmpfs directory where there is one: `runs` rounds after a warm-up, or
    one round alone."""
    work = tempfile.mkdtemp(dir=SCRATCH)
    try:
        times = []
        # Names of eight characters at most, which the program's path rules keep whole.
        names = [os.path.join(work, "f%04d" % number) for number in range(len(images))]
        for _ in range(runs + 1 if warm_up else 1):
            for image, name in zip(images, names):
                shutil.copyfile(image, name + ".ORX")
            times.append(sum(bench.run([quartzup, "-cKW/VR-22", name]) for name in names))
        return times[1:] if warm_up else times
    finally:
        shutil.rmtree(work)


# The page's own measures (web/page/work.mjs), summed over a batch: the
# waits for reads, the runs, the wait for the digests, the zip, the download
# handed to the browser.
PHASES = ("read", "run", "hash", "zip", "download")
# With them, when the batch began and ended by the wall clock, which the
# bench's own clock shares: the time from the click to the batch's start, and
# from its end to the zip on the disk.
MEASURES = ("(() => { const sums = {};"
            " for (const e of performance.getEntriesByType('measure')) if (e.name.startsWith('quartzup ')) {"
            " sums[e.name.slice(9)] = (sums[e.name.slice(9)] || 0) + e.duration / 1000;"
            " if (e.name === 'quartzup batch') { sums.began = (performance.timeOrigin + e.startTime) / 1000;"
            " sums.ended = sums.began + e.duration / 1000; } }"
            " return sums; })()")


def batch_rounds(browser, page, quartzup, images, runs):
    """Round after round, the native loop and then the page's batch, click to
    downloaded zip: their times in seconds, the page's measures of each
    round, and the zip's size."""
    downloads = tempfile.mkdtemp()
    try:
        tab = picked_in_page(browser, page, downloads, images)
        native, clicks, measures = [], [], []
        for _ in range(runs + 1):
            native += native_times(quartzup, images, 0, warm_up=False)
            mark = tab.mark()
            start, clicked = time.perf_counter(), time.time()
            tab.click("#convert")
            name, data, took = converted(tab, mark, start)
            clicks.append(took)
            measures.append(tab.evaluate(MEASURES))
            if "began" in measures[-1]:
                measures[-1]["click"] = measures[-1]["began"] - clicked
                measures[-1]["to the disk"] = clicked + took - measures[-1]["ended"]
            if not name.endswith(".zip") or tab.evaluate("document.querySelector('#rows').rows.length") != len(images):
                raise RuntimeError("the batch did not convert as a whole")
        tab.close()
        return native[1:], clicks[1:], measures[1:], len(data)
    finally:
        shutil.rmtree(downloads)


def spread(values, scale=1e3, unit="ms", digits=1):
    """The median and the lowest to the highest of `values`."""
    shown = [value * scale for value in (statistics.median(values), min(values), max(values))]
    return "%7.*f%s (%.*f-%.*f)" % (digits, shown[0], unit, digits, shown[1], digits, shown[2])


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
    # A browser of its own for each part: one that has seen a tab download
    # again and again may hold back the next tab's downloads.
    for name, size in SIZES.items():
        image = str(out / ("image-%s.ORX" % name))
        bench.make_image(image, size, "\r\n")
        native = statistics.median(native_times(args.quartzup, [image], args.runs))
        with chromium.Browser(timeout=120) as browser:
            inside, to_file = page_times(browser, args.page, image, args.runs)
        inside, to_file = statistics.median(inside), statistics.median(to_file)
        print("%5s %10.1fms %10.1fms %8.2f %14.1fms" % (name, native * 1e3, inside * 1e3, inside / native,
                                                      to_file * 1e3))
    images = []
    for name, size in BATCH:
        images.append(str(out / ("%s.ORX" % name)))
        bench.make_image(images[-1], size, "\r\n")
    with chromium.Browser(timeout=120) as browser:
        native, page, measures, zipped = batch_rounds(browser, args.page, args.quartzup, images, args.runs)
    print("batch of %d files (%.1f MB), zip of %.1f MB, %d rounds, native and page in turn:"
          % (len(images), sum(size for _, size in BATCH) / (1 << 20), zipped / (1 << 20), len(page)))
    print("  native once per file  %s" % spread(native))
    print("  page, click to zip    %s" % spread(page))
    print("  ratio                 %s" % spread([p / n for p, n in zip(page, native)], 1, "", 2))
    print("  where the page's time went (each phase summed over the batch):")
    print("    %-20s%s" % ("click to batch", spread([m.get("click", 0) for m in measures])))
    for phase in PHASES:
        print("    %-20s%s" % (phase, spread([m.get(phase, 0) for m in measures])))
    inside = [m.get("batch", 0) - sum(m.get(phase, 0) for phase in PHASES) for m in measures]
    print("    %-20s%s" % ("the rest of it", spread(inside)))
    print("    %-20s%s" % ("batch to the disk", spread([m.get("to the disk", 0) for m in measures])))
    print("    %-20s%s" % ("(the page's batch)", spread([m.get("batch", 0) for m in measures])))
    page = pathlib.Path(args.page)
    print("quartzup.html: %.1f KB" % (page.stat().st_size / 1024))
    site = page.parent / "site"
    if site.is_dir():
        for part in sorted(site.rglob("*")):
            if part.is_file():
                print("site/%s: %.1f KB" % (part.relative_to(site), part.stat().st_size / 1024))


if __name__ == "__main__":
    main()
