# What the modules make of tarnel-cli's JSON results, and of their own config.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import pytest

from ansible_collections.tarnel.device.plugins.module_utils import tarnel_cli

APPLIED = {
    "address": "127.0.70.10", "status": "ok", "changed": True,
    "changes": ["set local port ch 2 = 7002"],
    "commands": [{"command": "set local port ch 2 = 7002", "outcome": "applied"},
                 {"command": "confirm configuration", "outcome": "applied"}],
    "verified": True, "confirmed": True, "error": None,
    "after": {"format": "tarnel-device-config", "version": 1, "ip": "127.0.70.10",
              "channels": [{"channel": 2, "localPort": 7002}]},
}

REFUSED = {
    "address": "127.0.71.10", "status": "refused", "changed": True,
    "changes": ["set local port ch 1 = 7001"],
    "commands": [{"command": "set local port ch 1 = 7001", "outcome": "applied"},
                 {"command": "set serial ch 1 = 0x28 (115200,8,N,1)", "outcome": "refused"},
                 {"command": "confirm configuration", "outcome": "notSent"}],
    "verified": False, "confirmed": False,
    "error": "the device refused \"set serial ch 1 = 0x28 (115200,8,N,1)\" (226)",
    "notApplied": ["set serial ch 1 = 0x28 (115200,8,N,1)", "confirm configuration"],
}

DRY_RUN = {
    "address": "127.0.70.11", "status": "dryRun", "changed": False, "commands": [],
    "wouldSend": [{"frame": "FA FB 02 03 02 1B 5A 00 00 FC FD",
                   "command": "set local port ch 2 = 7002"},
                  {"frame": "FA FB 11 01 5C 00 00 FC FD", "command": "confirm configuration"}],
    "wouldChange": ["channel 2 local port: 10002 → 7002"],
}


def test_json_lines_are_read_and_anything_else_is_refused():
    assert tarnel_cli.parse_json_lines('{"a": 1}\n\n{"b": 2}\n') == [{"a": 1}, {"b": 2}]
    with pytest.raises(tarnel_cli.CliError, match="line 2, which is not JSON"):
        tarnel_cli.parse_json_lines('{"a": 1}\nnot json\n')
    with pytest.raises(tarnel_cli.CliError, match="not a JSON object"):
        tarnel_cli.parse_json_lines("[1, 2]\n")


def test_an_applied_result_keeps_every_outcome_and_the_read_back():
    summary = tarnel_cli.apply_summary(APPLIED)
    assert summary["commands"] == ["set local port ch 2 = 7002", "confirm configuration"]
    assert summary["after"] == {"ip": "127.0.70.10",
                                "channels": [{"channel": 2, "localPort": 7002}]}
    assert summary["verified"] is True and summary["confirmed"] is True
    assert tarnel_cli.is_changed(APPLIED) is True


def test_a_refusal_says_what_was_and_was_not_applied():
    summary = tarnel_cli.apply_summary(REFUSED)
    assert summary["changes"] == ["set local port ch 1 = 7001"]
    assert summary["not_applied"] == ["set serial ch 1 = 0x28 (115200,8,N,1)",
                                      "confirm configuration"]
    assert tarnel_cli.failure_message(REFUSED, "") == (
        "127.0.71.10: refused: the device refused \"set serial ch 1 = 0x28 (115200,8,N,1)\" "
        "(226)")
    assert tarnel_cli.failure_message(None, "x\ntarnel-cli: no such file\n") == (
        "tarnel-cli: no such file")


@pytest.mark.parametrize("changed, expected", [(True, True), (False, False), ("unknown", None)])
def test_changed_is_true_false_or_not_known(changed, expected):
    assert tarnel_cli.is_changed({"changed": changed}) is expected


def test_a_dry_run_changes_only_when_a_value_would_change():
    summary = tarnel_cli.dry_run_summary(DRY_RUN)
    assert summary["commands"] == ["set local port ch 2 = 7002", "confirm configuration"]
    assert summary["changed"] is True
    assert tarnel_cli.dry_run_summary(dict(DRY_RUN, wouldChange=[]))["changed"] is False


def test_config_becomes_a_document_without_the_options_left_out():
    config = {"ip": None, "mask": None, "gateway": None, "mac": "04-12-00-00-00-01",
              "channels": [{"channel": 2, "localPort": 7002, "remotePort": None,
                            "remoteIp": None, "baud": 115200, "dataBits": None,
                            "parity": "even", "stopBits": None, "mode": None}]}
    assert tarnel_cli.document_of(config) == {
        "format": "tarnel-device-config", "version": 1, "mac": "04-12-00-00-00-01",
        "channels": [{"channel": 2, "localPort": 7002, "baud": 115200, "parity": "even"}]}


def test_devices_found_are_those_that_answered():
    results = [{"address": "127.0.70.10", "status": "ok",
                "document": {"format": "tarnel-device-config", "version": 1,
                             "mac": "04-12-7F-00-46-0A"}},
               {"address": "127.0.70.11", "status": "silent", "error": "no reply"}]
    assert tarnel_cli.devices_found(results) == [
        {"address": "127.0.70.10", "mac": "04-12-7F-00-46-0A",
         "document": {"mac": "04-12-7F-00-46-0A"}}]
    assert tarnel_cli.is_range("127.0.70.0/24") and tarnel_cli.is_range("127.0.70.10-29")
    assert not tarnel_cli.is_range("127.0.70.10")


def test_a_unit_that_may_have_taken_a_command_is_changed_and_said_to_be():
    silent = dict(REFUSED, status="silent", changed="unknown",
                  error="no reply to \"set local port ch 1 = 7001\" within 1500 ms")
    assert tarnel_cli.task_changed(silent) is True
    assert tarnel_cli.task_changed(dict(REFUSED, changed=False)) is False
    assert "may have been applied" in tarnel_cli.failure_message(silent, "")
    assert "may have been applied" not in tarnel_cli.failure_message(REFUSED, "")


def test_moved_to_only_when_the_unit_moved():
    assert "moved_to" not in tarnel_cli.apply_summary(APPLIED)
    assert tarnel_cli.apply_summary(dict(APPLIED, movedTo="127.0.80.20"))["moved_to"] == \
        "127.0.80.20"


@pytest.mark.parametrize("address, allow_range, refused", [
    ("192.168.1.200", False, False),
    ("--targets=/tmp/list.txt", False, True),
    ("192.168.1.200 192.168.1.201", False, True),
    ("192.168.1.0/24", False, True),
    ("192.168.1.0/24", True, False),
    ("192.168.1.10-20", True, False),
    ("-j 4096", True, True),
    ("256.1.1.1", False, True),
    (None, False, True),
])
def test_an_address_is_one_ipv4_address_or_where_allowed_one_range(address, allow_range,
                                                                    refused):
    assert (tarnel_cli.address_refusal(address, allow_range) is not None) == refused


def test_every_command_line_ends_the_options_before_its_arguments():
    class Module(object):
        def get_bin_path(self, name, required=False):
            return "/usr/bin/" + name
    cli = tarnel_cli.TarnelCli(Module(), timeout_ms=500)
    line = cli.command_line("apply", ["/tmp/doc.json", "127.0.0.10"], ["--confirm"])
    assert line == ["/usr/bin/tarnel-cli", "--json", "--timeout-ms", "500", "apply",
                    "--confirm", "--", "/tmp/doc.json", "127.0.0.10"]
