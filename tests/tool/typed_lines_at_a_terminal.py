#!/usr/bin/env python3
"""A command that runs until a signal, started without --simulate at a terminal, answers a typed
line with why it takes none, and still ends cleanly on SIGTERM.

  typed_lines_at_a_terminal.py TOOL COMMAND...

Exit status 0 when it does, 1 with what it printed when not.
"""

import os
import pty
import select
import signal
import sys
import time

WANTED = b"takes typed lines only with --simulate"
DEADLINE_S = 60


def main():
    tool, command = sys.argv[1], sys.argv[2:]
    pid, master = pty.fork()
    if pid == 0:
        os.execv(tool, [tool, "--color=never"] + command)
    output = b""
    os.write(master, b"sim ring 0 2\n")
    deadline = time.monotonic() + DEADLINE_S
    while WANTED not in output and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                output += os.read(master, 4096)
            except OSError:
                break
    os.kill(pid, signal.SIGTERM)
    _, status = os.waitpid(pid, 0)
    text = output.decode("utf-8", "replace")
    if WANTED not in output or "input line 1:" not in text:
        print(f"no refusal of the typed line:\n{text}")
        return 1
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        print(f"ended with status {status}:\n{text}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
