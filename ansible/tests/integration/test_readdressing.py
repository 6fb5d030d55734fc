# The example site as its README tells it: a box of factory units readdressed from a site
# folder through the site inventory, run after run, then found again by the scan inventory
# with groups and names of its own. The box answers at 127.0.80.10-12, its planned addresses
# are 127.0.81.11-13.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import signal
import subprocess

import pytest

from test_site import CLI, DEVSIM, listed, start

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "site")
PLANNED = ["127.0.81.11", "127.0.81.12", "127.0.81.13"]
NAMES = ["press-1", "press-2", "press-3"]


@pytest.fixture(scope="module")
def box(tmp_path_factory):
    work = tmp_path_factory.mktemp("box")
    state = work / "state"
    process = start(["--listen", "127.0.80.10-12", "--factory", "--state-dir", str(state),
                     "--quiet"], str(work / "box.log"))
    yield {"work": work, "state": state}
    process.send_signal(signal.SIGTERM)
    process.wait(10)


def environment(box):
    return dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0",
                ANSIBLE_LOCAL_TEMP=str(box["work"] / "tmp"),
                ANSIBLE_CONFIG=os.path.join(EXAMPLE, "ansible.cfg"),
                PATH=os.path.dirname(CLI) + os.pathsep + os.environ.get("PATH", ""))


def run_example(box, *options):
    run = subprocess.run(["ansible-playbook", "site.yml"] + list(options), cwd=EXAMPLE,
                         env=environment(box),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    text = run.stdout.decode("utf-8", "replace")
    recap = dict((host, int(changed)) for host, changed in re.findall(
        r"^(\S+)\s+: ok=\d+\s+changed=(\d+)\s+unreachable=0\s+failed=0", text, re.MULTILINE))
    return run.returncode, recap, text


def inventory(box, source):
    run = subprocess.run(["ansible-inventory", "-i", str(source), "--list"], cwd=EXAMPLE,
                         env=environment(box), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         check=True)
    return listed(run.stdout)


def test_the_site_inventory_has_a_host_per_document_named_by_its_name(box):
    listing = inventory(box, os.path.join(EXAMPLE, "line3.tarnel_site.yml"))
    assert sorted(listing["tarnel_site"]["hosts"]) == NAMES
    press = listing["_meta"]["hostvars"]["press-2"]
    assert press["ansible_host"] == PLANNED[1]
    assert press["tarnel_mac"] == "04-12-7F-00-50-0B"
    assert press["tarnel_factory_address"] == "127.0.80.10-12"
    assert press["tarnel_document"]["name"] == "press-2"
    assert "name" not in press["tarnel_config"] and "format" not in press["tarnel_config"]


def moves_shown(text):
    """Whether a diff shows each unit leaving the factory's address for its planned one."""
    return text.count('-    "ip": "192.168.1.200",') == len(PLANNED) and all(
        '+    "ip": "%s",' % address in text for address in PLANNED)


def test_check_mode_with_diff_shows_each_move_and_makes_none(box):
    rc, recap, text = run_example(box, "--check", "--diff")
    assert rc == 0, text
    assert recap == dict((name, 1) for name in NAMES), text
    assert moves_shown(text), text
    assert not any('"ip": "%s"' % address in path.read_text() for address in PLANNED
                   for path in box["state"].glob("*.json"))


def test_the_example_readdresses_the_box_once_and_then_changes_nothing(box):
    assert CLI and DEVSIM
    rc, recap, text = run_example(box, "--diff")
    assert rc == 0, text
    assert recap == dict((name, 1) for name in NAMES), text
    assert moves_shown(text), text
    for n, address in enumerate(PLANNED):
        stored = json.loads((box["state"] / ("127.0.80.%d.json" % (10 + n))).read_text())
        assert stored["ip"] == address, stored
        assert stored["channels"][0]["baud"] == 115200
    rc, recap, text = run_example(box)
    assert rc == 0, text
    assert recap == dict((name, 0) for name in NAMES), text


def test_the_scan_inventory_groups_by_network_and_names_by_mac(box):
    source = box["work"] / "found.tarnel_scan.yml"
    source.write_text(
        "plugin: tarnel.device.scan\nranges: [127.0.81.0/24]\ncli_path: %s\ntimeout_ms: 500\n"
        "keyed_groups:\n  - key: tarnel_network\n    prefix: network\n"
        "compose:\n  unit_name: \"{'04-12-7F-00-50-0A': 'press-1'}[tarnel_mac] | default('')\"\n"
        "groups:\n  fast: tarnel_document.channels[0].baud == 115200\n"
        "strict: false\n" % CLI)
    env = environment(box)
    env["ANSIBLE_INVENTORY_ENABLED"] = "tarnel.device.scan"
    run = subprocess.run(["ansible-inventory", "-i", str(source), "--list"], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    listing = listed(run.stdout)
    assert sorted(listing["network_127_0_81_0_24"]["hosts"]) == PLANNED, listing
    assert sorted(listing["fast"]["hosts"]) == PLANNED
    assert listing["_meta"]["hostvars"][PLANNED[0]]["unit_name"] == "press-1"
    assert listing["_meta"]["hostvars"][PLANNED[0]]["tarnel_network"] == "127.0.81.0/24"
