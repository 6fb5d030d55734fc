# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
name: site
short_description: The units of a Tarnel site folder, one host per document
version_added: "1.0.0"
description:
  - Reads the site folder of its YAML source, the configuration documents that
    C(tarnel-cli plan) or C(export -d) writes (C(A.B.C.D.json)), and yields one host per
    document, in the group C(tarnel_site). No device is contacted.
  - A host is named after the document's C(name) when it has one, else after its C(mac),
    else after the file's address. That name must be a plain one (letters, digits, C(.),
    C(_) and C(-), a letter or digit first) and no group's (C(tarnel_site), another source's,
    or one that C(groups) or C(keyed_groups) make) nor reserved (C(all), C(ungrouped),
    C(localhost), C(127.0.0.1), C(::1)); else the source is refused, naming the document,
    and adds no host.
  - Each host has C(ansible_connection=local), C(ansible_host) and C(tarnel_address) set to the
    planned address (the document's C(ip), else the file's), its MAC in C(tarnel_mac), the
    document in C(tarnel_document), the same as the C(config) option of C(tarnel.device.config)
    takes it (no format, version, name or descriptions) in C(tarnel_config), its file in
    C(tarnel_document_path) and the address where units answer fresh from the box in
    C(tarnel_factory_address).
  - What is read from a document is data, marked unsafe so that a template in it is never evaluated,
    wherever a play or C(compose) uses it (C(ansible-inventory --list) shows each such value
    under the one key C(__ansible_unsafe)).
  - C(compose), C(groups) and C(keyed_groups) work as in the C(constructed) plugin.
  - The source file's name must end in C(tarnel_site.yml) or C(tarnel_site.yaml).
author:
  - Tarnel developers
extends_documentation_fragment:
  - constructed
options:
  plugin:
    description: The name of this plugin.
    required: true
    choices: [tarnel.device.site]
  folder:
    description: The site folder, relative to the source file unless absolute (C(~) is the
      home folder), from whatever folder Ansible runs.
    type: str
    required: true
  factory_address:
    description: Where a unit answers before it is readdressed (an address or a range to
      search); the factory's C(192.168.1.200) by default.
    type: str
    default: 192.168.1.200
"""

EXAMPLES = r"""
# line3.tarnel_site.yml beside the folder line3/ that tarnel-cli plan wrote
plugin: tarnel.device.site
folder: line3
keyed_groups:
  - key: tarnel_document.channels[0].baud | default('none')
    prefix: baud
"""

import json
import os
import re

from ansible.errors import AnsibleParserError
from ansible.plugins.inventory import BaseInventoryPlugin, Constructable

from ansible_collections.tarnel.device.plugins.module_utils.tarnel_cli import network_of
from ansible_collections.tarnel.device.plugins.plugin_utils.constructed import UnitHosts

CONFIG_KEYS = ("ip", "mask", "gateway", "mac", "channels")
DOCUMENT_NAME = re.compile(r"^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\.json$")
MAX_DOCUMENT_BYTES = 1 << 20


def read_document(path):
    if os.path.getsize(path) > MAX_DOCUMENT_BYTES:
        raise AnsibleParserError("%s: is larger than 1 MiB" % path)
    try:
        with open(path, "rb") as f:
            document = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as error:
        raise AnsibleParserError("%s: %s" % (path, error))
    if not isinstance(document, dict) or document.get("format") != "tarnel-device-config":
        raise AnsibleParserError("%s: not a tarnel-device-config document" % path)
    return document


def config_of(document):
    """The document as tarnel.device.config's config option takes it."""
    config = dict((k, v) for k, v in document.items() if k in CONFIG_KEYS)
    if "channels" in config:
        config["channels"] = [dict((k, v) for k, v in channel.items() if k != "description")
                              for channel in config["channels"]]
    return config


class InventoryModule(BaseInventoryPlugin, Constructable):
    NAME = "tarnel.device.site"

    def verify_file(self, path):
        return super(InventoryModule, self).verify_file(path) and path.endswith(
            ("tarnel_site.yml", "tarnel_site.yaml"))

    def parse(self, inventory, loader, path, cache=True):
        super(InventoryModule, self).parse(inventory, loader, path, cache)
        self._read_config_data(path)
        # Not a path option: Ansible would read it from the folder it runs in.
        folder = os.path.join(os.path.dirname(os.path.abspath(path)),
                              os.path.expanduser(self.get_option("folder")))
        if not os.path.isdir(folder):
            raise AnsibleParserError("%s: is not a directory" % folder)
        hosts = UnitHosts(self, "tarnel_site")
        for entry in sorted(os.listdir(folder)):
            if DOCUMENT_NAME.match(entry):
                self.add_unit(hosts, os.path.join(folder, entry), entry[:-len(".json")])
        hosts.done()

    def add_unit(self, hosts, document_path, file_address):
        """The document's host, named after its name, else its MAC, else its file."""
        document = read_document(document_path)
        address = document.get("ip") or file_address
        hosts.add(document.get("name") or document.get("mac") or file_address, document_path,
                  (("ansible_connection", "local"),
                   ("tarnel_factory_address", self.get_option("factory_address"))),
                  (("ansible_host", address), ("tarnel_address", address),
                   ("tarnel_mac", document.get("mac")), ("tarnel_document", document),
                   ("tarnel_config", config_of(document)), ("tarnel_document_path", document_path),
                   ("tarnel_network", network_of(document))))
