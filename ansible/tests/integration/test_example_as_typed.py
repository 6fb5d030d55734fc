# The example site's commands as the READMEs give them, typed at the repository's root after
# scripts/build.sh: a box of factory units at 127.0.80.10-12, moved to 127.0.81.11-13, then
# found there; the collection's documentation from the build.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import re
import shlex
import signal
import subprocess

import pytest

from test_site import CLI, start

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.realpath(os.path.join(HERE, "..", "..", ".."))
SIMULATOR = "build/tools/devsim/tarnel-devsim "


def example_block(readme):
    """The shell block of readme that starts the example's box."""
    with open(os.path.join(ROOT, readme)) as f:
        blocks = re.findall(r"^```sh\n(.*?)^```", f.read(), re.MULTILINE | re.DOTALL)
    found = [b for b in blocks if b.startswith(SIMULATOR) and "ansible-playbook" in b]
    assert len(found) == 1, (readme, blocks)
    return found[0].splitlines()


def recaps(text):
    return re.findall(r"^(press-\d)\s+: ok=\d+\s+changed=(\d+)\s+unreachable=0\s+failed=0",
                      text, re.MULTILINE)


def test_the_readmes_give_the_example_alike():
    assert example_block("README.md") == example_block("ansible/README.md")


def test_the_example_runs_from_the_repository_root_as_typed(tmp_path):
    if os.path.realpath(CLI) != os.path.join(ROOT, "build", "cli", "tarnel-cli"):
        pytest.skip("the READMEs name the build of scripts/build.sh, in build/")
    lines = example_block("ansible/README.md")
    assert lines[0].endswith(" &") and lines[-1] == "kill %1", lines
    box = start(shlex.split(lines[0][len(SIMULATOR):-2]), str(tmp_path / "box.log"))
    try:
        env = dict((k, v) for k, v in os.environ.items()
                   if k not in ("ANSIBLE_COLLECTIONS_PATH", "ANSIBLE_CONFIG"))
        env.update(ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0",
                   ANSIBLE_LOCAL_TEMP=str(tmp_path / "tmp"))
        run = subprocess.run(["bash", "-c", "\n".join(lines[1:-1])], cwd=ROOT, env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    finally:
        box.send_signal(signal.SIGTERM)
        box.wait(10)
    text = run.stdout.decode("utf-8", "replace")
    assert run.returncode == 0, text
    names = ["press-1", "press-2", "press-3"]
    assert recaps(text) == [(n, "1") for n in names] + [(n, "0") for n in names], text
    assert '+    "ip": "127.0.81.11",' in text, text  # the first run's diff
    assert "> TARNEL.DEVICE.CONFIG" in text, text
