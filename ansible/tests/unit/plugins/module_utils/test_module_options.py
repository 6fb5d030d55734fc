# A module's options are made from its documentation at development time and committed:
# types, defaults, choices, elements, aliases and suboptions as documented, the shared
# fragment's options added, and the description left out. The committed tables are what the
# documentation makes now, a module takes them on a host without PyYAML, and the options every
# tarnel-cli plugin shares are documented once, in the fragment.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import importlib
import json
import os
import runpy
import subprocess
import sys
import types

import pytest
import yaml

from conftest import COLLECTION, STAGED


def load_generator():
    path = os.path.join(COLLECTION, "generators", "module_options.py")
    return types.SimpleNamespace(**runpy.run_path(path))


generator = load_generator()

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

MODULES = ["config", "info"]


def test_the_documentation_is_what_the_module_takes():
    assert generator.documented_options(DOC) == {
        "address": {"type": "str", "required": True, "aliases": ["host"]},
        "ports": {"type": "list", "elements": "dict", "options": {
            "channel": {"type": "int", "choices": [1, 2]},
            "speed": {"type": "str", "default": "fast"},
        }},
        "timeout_ms": {"type": "int", "default": 1500},
        "cli_path": {"type": "path"},
    }


def test_the_committed_tables_are_what_the_documentation_makes():
    with open(generator.OPTIONS_FILE) as f:
        committed = f.read()
    assert committed == generator.rendered(generator.documented_modules()), \
        "run python3 ansible/generators/module_options.py"


@pytest.mark.parametrize("name", MODULES)
def test_each_module_takes_what_it_documents(name):
    module = importlib.import_module("ansible_collections.tarnel.device.plugins.modules." + name)
    documentation = yaml.safe_load(module.DOCUMENTATION)
    assert documentation["module"] == name
    assert module.OPTIONS == generator.documented_options(module.DOCUMENTATION)
    assert set(module.OPTIONS) == set(documentation["options"]) | {"timeout_ms", "cli_path"}
    assert module.OPTIONS["address"]["required"] is True
    yaml.safe_load(module.EXAMPLES)
    assert yaml.safe_load(module.RETURN)


@pytest.mark.parametrize("name", MODULES)
def test_a_module_takes_its_options_on_a_host_without_pyyaml(name, tmp_path):
    (tmp_path / "yaml.py").write_text('raise ImportError("no PyYAML on this host")\n')
    run = subprocess.run(
        [sys.executable, "-m", "ansible_collections.tarnel.device.plugins.modules." + name],
        input=json.dumps({"ANSIBLE_MODULE_ARGS": {"timeout_ms": 500}}).encode(),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path), STAGED])))
    result = json.loads(run.stdout.decode())
    assert result["failed"] is True
    assert result["msg"] == "missing required arguments: address"
    assert result["invocation"]["module_args"]["timeout_ms"] == 500


@pytest.mark.parametrize("path", ["modules/config.py", "modules/info.py", "inventory/scan.py"])
def test_the_options_of_tarnel_cli_come_from_the_fragment(path):
    documentation = yaml.safe_load(
        generator.assigned_text(os.path.join(COLLECTION, "plugins", path), "DOCUMENTATION"))
    assert "tarnel.device.tarnel_cli" in documentation["extends_documentation_fragment"]
    shared = generator.fragment_options("tarnel.device.tarnel_cli")
    assert set(shared) == {"timeout_ms", "cli_path"}
    assert not set(shared) & set(documentation["options"])
