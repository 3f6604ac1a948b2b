"""What the engines' modules share: finding the browser, ending it with the
test, and the few DevTools events and commands of Chromium's that the page
tests use, which the other engines answer in their own protocol."""

import ctypes
import os
import pathlib
import shutil
import signal
import subprocess
import time
import unittest

import websocket


class ProtocolError(Exception):
    pass


def die_with_parent():
    # Should the test itself be killed, the browser goes with it.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def find_program(setting, names, places=()):
    """The program that the environment variable `setting` names, else the
    first of `names` on PATH, else the first of `places` that exists."""
    if os.environ.get(setting):
        return os.environ[setting]
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    for place in places:
        if os.access(place, os.X_OK):
            return place
    raise unittest.SkipTest("no %s on PATH; %s names one" % (" or ".join(names), setting))


def lacking(protocol, method):
    return unittest.SkipTest("%s has no counterpart of Chromium's %s" % (protocol, method))


# Events as Chromium's DevTools protocol gives them to the tests.
def request_event(url):
    return {"method": "Network.requestWillBeSent", "params": {"request": {"url": url}}}


def log_event(text):
    return {"method": "Log.entryAdded", "params": {"entry": {"text": text}}}


def download_events(guid, name):
    return [{"method": "Browser.downloadWillBegin", "params": {"guid": guid, "suggestedFilename": name}},
            {"method": "Browser.downloadProgress", "params": {"guid": guid, "state": "completed"}}]


class ClosesOnExit:
    """Use as a context manager: the browser is closed on the way out."""

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def _start_or_close(self):
        """Starts the browser (`_start`); whatever of it was started goes again
        when that fails."""
        try:
            self._start()
        except BaseException:
            self.close()
            raise


class WebSocketBrowser(ClosesOnExit):
    """A browser that sends its events over `_socket`, read by `_receive`."""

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


class KeepsItsDownloads:
    """A browser whose downloads the module saves itself into _downloads; of
    Chromium's commands it takes only where they go."""

    protocol = ""

    def send(self, method, params=None, session=None):
        """The few DevTools commands the tests send to the browser."""
        if method == "Browser.setDownloadBehavior":
            self._downloads = params["downloadPath"]
            return {}
        raise lacking(self.protocol, method)


def close_browser(socket, process, farewell, profile):
    """Asks the browser to close (`farewell`, over its open `socket`), ends its
    process group whatever it did, and removes its profile."""
    if socket is not None:
        try:
            farewell()
        except Exception:
            pass
        socket.close()
    if process is not None:
        end_process_group(process)
    shutil.rmtree(profile, ignore_errors=True)


def end_process_group(process, ask=None, patience=10):
    """Sends `process`'s group signal `ask` (none: the process is ending by
    itself), gives it `patience` seconds, then kills the group."""
    try:
        if ask is not None:
            os.killpg(process.pid, ask)
        process.wait(timeout=patience)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait()


class EventTab:
    """What a tab reads from the events its browser keeps in Chromium's form:
    waits, downloads (saved in the browser's _downloads under their guid),
    requests and the policy's refusals. `policy_settle_ms` is how long an
    engine takes to log a refusal after the page has heard of it."""

    policy_settle_ms = 0

    def wait_until(self, expression, timeout=None):
        deadline = time.monotonic() + (timeout or self.browser.timeout)
        while not self.evaluate(expression):
            if time.monotonic() > deadline:
                raise ProtocolError("still false: " + expression)
            time.sleep(0.02)

    def mark(self):
        """A point to wait for a later download from."""
        return len(self.browser.events)

    def wait_download(self, since, timeout=None):
        """The next download begun after `since`, once complete: the name the
        page gave it and its bytes."""
        begun = self.browser.wait_for_event("Browser.downloadWillBegin", since=since, timeout=timeout)
        self.browser.wait_for_event("Browser.downloadProgress", lambda params: params["guid"] == begun["guid"]
                                    and params["state"] == "completed", since=since, timeout=timeout)
        return begun["suggestedFilename"], pathlib.Path(self.browser._downloads, begun["guid"]).read_bytes()

    def downloads_since(self, since):
        """How many downloads began after `since`."""
        return sum(event["method"] == "Browser.downloadWillBegin" for event in self.browser.events[since:])

    def requests(self):
        """The URL of every request since the tab was opened."""
        return [event["params"]["request"]["url"] for event in self.browser.events
                if event["method"] == "Network.requestWillBeSent"]

    def policy_violations(self):
        """What the browser said about the Content-Security-Policy."""
        if self.policy_settle_ms:
            self.evaluate("new Promise((done) => setTimeout(done, %d))" % self.policy_settle_ms)
        return [event["params"]["entry"]["text"] for event in self.browser.events
                if event["method"] == "Log.entryAdded" and "Content Security Policy" in event["params"]["entry"]["text"]]
