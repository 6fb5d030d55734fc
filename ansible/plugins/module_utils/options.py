# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
"""The options a module takes, read from its own DOCUMENTATION and the fragments it extends:
the documentation is the one description of them, so the two cannot drift apart. The options
every module shares live here, for the doc fragment to show and the modules to take."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible.module_utils.common.yaml import HAS_YAML, yaml_load

SHARED_OPTIONS = r"""
options:
  timeout_ms:
    description: Bound of the connect and of each reply wait, in milliseconds.
    type: int
    default: 1500
  cli_path:
    description: The tarnel-cli program; found on C(PATH) when not given.
    type: path
"""

FRAGMENTS = {"tarnel.device.tarnel_cli": SHARED_OPTIONS}

# What of an option's documentation AnsibleModule checks its parameters against.
CHECKED_KEYS = ("type", "required", "default", "choices", "elements", "aliases", "no_log")

MISSING_YAML = ("the options of this module are read from its documentation, which needs "
                "PyYAML on this host (Debian: python3-yaml)")


def taken_options(options):
    """Documented options as AnsibleModule takes them, suboptions included."""
    taken = {}
    for name, option in options.items():
        entry = dict((key, option[key]) for key in CHECKED_KEYS if key in option)
        entry.setdefault("type", "str")
        if "suboptions" in option:
            entry["options"] = taken_options(option["suboptions"])
        taken[name] = entry
    return taken


def documented_options(documentation):
    """A module's options as its DOCUMENTATION and its fragments give them; None without
    PyYAML."""
    if not HAS_YAML:
        return None
    doc = yaml_load(documentation)
    options = dict(doc.get("options") or {})
    for fragment in doc.get("extends_documentation_fragment") or []:
        options.update(yaml_load(FRAGMENTS[fragment])["options"])
    return taken_options(options)
