"""What firefox.py and webkit.py share: finding the browser, ending it with
the test, and the few DevTools events and commands of Chromium's that the
page tests use, which the other engines answer in their own protocol."""

import ctypes
import os
import shutil
import signal
import unittest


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

