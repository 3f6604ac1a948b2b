"""Debian's Firefox (firefox-esr), headless, driven over WebDriver BiDi
through its websocket, with the Browser and Tab of chromium.py: a fresh
profile for each start, and the browser closed in every case, also when the
caller fails or is told to stop. A test that needs a command BiDi lacks is
skipped with the reason.

What BiDi has no command for (a phone's coarse pointer, the colour scheme,
a folder picked in the file dialog) is done as Firefox's own developer tools
do it, from the browser's privileged side, which the test's session alone
may reach (-remote-allow-system-access)."""

import base64
import itertools
import json
import os
import pathlib
import subprocess
import tempfile
import time

import websocket

import engine
from engine import ProtocolError

PROTOCOL = "Firefox's WebDriver BiDi"
LACKS = {
    "folder write": "Firefox has no showDirectoryPicker: the page offers no folder written in place",
    "accessibility tree": "WebDriver BiDi has no counterpart of Chromium's Accessibility.getFullAXTree",
}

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


class Browser(engine.WebSocketBrowser, engine.KeepsItsDownloads):
    """Use as a context manager: the browser is closed on the way out."""

    LACKS = LACKS
    protocol = PROTOCOL

    def __init__(self, timeout=30):
        self.timeout = timeout
        self.seen = engine.Seen()
        self._ids = itertools.count(1)
        self._socket = None
        self._process = None
        self._begun = {}
        self.profile = tempfile.mkdtemp(prefix="quartzup-firefox-")
        self._saved = os.path.join(self.profile, "downloads")
        self._start_or_close()

    def _start(self):
        with open(os.path.join(self.profile, "user.js"), "w", encoding="utf-8") as prefs:
            for name, value in PREFERENCES.items():
                prefs.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        self._process = subprocess.Popen(
            [_firefox(), "--headless", "--no-remote", "--profile", self.profile, "--remote-debugging-port=0",
             "--remote-allow-system-access", "about:blank"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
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
        self._chrome = self.bidi("browsingContext.getTree", {"moz:scope": "chrome", "maxDepth": 0})[
            "contexts"][0]["context"]

    def close(self):
        engine.close_browser(self._socket, self._process, lambda: self.bidi("browser.close"), self.profile)
        self._socket = self._process = None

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
        """What the tests read of BiDi's events."""
        if method == "network.beforeRequestSent":
            self.seen.requests.append(params["request"]["url"])
        elif method == "log.entryAdded" and "Content-Security-Policy" in params.get("text", ""):
            self.seen.refusals.append(params["text"])
        elif method == "browsingContext.downloadWillBegin":
            self._begun[params["url"]] = params["suggestedFilename"]
        elif method == "browsingContext.downloadEnd" and params["status"] == "complete":
            self._downloaded(self._begun.get(params["url"], os.path.basename(params["filepath"])), params["filepath"])

    def privileged_hook(self, name, *arguments):
        """hooks.js's `name` called with `arguments` in the browser's own window."""
        call = ("typeof quartzupHooks === 'undefined' ? %s : quartzupHooks.%s(...%s)"
                % (json.dumps(engine.NO_HOOKS), name, json.dumps(arguments)))
        value = self.privileged(call)
        if value == engine.NO_HOOKS:
            self.privileged(engine.HOOKS)
            value = self.privileged(call)
        return value

    def privileged(self, expression):
        """The value of `expression` run in the browser's own window."""
        reply = self.bidi("script.evaluate", {"expression": expression, "target": {"context": self._chrome},
                                              "awaitPromise": True, "resultOwnership": "none"})
        if reply["type"] == "exception":
            raise ProtocolError("%s: %s" % (expression[:60], reply["exceptionDetails"].get("text")))
        return _value(reply["result"])

    def open_tab(self, url, before_load=None):
        """A new tab on `url`, its page loaded."""
        context = self.bidi("browsingContext.create", {"type": "tab"})["context"]
        if before_load is not None:
            self.bidi("script.addPreloadScript", {"functionDeclaration": "() => { %s }" % before_load,
                                                  "contexts": [context]})
        self.seen.clear()
        self.bidi("browsingContext.navigate", {"context": context, "url": url, "wait": "complete"})
        return Tab(self, context)


class Tab(engine.Tab):
    # Firefox logs a refusal a moment after the page hears of it.
    policy_settle_ms = 50

    def __init__(self, browser, context):
        self.browser = browser
        self.context = context

    def send(self, method, params=None):
        """Chromium's DevTools commands: none that BiDi has."""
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

    def _element(self, selector):
        node = self._evaluate("document.querySelector(%s)" % json.dumps(selector))
        if node.get("type") != "node":
            raise ProtocolError("no element " + selector)
        return {"sharedId": node["sharedId"]}

    def _override(self, name, value):
        self.browser.privileged_hook("overrideContext", self.context, name, value)

    def set_file(self, selector, paths):
        """Picks one path, or a list of them, in the file input; a folder for
        an input that takes folders, through the file dialog as a person would."""
        files = [paths] if isinstance(paths, str) else list(paths)
        if not (len(files) == 1 and os.path.isdir(files[0])):
            self.browser.bidi("input.setFiles", {"context": self.context, "element": self._element(selector),
                                                 "files": files})
            return
        self.browser.privileged_hook("answerFileDialog", files)
        self.click(selector)
        # Its question may be drawn before it takes an answer: asked again
        # until the input holds the folder.
        deadline = time.monotonic() + self.browser.timeout
        while True:
            self.browser.privileged_hook("agreeToFolderRead")
            time.sleep(0.05)
            if self.evaluate("document.querySelector(%s).files.length > 0" % json.dumps(selector)):
                return
            if time.monotonic() > deadline:
                raise ProtocolError("Firefox read no folder " + files[0])

    def viewport(self, width=None, height=None, mobile=False, scale=None):
        """A window of width x height CSS pixels; a phone's (touch, no mouse)
        when mobile, drawn at `scale` device pixels to one (a phone's 3, else
        1); the browser's own again with no width."""
        if width is None:
            self.browser.bidi("browsingContext.setViewport", {"context": self.context, "viewport": None,
                                                              "devicePixelRatio": None})
            self._override("touchEventsOverride", "none")
            return
        self.browser.bidi("browsingContext.setViewport", {
            "context": self.context, "viewport": {"width": width, "height": height},
            "devicePixelRatio": scale or (3 if mobile else 1)})
        self._override("touchEventsOverride", "enabled" if mobile else "none")

    def colour_scheme(self, scheme):
        """prefers-color-scheme as 'light' or 'dark'; None for the system's."""
        self._override("prefersColorSchemeOverride", scheme or "none")

    def download_to(self, directory):
        """Firefox keeps its downloads in its profile, which goes with it."""

    def click(self, selector):
        """A real click of the mouse, so that the page may start a download."""
        self.evaluate("document.querySelector(%s).scrollIntoView({block: 'nearest'})" % json.dumps(selector))
        self.browser.bidi("input.performActions", {"context": self.context, "actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "x": 0, "y": 0, "origin": {"type": "element",
                                                                   "element": self._element(selector)}},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})

    def press_tab(self):
        self.press_key("Tab")

    def press_key(self, key):
        """Tab or Enter, pressed and let go."""
        value = engine.WEBDRIVER_KEYS[key]
        self.browser.bidi("input.performActions", {"context": self.context, "actions": [{
            "type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": value},
                                                         {"type": "keyUp", "value": value}]}]})

    def _capture(self):
        return base64.b64decode(self.browser.bidi("browsingContext.captureScreenshot", {"context": self.context})["data"])

    def close(self):
        self.browser.bidi("browsingContext.close", {"context": self.context})
