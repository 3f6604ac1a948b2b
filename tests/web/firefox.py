"""Debian's Firefox (firefox-esr), headless, driven over WebDriver BiDi
through its websocket, with the Browser and Tab of chromium.py: a fresh
profile for each start, and the browser closed in every case, also when the
caller fails or is told to stop. The DevTools commands and events the page
tests use are answered in BiDi's terms; a test that needs one BiDi lacks is
skipped with the reason."""

import base64
import itertools
import json
import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

import websocket

import engine
from engine import ProtocolError

PROTOCOL = "Firefox's WebDriver BiDi"
LACKS = {"file system access": "Firefox has no File System Access API: the page writes no picked file back"}

# Nothing that Firefox would fetch for itself: the tests count every request.
PREFERENCES = {
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.aboutwelcome.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.normandy.enabled": False,
    "app.update.disabledForTesting": True,
    "browser.safebrowsing.update.enabled": False,
    "browser.safebrowsing.provider.mozilla.updateURL": "",
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "extensions.update.enabled": False,
    "services.settings.server": "",
    "browser.newtabpage.enabled": False,
    "browser.download.always_ask_before_handling_new_types": False,
}


def _firefox():
    return engine.find_program("QUARTZUP_FIREFOX", ["firefox-esr", "firefox"])


def _value(remote):
    """A BiDi remote value as Python's JSON would read it."""
    kind = remote["type"]
    if kind in ("undefined", "null"):
        return None
    if kind == "number":
        return {"NaN": float("nan"), "-0": -0.0, "Infinity": float("inf"),
                "-Infinity": float("-inf")}.get(remote["value"], remote["value"])
    if kind in ("string", "boolean"):
        return remote["value"]
    if kind in ("array", "set"):
        return [_value(item) for item in remote.get("value", [])]
    if kind in ("object", "map"):
        return {key if isinstance(key, str) else _value(key): _value(item)
                for key, item in remote.get("value", [])}
    return remote


