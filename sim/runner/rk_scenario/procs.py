"""Processes of one run: everything the runner starts is recorded here and stopped by its own
id when the run ends, whatever way it ends (power cut, time limit, failure, Ctrl-C).

The program under test starts helpers of its own (the connection manager and the log
collector stay in the foreground until stopped), and when the MCU cuts the power those become
orphans. They all carry the run's board root in their environment, a temporary folder made
for this run alone, so they are found by that mark and stopped by id as well.
"""

import os
import signal
import subprocess
import time


class ProcessSet:
    def __init__(self, board_root):
        self.board_root = os.path.abspath(board_root)
        self.started = []  # (name, Popen)

    def start(self, name, argv, **kwargs):
        """Starts a process in a session of its own (so a Ctrl-C at the terminal reaches only the
        runner, which then stops the others in order)."""
        kwargs.setdefault("start_new_session", True)
        proc = subprocess.Popen(argv, **kwargs)
        self.started.append((name, proc))
        return proc

    def running(self):
        return [(n, p) for n, p in self.started if p.poll() is None]

    def marked_pids(self):
        """Processes whose environment names this run's board root."""
        mark = ("RK_BOARD_ROOT=" + self.board_root).encode()
        found = []
        me = os.getpid()
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == me:
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    env = f.read()
            except OSError:
                continue  # gone, or not ours to read
            if mark in env.split(b"\0"):
                found.append(int(entry))
        return found

    def stop_all(self, grace=2.0):
        """Asks every process to stop (SIGTERM to its process group), then kills what is left,
        then the orphans that carry the run's mark. Safe to call more than once."""
        for _, proc in reversed(self.started):
            if proc.poll() is None:
                _signal_group(proc.pid, signal.SIGTERM)
        deadline = time.monotonic() + grace
        for _, proc in reversed(self.started):
            left = max(0.0, deadline - time.monotonic())
            try:
                proc.wait(timeout=left)
            except subprocess.TimeoutExpired:
                _signal_group(proc.pid, signal.SIGKILL)
                try:
                    proc.wait(timeout=2)
                except subprocess.TimeoutExpired:
                    pass
        for _ in range(3):
            pids = self.marked_pids()
            if not pids:
                break
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.05)
        for _, proc in self.started:
            try:
                proc.wait(timeout=0.5)
            except subprocess.TimeoutExpired:
                pass


def _signal_group(pid, sig):
    try:
        os.killpg(pid, sig)  # each was started as its own group leader
    except (ProcessLookupError, PermissionError):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass
