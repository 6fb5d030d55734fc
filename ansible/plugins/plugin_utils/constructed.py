# -*- coding: utf-8 -*-
# What the collection's inventory plugins share with the constructed plugin: compose, groups
# and keyed_groups on a host's variables, strict or not.
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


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
