# -*- coding: utf-8 -*-
# Driving tarnel-cli --json: the one place that knows its command lines and its results.
# The device protocol itself lives in tarnel-cli only; nothing here speaks it.
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re
import tempfile

# tarnel-cli's exit codes.
EXIT_OK = 0
EXIT_DEVICE = 1
EXIT_INPUT = 2
EXIT_UNREACHABLE = 3

DOCUMENT_FORMAT = "tarnel-device-config"
DOCUMENT_VERSION = 1

CHANNEL_KEYS = ("channel", "localPort", "remotePort", "remoteIp", "baud", "dataBits",
                "parity", "stopBits", "mode")


class CliError(Exception):
    """tarnel-cli could not be run, or printed what is not its JSON."""


IPV4 = re.compile(r"^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
                  r"(\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])){3}$")
RANGE = re.compile(r"^[0-9.]+(/[0-9]{1,2}|-[0-9.]+)$")


def address_refusal(address, allow_range=False):
    """Why an address option cannot be handed to tarnel-cli, or None: one dotted IPv4
    address (or, where allowed, one range), never anything tarnel-cli could read as an
    option or a second argument."""
    text = address if isinstance(address, str) else ""
    if IPV4.match(text) or (allow_range and RANGE.match(text)):
        return None
    what = "one IPv4 address or range" if allow_range else "one IPv4 address"
    return "address must be %s (as 192.168.1.200), not %r" % (what, address)


def parse_json_lines(text):
    """The JSON objects of tarnel-cli --json, one a line; blank lines are skipped."""
    results = []
    for number, line in enumerate(text.splitlines(), start=1):
        line = line.strip()
        if not line:
            continue
        try:
            value = json.loads(line)
        except ValueError as error:
            raise CliError("tarnel-cli printed line %d, which is not JSON: %s (%s)"
                           % (number, line[:200], error))
        if not isinstance(value, dict):
            raise CliError("tarnel-cli printed line %d, which is not a JSON object" % number)
        results.append(value)
    return results


def document_of(config):
    """The configuration document of a module's config: its keys as they are, the Nones of
    options left out dropped, the header added."""
    document = {"format": DOCUMENT_FORMAT, "version": DOCUMENT_VERSION}
    for key in ("ip", "mask", "gateway", "mac"):
        if config.get(key) is not None:
            document[key] = config[key]
    channels = []
    for channel in config.get("channels") or []:
        entry = dict((k, v) for k, v in channel.items() if v is not None and k in CHANNEL_KEYS)
        channels.append(entry)
    if channels:
        document["channels"] = channels
    return document


def stripped_document(document):
    """A device's document without its header, as before/after/gathered show it."""
    if document is None:
        return None
    return dict((k, v) for k, v in document.items() if k not in ("format", "version"))


def is_changed(result):
    """What an apply result says of changes: True, False, or None when not known."""
    changed = result.get("changed")
    if changed == "unknown":
        return None
    return bool(changed)


def task_changed(result):
    """A task's changed: true when the unit changed or may have (an unanswered command)."""
    return is_changed(result) is not False


def failure_message(result, stderr):
    """The message a failed host reports: tarnel-cli's own error, else its standard error;
    a unit that may have taken a command without answering is said to."""
    error = result.get("error") if result else None
    if error:
        message = "%s: %s: %s" % (result.get("address"), result.get("status"), error)
        if is_changed(result) is None:
            message += " (a command may have been applied: it was sent and not answered)"
        return message
    lines = [line for line in (stderr or "").splitlines() if line.strip()]
    return lines[-1] if lines else "tarnel-cli failed"


def apply_summary(result):
    """What an apply result tells a task: the commands with their outcomes, what was applied
    and what not, whether it was verified and confirmed, the document read back, and where
    the unit answers when it moved."""
    summary = {
        "status": result.get("status"),
        "commands": [c.get("command") for c in result.get("commands", [])],
        "outcomes": result.get("commands", []),
        "changes": result.get("changes", []),
        "not_applied": result.get("notApplied", []),
        "verified": result.get("verified"),
        "confirmed": result.get("confirmed"),

        "warnings": result.get("warnings", []),
        "notes": result.get("notes", []),
        "after": stripped_document(result.get("after")),
    }
    if result.get("movedTo"):
        summary["moved_to"] = result["movedTo"]
    return summary


def dry_run_summary(result):
    """What a dry run tells a task in check mode: the commands it would send (the confirm
    not counted as a change) and whether any configuration value would change."""
    would = [c.get("command") for c in result.get("wouldSend", [])]
    return {
        "status": result.get("status"),
        "commands": would,
        "would_change": result.get("wouldChange", []),
        "changed": bool(result.get("wouldChange")),
        "warnings": result.get("warnings", []),
        "notes": result.get("notes", []),
    }


class TarnelCli(object):
    """tarnel-cli as a module runs it."""

    def __init__(self, module, cli_path=None, timeout_ms=None):
        self.module = module
        if cli_path:
            self.path = cli_path
        else:
            self.path = module.get_bin_path("tarnel-cli", required=True)
        self.timeout_ms = timeout_ms

    def command_line(self, command, positionals=(), options=()):
        """The command line: the options, then "--", then the positional arguments, so that
        no value can be read as an option."""
        line = [self.path, "--json"]
        if self.timeout_ms:
            line += ["--timeout-ms", str(self.timeout_ms)]
        return line + [command] + list(options) + ["--"] + list(positionals)

    def run(self, command, positionals=(), options=()):
        """(exit code, JSON results, standard error) of one run."""
        rc, out, err = self.module.run_command(
            self.command_line(command, positionals, options), check_rc=False)
        if rc == EXIT_INPUT:
            return rc, [], err
        return rc, parse_json_lines(out), err

    def with_document(self, document, command, positionals=(), options=()):
        """Runs with the document in a temporary file, the first positional argument."""
        handle, path = tempfile.mkstemp(prefix="tarnel-", suffix=".json")
        try:
            with os.fdopen(handle, "w") as out:
                json.dump(document, out)
            return self.run(command, [path] + list(positionals), options)
        finally:
            os.unlink(path)

    def with_folder(self, address, document, command, positionals, options_of):
        """Runs with the document alone in a temporary site folder, named after address;
        options_of(folder) gives the options."""
        folder = tempfile.mkdtemp(prefix="tarnel-")
        path = os.path.join(folder, address + ".json")
        try:
            with open(path, "w") as out:
                json.dump(document, out)
            return self.run(command, positionals, options_of(folder))
        finally:
            os.unlink(path)
            os.rmdir(folder)


def network_of(document):
    """The unit's network as a.b.c.d/n, from its document's ip and mask; None without them."""
    try:
        ip = [int(part) for part in document["ip"].split(".")]
        mask = [int(part) for part in document["mask"].split(".")]
    except (KeyError, TypeError, ValueError, AttributeError):
        return None
    if len(ip) != 4 or len(mask) != 4:
        return None
    prefix = sum(bin(part).count("1") for part in mask)
    network = ".".join(str(a & m) for a, m in zip(ip, mask))
    return "%s/%d" % (network, prefix)


def is_range(address):
    """Whether an address names a range rather than one device."""
    return "/" in address or "-" in address


def devices_found(results):
    """The devices that answered in show or scan results: address, MAC and document."""
    found = []
    for result in results:
        document = result.get("document")
        if result.get("status") != "ok" or document is None:
            continue
        found.append({"address": result.get("address"), "mac": document.get("mac"),
                      "document": stripped_document(document)})
    return found
