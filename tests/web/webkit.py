"""WebKitGTK's MiniBrowser, the engine of Safari, driven through
WebKitWebDriver (classic WebDriver over HTTP) on a display of Xvfb's, with
the Browser and Tab of chromium.py. Each start has a fresh home and display,
and the browser, its driver and the display end in every case, also when
the caller fails or is killed.

Classic WebDriver reports no requests and no log: the page's own Resource
Timing entries stand in for the requests it made, and its
securitypolicyviolation events, watched from the load on, for the log of
what its policy refused. A test that needs more is skipped with the reason."""

import base64
import glob
import itertools
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

import engine
from engine import ProtocolError

PROTOCOL = "WebKitWebDriver's classic WebDriver"
LACKS = {
    "folder write": "WebKit has no showDirectoryPicker: the page offers no folder written in place",
    "folder pick": "WebKitWebDriver hands a folder to a webkitdirectory input as one file, not the files in it",
    "narrow window": "MiniBrowser's window is no narrower than its toolbar (447 CSS pixels in WebKitGTK 2.50),"
                     " wider than a phone's 390",
    "touch": "WebKitWebDriver has no touch emulation: the pointer stays a mouse",
    "colour scheme": "WebKitWebDriver cannot set prefers-color-scheme; MiniBrowser takes dark mode only at its start",
    "accessibility tree": "classic WebDriver has no counterpart of Chromium's Accessibility.getFullAXTree",
    "script before load": "classic WebDriver runs no script before the page's own",
}
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
TAB_KEY = "\ue004"

# Kept in the page for the tests to collect: what its policy refused.
WATCH_VIOLATIONS = (
    "(() => { if (window.refusedByPolicy) return; window.refusedByPolicy = [];"
    " document.addEventListener('securitypolicyviolation', (event) => window.refusedByPolicy.push("
    "'Refused by the Content Security Policy: ' + event.effectiveDirective + ' ' + event.blockedURI)); })()")


