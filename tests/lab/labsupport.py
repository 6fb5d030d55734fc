"""What every lab test stands on: a lab of its own under a name no other run takes, removed in
every outcome, and the test skipped, with its reason, where namespaces cannot be made.

A test that ends, fails or is killed (a ctest timeout sends SIGKILL) leaves nothing: each lab
has a reaper, a detached process holding the read end of a pipe whose write end only the test
holds; when the test's end closes it, the reaper runs tarnel-lab down for that lab.
"""

import itertools
import json
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
LAB = os.environ.get("TARNEL_LAB", os.path.join(HERE, "..", "..", "build", "tools", "lab",
                                                "tarnel-lab"))
CLI = os.environ.get("TARNEL_CLI", os.path.join(HERE, "..", "..", "build", "cli", "tarnel-cli"))
ARP = os.path.join(HERE, "arp.py")
PYTHON = "/usr/bin/python3"
RUN_DIR = os.environ.get("TARNEL_LAB_RUN_DIR", "/run/tarnel-lab")
SKIPPED = 77  # ctest's SKIP_RETURN_CODE: every test of the run was skipped
_numbers = itertools.count(1)


def WhyNoNamespaces():
    """Why this machine cannot make a lab, or None."""
    if os.geteuid() != 0:
        return f"needs root to make network namespaces (running as uid {os.geteuid()})"
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        return "needs unshare (util-linux) and ip (iproute2)"
    made = subprocess.run(["unshare", "--net", "true"], capture_output=True, text=True)
    if made.returncode != 0:
        return f"cannot make a network namespace here: {made.stderr.strip()}"
    return None


def Run(command, timeout=60, check=False, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, check=check,
                          **kwargs)


def StartReaper(name):
    """The detached process that removes lab name once the test's end closes the pipe."""
    read_end, write_end = os.pipe()  # neither is inherited by the programs the test runs
    child = os.fork()
    if child == 0:
        try:
            os.setsid()
            if os.fork() != 0:
                os._exit(0)
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.closerange(3, read_end)
            os.closerange(read_end + 1, 65536)
            while os.read(read_end, 1):
                pass
            subprocess.run([LAB, "down", name], timeout=120)
        finally:
            os._exit(0)
    os.close(read_end)
    os.waitpid(child, 0)
    return write_end


def Leftovers(name):
    """What of lab name is still there: namespaces, files, processes."""
    left = [ns for ns in Run(["ip", "netns", "list"]).stdout.split()
            if ns.startswith(f"tarnel-lab-{name}-")]
    left += [path for path in (os.path.join(RUN_DIR, name), os.path.join(RUN_DIR, name + ".lock"))
             if os.path.exists(path)]
    marks = (f"{RUN_DIR}/{name}/".encode(), f"tarnel-lab-{name}-".encode(),
             f"bench-keeper\0{name}\0".encode())
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as file:
                cmdline = file.read()
        except OSError:
            continue
        if any(mark in cmdline for mark in marks) and int(pid) != os.getpid():
            said = cmdline.replace(b"\0", b" ").decode(errors="replace")
            left.append(f"process {pid}: {said}")
    return left


class Lab:
    """One lab of the test's own, named after the test run (its pid) and a counter; the
    case's labPrefix comes first, so that the labs of one file are told apart, and before it
    TARNEL_LAB_NAMES where a person running the tests by hand wants their labs told apart."""

    def __init__(self, case, tag):
        self.case = case
        first = os.environ.get("TARNEL_LAB_NAMES", "")  # a run's own beginning, when given
        self.name = f"{first}{getattr(case, 'labPrefix', 't')}{os.getpid()}-{tag}{next(_numbers)}"
        self.reaper = StartReaper(self.name)
        case.addCleanup(self.Close)

    def Up(self, *options, timeout=120):
        done = Run([LAB, "up", self.name, *options], timeout=timeout)
        self.case.assertEqual(done.returncode, 0, f"up failed:\n{done.stdout}{done.stderr}")
        return done.stdout

    def Status(self):
        done = Run([LAB, "status", self.name, "--json"], check=True)
        return json.loads(done.stdout)

    def Exec(self, *command, unit=None, timeout=60):
        where = ["--unit", str(unit)] if unit else []
        return Run([LAB, "exec", self.name, *where, "--", *command], timeout=timeout)

    def Popen(self, *command, unit=None):
        where = ["--unit", str(unit)] if unit else []
        return subprocess.Popen([LAB, "exec", self.name, *where, "--", *command],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def Cli(self, *arguments, timeout=60):
        return self.Exec(CLI, *arguments, timeout=timeout)

    def Arp(self, *arguments, unit=None):
        done = self.Exec(PYTHON, ARP, *arguments, unit=unit)
        self.case.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout.splitlines()[-1])

    def Down(self):
        return Run([LAB, "down", self.name], timeout=120)

    def Close(self):
        if self.reaper is not None:
            self.Down()
            os.close(self.reaper)
            self.reaper = None

    def WaitUntil(self, condition, seconds=20, what="the lab"):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                status = Run([LAB, "status", self.name, "--json"])
                self.case.fail(f"{what} not so within {seconds} s: {status.stdout}{status.stderr}")
            time.sleep(0.05)


class LabCase(unittest.TestCase):
    """Skipped, with the reason, where namespaces cannot be made."""

    @classmethod
    def setUpClass(cls):
        reason = WhyNoNamespaces()
        if reason:
            raise unittest.SkipTest(reason)

    def NewLab(self, tag=""):
        words = self._testMethodName.removeprefix("test_")
        return Lab(self, tag or re.sub(r"[^a-z]", "", words)[:8])

    def Needs(self, *programs):
        for program, package in programs:
            if shutil.which(program) is None:
                self.skipTest(f"needs {program} (Debian package {package}; "
                              "scripts/install-deps.sh installs it)")


def Main():
    """unittest's main, with ctest's skip code when every test was skipped."""
    program = unittest.main(exit=False, verbosity=2)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    for _, reason in result.skipped:
        print(f"skipped: {reason}")
    # A class skipped in setUpClass counts as one skip and no test run.
    sys.exit(SKIPPED if result.skipped and len(result.skipped) >= result.testsRun else 0)
