"""Debian's headless Chromium, driven over the DevTools protocol: a fresh
profile for each start, and the browser closed in every case, also when the
caller fails or is told to stop."""

import base64
import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import time

import websocket

import engine
from engine import ProtocolError

CHROMIUM = os.environ.get("QUARTZUP_CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"
LACKS = {}


def _flags(profile):
    flags = [
        "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
        "--remote-debugging-port=0",
        # The origin-private file system of a page opened from the disk.
        "--allow-file-access-from-files",
    ]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    # Chromium's shared memory lives there unless it is told otherwise.
    try:
        shm = os.statvfs("/dev/shm")
        small = shm.f_bavail * shm.f_frsize < 1 << 30
    except OSError:
        small = True
    if small:
        flags.append("--disable-dev-shm-usage")
    return flags


class Browser(engine.WebSocketBrowser):
    """Use as a context manager: the browser is closed on the way out."""

    def __init__(self, timeout=30):
        self.timeout = timeout
        self.events = []
        self.seen = engine.Seen()
        self._begun = {}
        self._next_id = 0
        self._socket = None
        self._process = None
        self._downloads = None
        self.profile = tempfile.mkdtemp(prefix="quartzup-chromium-")
        # Chromium lets a tab start one download of its own and asks before
        # the next, unless a click came moments before: on a busy machine a
        # conversion can outlast that moment, and headless, nobody answers.
        # A person would allow it; so does the profile.
        preferences = pathlib.Path(self.profile, "Default", "Preferences")
        preferences.parent.mkdir()
        preferences.write_text(json.dumps(
            {"profile": {"default_content_setting_values": {"automatic_downloads": 1}}}))
        self._start_or_close()

    def _start(self):
        self._process = subprocess.Popen(
            [CHROMIUM, *_flags(self.profile), "about:blank"], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
            preexec_fn=engine.die_with_parent)
        deadline = time.monotonic() + self.timeout
        port_file = pathlib.Path(self.profile, "DevToolsActivePort")
        while not port_file.exists() or len(port_file.read_text().split()) < 2:
            if self._process.poll() is not None:
                raise ProtocolError("chromium ended with status %d" % self._process.returncode)
            if time.monotonic() > deadline:
                raise ProtocolError("chromium did not open its DevTools port")
            time.sleep(0.05)
        port, path = port_file.read_text().split()[:2]
        self._socket = websocket.create_connection("ws://127.0.0.1:%s%s" % (port, path),
                                                   timeout=self.timeout, suppress_origin=True)

    def close(self):
        engine.close_browser(self._socket, self._process, lambda: self.send("Browser.close"), self.profile)
        self._socket = self._process = None

    def send(self, method, params=None, session=None):
        """The command's result; events that arrive meanwhile are kept."""
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session is not None:
            message["sessionId"] = session
        self._socket.send(json.dumps(message))
        while True:
            reply = self._receive()
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise ProtocolError("%s: %s" % (method, reply["error"]))
                return reply["result"]

    def _receive(self):
        reply = json.loads(self._socket.recv())
        if "method" in reply:
            self.events.append(reply)
            self._note(reply["method"], reply["params"])
        return reply

    def _note(self, method, params):
        """What the tests read of an event, in no protocol's terms."""
        if method == "Network.requestWillBeSent":
            self.seen.requests.append(params["request"]["url"])
        elif method == "Log.entryAdded" and "Content Security Policy" in params["entry"]["text"]:
            self.seen.refusals.append(params["entry"]["text"])
        elif method == "Browser.downloadWillBegin":
            self._begun[params["guid"]] = params["suggestedFilename"]
        elif method == "Browser.downloadProgress" and params["state"] == "canceled":
            # A full disk, say: the wait for it would only run out.
            raise ProtocolError("the download of %s was cancelled" % self._begun[params["guid"]])
        elif method == "Browser.downloadProgress" and params["state"] == "completed":
            # Saved in the download folder under its guid.
            self.seen.downloads.append((self._begun[params["guid"]],
                                        pathlib.Path(self._downloads, params["guid"]).read_bytes()))

    def wait_for_event(self, method, matches=lambda params: True, since=0, timeout=None):
        """The first such event from events[since] on, waiting for it to come."""
        found = []

        def come():
            found.extend(event["params"] for event in self.events[since:]
                         if event["method"] == method and matches(event["params"]))
            return found

        self.wait_for(come, timeout, method + " event")
        return found[0]

    def open_tab(self, url, before_load=None):
        """A new tab on `url`, with what the tests watch enabled; its session."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Page", "Network", "Runtime", "Log"):
            self.send(domain + ".enable", session=session)
        if before_load is not None:
            self.send("Page.addScriptToEvaluateOnNewDocument", {"source": before_load}, session)
        self.events.clear()
        self.seen.clear()
        self.send("Page.navigate", {"url": url}, session)
        self.wait_for_event("Page.loadEventFired", lambda params: True)
        return Tab(self, session, target)


class Tab(engine.Tab):
    def __init__(self, browser, session, target):
        self.browser = browser
        self.session = session
        self.target = target

    def send(self, method, params=None):
        return self.browser.send(method, params, self.session)

    def evaluate(self, expression):
        """The expression's value; a promise is awaited."""
        reply = self.send("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                               "returnByValue": True})
        if "exceptionDetails" in reply:
            raise ProtocolError("%s: %s" % (expression, reply["exceptionDetails"]))
        return reply["result"].get("value")

    def set_file(self, selector, paths):
        """Picks one path, or a list of them, in the file input; a folder for
        an input that takes folders."""
        root = self.send("DOM.getDocument")["root"]["nodeId"]
        node = self.send("DOM.querySelector", {"nodeId": root, "selector": selector})["nodeId"]
        files = [paths] if isinstance(paths, str) else list(paths)
        self.send("DOM.setFileInputFiles", {"files": files, "nodeId": node})

    def viewport(self, width=None, height=None, mobile=False, scale=None):
        """A window of width x height CSS pixels; a phone's (touch, no mouse)
        when mobile, drawn at `scale` device pixels to one (a phone's 3, else
        1); the browser's own again with no width."""
        if width is None:
            self.send("Emulation.clearDeviceMetricsOverride")
            self.send("Emulation.setTouchEmulationEnabled", {"enabled": False})
            return
        self.send("Emulation.setDeviceMetricsOverride", {"width": width, "height": height,
                                                         "deviceScaleFactor": scale or (3 if mobile else 1),
                                                         "mobile": mobile})
        self.send("Emulation.setTouchEmulationEnabled", {"enabled": mobile, "maxTouchPoints": 5})

    def colour_scheme(self, scheme):
        """prefers-color-scheme as 'light' or 'dark'; None for the system's."""
        self.send("Emulation.setEmulatedMedia", {"features": [
            {"name": "prefers-color-scheme", "value": scheme or ""}]})

    def download_to(self, directory):
        """Downloads go into `directory`, each under a name of its own."""
        self.browser.send("Browser.setDownloadBehavior", {"behavior": "allowAndName", "downloadPath": directory,
                                                          "eventsEnabled": True})
        self.browser._downloads = directory

    def click(self, selector):
        """A real click of the mouse, so that the page may start a download."""
        # Pressed where the element is drawn once the page has drawn a frame
        # and nothing else is there, as a person's pointer finds it.
        box = self.evaluate(
            "(async () => { const e = document.querySelector(%s); e.scrollIntoView({block: 'nearest'});"
            " for (let tries = 0; tries < 100; tries++) {"
            "   await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
            "   const r = e.getBoundingClientRect(); const x = r.x + r.width / 2, y = r.y + r.height / 2;"
            "   const there = document.elementFromPoint(x, y);"
            "   if (there !== null && (there === e || e.contains(there))) return [x, y]; }"
            " throw new Error('not under the pointer: ' + %s); })()" % (json.dumps(selector), json.dumps(selector)))
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", {"type": kind, "x": box[0], "y": box[1],
                                                   "button": "left", "clickCount": 1})

    def press_tab(self):
        self.press_key("Tab")

    def press_key(self, key):
        """Tab or Enter, pressed and let go."""
        code, text = {"Tab": (9, None), "Enter": (13, "\r")}[key]
        for kind in ("rawKeyDown", "char", "keyUp"):
            if kind == "char" and text is None:
                continue
            event = {"type": kind, "key": key, "code": key, "windowsVirtualKeyCode": code}
            if kind == "char":
                event["text"] = text
            self.send("Input.dispatchKeyEvent", event)

    def _capture(self):
        return base64.b64decode(self.send("Page.captureScreenshot", {"format": "png"})["data"])

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target})
