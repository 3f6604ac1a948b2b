"""WebKitGTK's MiniBrowser, the engine of Safari, driven through
WebKitWebDriver (classic WebDriver over HTTP) on a display of Xvfb's, with
the Browser and Tab of chromium.py. Each start has a fresh home and display,
and the browser, its driver and the display end in every case, also when
the caller fails or is killed.

Classic WebDriver reports no requests, no log and no downloads: the page's
own Resource Timing entries stand in for the requests it made, its
securitypolicyviolation events, watched from the load on, for the log of
what its policy refused, and the size of each download the page begins for
the sign that the file WebKit writes is complete (it writes it under its
own name from the first byte on). A test that needs more is skipped with
the reason."""

import base64
import glob
import pathlib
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


class Browser(engine.ClosesOnExit):
    """Use as a context manager: the browser is closed on the way out."""

    LACKS = LACKS
    protocol = PROTOCOL

    def __init__(self, timeout=30):
        self.timeout = timeout
        self.seen = engine.Seen()
        self._begun = 0
        self._processes = []
        self._session = None
        self._tab = None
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
        environment = {**os.environ, "DISPLAY": ":" + display, "HOME": self.home,
                       "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                       "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                       "XDG_DATA_HOME": os.path.join(self.home, ".local")}
        environment.pop("WAYLAND_DISPLAY", None)
        # On Xvfb, WebKit's GL is Mesa's llvmpipe, which races when several
        # threads draw at once: now and then a resize killed the web process
        # in llvmpipe's search of the scenes a resource is in. Skia paints on
        # the CPU and llvmpipe draws in the compositor's own thread, so only
        # one thread of the page uses GL.
        environment.update({"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1", "LP_NUM_THREADS": "0"})
        # The driver takes no port 0: a free one is chosen for it, and
        # another when something took that one first.
        for _ in range(10):
            port = _free_port()
            driver_process = self._spawn([driver, "--port=%d" % port], env=environment)
            self._base = "http://127.0.0.1:%d" % port
            if self._driver_ready(driver_process):
                break
            engine.end_process_group(driver_process, signal.SIGTERM, patience=5)
            self._processes.remove(driver_process)
        else:
            raise ProtocolError("WebKitWebDriver did not start")
        # MiniBrowser is the driver's child: told to end with it, it goes
        # too when the test is killed.
        options = {"binary": shutil.which("setpriv") or "/usr/bin/setpriv",
                   "args": ["--pdeathsig", "KILL", browser, "--automation"]}
        reply = self._call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": options}}})
        self._session = "/session/" + reply["sessionId"]

    def _driver_ready(self, process):
        deadline = time.monotonic() + self.timeout
        while process.poll() is None:
            try:
                if self._call("GET", "/status").get("ready"):
                    return True
            except (OSError, ProtocolError):
                pass
            if time.monotonic() > deadline:
                raise ProtocolError("WebKitWebDriver did not start")
            time.sleep(0.05)
        return False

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

    def look(self):
        """What the page has told of its requests, refusals and downloads
        since the last look; each download it begun, once WebKit has written
        all of its bytes."""
        if self._tab is None:
            return
        watched = self._tab.watched()
        if watched is None:
            return
        requests, refusals, downloads = watched
        self.seen.requests[:] = requests
        self.seen.refusals[:] = refusals
        for name, size in downloads[self._begun:]:
            at = os.path.join(self._saved, name)
            try:
                if os.path.getsize(at) != size:
                    return
            except FileNotFoundError:
                return
            data = pathlib.Path(at).read_bytes()
            # Gone, so that the next of that name is saved under it too.
            os.remove(at)
            self.seen.downloads.append((name, data))
            self._begun += 1

    def wait_for(self, condition, timeout=None, what="the browser's news"):
        """Until `condition()` holds, looking at the page meanwhile."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            self.look()
            if condition():
                return
            if time.monotonic() > deadline:
                waiting = ""
                if self._tab is not None and self._tab.watched() is not None:
                    waiting = "; downloads begun and not yet read: %s; saved: %s; hook: %s; the page says: %s" % (
                        self._tab.watched()[2][self._begun:], sorted(os.listdir(self._saved)),
                        {k: v for k, v in self._tab.hook("watched").items() if k in ("unknown", "installedAt")},
                        self._tab.evaluate("document.body.innerText.replace(/\\s+/g, ' ').slice(0, 900)"))
                raise ProtocolError("no " + what + waiting)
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
        self.seen.clear()
        self._begun = 0
        self.call("POST", "/url", {"url": url})
        self._tab = Tab(self)
        self._tab.hook("watch")
        return self._tab


class Tab(engine.Tab):
    # The page hears of a refusal a task after it.
    policy_settle_ms = 50

    def __init__(self, browser):
        self.browser = browser
        self._rect = browser.call("GET", "/window/rect")

    def reloaded(self):
        """The page was loaded again: its hook starts a new list of the
        downloads it begins, and is put in place before anything runs."""
        self.browser._begun = 0
        self.hook("watch")

    def watched(self):
        """The page's requests, refusals and downloads begun, as its hook
        keeps them; None while no page answers."""
        try:
            told = self.hook("watched")
        except ProtocolError:
            return None
        return told["requests"], told["refusals"], told["downloads"]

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

    def viewport(self, width=None, height=None, mobile=False, scale=None):
        """A page of width x height CSS pixels, the window's own again with
        no width. No touch, and the screen's scale: a test that needs touch
        is skipped."""
        if width is None:
            self._resize(self._rect["width"], self._rect["height"])
            return
        # The window holds MiniBrowser's toolbar as well as the page.
        self._resize(width, height)
        inner, outer = self.evaluate("[innerHeight, outerHeight]")
        self._resize(width, height + outer - inner)
        if self.evaluate("innerWidth") > width:
            raise unittest.SkipTest(LACKS["narrow window"])

    def _resize(self, width, height):
        """The window at width x height, once the page has its new size. The
        page asks the window for its outer size, and learns its own a moment
        after the window has it: read before then, it is the old one."""
        before = self.evaluate("[innerWidth, innerHeight, outerWidth, outerHeight]")
        self.browser.call("POST", "/window/rect", {"width": width, "height": height})
        if self.evaluate("[outerWidth, outerHeight]") != before[2:]:
            self.wait_until("innerWidth !== %d || innerHeight !== %d" % tuple(before[:2]))

    def colour_scheme(self, scheme):
        raise unittest.SkipTest(LACKS["colour scheme"])

    def download_to(self, directory):
        """WebKit saves downloads in its home, which goes with it."""

    def click(self, selector):
        """A real click of the mouse (the driver scrolls the element into
        view), so that the page may start a download."""
        self.browser.call("POST", "/element/%s/click" % self._element(selector), {})

    def press_tab(self):
        self.press_key("Tab")

    def press_key(self, key):
        """Tab or Enter, pressed and let go."""
        value = engine.WEBDRIVER_KEYS[key]
        self.browser.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]}]})

    def _capture(self):
        return base64.b64decode(self.browser.call("GET", "/screenshot"))

    def close(self):
        if self.browser._tab is not self:
            return
        self.browser.look()
        self.browser._tab = None
        self.browser.call("POST", "/url", {"url": "about:blank"})