def _programs():
    driver = engine.find_program("QUARTZUP_WEBKIT_DRIVER", ["WebKitWebDriver"])
    browser = engine.find_program("QUARTZUP_MINIBROWSER", ["MiniBrowser"],
                                  sorted(glob.glob("/usr/lib/*/webkit2gtk-4.*/MiniBrowser"), reverse=True))
    display = engine.find_program("QUARTZUP_XVFB", ["Xvfb"])
    return driver, browser, display


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Browser(engine.ClosesOnExit, engine.KeepsItsDownloads):
    """Use as a context manager: the browser is closed on the way out."""

    LACKS = LACKS
    protocol = PROTOCOL

    def __init__(self, timeout=30):
        self.timeout = timeout
        self._events = []
        self._guids = itertools.count(1)
        self._processes = []
        self._session = None
        self._tab = None
        self._downloads = None
        self.home = tempfile.mkdtemp(prefix="quartzup-webkit-")
        self._saved = os.path.join(self.home, "downloads")
        self._start_or_close()

    def _spawn(self, command, **options):
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True,
                                   preexec_fn=engine.die_with_parent, **options)
        self._processes.append(process)
        return process

    def _start(self):
        driver, browser, xvfb = _programs()
        # The browser saves downloads in its user's download folder.
        os.makedirs(os.path.join(self.home, ".config"))
        os.makedirs(self._saved)
        with open(os.path.join(self.home, ".config", "user-dirs.dirs"), "w", encoding="utf-8") as dirs:
            dirs.write('XDG_DOWNLOAD_DIR="%s"\n' % self._saved)
        reading, writing = os.pipe()
        try:
            self._spawn([xvfb, "-displayfd", str(writing), "-nolisten", "tcp", "-screen", "0", "1600x4000x24"],
                        pass_fds=[writing])
            os.close(writing)
            writing = None
            with os.fdopen(reading, "r") as told:
                reading = None
                display = told.readline().strip()
        finally:
            for fd in (reading, writing):
                if fd is not None:
                    os.close(fd)
        if not display:
            raise ProtocolError("Xvfb gave no display")
        port = _free_port()
        environment = {**os.environ, "DISPLAY": ":" + display, "HOME": self.home,
                       "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                       "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                       "XDG_DATA_HOME": os.path.join(self.home, ".local")}
        environment.pop("WAYLAND_DISPLAY", None)
        self._spawn([driver, "--port=%d" % port], env=environment)
        self._base = "http://127.0.0.1:%d" % port
        deadline = time.monotonic() + self.timeout
        while True:
            try:
                if self._call("GET", "/status").get("ready"):
                    break
            except (OSError, ProtocolError):
                pass
            if time.monotonic() > deadline:
                raise ProtocolError("WebKitWebDriver did not start")
            time.sleep(0.05)
        # MiniBrowser is the driver's child: told to end with it, it goes
        # too when the test is killed.
        options = {"binary": shutil.which("setpriv") or "/usr/bin/setpriv",
                   "args": ["--pdeathsig", "KILL", browser, "--automation"]}
        reply = self._call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": options}}})
        self._session = "/session/" + reply["sessionId"]

    def close(self):
        if self._session is not None:
            try:
                self.call("DELETE", "")
            except Exception:
                pass
            self._session = None
        for process in reversed(self._processes):
            engine.end_process_group(process, signal.SIGTERM, patience=5)
        self._processes = []
        shutil.rmtree(self.home, ignore_errors=True)

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request(self._base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=self.timeout + 30) as reply:
                return json.loads(reply.read())["value"]
        except urllib.error.HTTPError as error:
            value = json.loads(error.read()).get("value", {})
            raise ProtocolError("%s %s: %s: %s" % (method, path, value.get("error"), value.get("message"))) from None

    def call(self, method, path, body=None):
        """A command of the session."""
        return self._call(method, self._session + path, body)

    @property
    def events(self):
        """DevTools events as far as the page can tell of them."""
        if self._tab is not None:
            self._tab.collect(self._events)
        self._collect_downloads()
        return self._events

    def _collect_downloads(self):
        # WebKit writes a download under another name until it is complete.
        for name in sorted(os.listdir(self._saved)):
            if name.endswith(".wkdownload") or name.startswith("."):
                continue
            guid = "webkit-%d" % next(self._guids)
            at = os.path.join(self._saved, name)
            if self._downloads is not None:
                shutil.copyfile(at, os.path.join(self._downloads, guid))
            os.remove(at)
            self._events.extend(engine.download_events(guid, name))

    def wait_for_event(self, method, matches=lambda params: True, since=0, timeout=None):
        """The first such event from events[since] on, waiting for it to come."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            for event in self.events[since:]:
                if event["method"] == method and matches(event["params"]):
                    return event["params"]
            if time.monotonic() > deadline:
                raise ProtocolError("no %s event" % method)
            time.sleep(0.05)

    def open_tab(self, url, before_load=None):
        """A new tab on `url`, its page loaded. WebDriver runs nothing before
        the page's own scripts: a tab that needs that is skipped."""
        if before_load is not None:
            raise unittest.SkipTest(LACKS["script before load"])
        # MiniBrowser draws only its first window, and a screenshot of
        # another never comes: each tab is that window, on a new page.
        if self._tab is not None:
            self._tab.close()
        self._events.clear()
        self.call("POST", "/url", {"url": url})
        self._tab = Tab(self)
        self._tab.evaluate(WATCH_VIOLATIONS)
        return self._tab


