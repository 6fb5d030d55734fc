#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: config
short_description: Configure a Tarnel Ethernet-to-serial device server
version_added: "1.0.0"
description:
  - Reads a device server's configuration, sends only the commands whose values differ from
    I(config), checks every echo, reads the configuration back and compares, then confirms so
    that the device keeps it, all through C(tarnel-cli --json).
  - The module never speaks the device protocol itself; C(tarnel-cli) must be installed on the
    host that runs the task (the control host with C(ansible_connection=local), or a site's
    jump host with C(delegate_to)).
  - Shaped like Ansible's network resource modules, with I(state) and
    C(before)/C(after)/C(commands) in the result.
author:
  - Tarnel developers
options:
  address:
    description:
      - The device's IPv4 address, one dotted address and nothing else (the task fails on
        anything else before tarnel-cli runs); TCP port 65530 is always used.
    type: str
    required: true
  config:
    description:
      - The configuration in the shape of the device's configuration document
        (see tarnel-document(5)). Keys left out are left alone (I(state=merged)).
      - Required unless I(state=gathered).
    type: dict
    suboptions:
      ip:
        description: The device's IP address; sent only with I(with_network=true).
        type: str
      mask:
        description: The device's subnet mask; sent only with I(with_network=true).
        type: str
      gateway:
        description: The device's gateway; sent only with I(with_network=true).
        type: str
      mac:
        description:
          - The device's MAC, as C(04-12-34-56-78-9A). Sent only with I(with_mac=true); the
            first byte must be a non-zero multiple of 4.
          - Without I(with_mac), it names the unit the configuration is for; a device
            reporting another MAC (a swapped unit) gets nothing and fails the task.
        type: str
      channels:
        description: The channels to configure, each named by its number once.
        type: list
        elements: dict
        suboptions:
          channel:
            description: The channel number.
            type: int
            required: true
            choices: [1, 2, 3, 4, 5, 6, 7, 8]
          localPort:
            description: The TCP port the channel listens on (server mode).
            type: int
          remotePort:
            description: The TCP port a client-mode channel connects to.
            type: int
          remoteIp:
            description: The host a client-mode channel connects to.
            type: str
          baud:
            description: The serial rate.
            type: int
            choices: [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200]
          dataBits:
            description: Data bits.
            type: int
            choices: [7, 8]
          parity:
            description: Parity.
            type: str
            choices: [none, odd, even]
          stopBits:
            description: Stop bits.
            type: int
            choices: [1, 2]
          mode:
            description:
              - The work mode the channel must have, 0 server or any other value client. No
                command sets it; a device whose channel works otherwise fails the task.
            type: int
  state:
    description:
      - C(merged) sets what I(config) names and leaves the rest.
      - C(replaced) sets the channels named whole; keys a channel leaves out take the
        factory value, except C(mode).
      - C(gathered) only reads; the document is in C(gathered).
      - C(rendered) contacts no device; every frame I(config) names is in C(rendered).
    type: str
    choices: [merged, replaced, gathered, rendered]
    default: merged
  confirm:
    description:
      - Send the confirm, so that the device keeps its working configuration, on every run
        (a run after an unconfirmed one still makes the device keep it). C(changed) reflects
        configuration changes only.
    type: bool
    default: true
  with_network:
    description: Apply I(config.ip), I(config.mask) and I(config.gateway); the device is then
      followed to its new address, read back and confirmed there.
    type: bool
    default: false
  with_mac:
    description: Apply I(config.mac).
    type: bool
    default: false
  find:
    description:
      - Find the unit by I(config.mac) wherever it answers, at I(address) first, then at
        these addresses and ranges (its factory address, where it answered last), and apply
        there; with I(with_network=true) I(address) is then the unit's planned address,
        I(config.ip). Units found with another MAC are left alone.
      - A unit found nowhere fails the task, and nothing is sent.
      - A readdressing playbook with it works across runs. The first run finds each unit
        where it was and moves it, the next finds it at its planned address and changes
        nothing.
    type: list
    elements: str
extends_documentation_fragment:
  - tarnel.device.tarnel_cli
