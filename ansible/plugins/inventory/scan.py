# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
name: scan
short_description: The Tarnel device servers that answer in address ranges
version_added: "1.0.0"
description:
  - Scans the ranges of its YAML source with C(tarnel-cli --json scan) and yields one host per
    answering device, named after its address, with C(ansible_connection=local), its MAC in
    C(tarnel_mac), its address in C(tarnel_address) and its configuration document in
    C(tarnel_document), its network (C(10.20.0.0/24), from its ip and mask) in
    C(tarnel_network), all in the group C(tarnel_devices).
  - What is read from a unit is data, marked unsafe so that a template in it is never evaluated
    (C(ansible-inventory --list) shows each such value under the one key C(__ansible_unsafe)). A
    unit's address that is not a plain host name, or is a group's or a reserved one, refuses
    the source, which then adds no host.
  - C(compose), C(groups) and C(keyed_groups) make more variables and groups from those, as
    the C(constructed) plugin does; C(strict) makes a faulty expression fail the inventory.
  - The source file's name must end in C(tarnel_scan.yml) or C(tarnel_scan.yaml).
author:
  - Tarnel developers
extends_documentation_fragment:
  - constructed
  - tarnel.device.tarnel_cli
options:
  plugin:
    description: The name of this plugin.
    required: true
    choices: [tarnel.device.scan]
  ranges:
    description: The address ranges to scan (C(a.b.c.d/n) with n >= 16, C(a.b.c.d-e)).
    type: list
    elements: str
    required: true
"""

EXAMPLES = r"""
# site.tarnel_scan.yml; then: ansible-inventory -i site.tarnel_scan.yml --list
plugin: tarnel.device.scan
ranges:
  - 192.168.10.0/24
  - 192.168.11.0/24
# A group per network (network_192_168_10_0_24), and each unit's name from a MAC table.
keyed_groups:
  - key: tarnel_network
    prefix: network
compose:
  unit_name: "{'04-12-7F-00-0A-0B': 'press-1', '04-12-7F-00-0A-0C': 'press-2'}[tarnel_mac]"
groups:
  presses: tarnel_document.channels[0].baud == 19200
strict: false
"""

import json
import os
import shutil
import subprocess

from ansible.errors import AnsibleParserError
from ansible.plugins.inventory import BaseInventoryPlugin, Constructable

from ansible_collections.tarnel.device.plugins.module_utils.tarnel_cli import (
    CliError, devices_found, network_of, parse_json_lines)
from ansible_collections.tarnel.device.plugins.plugin_utils.constructed import UnitHosts


class InventoryModule(BaseInventoryPlugin, Constructable):
    NAME = "tarnel.device.scan"

    def verify_file(self, path):
        return super(InventoryModule, self).verify_file(path) and path.endswith(
            ("tarnel_scan.yml", "tarnel_scan.yaml"))

    def parse(self, inventory, loader, path, cache=True):
        super(InventoryModule, self).parse(inventory, loader, path, cache)
        self._read_config_data(path)
        cli = self.get_option("cli_path") or shutil.which("tarnel-cli")
        if not cli:
            raise AnsibleParserError("tarnel-cli is not on PATH; name it with cli_path")
        hosts = UnitHosts(self, "tarnel_devices")
        for address_range in self.get_option("ranges"):
            for device in self._scan(cli, address_range):
                host = device["address"]
                hosts.add(host, "the unit at %s" % json.dumps(host),
                          (("ansible_connection", "local"),),
                          (("tarnel_address", host), ("tarnel_mac", device["mac"]),
                           ("tarnel_document", device["document"]),
                           ("tarnel_network", network_of(device["document"]))))
        hosts.done()

    def _scan(self, cli, address_range):
        command = [cli, "--json", "--timeout-ms", str(self.get_option("timeout_ms")), "scan",
                   "--", address_range]
        try:
            run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 check=False, env=dict(os.environ))
        except OSError as error:
            raise AnsibleParserError("cannot run %s: %s" % (cli, error))
        if run.returncode not in (0, 1, 3):
            raise AnsibleParserError("tarnel-cli scan %s: %s" % (
                address_range, run.stderr.decode("utf-8", "replace").strip()))
        try:
            return devices_found(parse_json_lines(run.stdout.decode("utf-8")))
        except CliError as error:
            raise AnsibleParserError(str(error))
