#!/usr/bin/python
# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: info
short_description: Read the configuration of Tarnel device servers
version_added: "1.0.0"
description:
  - Reads the configuration document of one device, or of every device that answers in an
    address range, through C(tarnel-cli --json), for audits and registered variables.
  - Nothing is ever sent but queries.
author:
  - Tarnel developers
options:
  address:
    description:
      - One device's IPv4 address, or a range (C(a.b.c.d/n) with n >= 16, C(a.b.c.d-e) or
        C(a.b.c.d-a.b.c.e)); TCP port 65530 is always used. Anything else fails the task, and
        so does a range tarnel-cli refuses, with its message.
    type: str
    required: true
extends_documentation_fragment:
  - tarnel.device.tarnel_cli
notes:
  - Supports check mode; it changes nothing either way.
seealso:
  - module: tarnel.device.config
"""

EXAMPLES = r"""
- name: Audit one unit
  tarnel.device.info:
    address: 192.168.1.200
  register: unit

- name: Every unit of a site's /24
  tarnel.device.info:
    address: 192.168.10.0/24
  register: site
"""

RETURN = r"""
gathered:
  description: One entry per device that answered, in address order.
  returned: always
  type: list
  elements: dict
  contains:
    address:
      description: Where the device answers.
      type: str
    mac:
      description: The device's MAC.
      type: str
    document:
      description: The device's configuration document (see tarnel-document(5)).
      type: dict
"""

from ansible.module_utils.basic import AnsibleModule

from ansible_collections.tarnel.device.plugins.module_utils.module_options import MODULE_OPTIONS
from ansible_collections.tarnel.device.plugins.module_utils.tarnel_cli import (
    EXIT_INPUT, EXIT_OK, CliError, TarnelCli, address_refusal, devices_found, failure_message,
    is_range)


# What the module takes is what DOCUMENTATION says it takes (generators/module_options.py).
OPTIONS = MODULE_OPTIONS["info"]


REQUIRED_IF = []


def run_module(module):
    """The task, on this module's host or, through the action plugin, on the controller."""
    params = module.params
    refusal = address_refusal(params["address"], allow_range=True)
    if refusal:
        module.fail_json(msg=refusal)
    try:
        cli = TarnelCli(module, params["cli_path"], params["timeout_ms"])
        address = params["address"]
        rc, results, err = cli.run("scan" if is_range(address) else "show", [address])
        found = devices_found(results)
        if rc == EXIT_INPUT:  # refused by tarnel-cli: nothing was asked
            module.fail_json(msg=failure_message(None, err))
        if not is_range(address) and (rc != EXIT_OK or not found):
            module.fail_json(msg=failure_message(results[0] if results else None, err))
        module.exit_json(changed=False, gathered=found)
    except CliError as error:
        module.fail_json(msg=str(error))


def main():
    module = AnsibleModule(argument_spec=OPTIONS, supports_check_mode=True)
    run_module(module)


if __name__ == "__main__":
    main()
