"""The page in a real browser (Chromium, Firefox or WebKit), opened from the disk: picked files
convert exactly as the native program converts them, one file or a batch
in a zip, a refused one offers no download, the in-place folder write
changes only what converted, the page reads well at phone and desktop size
and in dark mode, axe-core finds nothing against WCAG 2.2 A and AA, and the
page makes no network request.
    python3 browser_test.py PAGE NATIVE_PROGRAM SCREENSHOT [ENGINE]
ENGINE (else $QUARTZUP_BROWSER, else chromium) is chromium, firefox or webkit."""

import base64
import csv
import hashlib
import importlib
import io
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import time
import zipfile

from engine import ProtocolError

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PAGE = NATIVE = SCREENSHOT = BROWSER = DOWNLOADS = ENGINE = None
CHANNEL = "document.querySelector('#channel').value"
ENGINES = ("chromium", "firefox", "webkit")
SAMPLE = (SOURCE / "examples" / "sample.ORX").read_bytes()
SET_FOR_VR22 = (SOURCE / "examples" / "sample-KW-VR-22.ORX").read_bytes()
CASES = json.loads((pathlib.Path(__file__).with_name("cases.json")).read_text("utf-8"))


def channel_cases():
    """One case a channel, as the native program's usage text lists the
    channel table."""
    usage = subprocess.run([NATIVE], capture_output=True, check=False).stdout.decode()
    names = [line.lstrip("\t") for line in usage.split("Channel names:\n", 1)[1].splitlines() if line]
    return [{"name": "the sample for " + name, "args": ["-c" + name, "sample"],
             "files": {"sample.ORX": {"fixture": "examples/sample.ORX"}}} for name in names]
AXE = SOURCE / "web" / "node_modules" / "axe-core" / "axe.min.js"
# Requests that reach nothing outside the page: the page itself, the module's
# own WebAssembly in a data: URL, and the converted file handed to the download.
LOCAL_SCHEMES = ("file:", "data:", "blob:")
REFUSED_HEADER = b":040000000707447535\r\n"
# A line whose second piece, as the program reads it 255 bytes at a time,
# is the end record: the record the program rewrites is the line after it.
LONG_LINE = (b":040000000807447534\r\n" + b"0" * 255 + b":00000001FF\r\n"
             b":10200000B07670EB940BD5335F973DAAD8619B9166\r\n:00000001FF\r\n"
             b":10400000FFC911F57CCED458BBBF2CE03753C9BDD6\r\n:00000001FF\r\n")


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


def converted_natively(name, data, channel):
    """The native program's conversion of a file picked under `name`, or None
    when it refuses it."""
    directory = tempfile.mkdtemp(prefix="quartzup-browser-test-")
    try:
        # The program opens the name it makes of the picked one, with .ORX,
        # or where no file has it the DOS cut of it, which its message names
        # when nothing is there: the bytes convert the same under either.
        run = subprocess.run([NATIVE, "-c" + channel, name], cwd=directory, capture_output=True, check=False)
        prefix = b"Can't open file "
        opened = [line[len(prefix):] for line in run.stdout.splitlines() if line.startswith(prefix)]
        assert len(opened) == 1, run.stdout
        at = os.path.join(os.fsencode(directory), opened[0])
        pathlib.Path(os.fsdecode(at)).write_bytes(data)
        run = subprocess.run([NATIVE, "-c" + channel, name], cwd=directory, capture_output=True, check=False)
        return pathlib.Path(os.fsdecode(at)).read_bytes() if run.returncode == 0 else None
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def b64(data):
    return base64.b64encode(data).decode()


def reload(tab):
    """The page in `tab` loaded again, and started."""
    tab.evaluate("window.reloadMark = true; setTimeout(() => location.reload())")
    deadline = time.monotonic() + BROWSER.timeout
    while True:
        try:
            if tab.evaluate("window.reloadMark === undefined && document.readyState === 'complete'"):
                break
        except ProtocolError:
            pass  # between the two pages
        if time.monotonic() > deadline:
            raise ProtocolError("the page did not load again")
        time.sleep(0.02)
    if hasattr(tab, "reloaded"):
        tab.reloaded()
    tab.wait_for_hook("idle")


def reload_until(tab, expression):
    """The page reloaded until `expression` holds: the browser stores what a
    page writes to its local storage a moment later, in another process,
    and a page loaded meanwhile reads what was there before."""
    deadline = time.monotonic() + BROWSER.timeout
    while True:
        reload(tab)
        if tab.evaluate(expression):
            return
        if time.monotonic() > deadline:
            raise ProtocolError("still false after reloading: " + expression)


