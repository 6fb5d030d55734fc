# -*- coding: utf-8 -*-
# What the collection's inventory plugins share: a unit's host, whose name must be a plain one
# that takes no group's or reserved name, and whose values, read from a document or a unit,
# are data (marked unsafe: a template in them is never evaluated); then compose, groups and
# keyed_groups on its variables as the constructed plugin has them, strict or not.
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import re

from ansible import constants
from ansible.errors import AnsibleParserError
from ansible.utils.unsafe_proxy import wrap_var

# Letters, digits, '.', '_' and '-', a letter or digit first: nothing a host pattern, a
# template or a command line reads as more than a name.
PLAIN_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]*$")
RESERVED_NAMES = ("all", "ungrouped") + tuple(constants.LOCALHOST)


def name_refusal(name, groups):
    """Why name cannot be a unit's host (None when it can): groups are the inventory's."""
    shown = json.dumps(name)
    if not isinstance(name, str) or not PLAIN_NAME.match(name):
        return "the host name %s is not a plain name (letters, digits, '.', '_' and '-', " \
               "a letter or digit first)" % shown
    if name in RESERVED_NAMES:
        return "the host name %s is reserved" % shown
    if name in groups:
        return "the host name %s is a group's name" % shown
    return None


class UnitHosts(object):
    """The hosts one inventory source adds, each unit's name checked first: a refused one
    names where it comes from and leaves none of the hosts the source made behind."""

    def __init__(self, plugin, group):
        self.plugin = plugin
        self.group = group
        self.origins = {}  # host name: where it comes from
        self.made = []     # the hosts this source made (not another's)
        plugin.inventory.add_group(group)

    def add(self, host, origin, plain, data):
        """The host with the variables plain (the plugin's own) and data (read from a
        document or a unit), then what the source constructs from them."""
        if host in self.origins:
            self.refuse("%s and %s both name the host %s" % (self.origins[host], origin, host))
        refusal = name_refusal(host, self.plugin.inventory.groups)
        if refusal:
            self.refuse("%s: %s" % (origin, refusal))
        self.origins[host] = origin
        if host not in self.plugin.inventory.hosts:
            self.made.append(host)
        self.plugin.inventory.add_host(host, group=self.group)
        for name, value in plain:
            self.plugin.inventory.set_variable(host, name, value)
        for name, value in data:
            self.plugin.inventory.set_variable(host, name, wrap_var(value))
        construct(self.plugin, host)

    def done(self):
        """Once every host is added: none is named as a group the source constructed."""
        for host, origin in sorted(self.origins.items()):
            if host in self.plugin.inventory.groups:
                self.refuse("%s: the host name %s is a group's name" % (origin, json.dumps(host)))

    def refuse(self, message):
        for host in self.made:
            self.plugin.inventory.remove_host(self.plugin.inventory.get_host(host))
        self.origins, self.made = {}, []
        raise AnsibleParserError(message)


def construct(plugin, host):
    """Applies the source's compose, then its groups and keyed_groups, to one host."""
    strict = plugin.get_option("strict")
    variables = plugin.inventory.get_host(host).get_vars()
    plugin._set_composite_vars(plugin.get_option("compose"), variables, host, strict=strict)
    variables = plugin.inventory.get_host(host).get_vars()  # with what compose made
    plugin._add_host_to_composed_groups(plugin.get_option("groups"), variables, host,
                                        strict=strict)
    plugin._add_host_to_keyed_groups(plugin.get_option("keyed_groups"), variables, host,
                                     strict=strict)
