"""What the engines' modules share: finding the browser, ending it with the
test, what a browser saw of its tab (requests, refusals, downloads) in no
protocol's terms, the waits and reads the tests make of it, the screenshot,
and the page-side helpers of hooks.js."""

import ctypes
import json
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


class Seen:
    """What a browser saw of its tab, whichever protocol told it: the URL of
    every request, what the Content-Security-Policy refused, and each
    download once complete, as (the name the page gave it, its bytes)."""

    def __init__(self):
        self.requests = []
        self.refusals = []
        self.downloads = []

    def clear(self):
        self.__init__()


# The page-side helpers the tests call, one file for the three engines.
HOOKS = pathlib.Path(__file__).with_name("hooks.js").read_text("utf-8")
NO_HOOKS = "quartzup: no hooks in this page"
# The keys the tests press, as WebDriver names them.
WEBDRIVER_KEYS = {"Tab": "\ue004", "Enter": "\ue007"}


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

    def wait_for(self, condition, timeout=None, what="the browser's event"):
        """Until `condition()` holds, reading the events that come meanwhile."""
        deadline = time.monotonic() + (timeout or self.timeout)
        while not condition():
            if time.monotonic() > deadline:
                raise ProtocolError("no " + what)
            self._socket.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                self._receive()
            except websocket.WebSocketTimeoutException:
                pass
            finally:
                self._socket.settimeout(self.timeout)

    def look(self):
        """What has come is read as it comes."""


class KeepsItsDownloads:
    """A browser that hears of a download's end itself: `_downloaded` keeps it."""

    def _downloaded(self, name, path):
        self.seen.downloads.append((name, pathlib.Path(path).read_bytes()))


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


class Tab:
    """What the tests read of a tab, from what its browser saw (`seen`), and
    what they do in it beyond the protocol's own commands.
    `policy_settle_ms` is how long an engine takes to log a refusal after
    the page has heard of it."""

    policy_settle_ms = 0

    def wait_until(self, expression, timeout=None):
        deadline = time.monotonic() + (timeout or self.browser.timeout)
        while not self.evaluate(expression):
            if time.monotonic() > deadline:
                raise ProtocolError("still false: " + expression)
            time.sleep(0.02)

    def wait_for_hook(self, name, *arguments, timeout=None):
        """Until hooks.js's `name` gives a true value."""
        deadline = time.monotonic() + (timeout or self.browser.timeout)
        while not self.hook(name, *arguments):
            if time.monotonic() > deadline:
                raise ProtocolError("still false: " + name)
            time.sleep(0.02)

    def hook(self, name, *arguments):
        """The value of hooks.js's `name` called in the page with `arguments`;
        the file goes into the page first where it is not yet there (a
        script of the tests' own, which the page's policy does not govern)."""
        call = ("typeof quartzupHooks === 'undefined' ? %s : quartzupHooks.%s(...%s)"
                % (json.dumps(NO_HOOKS), name, json.dumps(arguments)))
        value = self.evaluate(call)
        if value == NO_HOOKS:
            self.evaluate(HOOKS)
            value = self.evaluate(call)
        return value

    def mark(self):
        """A point to wait for a later download from."""
        self.browser.look()
        return len(self.browser.seen.downloads)

    def wait_download(self, since, timeout=None):
        """The first download begun after `since`, once complete: the name the
        page gave it and its bytes."""
        downloads = self.browser.seen.downloads
        self.browser.wait_for(lambda: len(downloads) > since, timeout, "complete download")
        return downloads[since]

    def downloads_since(self, since):
        """How many downloads were completed after `since`."""
        self.browser.look()
        return len(self.browser.seen.downloads) - since

    def requests(self):
        """The URL of every request since the tab was opened."""
        self.browser.look()
        return list(self.browser.seen.requests)

    def policy_violations(self, wait=False):
        """What the browser said about the Content-Security-Policy; with
        `wait`, once it said something."""
        if wait:
            self.browser.wait_for(lambda: self.browser.look() or self.browser.seen.refusals, None,
                                  "refusal of the policy")
        elif self.policy_settle_ms:
            self.evaluate("new Promise((done) => setTimeout(done, %d))" % self.policy_settle_ms)
        self.browser.look()
        return list(self.browser.seen.refusals)

    def screenshot(self, path, width, mobile=False):
        """The whole page at `width` CSS pixels, a phone's when mobile."""
        # A window resize the engine dropped is asked for again, as are the
        # page's height and its top; WebKit may round a window a pixel
        # short, so each time a pixel more is asked for.
        for attempt in range(3):
            self.viewport(width, 100, mobile)
            height = self.evaluate("document.documentElement.scrollHeight")
            self.viewport(width, height + attempt, mobile, scale=1)
            # From the top, once the window has its size and a frame of it is drawn.
            self.evaluate("window.scrollTo(0, 0)")
            try:
                self.wait_until("innerWidth === %d && innerHeight >= %d && scrollY === 0" % (width, height),
                                timeout=self.browser.timeout / 3)
                break
            except ProtocolError as error:
                if attempt == 2:
                    raise ProtocolError("%s (the window is %s)" % (error, self.evaluate(
                        "[innerWidth, innerHeight, scrollY, document.documentElement.scrollHeight].join(' ')"))) from None
        self.evaluate("new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))")
        pathlib.Path(path).write_bytes(self._capture())
        self.viewport()