class PageCase(unittest.TestCase):
    before_load = None

    def setUp(self):
        if self.before_load is not None and "script before load" in ENGINE.LACKS:
            self.skipTest(ENGINE.LACKS["script before load"])
        self.scratch = tempfile.mkdtemp(prefix="quartzup-picked-")
        self.tab = BROWSER.open_tab(pathlib.Path(PAGE).as_uri(), before_load=self.before_load)
        self.tab.download_to(DOWNLOADS)
        self.tab.wait_for_hook("idle")
        # The channel the page had before it let a person choose.
        if self.tab.evaluate("document.querySelector('#channel').length") > 1:
            self.choose_channel("KW/QA-14")
            # Downloads under the picked names, unless a test asks for the page's own choice.
            self.tab.hook("choose", "#names", "picked")

    def tearDown(self):
        # Whatever the test did, nothing left the page.
        requests = self.tab.requests()
        self.assertTrue(requests, "the protocol reported no request at all")
        for url in requests:
            self.assertTrue(url.startswith(LOCAL_SCHEMES), "a network request: " + url[:100])
        self.assertEqual(self.tab.policy_violations(), [])
        self.tab.close()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def write(self, name, data):
        path = os.path.join(self.scratch, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        pathlib.Path(path).write_bytes(data)
        return path

    def pick(self, files, selector="#image"):
        """Picks {name: bytes} in the file input."""
        self.pick_paths(selector, [self.write(name, data) for name, data in files.items()])

    def pick_paths(self, selector, paths):
        """Picks the paths (or a folder's path) in the input, once the page has taken them."""
        self.tab.hook("listen", "#picked")
        self.tab.set_file(selector, paths)
        self.tab.wait_until("quartzupHooks.said('#picked').length > 1")

    def reload(self):
        reload(self.tab)

    def choose_channel(self, channel):
        self.tab.hook("choose", "#channel", channel)

    def text(self, selector):
        return self.tab.hook("text", selector)

    def shown(self, selector):
        """Whether the element is drawn, as a person would see it."""
        return self.tab.hook("drawn", selector)

    def announced(self):
        """The line the page announces: its status, or its alert when something failed."""
        return self.tab.hook("announced")

    def convert(self, download=True, timeout=None):
        """Clicks Convert once every check has answered, as a person would
        after reading the list; the download's name and bytes, once it is on
        the disk."""
        self.tab.wait_for_hook("checked", timeout=timeout)
        mark = self.tab.mark()
        self.tab.click("#convert")
        self.tab.wait_for_hook("idle", timeout=timeout)
        if download:
            return self.tab.wait_download(mark, timeout)
        self.assertEqual(self.tab.downloads_since(mark), 0)
        return None

    def drop(self, files):
        """Drops {name: bytes} on the page as the browser hands a drop over."""
        self.tab.hook("drop", [[name, b64(data)] for name, data in files.items()])

    def rows(self):
        return self.tab.hook("rows")

    def checked(self):
        """The check's line for each picked file once every file is checked, and its summary."""
        self.tab.wait_until("!document.querySelector('#checks-summary').textContent.includes('being checked')")
        return (self.tab.evaluate("Array.from(document.querySelectorAll('#check-list li'), (li) => li.textContent)"),
                self.text("#checks-summary"))

    def convert_disabled(self):
        """Whether Convert is not offered: disabled, or marked so where it keeps the focus."""
        return self.tab.evaluate("document.querySelector('#convert').disabled ||"
                                 " document.querySelector('#convert').getAttribute('aria-disabled') === 'true'")

    def dark_pictured(self, suffix, width):
        """In dark mode, where the engine has it: no axe violation, and the
        screenshot named by `suffix`; then light again."""
        with self.subTest("dark"):
            if "colour scheme" in ENGINE.LACKS:
                self.skipTest(ENGINE.LACKS["colour scheme"])
            self.tab.colour_scheme("dark")
            self.assertEqual(self.axe(), [])
            self.tab.screenshot(SCREENSHOT.replace(".png", suffix), width)
            self.tab.colour_scheme(None)

    def axe(self):
        """Every rule of WCAG 2.2 A and AA that the page breaks, as axe-core sees it."""
        if not self.tab.evaluate("typeof axe !== 'undefined'"):
            self.tab.evaluate(AXE.read_text("utf-8"))
        result = self.tab.evaluate(
            "axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa',"
            " 'wcag22aa']}}).then((r) => r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target)"
            ".join(' ')))")
        return result


class DefectTest(PageCase):
    """What a person met within minutes on the earlier page."""

    def test_two_quick_picks_convert_the_file_picked_last(self):
        # Some 30 MB: the closing end record after many more data records.
        large = SAMPLE[:-13] + b":10400000FFC911F57CCED458BBBF2CE03753C9BDD6\r\n" * 700000 + SAMPLE[-13:]
        big, small = self.write("big.ORX", large), self.write("small.ORX", SAMPLE)
        self.tab.set_file("#image", big)
        self.pick_paths("#image", small)
        self.assertIn("small.ORX", self.text("#picked"))
        name, data = self.convert()
        self.assertEqual(name, "small.ORX")
        self.assertEqual(data, converted_natively("small.ORX", SAMPLE, self.tab.evaluate(CHANNEL)))

    def test_after_a_drop_the_input_names_the_dropped_file(self):
        self.pick({"first.ORX": SAMPLE})
        self.drop({"dropped.ORX": SAMPLE})
        self.tab.wait_until("document.querySelector('#picked').textContent.includes('dropped.ORX')")
        self.assertIn(self.tab.evaluate("Array.from(document.querySelector('#image').files, (f) => f.name).join()"),
                      ("", "dropped.ORX"))
        self.assertNotIn("first.ORX", self.text("#picked"))
        name, _ = self.convert()
        self.assertEqual(name, "dropped.ORX")

    def test_a_refusal_says_what_the_file_is_and_what_to_do(self):
        self.pick({"bad.ORX": REFUSED_HEADER})
        self.checked()
        announced = self.announced()
        self.assertEqual(announced, "bad.ORX: an image for another chip (model 7). Pick the image made for this chip.")
        self.assertTrue(self.shown("#alert"))
        self.assertTrue(self.convert_disabled())

    def test_the_result_comes_into_view_status_first(self):
        for width, height, mobile, also in ((390, 844, True, None), (1280, 800, False, "#download")):
            with self.subTest(width=width):
                if mobile and "narrow window" in ENGINE.LACKS:
                    self.skipTest(ENGINE.LACKS["narrow window"])
                self.tab.evaluate("window.scrollTo(0, 0)")
                self.tab.viewport(width, height, mobile)
                self.pick({"node-%d.ORX" % width: SAMPLE})
                self.convert()
                for selector in ("#status", also) if also else ("#status",):
                    box = self.tab.hook("box", selector)
                    top, bottom = box["top"], box["bottom"]
                    self.assertGreaterEqual(top, 0, selector)
                    self.assertLessEqual(bottom, height, selector)
        self.tab.viewport()

    def test_only_the_status_line_is_announced(self):
        self.assertEqual(self.tab.evaluate("document.querySelectorAll('[aria-live]:not([role])').length"), 0)
        self.assertEqual(self.tab.evaluate("Array.from(document.querySelectorAll('[role=status], [role=alert]'),"
                                           " (e) => e.id).sort().join()"), "alert,status")
        self.pick({"node.ORX": SAMPLE})
        self.tab.wait_until("document.querySelector('#status').textContent.includes('node.ORX')")
        # A file that is gone by the time the page reads it.
        path = self.write("gone.ORX", SAMPLE)
        self.pick_paths("#image", path)
        os.remove(path)
        self.convert(download=False)
        self.assertEqual(self.text("#alert"), "Not converted: gone.ORX is no longer readable as it was picked."
                         " Pick it again.")
        self.assertTrue(self.shown("#alert"))
        # No line goes on naming it as picked.
        self.assertNotIn("gone.ORX", self.text("#picked"))
        self.assertTrue(self.convert_disabled())

    def test_a_long_run_shows_work_and_an_image_over_the_limit_is_named_so(self):
        self.tab.hook("listen", "#status")
        self.pick({"node.ORX": SAMPLE})
        self.convert()
        said = self.tab.hook("said", "#status")
        self.assertTrue(any(text.startswith("Converting node.ORX") for text in said), said)
        path = os.path.join(self.scratch, "huge.ORX")
        with open(path, "wb") as out:
            out.truncate(2200 << 20)
        # Told at the pick, and nothing to press.
        self.pick_paths("#image", path)
        self.checked()
        self.assertTrue(self.shown("#alert"))
        self.assertEqual(self.text("#alert"), "huge.ORX: over this page's limit of 2032.0 MB (2200.0 MB)."
                         " Convert it with the command-line program.")
        self.assertTrue(self.convert_disabled())

    def test_the_record_shown_is_the_one_the_program_rewrote(self):
        self.choose_channel("ZJ-14")
        self.pick({"long.ORX": LONG_LINE})
        _, data = self.convert()
        self.assertEqual(data, converted_natively("long.ORX", LONG_LINE, "ZJ-14"))
        self.assertEqual(self.text("#before"), ":10200000B07670EB940BD5335F973DAAD8619B9166")
        self.assertEqual(self.text("#after"), data.split(b"\r\n")[2].decode())


class WhatAPersonMeetsTest(PageCase):
    """What a person met on the page while its tests passed, judged as drawn."""

    def test_only_names_and_digests_break_and_where_they_may(self):
        self.tab.viewport(1280, 800)
        self.pick({"node.ORX": SAMPLE, "werkstatt-Ä.ORX": SAMPLE, "bad.ORX": REFUSED_HEADER})
        self.convert()
        # Named as picked, not cut to 8 bytes: nothing to say about names.
        printed = {row[0]: row[3] for row in self.rows()}
        self.assertTrue(printed["werkstatt-Ä.ORX"].startswith("Successfully updated file werkstatt-Ä.ORX "),
                        printed)
        self.assertFalse(self.shown("#naming"))
        self.tab.screenshot(SCREENSHOT.replace(".png", "-batch.png"), 1280)
        self.tab.viewport(1280, 800)
        for cells in ("#results th", "#rows td:not(:last-child)"):
            self.assertEqual(self.tab.hook("brokenWords", cells), [], cells)
        self.assertGreater(self.tab.hook("box", "#results")["width"], 1100)
        for cells in ("#rows td:nth-child(3)", "#rows td:last-child"):
            self.assertLessEqual(max(self.tab.hook("lineCounts", cells)), 2, cells)
        channels = self.tab.evaluate("Array.from(document.querySelector('#channel').options, (o) => o.value)"
                                     ".filter(Boolean)")
        for width in (1280, 390):
            with self.subTest(width=width):
                if width < 760 and "narrow window" in ENGINE.LACKS:
                    self.skipTest(ENGINE.LACKS["narrow window"])
                self.tab.viewport(width, 800, width < 760)
                for channel in ("KW/BD962-3300", "ZJ-14"):
                    self.choose_channel(channel)
                    self.assertEqual(self.tab.hook("brokenNames", "#rows td, #checks-summary, #convert, #reason, #status,"
                                                   " #download", channels), [], channel)
        self.choose_channel("KW/QA-14")
        self.tab.viewport()
        self.dark_pictured("-batch-dark.png", 1280)

    def test_hidden_and_system_files_are_skipped_and_said_once(self):
        files = {"n1.ORX": SAMPLE, "n2.ORX": SAMPLE, ".DS_Store": b"\0\0\0\1Bud1", "._n1.ORX": b"\0\5\26\7"}
        self.pick(files)
        self.assertEqual(self.text("#picked"), "Picked 2 files (3.7 KB). 2 hidden files skipped.")
        _, data = self.convert()
        self.assertTrue(self.announced().startswith("2 of 2 files converted"), self.announced())
        self.assertEqual(sorted(row[0] for row in self.rows()), ["n1.ORX", "n2.ORX"])
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.assertEqual(sorted(archive.namelist()), ["n1.ORX", "n2.ORX", "quartzup-report.csv"])
        with self.subTest("folder"):
            if "folder pick" in ENGINE.LACKS:
                self.skipTest(ENGINE.LACKS["folder pick"])
            # A folder's other files go to the program, which says what they are.
            for name, data in {"bench/n1.ORX": SAMPLE, "bench/.DS_Store": b"Bud1", "bench/Thumbs.db": b"",
                               "bench/sub/desktop.ini": b"[.ShellClassInfo]", "bench/readme.txt": b"notes\n"}.items():
                self.write(name, data)
            self.pick_paths("#folder", os.path.join(self.scratch, "bench"))
            self.assertTrue(self.text("#picked").endswith("3 hidden files skipped."), self.text("#picked"))
            self.convert()
            self.assertEqual({row[0]: row[1].split(":")[0] for row in self.rows()},
                             {"bench/n1.ORX": "Converted", "bench/readme.txt": "Not converted"})

    def test_focus_stays_on_a_control_through_a_run_started_with_enter(self):
        self.pick({"node.ORX": SAMPLE})
        self.tab.evaluate("document.querySelector('#convert').focus()")
        mark = self.tab.mark()
        self.tab.press_key("Enter")
        self.tab.wait_download(mark)
        self.tab.wait_for_hook("idle")
        self.assertEqual(self.tab.evaluate("document.activeElement.id"), "convert")

    def test_a_download_names_the_channel_it_was_converted_for(self):
        self.choose_channel("ZJ-14")
        self.pick({"sample.ORX": SAMPLE})
        self.convert()
        # Converted: the list says what the download is set for, and Convert is not offered again.
        self.assertEqual(self.checked()[0], ["sample.ORX: converted: the download is set for ZJ-14"])
        self.assertTrue(self.convert_disabled())
        self.assertEqual(self.text("#reason"), "Converted for ZJ-14: the download is below. Choose another channel,"
                         " or pick other files.")
        self.assertTrue(self.shown("#download"))
        self.choose_channel("HM-22")
        self.assertEqual(self.text("#download"), "Download sample.ORX (converted for ZJ-14) again")
        self.assertEqual(self.text("#convert"), "Convert for HM-22")
        self.assertFalse(self.convert_disabled())
        self.assertEqual(self.checked()[0], ["sample.ORX: set for no known channel"])

    def test_on_a_first_visit_no_channel_is_chosen_and_the_buttons_name_it(self):
        self.tab.evaluate("localStorage.clear()")
        reload_until(self.tab, CHANNEL + " === ''")
        self.pick({"node.ORX": SAMPLE})
        self.assertTrue(self.convert_disabled())
        self.assertEqual(self.text("#reason"), "Choose the channel to convert for.")
        self.choose_channel("ZJ-14")
        self.assertEqual(self.text("#convert"), "Convert for ZJ-14")
        self.assertFalse(self.convert_disabled())
        self.pick({"a.ORX": SAMPLE, "b.ORX": SAMPLE})
        self.assertEqual(self.text("#convert"), "Convert 2 files for ZJ-14")
        if not self.tab.evaluate("document.querySelector('#in-place').hidden"):
            self.assertEqual(self.text("#in-place"), "Convert a folder in place for ZJ-14…")
        # Remembered, and named the same way.
        reload_until(self.tab, CHANNEL + " === 'ZJ-14'")
        self.pick({"node.ORX": SAMPLE})
        self.assertEqual(self.text("#convert"), "Convert for ZJ-14")

    def test_on_a_phone_refused_files_come_first(self):
        if "narrow window" in ENGINE.LACKS:
            self.skipTest(ENGINE.LACKS["narrow window"])
        self.tab.viewport(390, 844, mobile=True)
        files = {"good-%02d.ORX" % i: SAMPLE for i in range(50)}
        files.update({"bad-%d.ORX" % i: REFUSED_HEADER for i in range(3)})
        self.pick(files)
        self.convert()
        top = self.tab.hook("box", "#result")["top"]
        self.assertEqual([row[1].split(":")[0] for row in self.rows()[:3]], ["Not converted"] * 3)
        self.assertLess(self.tab.hook("box", "#rows tr:nth-child(3)")["bottom"] - top, 844)
        self.assertEqual(self.axe(), [])
        self.tab.screenshot(SCREENSHOT.replace(".png", "-batch-phone.png"), 390, mobile=True)
        self.tab.viewport()


class WhatATechnicianExpectsTest(PageCase):
    def test_each_picked_file_shows_what_it_is_set_for_before_converting(self):
        self.choose_channel("KW/VR-22")
        self.tab.hook("listen", "#status")
        self.pick({"set.ORX": SET_FOR_VR22, "node.ORX": SAMPLE, "node2.ORX": SAMPLE, "bad.ORX": REFUSED_HEADER})
        said, summary = self.checked()
        self.assertTrue(self.shown("#check-list"))
        status, _, _ = run_native(["-cKW/VR-22", "bad.ORX"], {"bad.ORX": REFUSED_HEADER})
        self.assertEqual(said, ["set.ORX: already set for KW/VR-22", "node.ORX: set for no known channel",
                                "node2.ORX: set for no known channel", "bad.ORX: an image for another chip (model 7)"
                                + run_native(["-cKW/VR-22", "bad.ORX"], {"bad.ORX": REFUSED_HEADER})[1].decode()
                                .rstrip("\n")])
        # The folder in one line, said to a screen reader too; Convert's description says what will happen.
        self.assertEqual(summary, "Before converting: 1 already set for KW/VR-22, 2 set for no known channel,"
                         " 1 would be refused.")
        self.assertIn("Checked 4 files: 1 already set for KW/VR-22, 2 set for no known channel, 1 would be refused.",
                      self.tab.hook("said", "#status"))
        self.assertEqual(self.tab.evaluate("document.getElementById(document.querySelector('#convert')"
                                           ".getAttribute('aria-describedby')).textContent"),
                         "Converts the 4 files for KW/VR-22; 1 of 4 would be refused (listed below); those that"
                         " convert download in one zip.")
        self.assertEqual(self.axe(), [])
        self.tab.screenshot(SCREENSHOT.replace(".png", "-check.png"), 760)
        with self.subTest("phone"):
            if "narrow window" in ENGINE.LACKS:
                self.skipTest(ENGINE.LACKS["narrow window"])
            self.tab.screenshot(SCREENSHOT.replace(".png", "-check-phone.png"), 390, mobile=True)
        self.choose_channel("ZJ-14")
        self.assertEqual(self.tab.evaluate("document.querySelector('#check-list li').textContent"),
                         "set.ORX: set for KW/VR-22")

    def test_refusals_are_said_in_a_technicians_words_and_convert_is_not_offered_for_them(self):
        old_firmware = b":040000000806447535\r\n" + SAMPLE.split(b"\r\n", 1)[1]
        files = {"model3.ORX": b":040000000307447539\r\n" + SAMPLE.split(b"\r\n", 1)[1],
                 "old.ORX": old_firmware, "empty.ORX": b"", "cut.ORX": SAMPLE[:300], "header.ORX": b":0400\r\n"}
        words = {"model3.ORX": "an image for another chip (model 3)", "old.ORX": "firmware too old for 20 MHz (firmware 6)",
                 "empty.ORX": "empty", "cut.ORX": "cut short (before section 2)", "header.ORX": "not an image file"}
        self.pick(files)
        said, summary = self.checked()
        for line, name in zip(said, files):
            # The page's words, then what the program printed, as printed.
            printed = run_native(["-cKW/QA-14", name], {name: files[name]})[1].decode().rstrip("\n")
            self.assertEqual(line, name + ": " + words[name] + printed)
        self.assertEqual(summary, "Before converting: 5 would be refused.")
        self.assertTrue(self.convert_disabled())
        self.assertEqual(self.text("#reason"), "Nothing to convert: every file picked would be refused (said below).")
        self.assertEqual(self.announced(), "Checked 5 files: 5 would be refused.")
        self.assertEqual(self.axe(), [])
        self.tab.screenshot(SCREENSHOT.replace(".png", "-refused.png"), 760)
        # One of them alone: what it is and what to do next, in one line.
        self.pick({"old.ORX": old_firmware})
        self.checked()
        self.assertEqual(self.announced(), "old.ORX: firmware too old for 20 MHz (firmware 6). Get an image of a newer"
                         " firmware for this chip.")
        self.assertEqual(self.text("#reason"), "Nothing to convert: old.ORX would be refused (said below).")

    def test_a_file_changed_after_its_pick_is_checked_again_or_picked_again(self):
        self.choose_channel("ZJ-14")
        path = self.write("node.ORX", SAMPLE)
        self.pick_paths("#image", path)
        self.assertEqual(self.checked()[0], ["node.ORX: set for no known channel"])
        pathlib.Path(path).write_bytes(SET_FOR_VR22)
        os.utime(path, (time.time() + 10, time.time() + 10))
        self.convert(download=False)
        if self.tab.evaluate("document.querySelector('#check-list li') === null"):
            # Chromium and WebKit read nothing of it now: picked again, the same file is taken.
            self.assertEqual(self.text("#alert"), "Not converted: node.ORX is no longer readable as it was picked."
                             " Pick it again.")
            self.pick_paths("#image", path)
        else:
            # Firefox reads what is there now: checked again and shown, converted on the next press.
            self.assertEqual(self.text("#alert"), "Not converted: node.ORX is not as it was when checked: it is checked"
                             " again above. Press Convert to convert it as it is now.")
        self.assertEqual(self.checked()[0], ["node.ORX: set for KW/VR-22"])
        _, data = self.convert()
        self.assertEqual(data, converted_natively("node.ORX", SET_FOR_VR22, "ZJ-14"))

    def test_a_batch_reports_in_its_zip_and_its_table_copies(self):
        files = {"node.ORX": SAMPLE, "set.ORX": SET_FOR_VR22, "bad.ORX": REFUSED_HEADER}
        self.choose_channel("ZJ-14")
        self.pick(files)
        _, data = self.convert()
        BatchTest.assert_zip_holds_what_the_program_writes(self, data, files, "ZJ-14")
        report = list(csv.reader(io.StringIO(self.report, newline="")))
        self.assertEqual(report[0], ["File", "In the zip as", "Result", "Why", "What to do", "What the program printed",
                                     "Set for before", "Set for after", "SHA-256"])
        lines = {line[0]: line for line in report[1:]}
        self.assertEqual(set(lines), set(files))
        self.assertEqual(lines["set.ORX"][1:8], ["set.ORX", "Converted", "", "", "Successfully updated file set.ORX to"
                                                 " 20MHz operation on ZJ-14 channel", "KW/VR-22", "ZJ-14"])
        self.assertEqual(lines["set.ORX"][8], hashlib.sha256(converted_natively("set.ORX", SET_FOR_VR22, "ZJ-14"))
                         .hexdigest())
        self.assertEqual(lines["bad.ORX"][1:6], ["", "Not converted", "an image for another chip (model 7)",
                                                 "Pick the image made for this chip.",
                                                 "This is not a 4475 .ORX file :040000000707447535"])
        # The table says the same.
        self.assertEqual(self.rows()[0][:2], ["bad.ORX", "Not converted: an image for another chip (model 7). Pick the"
                                              " image made for this chip."])
        self.assertTrue(self.report.endswith("\r\n"))
        self.tab.evaluate("navigator.clipboard.writeText = async (text) => { window.copied = text; }")
        self.tab.click("#copy-table")
        self.tab.wait_until("window.copied !== undefined")
        copied = [line.split("\t") for line in self.tab.evaluate("copied").splitlines()]
        self.assertEqual(copied[0], ["File", "Result", "Set for", "What the program printed", "SHA-256"])
        self.assertEqual(copied[1:], self.rows())

    def test_downloads_take_the_name_chosen_and_the_choice_is_remembered(self):
        # On a first visit a download carries the channel, apart from the original.
        self.tab.evaluate("localStorage.clear()")
        reload_until(self.tab, "document.querySelector('#names').value === 'channel'")
        self.choose_channel("ZJ-14")
        self.pick({"node.ORX": SAMPLE})
        name, _ = self.convert()
        self.assertEqual(name, "node-ZJ-14.ORX")
        self.tab.hook("choose", "#names", "picked")
        reload_until(self.tab, "document.querySelector('#names').value === 'picked'")
        self.choose_channel("ZJ-14")
        self.pick({"kept.ORX": SAMPLE})
        self.assertEqual(self.convert()[0], "kept.ORX")
        self.tab.hook("choose", "#names", "channel")
        self.pick({"a/node.ORX": SAMPLE, "b.ORX": SAMPLE})
        _, data = self.convert()
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.assertEqual(sorted(archive.namelist()), ["b-ZJ-14.ORX", "node-ZJ-14.ORX", "quartzup-report.csv"])
        reload_until(self.tab, "document.querySelector('#names').value === 'channel'")
        self.tab.hook("choose", "#names", "picked")

    def test_what_was_picked_can_be_cleared(self):
        self.pick({"node.ORX": SAMPLE})
        self.convert()
        self.tab.click("#clear")
        self.assertEqual(self.text("#picked"), "Pick one or more image files or a folder, or drop them on this page.")
        self.assertTrue(self.convert_disabled())
        self.assertEqual(self.tab.evaluate("document.querySelector('#image').files.length"), 0)
        for gone in ("#download", "#single", "#clear", "#checks"):
            self.assertFalse(self.shown(gone), gone)
        self.assertEqual(self.tab.evaluate("document.activeElement.id"), "image")


class WithoutWebAssemblyTest(PageCase):
    # A browser whose policy lets no page compile WebAssembly fails just so.
    before_load = ("WebAssembly.instantiate = () => Promise.reject(new WebAssembly.CompileError("
                   "\"WebAssembly.instantiate(): Refused to compile or instantiate WebAssembly module because "
                   "'unsafe-eval' is not an allowed source of script\"));")

    def test_the_page_says_plainly_what_is_missing(self):
        self.tab.wait_until("document.querySelector('#alert').textContent !== ''")
        said = self.text("#alert")
        self.assertTrue(said.startswith("This browser cannot run the converter: it does not let this page run"
                                        " WebAssembly"), said)
        for emscripten_own in ("Aborted", "ASSERTIONS", "..", "CompileError"):
            self.assertNotIn(emscripten_own, said)
        self.assertIn("Chromium 156", said)


class ConversionTest(PageCase):
    def test_picked_sample_downloads_as_the_native_program_converts_it(self):
        # A name whose extension the program replaces: its messages show
        # .ORX, the download keeps the picked one.
        name = "workshop node.hex"
        self.assertEqual(self.text("#reason"), "Pick an image file first.")
        self.assertTrue(self.convert_disabled())
        self.pick({name: SAMPLE})
        self.choose_channel("ZJ-14")
        downloaded_name, downloaded = self.convert()
        self.assertEqual(downloaded_name, name)
        status, stdout, files = run_native(["-cZJ-14", name], {"workshop node.ORX": SAMPLE})
        self.assertEqual(status, 0)
        self.assertEqual(downloaded, files["workshop node.ORX"])
        self.assertEqual(self.text("#output"), stdout.decode("utf-8"))
        self.assertEqual(self.text("#status"), "Converted: workshop node.hex is set for channel ZJ-14.")
        # The program's messages name workshop node.ORX: said once, near the result.
        self.assertTrue(self.shown("#naming"))
        self.assertEqual(self.text("#naming"), "What the program printed names workshop node.hex as workshop node.ORX,"
                         " the name it gives the file; the download is named workshop node.hex.")
        self.assertEqual(self.text("#before"), ":102000006EE3109CDA4E9096C9171E681117FE1DDC")
        self.assertEqual(self.text("#after"), ":102000002EAC0308040E10000000FC681117FE1D22")
        # Bytes 0 to 10 and the checksum changed, nothing else.
        for line in ("#before", "#after"):
            self.assertEqual(self.tab.evaluate("document.querySelectorAll('%s mark').length" % line), 12)
        self.assertEqual(self.text("#sha256"), hashlib.sha256(downloaded).hexdigest())
        self.assertEqual(self.text("#set-for"), "It was set for no known channel and is now set for ZJ-14.")
        self.assertTrue(self.shown("#download"))
        self.assertEqual(self.axe(), [])
        self.tab.screenshot(SCREENSHOT, 760)
        with self.subTest("phone"):
            if "narrow window" in ENGINE.LACKS:
                self.skipTest(ENGINE.LACKS["narrow window"])
            self.tab.screenshot(SCREENSHOT.replace(".png", "-phone.png"), 390, mobile=True)
        self.dark_pictured("-dark.png", 760)

    def test_an_image_already_set_for_the_channel_says_so(self):
        self.choose_channel("KW/VR-22")
        self.pick({"set.ORX": SET_FOR_VR22})
        _, data = self.convert()
        self.assertEqual(data, SET_FOR_VR22)
        self.assertEqual(self.text("#set-for"), "It already held the bytes of KW/VR-22; no byte changed.")
        self.assertEqual(self.text("#before"), self.text("#after"))
        self.assertEqual(self.tab.evaluate("document.querySelectorAll('#single mark').length"), 0)

    def test_refused_image_shows_the_program_error_and_offers_no_download(self):
        # The last line has no line feed, and a byte that is no UTF-8: the
        # page shows the program's message as a terminal would.
        image = b":040000000707447535\xff"
        self.pick({"bad.ORX": image})
        self.checked()
        self.assertTrue(self.convert_disabled())
        status, stdout, files = run_native(["-cKW/QA-14", "bad.ORX"], {"bad.ORX": image})
        self.assertEqual(status, 1)
        self.assertEqual(self.text("#check-list .printed"), stdout.decode("utf-8", errors="replace").rstrip("\n"))
        self.assertIn("\ufffd", self.text("#check-list .printed"))
        # The program's message names no file: nothing to say about names.
        self.assertFalse(self.shown("#naming"))
        self.assertFalse(self.shown("#download"))
        self.assertFalse(self.shown("#single"))
        self.assertEqual(self.axe(), [])

    def test_the_version_and_the_copy_are_the_program_own(self):
        usage = subprocess.run([NATIVE], capture_output=True, check=False).stdout.decode()
        self.assertEqual(self.text("#version").split()[1].rstrip(","), usage.split()[1].rstrip(","))
        self.pick({"node.ORX": SAMPLE})
        self.convert()
        self.tab.evaluate("navigator.clipboard.writeText = async (text) => { window.copied = text; }")
        self.tab.click("#copy")
        self.tab.wait_until("window.copied !== undefined")
        self.assertEqual(self.tab.evaluate("copied"), self.text("#output"))

    def test_every_case_runs_in_the_page_as_the_native_program_runs_it(self):
        for case in channel_cases() + CASES:
            files = {name: bytes_of(content) for name, content in case["files"].items()}
            given = [{"path": name, "bytes": b64(data)} for name, data in files.items()]
            result = self.tab.hook("run", case["args"], given)
            status, stdout, left = run_native(case["args"], files)
            with self.subTest(case["name"]):
                self.assertEqual(result["status"], status)
                self.assertEqual(base64.b64decode(result["stdout"]), stdout)
                self.assertEqual({name: base64.b64decode(data) for name, data in result["files"]}, left)


class DeviceTest(PageCase):
    def test_on_a_phone_every_control_is_large_enough_and_the_wording_fits_touch(self):
        for needed in ("narrow window", "touch"):
            if needed in ENGINE.LACKS:
                self.skipTest(ENGINE.LACKS[needed])
        self.tab.viewport(390, 844, mobile=True)
        # The page tells a touch screen from what it finds when it loads.
        self.reload()
        self.assertTrue(self.text("#picked").startswith("Choose one or more images with Image files"),
                        self.text("#picked"))
        self.pick({"a name long enough to wrap on a small screen.ORX": SAMPLE, "other.ORX": SAMPLE})
        self.convert()
        self.assertLessEqual(self.tab.evaluate("document.documentElement.scrollWidth"), 390)
        small = ["%s %gx%g" % (name, width, height) for name, width, height in self.tab.hook("controls")
                 if width < 44 or height < 44]
        self.assertEqual(small, [])
        self.assertEqual(self.axe(), [])
        self.tab.viewport()

    def test_dark_mode_follows_the_system(self):
        if "colour scheme" in ENGINE.LACKS:
            self.skipTest(ENGINE.LACKS["colour scheme"])
        colours = "getComputedStyle(document.body).backgroundColor"
        light = self.tab.evaluate(colours)
        self.tab.colour_scheme("dark")
        self.assertNotEqual(self.tab.evaluate(colours), light)
        self.assertEqual(self.tab.evaluate("getComputedStyle(document.documentElement).colorScheme"), "light dark")
        self.assertEqual(self.axe(), [])
        self.tab.colour_scheme(None)

    def test_the_last_channel_is_remembered_on_this_device(self):
        self.choose_channel("ZJ-460")
        again = BROWSER.open_tab(pathlib.Path(PAGE).as_uri())
        try:
            reload_until(again, CHANNEL + " === 'ZJ-460'")
            again.hook("choose", "#channel", "KW/QA-14")
        finally:
            again.close()

    def test_keyboard_reaches_every_control_in_order(self):
        self.pick({"node.ORX": SAMPLE})
        self.tab.evaluate("document.activeElement.blur()")
        # The in-place button is there only where the browser can write a folder.
        expected = (["image", "folder", "clear", "channel", "names", "convert"]
                    + ([] if "folder write" in ENGINE.LACKS else ["in-place"]) + ["checks-summary"])
        order = []
        for _ in expected:
            self.tab.press_tab()
            order.append(self.tab.evaluate("document.activeElement.id"))
        self.assertEqual(order, expected)
        self.assertEqual(self.axe(), [])
        if "accessibility tree" in ENGINE.LACKS:
            self.skipTest(ENGINE.LACKS["accessibility tree"])
        nodes = self.tab.send("Accessibility.getFullAXTree")["nodes"]
        named = {(node["role"]["value"], node.get("name", {}).get("value")) for node in nodes}
        for role, name in (("button", "Image files"), ("button", "A folder of images"), ("combobox", "Channel"),
                           ("button", "Convert for KW/QA-14"), ("button", "Convert a folder in place for KW/QA-14…")):
            self.assertIn((role, name), named)


class BatchTest(PageCase):
    def assert_zip_holds_what_the_program_writes(self, data, files, channel):
        """Every file that converts is in the zip under its path, as the native
        program converts it; none that is refused; the zip is sound."""
        path = self.write("batch.zip", data)
        self.assertEqual(subprocess.run(["unzip", "-tq", path], capture_output=True, check=False).returncode, 0)
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.assertIsNone(archive.testzip())
            entries = {info.filename: archive.read(info) for info in archive.infolist()}
            self.report = entries.pop("quartzup-report.csv", b"").decode("utf-8")
            for info in archive.infolist():
                if not info.filename.isascii():
                    self.assertTrue(info.flag_bits & 0x800, info.filename)
        expected = {}
        for name, image in files.items():
            converted = converted_natively(name.split("/")[-1], image, channel)
            if converted is not None:
                expected[name] = converted
        self.assertEqual(entries, expected)
        return entries

    def test_several_files_convert_into_one_zip_beside_a_table(self):
        files = {"node.ORX": SAMPLE, "werkstatt-Ä.ORX": SAMPLE, "节点.ORX": SET_FOR_VR22,
                 "عقدة.hex": SAMPLE, "empty.ORX": b"", "notes.txt": b"no image here\n", "bad.ORX": REFUSED_HEADER}
        self.choose_channel("KW/BD962-14")
        self.pick(files)
        self.assertEqual(self.text("#convert"), "Convert 7 files for KW/BD962-14")
        name, data = self.convert()
        self.assertEqual(name, "quartzup-KW-BD962-14.zip")
        self.assert_zip_holds_what_the_program_writes(data, files, "KW/BD962-14")
        rows = {row[0]: row for row in self.rows()}
        self.assertEqual(set(rows), set(files))
        self.assertTrue(rows["bad.ORX"][1].startswith("Not converted: "), rows["bad.ORX"][1])
        self.assertEqual(rows["bad.ORX"][3], "This is not a 4475 .ORX file :040000000707447535")
        self.assertEqual(rows["节点.ORX"][2], "was KW/VR-22, now KW/BD962-14")
        self.assertEqual(rows["node.ORX"][4], hashlib.sha256(converted_natively("node.ORX", SAMPLE, "KW/BD962-14"))
                         .hexdigest())
        self.assertTrue(self.announced().startswith("4 of 7 files converted"))
        # Some refused: drawn as partial, not in the colour of success.
        self.assertNotEqual(self.tab.hook("colour", "#status"), self.tab.hook("colour", "#rows td.converted"))
        self.assertEqual(self.axe(), [])

    def test_a_folder_keeps_its_paths_and_two_files_of_one_name_stay_apart(self):
        with self.subTest("folder"):
            if "folder pick" in ENGINE.LACKS:
                self.skipTest(ENGINE.LACKS["folder pick"])
            files = {"bench/a/node.ORX": SAMPLE, "bench/b/node.ORX": SET_FOR_VR22, "bench/b/c/cut.ORX": SAMPLE[:300]}
            for name, data in files.items():
                self.write(name, data)
            self.pick_paths("#folder", os.path.join(self.scratch, "bench"))
            _, data = self.convert()
            self.assert_zip_holds_what_the_program_writes(data, files, self.tab.evaluate(CHANNEL))
        # Dropped from two places, under one name: both kept.
        self.tab.hook("drop", [["twin.ORX", b64(SAMPLE)]] * 2)
        self.tab.wait_until("document.querySelector('#picked').textContent.startsWith('Picked 2 files')")
        _, data = self.convert()
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.assertEqual(sorted(archive.namelist()), ["quartzup-report.csv", "twin (2).ORX", "twin.ORX"])
        self.assertIn("twin.ORX (in the zip as twin (2).ORX, since an earlier file has the same name)",
                      [row[0] for row in self.rows()])

    def test_a_folder_is_listed_by_name(self):
        if "folder pick" in ENGINE.LACKS:
            self.skipTest(ENGINE.LACKS["folder pick"])
        for name in ("site19.ORX", "readme.txt", "site08.ORX"):
            self.write("bench/" + name, SAMPLE)
        self.pick_paths("#folder", os.path.join(self.scratch, "bench"))
        self.assertEqual([line.split(":")[0] for line in self.checked()[0]],
                         ["bench/readme.txt", "bench/site08.ORX", "bench/site19.ORX"])
        # The page says what is picked; the input, which counts hidden files too, is not drawn.
        self.assertFalse(self.shown("#folder"))
        self.assertTrue(self.shown("label[for=folder]"))

    def test_a_thousand_files_show_progress_and_stop_between_files(self):
        # Some 20 KB each, so that the batch takes many times the 50 ms after
        # which the page lets the browser draw, on any machine.
        image = SAMPLE[:-13] + b":10400000FFC911F57CCED458BBBF2CE03753C9BDD6\r\n" * 400 + SAMPLE[-13:]
        files = {"image-%04d.ORX" % i: image if i % 10 else REFUSED_HEADER for i in range(1000)}
        self.pick(files)
        # Each frame the browser draws while the batch runs, and what its bar shows then.
        self.tab.hook("watchFrames")
        name, data = self.convert(timeout=120)
        midway = [value for value in self.tab.hook("framesSeen") if 0 < value < 1000]
        self.assertGreaterEqual(len(midway), 1, "the page drew no frame while the batch ran")
        self.assertEqual(len(self.rows()), 1000)
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            names = [name for name in archive.namelist() if name != "quartzup-report.csv"]
            self.assertEqual(len(names), 900)
            self.assertEqual(len(set(names)), 900)
            self.assertEqual(archive.read("image-0001.ORX"),
                             converted_natively("image-0001.ORX", image, self.tab.evaluate(CHANNEL)))
        # Again, for another channel (the same is not offered again), Stop
        # pressed as soon as the bar stands at 20 (when the test would see
        # it, the run could be over): the rest are listed, none zipped.
        self.choose_channel("ZJ-14")
        self.tab.hook("watchProgress", 20)
        mark = self.tab.mark()
        self.tab.click("#convert")
        self.tab.wait_for_hook("idle", timeout=120)
        name, data = self.tab.wait_download(mark)
        rows = self.rows()
        stopped = [row for row in rows if row[1] == "Not tried (stopped)"]
        self.assertEqual(len(rows), 1000)
        self.assertTrue(0 < len(stopped) <= 980, len(stopped))
        # Named and said as partial, and the rest offered.
        self.assertEqual(name, "quartzup-ZJ-14-partial-%d-of-1000.zip" % (1000 - len(stopped)))
        self.assertTrue(self.announced().startswith("Stopped after %d of 1000 files: " % (1000 - len(stopped))),
                        self.announced())
        self.assertTrue(self.announced().endswith(" %d files were not tried: Convert converts them now." % len(stopped)),
                        self.announced())
        self.assertEqual(self.text("#convert"), "Convert the %d files not tried for ZJ-14" % len(stopped))
        self.assertFalse(self.convert_disabled())
        # While it ran, only Stop could be used.
        self.assertEqual(self.tab.hook("usableAtStop"), ["#stop"])
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            self.assertEqual(len(archive.namelist()) - 1, sum(row[1] == "Converted" for row in rows))

    def test_a_folder_converts_in_place_leaving_refused_files_as_they_were(self):
        # The test cannot drive the real picker: a folder of the page's own
        # origin-private file system stands in for the picked one.
        if "folder write" in ENGINE.LACKS:
            self.skipTest(ENGINE.LACKS["folder write"])
        files = {"node.hex": SAMPLE, "sub/cut.ORX": SAMPLE[:200], "sub/set.ORX": SET_FOR_VR22}
        self.assertTrue(self.shown("#in-place"))
        self.choose_channel("KW/VR-22")
        self.tab.hook("offerFolder", "bench", [[name, b64(data)] for name, data in files.items()])
        self.tab.click("#in-place")
        self.tab.wait_until("document.querySelector('#rows').rows.length === 3")
        self.tab.wait_for_hook("idle")
        after = self.tab.hook("readFolder", "bench")
        expected = {}
        for name, image in files.items():
            converted = converted_natively(name.split("/")[-1], image, "KW/VR-22")
            expected[name] = converted if converted is not None else image
        self.assertEqual({name: base64.b64decode(data) for name, data in after.items()}, expected)
        rows = {row[0]: row[1].split(":")[0] for row in self.rows()}
        self.assertEqual(rows, {"bench/node.hex": "Converted", "bench/sub/cut.ORX": "Not converted",
                                "bench/sub/set.ORX": "Converted"})
        self.assertFalse(self.shown("#download"))
        # No download: the note on names says where the file went.
        self.assertEqual(self.text("#naming"), "What the program printed names node.hex as node.ORX, the name it gives"
                         " the file; each file written back keeps its own name.")


class WithoutFileSystemAccessTest(PageCase):
    @property
    def before_load(self):
        # An engine without the API shows the page as it comes.
        return None if "folder write" in ENGINE.LACKS else "delete window.showDirectoryPicker;"

    def test_in_place_button_is_absent(self):
        self.assertFalse(self.shown("#in-place"))
        self.assertFalse(self.shown("#in-place-note"))
        self.assertEqual(self.axe(), [])


class PolicyTest(unittest.TestCase):
    def test_page_may_not_reach_the_network(self):
        tab = BROWSER.open_tab(pathlib.Path(PAGE).as_uri())
        try:
            refused = tab.evaluate("fetch('http://127.0.0.1:9/').then(() => false, () => true)")
            self.assertTrue(refused)
            self.assertTrue(tab.policy_violations(wait=True))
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
    if not AXE.exists():
        sys.exit("no axe-core at %s: run npm ci --prefix web first" % AXE)
    # ctest stops a test that runs too long with SIGTERM: the browser is
    # closed then too, as after any failure.
    signal.signal(signal.SIGTERM, stop)
    with ENGINE.Browser() as BROWSER, tempfile.TemporaryDirectory(prefix="quartzup-downloads-") as DOWNLOADS:
        result = unittest.main(argv=sys.argv[:1] + sys.argv[5:], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
