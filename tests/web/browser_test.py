"""The page in a real headless Chromium, opened from the disk: picked files
convert exactly as the native program converts them, a refused one offers
no download, the in-place path writes only what converted, and the page
makes no network request.
    python3 browser_test.py PAGE NATIVE_PROGRAM SCREENSHOT [ENGINE]
ENGINE (else $QUARTZUP_BROWSER, else chromium) is chromium, firefox or webkit."""

import base64
import importlib
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PAGE = NATIVE = SCREENSHOT = BROWSER = DOWNLOADS = ENGINE = None
ENGINES = ("chromium", "firefox", "webkit")
SAMPLE = (SOURCE / "examples" / "sample.ORX").read_bytes()
CASES = json.loads((pathlib.Path(__file__).with_name("cases.json")).read_text("utf-8"))
# Requests that reach nothing outside the page: the page itself, the module's
# own WebAssembly in a data: URL, and the converted file handed to the download.
LOCAL_SCHEMES = ("file:", "data:", "blob:")


def bytes_of(content):
    if "fixture" in content:
        return (SOURCE / content["fixture"]).read_bytes()
    return content["text"].encode("utf-8")


def run_native(args, files):
    """Status, standard output and the files left, {name: bytes}, of a run of
    the native program in a scratch directory."""
    directory = tempfile.mkdtemp(prefix="quartzup-browser-test-")
    try:
        for name, data in files.items():
            at = os.path.join(directory, name.replace("\\", "/"))
            os.makedirs(os.path.dirname(at), exist_ok=True)
            pathlib.Path(at).write_bytes(data)
        run = subprocess.run([NATIVE, *args], cwd=directory, capture_output=True, check=False)
        left = {}
        for root, _, names in os.walk(directory):
            for name in names:
                at = os.path.join(root, name)
                left[os.path.relpath(at, directory)] = pathlib.Path(at).read_bytes()
        return run.returncode, run.stdout, left
    finally:
        shutil.rmtree(directory, ignore_errors=True)


class PageTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="quartzup-picked-")
        self.tab = BROWSER.open_tab(pathlib.Path(PAGE).as_uri())
        self.tab.wait_until("quartzup !== null")

    def tearDown(self):
        # Whatever the test did, nothing left the page.
        requests = [event["params"]["request"]["url"] for event in BROWSER.events
                    if event["method"] == "Network.requestWillBeSent"]
        self.assertTrue(requests, "the protocol reported no request at all")
        for url in requests:
            self.assertTrue(url.startswith(LOCAL_SCHEMES), "a network request: " + url[:100])
        violations = [event for event in BROWSER.events if event["method"] == "Log.entryAdded"
                      and "Content Security Policy" in event["params"]["entry"]["text"]]
        self.assertEqual(violations, [])
        self.tab.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def pick(self, name, data):
        path = os.path.join(self.scratch, name)
        pathlib.Path(path).write_bytes(data)
        self.tab.set_file("#image", path)
        self.tab.wait_until("picked !== null && picked.name === %s" % json.dumps(name))

    def choose_channel(self, channel):
        self.tab.evaluate("controls.channel.value = %s" % json.dumps(channel))
        self.assertEqual(self.tab.evaluate("controls.channel.value"), channel)

    def text(self, selector):
        return self.tab.evaluate("document.querySelector(%s).textContent" % json.dumps(selector))

    def shown(self, selector):
        return not self.tab.evaluate("document.querySelector(%s).closest('[hidden]') !== null"
                                     % json.dumps(selector))

    def test_picked_sample_downloads_as_the_native_program_converts_it(self):
        # A name the program cuts: its messages show the cut one, the
        # download keeps the picked one.
        name = "workshop node.hex"
        self.assertEqual(self.text("#reason"), "Pick an image file first.")
        self.assertTrue(self.tab.evaluate("controls.convert.disabled"))
        self.pick(name, SAMPLE)
        self.choose_channel("ZJ-14")
        mark = len(BROWSER.events)
        self.tab.click("#convert")
        begun = BROWSER.wait_for_event("Browser.downloadWillBegin", since=mark)
        BROWSER.wait_for_event("Browser.downloadProgress", lambda params: params["guid"] == begun["guid"]
                               and params["state"] == "completed", since=mark)
        self.assertEqual(begun["suggestedFilename"], name)
        downloaded = pathlib.Path(DOWNLOADS, begun["guid"]).read_bytes()

        status, stdout, files = run_native(["-cZJ-14", name], {"workshop.ORX": SAMPLE})
        self.assertEqual(status, 0)
        self.assertEqual(downloaded, files["workshop.ORX"])
        self.assertEqual(self.text("#output"), stdout.decode("utf-8"))
        self.assertTrue(self.text("#status").startswith("Converted (exit status 0)"))
        self.assertEqual(self.text("#before"), ":102000006EE3109CDA4E9096C9171E681117FE1DDC")
        self.assertEqual(self.text("#after"), ":102000002EAC0308040E10000000FC681117FE1D22")
        self.assertTrue(self.shown("#download"))
        self.tab.screenshot(SCREENSHOT, 760)

    def test_refused_image_shows_the_program_error_and_offers_no_download(self):
        # The last line has no line feed, and a byte that is no UTF-8: the
        # page shows the program's message as a terminal would.
        image = b":040000000707447535\xff"
        self.pick("bad.ORX", image)
        mark = len(BROWSER.events)
        self.tab.click("#convert")
        self.tab.wait_until("controls.status.className === 'refused'")
        status, stdout, files = run_native(["-cKW/QA-14", "bad.ORX"], {"bad.ORX": image})
        self.assertEqual(status, 1)
        self.assertEqual(self.text("#output"), stdout.decode("utf-8", errors="replace"))
        self.assertIn("\ufffd", self.text("#output"))
        self.assertTrue(self.text("#status").startswith("Not converted (exit status 1)"))
        self.assertFalse(self.shown("#download"))
        self.assertFalse(self.shown("#record"))
        self.assertFalse(any(event["method"] == "Browser.downloadWillBegin" for event in BROWSER.events[mark:]))

    def test_every_case_runs_in_the_page_as_the_native_program_runs_it(self):
        for case in CASES:
            files = {name: bytes_of(content) for name, content in case["files"].items()}
            given = [{"path": name, "bytes": base64.b64encode(data).decode()} for name, data in files.items()]
            result = self.tab.evaluate(
                "(() => { const bytes = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));"
                " const text = (data) => btoa(Array.from(data, (b) => String.fromCharCode(b)).join(''));"
                " const r = quartzup.run(%s, %s.map((f) => ({path: f.path, bytes: bytes(f.bytes)})));"
                " return {status: r.status, stdout: text(r.stdout),"
                " files: r.files.map((f) => [f.path.replace(/\\\\/g, '/'), text(f.bytes)])}; })()"
                % (json.dumps(case["args"]), json.dumps(given)))
            status, stdout, left = run_native(case["args"], files)
            with self.subTest(case["name"]):
                self.assertEqual(result["status"], status)
                self.assertEqual(base64.b64decode(result["stdout"]), stdout)
                self.assertEqual({name: base64.b64decode(data) for name, data in result["files"]}, left)

    def test_in_place_writes_the_converted_image_and_nothing_when_refused(self):
        if "file system access" in ENGINE.LACKS:
            self.skipTest(ENGINE.LACKS["file system access"])
        # The test cannot drive the real picker: a file of the page's own
        # origin-private file system stands in for the picked one.
        convert = ("(async () => { const directory = await navigator.storage.getDirectory();"
                   " const handle = await directory.getFileHandle(%s, {create: true});"
                   " const writable = await handle.createWritable();"
                   " await writable.write(Uint8Array.from(atob(%s), (c) => c.charCodeAt(0)));"
                   " await writable.close();"
                   " const converted = await convertInPlace(handle);"
                   " const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());"
                   " return [converted, btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''))]; })()")
        self.assertTrue(self.shown("#in-place"))
        self.choose_channel("KW/VR-22")
        for name, image in (("node.ORX", SAMPLE), ("cut.ORX", SAMPLE[:200])):
            with self.subTest(name):
                converted, after = self.tab.evaluate(convert % (json.dumps(name), json.dumps(
                    base64.b64encode(image).decode())))
                status, stdout, files = run_native(["-cKW/VR-22", name], {name: image})
                self.assertEqual(converted, status == 0)
                self.assertEqual(base64.b64decode(after), files[name] if status == 0 else image)
                self.assertEqual(self.text("#output"), stdout.decode("utf-8"))
                self.assertFalse(self.shown("#download"))

    def test_keyboard_reaches_every_control_in_order_and_each_has_a_name(self):
        self.pick("node.ORX", SAMPLE)
        self.tab.evaluate("document.activeElement.blur()")
        expected = ["image", "channel", "convert", "in-place"]
        if "file system access" in ENGINE.LACKS:
            expected.remove("in-place")
        order = []
        for _ in expected:
            self.tab.press_tab()
            order.append(self.tab.evaluate("document.activeElement.id"))
        self.assertEqual(order, expected)
        nodes = self.tab.send("Accessibility.getFullAXTree")["nodes"]
        named = {(node["role"]["value"], node.get("name", {}).get("value")) for node in nodes}
        for role, name in (("button", "Image file"), ("combobox", "Channel"),
                           ("button", "Convert and download"), ("button", "Convert a file in place…")):
            self.assertIn((role, name), named)
        self.assertEqual(self.tab.evaluate("controls.status.closest('[aria-live]').id"), "result")

    def test_readable_on_a_phone(self):
        self.pick("a name long enough to wrap on a small screen.ORX", SAMPLE)
        self.tab.click("#convert")
        self.tab.wait_until("controls.status.className === 'converted'")
        self.tab.send("Emulation.setDeviceMetricsOverride", {"width": 360, "height": 740,
                                                             "deviceScaleFactor": 2, "mobile": True})
        self.assertLessEqual(self.tab.evaluate("document.documentElement.scrollWidth"), 360)
        self.tab.send("Emulation.clearDeviceMetricsOverride")


class WithoutFileSystemAccessTest(unittest.TestCase):
    def test_in_place_button_is_absent(self):
        tab = BROWSER.open_tab(pathlib.Path(PAGE).as_uri(), before_load="delete window.showOpenFilePicker;")
        try:
            tab.wait_until("quartzup !== null")
            self.assertTrue(tab.evaluate("controls.inPlace.hidden && controls.inPlaceNote.hidden"))
        finally:
            tab.close()


class PolicyTest(unittest.TestCase):
    def test_page_may_not_reach_the_network(self):
        tab = BROWSER.open_tab(pathlib.Path(PAGE).as_uri())
        try:
            refused = tab.evaluate("fetch('http://127.0.0.1:9/').then(() => false, () => true)")
            self.assertTrue(refused)
            # Some engines log the refusal only after the promise settles.
            BROWSER.wait_for_event("Log.entryAdded", lambda params: "Content Security Policy" in params["entry"]["text"])
        finally:
            tab.close()


def stop(*_):
    raise KeyboardInterrupt


def main():
    global PAGE, NATIVE, SCREENSHOT, BROWSER, DOWNLOADS, ENGINE
    PAGE, NATIVE, SCREENSHOT = (os.path.abspath(argument) for argument in sys.argv[1:4])
    name = sys.argv[4] if len(sys.argv) > 4 else os.environ.get("QUARTZUP_BROWSER") or "chromium"
    if name not in ENGINES:
        sys.exit("no engine %s: one of %s" % (name, ", ".join(ENGINES)))
    ENGINE = importlib.import_module(name)
    if not os.path.exists(NATIVE):
        sys.exit("no native program at %s: build the default preset first" % NATIVE)
    # ctest stops a test that runs too long with SIGTERM: the browser is
    # closed then too, as after any failure.
    signal.signal(signal.SIGTERM, stop)
    with ENGINE.Browser() as BROWSER, tempfile.TemporaryDirectory(prefix="quartzup-downloads-") as DOWNLOADS:
        BROWSER.send("Browser.setDownloadBehavior", {"behavior": "allowAndName", "downloadPath": DOWNLOADS,
                                                     "eventsEnabled": True})
        result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
