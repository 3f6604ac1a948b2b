"""The site served from 127.0.0.1 in headless Chromium, with a profile on
the disk as a user's would be: it can be installed, its service worker
takes charge of the page, the page loads and converts with the network cut
and the server gone, and a new build of the site is offered by the page.
    python3 site_test.py PAGE SITE NATIVE_PROGRAM NODE SITE_BUILDER"""

import base64
import functools
import http.server
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

import browser_test
import chromium

PAGE = SITE = NODE = BUILDER = None
UPDATE = "A new version is ready: reload"


class Server:
    """A static host for a copy of the site, which a test may rebuild."""

    def __init__(self, folder):
        self.folder = folder
        handler = functools.partial(QuietHandler, directory=folder)
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self._server.server_port
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def stop(self):
        if self._thread is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join()
            self._thread = None


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".webmanifest": "application/manifest+json", ".js": "text/javascript"}

    def log_message(self, *_):
        pass


class SiteTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quartzup-site-")
        shutil.copytree(SITE, self.folder, dirs_exist_ok=True)
        self.server = Server(self.folder)
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.addCleanup(self.server.stop)
        self.browser = chromium.Browser()
        self.addCleanup(self.browser.close)
        self.tab = self.browser.open_tab(self.server.url)
        self.tab.wait_for_hook("idle")
        # The first visit: the worker has kept the files and taken charge.
        self.tab.wait_until("navigator.serviceWorker.controller !== null")

    def violations(self):
        return [event["params"]["entry"]["text"] for event in self.browser.events
                if event["method"] == "Log.entryAdded" and "Content Security Policy" in event["params"]["entry"]["text"]]

    def test_site_can_be_installed(self):
        self.assertEqual(self.tab.send("Page.getInstallabilityErrors")["installabilityErrors"], [])
        # and says so, where a person reads it
        self.tab.wait_until("document.getElementById('offline')?.checkVisibility() === true")
        self.assertIn("works offline", self.tab.evaluate("document.getElementById('offline').textContent"))
        manifest = self.tab.send("Page.getAppManifest")
        self.assertEqual(manifest["errors"], [])
        self.assertEqual(manifest["url"], self.server.url + "manifest.webmanifest")
        self.assertEqual(self.tab.evaluate("navigator.serviceWorker.controller.scriptURL"),
                         self.server.url + "service-worker.js")
        self.assertEqual(self.violations(), [])

    def test_page_loads_and_converts_with_the_network_cut(self):
        self.server.stop()
        self.tab.send("Network.emulateNetworkConditions", {"offline": True, "latency": 0,
                                                          "downloadThroughput": -1, "uploadThroughput": -1})
        mark = len(self.browser.events)
        self.tab.send("Page.navigate", {"url": self.server.url})
        self.browser.wait_for_event("Page.loadEventFired", since=mark)
        self.tab.wait_for_hook("idle")
        self.assertTrue(self.tab.evaluate("navigator.serviceWorker.controller !== null"))
        for case in browser_test.CASES:
            files = {name: browser_test.bytes_of(content) for name, content in case["files"].items()}
            given = [{"path": name, "bytes": base64.b64encode(data).decode()} for name, data in files.items()]
            result = self.tab.hook("run", case["args"], given)
            status, stdout, left = browser_test.run_native(case["args"], files)
            with self.subTest(case["name"]):
                self.assertEqual(result["status"], status)
                self.assertEqual(base64.b64decode(result["stdout"]), stdout)
                self.assertEqual({name: base64.b64decode(data) for name, data in result["files"]}, left)
        self.assertEqual(self.violations(), [])

    def test_new_build_is_offered_and_taken_on_reload(self):
        self.assertFalse(self.tab.evaluate("document.getElementById('update') !== null"))
        # A build of another page: every file of the site is made again.
        with tempfile.TemporaryDirectory(prefix="quartzup-rebuilt-") as scratch:
            page = pathlib.Path(scratch, "quartzup.html")
            original = pathlib.Path(PAGE).read_text("utf-8")
            page.write_text(original.replace("</title>", " (rebuilt)</title>", 1), "utf-8")
            subprocess.run([NODE, BUILDER, str(page), os.path.join(self.folder, "converter.js"), self.folder],
                           check=True)
        self.tab.evaluate("navigator.serviceWorker.getRegistration().then((r) => r.update())")
        self.tab.wait_until("document.getElementById('update') !== null")
        self.assertEqual(self.tab.evaluate("document.getElementById('update').textContent"), UPDATE)
        # The page in charge until the user asks for the new one.
        self.assertFalse(self.tab.evaluate("document.title.endsWith('(rebuilt)')"))
        mark = len(self.browser.events)
        self.tab.click("#update button")
        self.browser.wait_for_event("Page.loadEventFired", since=mark)
        self.tab.wait_until("document.title.endsWith('(rebuilt)') && navigator.serviceWorker.controller !== null")
        self.tab.wait_until("caches.keys().then((names) => names.length === 1)")
        self.assertFalse(self.tab.evaluate("document.getElementById('update') !== null"))


def stop(*_):
    raise KeyboardInterrupt


def main():
    global PAGE, SITE, NODE, BUILDER
    PAGE, SITE, browser_test.NATIVE, NODE, BUILDER = (os.path.abspath(argument) for argument in sys.argv[1:6])
    if not os.path.exists(browser_test.NATIVE):
        sys.exit("no native program at %s: build the default preset first" % browser_test.NATIVE)
    signal.signal(signal.SIGTERM, stop)
    result = unittest.main(argv=sys.argv[:1], exit=False, verbosity=2).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