class Browser:
    """Use as a context manager: the browser is closed on the way out."""

    LACKS = LACKS

    def __init__(self, timeout=30):
        self.timeout = timeout
        self.events = []
        self._ids = itertools.count(1)
        self._socket = None
        self._process = None
        self._downloads = None
        self._begun = {}
        self._guids = itertools.count(1)
        self.profile = tempfile.mkdtemp(prefix="quartzup-firefox-")
        self._saved = os.path.join(self.profile, "downloads")
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        with open(os.path.join(self.profile, "user.js"), "w", encoding="utf-8") as prefs:
            for name, value in PREFERENCES.items():
                prefs.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        self._process = subprocess.Popen(
            [_firefox(), "--headless", "--no-remote", "--profile", self.profile, "--remote-debugging-port=0",
             "about:blank"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=engine.die_with_parent)
        deadline = time.monotonic() + self.timeout
        port_file = pathlib.Path(self.profile, "WebDriverBiDiServer.json")
        while True:
            try:
                port = json.loads(port_file.read_text())["ws_port"]
                break
            except (OSError, ValueError, KeyError):
                pass
            if self._process.poll() is not None:
                raise ProtocolError("firefox ended with status %d" % self._process.returncode)
            if time.monotonic() > deadline:
                raise ProtocolError("firefox did not open its WebDriver BiDi port")
            time.sleep(0.05)
        self._socket = websocket.create_connection("ws://127.0.0.1:%d/session" % port,
                                                   timeout=self.timeout, suppress_origin=True)
        self.bidi("session.new", {"capabilities": {}})
        self.bidi("session.subscribe", {"events": [
            "network.beforeRequestSent", "log.entryAdded", "browsingContext.load",
            "browsingContext.downloadWillBegin", "browsingContext.downloadEnd"]})
        self.bidi("browser.setDownloadBehavior", {"downloadBehavior": {"type": "allowed",
                                                                        "destinationFolder": self._saved}})

    def close(self):
        if self._socket is not None:
            try:
                self.bidi("browser.close")
            except Exception:
                pass
            self._socket.close()
            self._socket = None
        if self._process is not None:
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(self._process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self._process.wait()
            self._process = None
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def bidi(self, method, params=None):
        """The command's result; events that arrive meanwhile are kept."""
        number = next(self._ids)
        self._socket.send(json.dumps({"id": number, "method": method, "params": params or {}}))
        while True:
            reply = self._receive()
            if reply.get("id") == number:
                if reply.get("type") == "error":
                    raise ProtocolError("%s: %s: %s" % (method, reply["error"], reply.get("message")))
                return reply["result"]

    def _receive(self):
        reply = json.loads(self._socket.recv())
        if reply.get("type") == "event":
            self._translate(reply["method"], reply["params"])
        return reply

    def _translate(self, method, params):
        """BiDi's events, kept as DevTools events the tests read."""
        if method == "network.beforeRequestSent":
            self.events.append(engine.request_event(params["request"]["url"]))
        elif method == "log.entryAdded":
            # Firefox spells the policy with hyphens, Chromium with spaces.
            self.events.append(engine.log_event(
                params.get("text", "").replace("Content-Security-Policy", "Content Security Policy")))
        elif method == "browsingContext.load":
            self.events.append({"method": "Page.loadEventFired", "params": {"context": params["context"]}})
        elif method == "browsingContext.downloadWillBegin":
            self._begun[params["url"]] = params["suggestedFilename"]
        elif method == "browsingContext.downloadEnd" and params["status"] == "complete":
            # Chromium names the file by its guid in the folder the test chose.
            guid = "firefox-%d" % next(self._guids)
            if self._downloads is not None:
                shutil.copyfile(params["filepath"], os.path.join(self._downloads, guid))
            self.events.extend(engine.download_events(guid, self._begun.get(params["url"],
                                                                             os.path.basename(params["filepath"]))))

    def send(self, method, params=None, session=None):
        """The few DevTools commands the tests send to the browser."""
        if method == "Browser.setDownloadBehavior":
            self._downloads = params["downloadPath"]
            return {}
        raise engine.lacking(PROTOCOL, method)

    def wait_for_event(self, method, matches=lambda params: True, since=0, timeout=None):
        """The first such event from events[since] on, waiting for it to come."""
        deadline = time.monotonic() + (timeout or self.timeout)
        seen = since
        while True:
            for event in self.events[seen:]:
                if event["method"] == method and matches(event["params"]):
                    return event["params"]
            seen = len(self.events)
            if time.monotonic() > deadline:
                raise ProtocolError("no %s event" % method)
            self._socket.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                self._receive()
            except websocket.WebSocketTimeoutException:
                pass
            finally:
                self._socket.settimeout(self.timeout)

    def open_tab(self, url, before_load=None):
        """A new tab on `url`, its page loaded."""
        context = self.bidi("browsingContext.create", {"type": "tab"})["context"]
        if before_load is not None:
            self.bidi("script.addPreloadScript", {"functionDeclaration": "() => { %s }" % before_load,
                                                  "contexts": [context]})
        self.events.clear()
        self.bidi("browsingContext.navigate", {"context": context, "url": url, "wait": "complete"})
        return Tab(self, context)


class Tab:
    def __init__(self, browser, context):
        self.browser = browser
        self.context = context

    def send(self, method, params=None):
        """The DevTools commands the tests send to a page, as far as BiDi has them."""
        if method == "Emulation.setDeviceMetricsOverride":
            self.browser.bidi("browsingContext.setViewport", {
                "context": self.context, "viewport": {"width": params["width"], "height": params["height"]},
                "devicePixelRatio": params.get("deviceScaleFactor") or None})
            return {}
        if method == "Emulation.clearDeviceMetricsOverride":
            self.browser.bidi("browsingContext.setViewport", {"context": self.context, "viewport": None,
                                                              "devicePixelRatio": None})
            return {}
        raise engine.lacking(PROTOCOL, method)

    def _evaluate(self, expression, ownership="none"):
        reply = self.browser.bidi("script.evaluate", {
            "expression": expression, "target": {"context": self.context}, "awaitPromise": True,
            "resultOwnership": ownership})
        if reply["type"] == "exception":
            raise ProtocolError("%s: %s" % (expression, reply["exceptionDetails"].get("text")))
        return reply["result"]

    def evaluate(self, expression):
        """The expression's value; a promise is awaited."""
        return _value(self._evaluate(expression))

    def wait_until(self, expression, timeout=None):
        deadline = time.monotonic() + (timeout or self.browser.timeout)
        while not self.evaluate(expression):
            if time.monotonic() > deadline:
                raise ProtocolError("still false: " + expression)
            time.sleep(0.02)

    def _element(self, selector):
        node = self._evaluate("document.querySelector(%s)" % json.dumps(selector))
        if node.get("type") != "node":
            raise ProtocolError("no element " + selector)
        return {"sharedId": node["sharedId"]}

    def set_file(self, selector, path):
        self.browser.bidi("input.setFiles", {"context": self.context, "element": self._element(selector),
                                             "files": [path]})

    def click(self, selector):
        """A real click of the mouse, so that the page may start a download."""
        self.browser.bidi("input.performActions", {"context": self.context, "actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "x": 0, "y": 0, "origin": {"type": "element",
                                                                   "element": self._element(selector)}},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})

    def press_tab(self):
        self.browser.bidi("input.performActions", {"context": self.context, "actions": [{
            "type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": "\ue004"},
                                                         {"type": "keyUp", "value": "\ue004"}]}]})

    def screenshot(self, path, width):
        height = 100
        self.send("Emulation.setDeviceMetricsOverride", {"width": width, "height": height, "deviceScaleFactor": 1})
        height = self.evaluate("document.documentElement.scrollHeight")
        self.send("Emulation.setDeviceMetricsOverride", {"width": width, "height": height, "deviceScaleFactor": 1})
        image = self.browser.bidi("browsingContext.captureScreenshot", {"context": self.context})["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(image))
        self.send("Emulation.clearDeviceMetricsOverride")

    def close(self):
        self.browser.bidi("browsingContext.close", {"context": self.context})
