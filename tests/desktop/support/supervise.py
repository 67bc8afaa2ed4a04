#!/usr/bin/env python3
"""Runs one command as a child subreaper and leaves nothing behind.

usage: supervise.py COMMAND [ARGS...]

Every process the command starts, however deep (the program a WebDriver starts, the program's web
processes, the services a message bus activates), stays below this process: when one of them loses
its parent it becomes our child and is reaped here. SIGTERM or SIGINT is passed on to the command;
once the command has ended, whatever it left running gets SIGTERM, then SIGKILL after two seconds.
Exits with the command's status.
"""
import ctypes
import os
import signal
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def our_children():
    me = os.getpid()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces; the parent id follows it.
        fields = stat[stat.rfind(b")") + 2:].split()
        if len(fields) > 1 and int(fields[1]) == me:
            found.append(int(name))
    return found


def reap():
    """Reaps every child that has ended; answers [(pid, status)]."""
    ended = []
    while True:
        try:
            pid, status = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return ended
        if pid == 0:
            return ended
        ended.append((pid, status))


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("supervise: cannot become a child subreaper", file=sys.stderr)
        return 2

    command = os.fork()
    if command == 0:
        try:
            os.execvp(sys.argv[1], sys.argv[1:])
        finally:
            os._exit(127)

    def pass_on(signum, _frame):
        try:
            os.kill(command, signum)
        except ProcessLookupError:
            pass

    signal.signal(signal.SIGTERM, pass_on)
    signal.signal(signal.SIGINT, pass_on)

    status = None
    while status is None:
        try:
            pid, raw = os.waitpid(-1, 0)
        except ChildProcessError:
            break
        except InterruptedError:
            continue
        if pid == command:
            status = os.waitstatus_to_exitcode(raw)

    # What is left is ours now: ask, then make sure.
    deadline = time.monotonic() + 2.0
    sent_kill = False
    while True:
        reap()
        left = our_children()
        if not left:
            break
        sig = signal.SIGTERM
        if time.monotonic() >= deadline:
            sig, sent_kill = signal.SIGKILL, True
        for pid in left:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        time.sleep(0.05 if sent_kill else 0.1)
    reap()
    if status is None:
        return 1
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
