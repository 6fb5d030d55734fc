# Each module's DOCUMENTATION says what its argument spec takes: every option, its type,
# choices, default and whether it is required, suboptions included. What validate-modules
# checks, for the part of it that needs no virtual environment.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import importlib

import pytest
import yaml

MODULES = ["config", "info"]


def spec_of(module):
    if hasattr(module, "ARGUMENT_SPEC"):
        return module.ARGUMENT_SPEC
    captured = {}

    class Stop(Exception):
        pass

    def capture(argument_spec, **_):
        captured.update(argument_spec)
        raise Stop()

    original = module.AnsibleModule
    module.AnsibleModule = capture
    try:
        module.main()
    except Stop:
        pass
    finally:
        module.AnsibleModule = original
    return captured


def compare(documented, spec, where):
    assert set(documented) == set(spec), where
    for name, option in spec.items():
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
def test_the_documentation_matches_the_argument_spec(name):
    module = importlib.import_module("ansible_collections.tarnel.device.plugins.modules." + name)
    documentation = yaml.safe_load(module.DOCUMENTATION)
    assert documentation["module"] == name
    compare(documentation["options"], spec_of(module), name)
    yaml.safe_load(module.EXAMPLES)
    assert yaml.safe_load(module.RETURN)