notes:
  - Check mode sends queries only and reports C(changed) and the C(commands) it would send.
  - Diff mode shows the C(before) and C(after) documents. With I(find), C(before) is the
    document read where the unit is found; outside check mode a dry run finds it first.
seealso:
  - module: tarnel.device.info
"""

EXAMPLES = r"""
- name: Serial settings of channels 1 and 2, confirmed
  tarnel.device.config:
    address: "{{ tarnel_address }}"
    config:
      channels:
        - {channel: 1, baud: 115200, dataBits: 8, parity: even, stopBits: 1}
        - {channel: 2, remoteIp: 10.1.5.20, remotePort: 502}

- name: Channel 3 set whole, the rest of it factory values
  tarnel.device.config:
    address: 192.168.1.200
    state: replaced
    config:
      channels:
        - {channel: 3, localPort: 7003}

- name: Read the device
  tarnel.device.config:
    address: 192.168.1.200
    state: gathered
  register: unit

- name: The frames a configuration makes, without a device
  tarnel.device.config:
    address: 192.168.1.200
    state: rendered
    config:
      channels:
        - {channel: 1, localPort: 7001}
  delegate_to: localhost

- name: Readdress a unit found by its MAC, at its planned address or the factory's
  tarnel.device.config:
    address: "{{ tarnel_document.ip }}"
    config: "{{ tarnel_document }}"
    with_network: true
    find: ["{{ tarnel_factory_address }}"]

- name: From a site's jump host, for a site the control host does not reach
  tarnel.device.config:
    address: "{{ tarnel_address }}"
    config: "{{ tarnel_config }}"
  delegate_to: "{{ site_jump_host }}"
"""

RETURN = r"""
before:
  description: The device's document before the task (I(state=merged) or C(replaced)).
  returned: when the device was read
  type: dict
after:
  description: The document read back after the change (the predicted one in check mode).
  returned: when the device was read
  type: dict
commands:
  description: The commands sent (in check mode, that would be sent), confirm included.
  returned: always
  type: list
  elements: str
  sample: ["set local port ch 2 = 7002", "confirm configuration"]
outcomes:
  description: Each command with its outcome (applied, mismatch, refused, unknown, notSent).
  returned: when commands were sent
  type: list
  elements: dict
not_applied:
  description: The commands that were refused or not sent.
  returned: when commands were sent
  type: list
  elements: str
verified:
  description: Whether every value named was seen again in the read-back.
  returned: when commands were sent
  type: bool
confirmed:
  description: Whether the confirm was answered (true, false, or "unknown").
  returned: when commands were sent
  type: raw
moved_to:
  description: Where the device answers after a network change.
  returned: when the device moved
  type: str
warnings_found:
  description: What looks wrong in the configuration the document makes (see tarnel-document(5)).
  returned: always
  type: list
  elements: str
gathered:
  description: The device's document.
  returned: when I(state=gathered)
  type: dict
rendered:
  description: Every frame I(config) names, as hex and meaning.
  returned: when I(state=rendered)
  type: list
  elements: dict
  sample: [{"frame": "FA FB 02 03 01 1B 59 00 00 FC FD", "command": "set local port ch 1 = 7001"}]
