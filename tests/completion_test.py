#!/usr/bin/env python3
"""Completion as a person meets it: an interactive bash on a pseudo-terminal
with the completion file that the package installs, the package's program
on its PATH, and Tab pressed after what is typed. Where bash-completion is
installed, it loads the file itself from where the package puts it, as it
does for an installed package; elsewhere the file is sourced.

    python3 completion_test.py COMPLETION_FILE PROGRAM_FOLDER
"""
import os
import pty
import select
import shutil
import sys
import tempfile
import time

COMPLETION, PROGRAMS = (os.path.abspath(argument) for argument in sys.argv[1:3])
LOADER = "/usr/share/bash-completion/bash_completion"
# .../share/bash-completion/completions/quartzup: bash-completion looks in
# bash-completion/completions below each of XDG_DATA_DIRS.
SHARE = os.path.dirname(os.path.dirname(os.path.dirname(COMPLETION)))


def read_until(fd, wanted, seconds=20):
    """What the terminal showed until `wanted` appeared, or the time ran out."""
    seen = b""
    end = time.monotonic() + seconds
    while wanted not in seen and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                seen += os.read(fd, 4096)
            except OSError:
                break
    return seen


def main():
    folder = tempfile.mkdtemp(prefix="quartzup-completion-")
    try:
        for name in ("node.orx", "SITE08.ORX", "readme.txt"):
            open(os.path.join(folder, name), "w").close()
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(folder)
            os.environ.update(PATH=PROGRAMS + os.pathsep + os.environ.get("PATH", ""), INPUTRC="/dev/null",
                              TERM="dumb", XDG_DATA_DIRS=SHARE + ":/usr/local/share:/usr/share")
            os.execvp("bash", ["bash", "--norc", "--noprofile", "-i"])
        failures = []

        prompts = [0]

        def command(line):
            """Runs `line` and waits for the prompt after it."""
            prompts[0] += 1
            os.write(fd, line.encode() + b"\n")
            read_until(fd, b"ready %d> " % prompts[0])

        def tab(typed, expected):
            # The first Tab completes as far as the names agree, the next
            # lists them.
            os.write(fd, typed.encode() + b"\t\t\t")
            shown = read_until(fd, expected.encode())
            if expected.encode() not in shown:
                failures.append("%r showed %r, not %r" % (typed, shown.decode(errors="replace")[-300:], expected))
            # The line is dropped, not run.
            os.write(fd, b"\x15")
            command("")

        command("PROMPT_COMMAND='n=$((n+1))'; PS1='ready $n> '; n=0")
        command("source '%s'" % (LOADER if os.path.exists(LOADER) else COMPLETION))
        tab("quartzup -c ZJ", "ZJ-6600")
        tab("quartzup -c zj-6", "zj-6600 ")
        tab("quartzup -cKW/VR", "-cKW/VR-22 ")
        tab("quartzup /c HM", "HM-22 ")
        tab("quartzup -c ZJ-14 ", "SITE08.ORX")
        tab("quartzup -c ZJ-14 n", "node.orx ")
        tab("quartzup --check S", "SITE08.ORX ")
        os.write(fd, b"exit\n")
        os.waitpid(pid, 0)
        if failures:
            print("\n".join(failures))
            sys.exit(1)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


main()
