# ansible-playbook against a simulated site on loopback addresses of this test's own: 20
# devices of one tarnel-devsim, one more that refuses serial changes (226), and an address
# where nothing listens. TARNEL_CLI and TARNEL_DEVSIM name the programs.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import shutil
import signal
import subprocess
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
CLI = os.environ.get("TARNEL_CLI") or shutil.which("tarnel-cli")
DEVSIM = os.environ.get("TARNEL_DEVSIM") or shutil.which("tarnel-devsim")
NET = "127.0.70"        # the site: .10 to .29
REFUSING = "127.0.71.10"
NOBODY = "127.0.72.10"
UNITS = ["%s.%d" % (NET, n) for n in range(10, 30)]


def test_the_programs_are_there():
    assert CLI and DEVSIM, "TARNEL_CLI and TARNEL_DEVSIM name the programs"
    assert shutil.which("ansible-playbook"), "ansible-core is installed"


def start(args, log):
    """A simulator, once it listens on every address it was given."""
    out = open(log, "w")
    ready = log + ".ready"
    process = subprocess.Popen([DEVSIM] + args + ["--ready", ready], stdout=out,
                               stderr=subprocess.STDOUT)
    for _ in range(100):
        if os.path.exists(ready):
            return process
        if process.poll() is not None:
            break
        time.sleep(0.05)
    process.kill()
    with open(log) as f:
        pytest.fail("the simulator did not start: " + f.read())


@pytest.fixture(scope="module")
def site(tmp_path_factory):
    work = tmp_path_factory.mktemp("site")
    state = work / "state"
    fleet = start(["--listen", "%s.10-29" % NET, "--state-dir", str(state)], str(work / "fleet.log"))
    refusing = start(["--listen", REFUSING, "--fail", "4", "--quiet"], str(work / "refusing.log"))
    inventory = work / "inventory"
    (inventory / "host_vars").mkdir(parents=True)
    (inventory / "group_vars").mkdir()
    hosts = UNITS + [REFUSING, NOBODY]
    with open(inventory / "hosts.yml", "w") as f:
        f.write("site:\n  hosts:\n" + "".join("    %s: {}\n" % h for h in hosts))
    with open(inventory / "group_vars" / "site.yml", "w") as f:
        json.dump({"ansible_connection": "local", "tarnel_cli": CLI,
                   "ansible_python_interpreter": "/usr/bin/python3",
                   "tarnel_serial": {"baud": 115200, "dataBits": 8, "parity": "even",
                                     "stopBits": 1}}, f)
    for n, host in enumerate(hosts):
        with open(inventory / "host_vars" / ("%s.yml" % host), "w") as f:
            json.dump({"tarnel_address": host,
                       "tarnel_channels": [{"channel": 1, "remoteIp": "10.20.0.%d" % n,
                                            "remotePort": 502}]}, f)
    yield {"work": work, "state": state, "inventory": inventory, "log": work / "fleet.log"}
    for process in (fleet, refusing):
        process.send_signal(signal.SIGTERM)
        process.wait(10)


def playbook(site, name, *options, results="results"):
    results_dir = site["work"] / results
    results_dir.mkdir(exist_ok=True)
    env = dict(os.environ, ANSIBLE_FORCE_COLOR="0", ANSIBLE_NOCOLOR="1",
               ANSIBLE_HOST_KEY_CHECKING="False", ANSIBLE_FORKS="50",
               ANSIBLE_LOCAL_TEMP=str(site["work"] / "tmp"))
    run = subprocess.run(
        ["ansible-playbook", "-i", str(site["inventory"]), os.path.join(HERE, name),
         "-e", "results_dir=%s" % results_dir] + list(options),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, check=False)
    text = run.stdout.decode("utf-8", "replace")
    recap = {}
    for host, ok, changed, failed in re.findall(
            r"^(\S+)\s+: ok=(\d+)\s+changed=(\d+)\s+unreachable=\d+\s+failed=(\d+)", text,
            re.MULTILINE):
        recap[host] = {"ok": int(ok), "changed": int(changed), "failed": int(failed)}
    kept = {}
    for path in results_dir.glob("*.json"):
        kept[path.stem] = json.loads(path.read_text())
        path.unlink()
    return run.returncode, recap, kept, text


def listed(text):
    """What ansible-inventory --list printed, each value read from a unit or a document as
    it is: the listing marks them unsafe ({"__ansible_unsafe": value})."""
    return json.loads(text, object_hook=lambda o: o["__ansible_unsafe"]
                      if list(o) == ["__ansible_unsafe"] else o)


def frames_logged(site):
    """The codes of every command frame the fleet received so far."""
    with open(site["log"]) as f:
        return re.findall(r" RX \S+ FA FB ([0-9A-F]{2}) ", f.read())


def test_a_first_run_changes_and_confirms_every_device_and_fails_only_the_bad_hosts(site):
    rc, recap, kept, text = playbook(site, "playbook.yml")
    assert rc != 0, text
    for unit in UNITS:
        assert recap[unit] == {"ok": 2, "changed": 1, "failed": 0}, (unit, text)
        result = kept[unit]
        assert result["confirmed"] is True and result["verified"] is True
        assert result["after"]["channels"][0]["remoteIp"] == "10.20.0.%d" % UNITS.index(unit)
        stored = json.loads((site["state"] / ("%s.json" % unit)).read_text())
        assert stored["channels"][0]["baud"] == 115200
    assert recap[REFUSING]["failed"] == 1
    assert "refused" in text and REFUSING in text
    assert recap[NOBODY]["failed"] == 1
    assert "cannot connect to %s" % NOBODY in text