"""

from ansible.module_utils.basic import AnsibleModule

from ansible_collections.tarnel.device.plugins.module_utils.module_options import MODULE_OPTIONS
from ansible_collections.tarnel.device.plugins.module_utils.tarnel_cli import (
    EXIT_OK, CliError, TarnelCli, address_refusal, apply_summary, document_of, dry_run_summary,
    failure_message, is_changed, stripped_document)

# What the module takes is what DOCUMENTATION says it takes (generators/module_options.py).
OPTIONS = MODULE_OPTIONS["config"]


def read_device(module, cli, address):
    """The device's document, or the task fails with tarnel-cli's message."""
    rc, results, err = cli.run("show", [address])
    result = results[0] if results else {}
    if rc != EXIT_OK or "document" not in result:
        module.fail_json(msg=failure_message(result, err), commands=[])
    return stripped_document(result["document"])


def rendered(module, cli, document):
    options = ["--fill-factory"] if module.params["state"] == "replaced" else []
    rc, results, err = cli.with_document(document, "render", options=options)
    if rc != EXIT_OK or not results:
        module.fail_json(msg=failure_message(None, err), commands=[])
    module.exit_json(changed=False, rendered=results[0]["commands"],
                     commands=[c["command"] for c in results[0]["commands"]],
                     notes=results[0].get("notes", []))


def apply_options(module):
    params = module.params
    arguments = []
    if params["confirm"]:
        arguments.append("--confirm")
    if params["with_network"]:
        arguments.append("--with-network")
    if params["with_mac"]:
        arguments.append("--with-mac")
    else:
        arguments.append("--pin-mac")
    if params["state"] == "replaced":
        arguments.append("--fill-factory")
    if module.check_mode:
        arguments.append("--dry-run")
    return arguments


def applied(module, cli, document):
    before = read_device(module, cli, module.params["address"]) if module._diff else None
    rc, results, err = cli.with_document(document, "apply", [module.params["address"]],
                                         apply_options(module))
    report(module, before, rc, results, err)


def found_and_applied(module, cli, document):
    """The document applied to the unit with its MAC, wherever it answers."""
    if not document.get("mac"):
        module.fail_json(msg="find follows the unit by config.mac, and none is given",
                         commands=[])
    for where in module.params["find"]:
        refusal = address_refusal(where, allow_range=True)
        if refusal:
            module.fail_json(msg="find: " + refusal, commands=[])

    def found(options):
        return cli.with_folder(module.params["address"], document, "apply",
                               module.params["find"],
                               lambda folder: ["--each", folder, "--find"] + options)

    # Where the unit is is known only once it is found: the document a dry run reads there
    # is the one before (in check mode, that run is the task's own).
    options = apply_options(module)
    before = None
    if module._diff and not module.check_mode:
        before = read_by_dry_run(found(options + ["--dry-run"]))
    run = found(options)
    if module._diff and module.check_mode:
        before = read_by_dry_run(run)
    report(module, before, *run)


def read_by_dry_run(run):
    """The document a dry run read from the unit; None when it found none."""
    rc, results, _ = run
    if rc != EXIT_OK or not results or results[0].get("status") != "dryRun":
        return None
    return stripped_document(results[0].get("after"))


def report(module, before, rc, results, err):
    if not results:
        module.fail_json(msg=failure_message(None, err), commands=[])
    result = results[0]
    if module.check_mode and rc == EXIT_OK:
        summary = dry_run_summary(result)
        after = stripped_document(result.get("wouldBe"))
        changed = summary.pop("changed")
    else:
        summary = apply_summary(result)
        after = summary.pop("after")
        changed = is_changed(result)
    summary["warnings_found"] = summary.pop("warnings")
    if rc != EXIT_OK:  # a unit that may have taken a command counts as changed
        module.fail_json(msg=failure_message(result, err), changed=changed is not False,
                         **summary)
    output = dict(changed=changed is not False, after=after, **summary)
    if before is not None:
        output["before"] = before
        output["diff"] = dict(before=before, after=after)
    module.exit_json(**output)


# What the options alone do not say; the action plugin checks the same rules.
REQUIRED_IF = [("state", "merged", ["config"]), ("state", "replaced", ["config"]),
               ("state", "rendered", ["config"])]


def run_module(module):
    """The task, on whatever runs it: this module on its host, or the action plugin on the
    controller (with an object that offers what the module uses of AnsibleModule)."""
    params = module.params
    refusal = address_refusal(params["address"])
    if refusal:
        module.fail_json(msg=refusal, commands=[])
    try:
        cli = TarnelCli(module, params["cli_path"], params["timeout_ms"])
        if params["state"] == "gathered":
            module.exit_json(changed=False, gathered=read_device(module, cli, params["address"]))
        document = document_of(params["config"] or {})
        if params["state"] == "rendered":
            rendered(module, cli, document)
        if params["find"]:
            found_and_applied(module, cli, document)
        applied(module, cli, document)
    except CliError as error:
        module.fail_json(msg=str(error))


def main():
    module = AnsibleModule(argument_spec=OPTIONS, required_if=REQUIRED_IF,
                           supports_check_mode=True)
    run_module(module)


if __name__ == "__main__":
    main()