class Tab(engine.EventTab):
    # The page hears of a refusal a task after it.
    policy_settle_ms = 50

    def __init__(self, browser):
        self.browser = browser
        self._seen_entries = 0
        self._seen_refusals = 0
        self._rect = browser.call("GET", "/window/rect")

    def collect(self, events):
        """The page's requests and refusals since the last look."""
        try:
            entries, refusals = self.evaluate(
                "[performance.getEntries().filter((e) => e.entryType === 'navigation'"
                " || e.entryType === 'resource').map((e) => e.name), window.refusedByPolicy || []]")
        except ProtocolError:
            return
        events.extend(engine.request_event(url) for url in entries[self._seen_entries:])
        events.extend(engine.log_event(text) for text in refusals[self._seen_refusals:])
        self._seen_entries, self._seen_refusals = len(entries), len(refusals)

    def send(self, method, params=None):
        """Chromium's DevTools commands: none that WebDriver has."""
        raise engine.lacking(PROTOCOL, method)

    def _run(self, body):
        reply = self.browser.call("POST", "/execute/async", {"script": "const done = arguments[arguments.length - 1];"
                                                             + body, "args": []})
        if reply is None or "error" in reply:
            raise ProtocolError("%s: %s" % (body[:200], reply and reply["error"]))
        return reply["value"]

    def evaluate(self, expression):
        """The expression's value; a promise is awaited. Statements run too,
        their value unused."""
        settle = ".then((value) => done({value: value === undefined ? null : value}), (error) => done({error: String(error)}));"
        try:
            return self._run("Promise.resolve().then(() => (%s))%s" % (expression, settle))
        except ProtocolError as error:
            # The driver reports only a script it cannot parse; a failing
            # one ends in the promise.
            if "javascript error" not in str(error):
                raise
        return self._run("(async () => { %s\n})()%s" % (expression, settle))

    def _element(self, selector):
        return self.browser.call("POST", "/element", {"using": "css selector", "value": selector})[ELEMENT]

    def set_file(self, selector, paths):
        """Picks one path, or a list of them, in the file input."""
        files = [paths] if isinstance(paths, str) else list(paths)
        if any(os.path.isdir(path) for path in files):
            raise unittest.SkipTest(LACKS["folder pick"])
        element = self._element(selector)
        # The driver adds to what an input that takes several files holds.
        self.browser.call("POST", "/element/%s/clear" % element, {})
        self.browser.call("POST", "/element/%s/value" % element, {"text": "\n".join(files)})

    def viewport(self, width=None, height=None, mobile=False):
        """A page of width x height CSS pixels, the window's own again with
        no width. No touch: a test that needs it is skipped."""
        if width is None:
            self.browser.call("POST", "/window/rect", {"width": self._rect["width"], "height": self._rect["height"]})
            return
        # The window holds MiniBrowser's toolbar as well as the page.
        self.browser.call("POST", "/window/rect", {"width": width, "height": height})
        inner, outer = self.evaluate("[innerHeight, outerHeight]")
        self.browser.call("POST", "/window/rect", {"width": width, "height": height + outer - inner})
        if self.evaluate("innerWidth") > width:
            raise unittest.SkipTest(LACKS["narrow window"])

    def colour_scheme(self, scheme):
        raise unittest.SkipTest(LACKS["colour scheme"])

    def download_to(self, directory):
        """Downloads go into `directory`, each under a name of its own."""
        self.browser.send("Browser.setDownloadBehavior", {"downloadPath": directory})

    def click(self, selector):
        """A real click of the mouse (the driver scrolls the element into
        view), so that the page may start a download."""
        self.browser.call("POST", "/element/%s/click" % self._element(selector), {})

    def press_tab(self):
        self.browser.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": TAB_KEY}, {"type": "keyUp", "value": TAB_KEY}]}]})

    def screenshot(self, path, width, mobile=False):
        """The whole page at `width` CSS pixels."""
        self.viewport(width, 100, mobile)
        self.viewport(width, self.evaluate("document.documentElement.scrollHeight"), mobile)
        image = self.browser.call("GET", "/screenshot")
        with open(path, "wb") as out:
            out.write(base64.b64decode(image))
        self.viewport()

    def close(self):
        if self.browser._tab is not self:
            return
        self.collect(self.browser._events)
        self.browser._tab = None
        self.browser.call("POST", "/url", {"url": "about:blank"})
