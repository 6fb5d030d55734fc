# Each module's DOCUMENTATION names exactly the options the module takes (its OPTIONS), each
# with its type, choices, default and whether it is required, suboptions included. What
# validate-modules checks, for the part of it that needs no virtual environment.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import importlib

import pytest
import yaml

MODULES = ["config", "info"]


def fragment_options(name):
    """The options a doc fragment of this collection (tarnel.device.NAME) documents."""
    assert name.startswith("tarnel.device."), name
    fragment = importlib.import_module(
        "ansible_collections.tarnel.device.plugins.doc_fragments." + name.split(".")[-1])
    return yaml.safe_load(fragment.ModuleDocFragment.DOCUMENTATION)["options"]


def compare(documented, taken, where):
    assert set(documented) == set(taken), where
    for name, option in taken.items():
        doc = documented[name]
        at = "%s.%s" % (where, name)
        assert doc.get("type", "str") == option.get("type", "str"), at
        assert bool(doc.get("required", False)) == bool(option.get("required", False)), at
        assert doc.get("default") == option.get("default"), at
        assert doc.get("choices") == option.get("choices"), at
        assert doc.get("elements") == option.get("elements"), at
        assert "description" in doc, at
        if "options" in option:
            compare(doc.get("suboptions", {}), option["options"], at)


@pytest.mark.parametrize("name", MODULES)
def test_the_documentation_names_the_options_the_module_takes(name):
    module = importlib.import_module("ansible_collections.tarnel.device.plugins.modules." + name)
    documentation = yaml.safe_load(module.DOCUMENTATION)
    assert documentation["module"] == name
    options = dict(documentation["options"])
    for fragment in documentation.get("extends_documentation_fragment", []):
        options.update(fragment_options(fragment))
    compare(options, module.OPTIONS, name)
    yaml.safe_load(module.EXAMPLES)
    assert yaml.safe_load(module.RETURN)
