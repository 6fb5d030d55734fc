# A module's options are read from its documentation: types, defaults, choices, elements,
# aliases and suboptions as documented, the shared fragment's options added, and the
# description left out; the collection's own modules take what they document.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import importlib

import pytest
import yaml

from ansible_collections.tarnel.device.plugins.module_utils.options import documented_options

DOC = r"""
module: sample
options:
  address:
    description: Where.
    type: str
    required: true
    aliases: [host]
  ports:
    description: Several.
    type: list
    elements: dict
    suboptions:
      channel:
        description: Which.
        type: int
        choices: [1, 2]
      speed:
        description: How fast.
        default: fast
extends_documentation_fragment:
  - tarnel.device.tarnel_cli
"""


def test_the_documentation_is_the_argument_spec():
    assert documented_options(DOC) == {
        "address": {"type": "str", "required": True, "aliases": ["host"]},
        "ports": {"type": "list", "elements": "dict", "options": {
            "channel": {"type": "int", "choices": [1, 2]},
            "speed": {"type": "str", "default": "fast"},
        }},
        "timeout_ms": {"type": "int", "default": 1500},
        "cli_path": {"type": "path"},
    }


@pytest.mark.parametrize("name", ["config", "info"])
def test_each_module_takes_what_it_documents(name):
    module = importlib.import_module("ansible_collections.tarnel.device.plugins.modules." + name)
    documentation = yaml.safe_load(module.DOCUMENTATION)
    assert documentation["module"] == name
    assert set(module.OPTIONS) == set(documentation["options"]) | {"timeout_ms", "cli_path"}
    assert module.OPTIONS["address"]["required"] is True
    yaml.safe_load(module.EXAMPLES)
    assert yaml.safe_load(module.RETURN)