def test_a_second_run_changes_nothing(site):
    rc, recap, _, text = playbook(site, "playbook.yml", "--limit", "%s.*" % NET)
    assert rc == 0, text
    assert all(recap[u]["changed"] == 0 for u in UNITS), text


def test_check_mode_sends_only_queries_and_diff_shows_the_change(site):
    before = len(frames_logged(site))
    rc, recap, kept, text = playbook(site, "playbook.yml", "--check", "--diff", "--limit",
                                     UNITS[0], "-e",
                                     '{"tarnel_serial": {"baud": 9600}}')
    assert rc == 0, text
    assert recap[UNITS[0]]["changed"] == 1
    sent = frames_logged(site)[before:]
    assert sent and set(sent) <= {"12", "41"}, sent  # 18 and 65: the queries
    assert '-            "baud": 115200,' in text and '+            "baud": 9600,' in text, text
    assert "set serial ch 1" in " ".join(kept[UNITS[0]]["commands"])


def test_gathered_rendered_and_info(site):
    before = len(frames_logged(site))
    rc, recap, kept, text = playbook(site, "states.yml", "--limit", UNITS[1])
    assert rc == 0, text
    result = kept[UNITS[1]]
    assert result["gathered"]["gathered"]["channels"][0]["baud"] == 115200
    assert result["rendered"]["rendered"] == [
        {"frame": "FA FB 02 03 03 1B 5B 00 00 FC FD", "command": "set local port ch 3 = 7003"}]
    assert result["info"]["gathered"][0]["address"] == UNITS[1]
    assert set(frames_logged(site)[before:]) <= {"12", "41"}


def test_a_swapped_unit_is_refused_by_the_mac_its_config_names(site):
    env = dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_LOCAL_TEMP=str(site["work"] / "tmp"))
    arguments = json.dumps({"address": UNITS[2], "cli_path": CLI,
                            "config": {"mac": "04-12-7F-00-46-0B",  # the unit at .11
                                       "channels": [{"channel": 1, "localPort": 7001}]}})
    run = subprocess.run(["ansible", "-i", str(site["inventory"]), UNITS[2], "-m",
                          "tarnel.device.config", "-a", arguments],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, check=False)
    text = run.stdout.decode("utf-8", "replace")
    assert run.returncode != 0, text
    assert "a different unit answers at %s" % UNITS[2] in text, text


def test_the_inventory_plugin_lists_exactly_the_answering_devices(site):
    source = site["work"] / "lab.tarnel_scan.yml"
    source.write_text("plugin: tarnel.device.scan\nranges: [%s.0/24, 127.0.71.0/24, 127.0.72.0/24]"
                      "\ncli_path: %s\ntimeout_ms: 500\n" % (NET, CLI))
    env = dict(os.environ, ANSIBLE_INVENTORY_ENABLED="tarnel.device.scan")
    run = subprocess.run(["ansible-inventory", "-i", str(source), "--list"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, check=True)
    listing = listed(run.stdout)
    hosts = sorted(listing["tarnel_devices"]["hosts"])
    assert hosts == sorted(UNITS + [REFUSING])
    variables = listing["_meta"]["hostvars"][UNITS[0]]
    assert variables["tarnel_mac"] == "04-12-7F-00-46-0A"
    assert variables["ansible_connection"] == "local"


def ad_hoc(site, host, module, arguments, *options):
    env = dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_LOCAL_TEMP=str(site["work"] / "tmp"))
    run = subprocess.run(["ansible", "-i", str(site["inventory"]), host, "-m", module, "-a",
                          json.dumps(dict(arguments, cli_path=CLI))] + list(options),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, check=False)
    return run.returncode, run.stdout.decode("utf-8", "replace")


def test_an_address_that_is_not_one_address_changes_nothing_and_fails(site):
    targets = site["work"] / "list.txt"
    targets.write_text("\n".join(UNITS[3:6]) + "\n")
    before = len(frames_logged(site))
    rc, text = ad_hoc(site, UNITS[3], "tarnel.device.config",
                      {"address": "--targets=%s" % targets,
                       "config": {"channels": [{"channel": 1, "localPort": 7999}]}})
    assert rc != 0 and "address must be one IPv4 address" in text, text
    assert frames_logged(site)[before:] == [], "no unit was contacted"


def test_info_fails_with_the_message_of_an_address_tarnel_cli_refuses(site):
    rc, text = ad_hoc(site, UNITS[3], "tarnel.device.info", {"address": "127.0.0.0/8"})
    assert rc != 0, text
    assert "/8" in text and "gathered" not in text, text


def test_a_task_for_the_controller_itself_runs_there_without_the_module(site):
    # No Python where the module would run: only the controller-side action can do the task.
    for module in ("tarnel.device.config", "tarnel.device.info"):
        arguments = {"address": UNITS[4]}
        if module.endswith("config"):
            arguments["state"] = "gathered"
        rc, text = ad_hoc(site, UNITS[4], module, arguments,
                          "-e", "ansible_python_interpreter=/nonexistent/python3")
        assert rc == 0, text
        assert '"address": "%s"' % UNITS[4] in text or '"ip": "%s"' % UNITS[4] in text, text
