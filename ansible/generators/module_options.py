# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
"""Writes plugins/module_utils/module_options.py, the options each module takes as
AnsibleModule checks them, from the module's DOCUMENTATION and the doc fragments it extends:
the documentation stays the one description of them, and a managed host needs no YAML parser
to learn them. Run it after changing a module's documentation (a unit test fails until then):

    python3 ansible/generators/module_options.py
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import ast
import json
import os
import sys

import yaml

COLLECTION = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULES = os.path.join(COLLECTION, "plugins", "modules")
FRAGMENTS = os.path.join(COLLECTION, "plugins", "doc_fragments")
OPTIONS_FILE = os.path.join(COLLECTION, "plugins", "module_utils", "module_options.py")
OWN_FRAGMENT = "tarnel.device."

# What of an option's documentation AnsibleModule checks its parameters against.
CHECKED_KEYS = ("type", "required", "default", "choices", "elements", "aliases", "no_log")
WIDTH = 100

HEADER = '''# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
# Written by generators/module_options.py from each module's DOCUMENTATION and the doc
# fragments it extends; run it again instead of editing this file.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

'''


def assigned_text(path, name):
    """The string assigned to name in the Python file at path (a class's attribute too),
    read without importing the file."""
    with open(path, "rb") as f:
        tree = ast.parse(f.read(), path)
    for node in ast.walk(tree):
        if isinstance(node, ast.Assign) and any(
                isinstance(target, ast.Name) and target.id == name for target in node.targets):
            return ast.literal_eval(node.value)
    raise ValueError("%s: no %s" % (path, name))


def fragment_options(fragment):
    """The options a doc fragment of this collection (tarnel.device.NAME) documents."""
    name = fragment[len(OWN_FRAGMENT):] if fragment.startswith(OWN_FRAGMENT) else ""
    if not name or "." in name:
        raise ValueError("%s: only this collection's fragments are read" % fragment)
    path = os.path.join(FRAGMENTS, name + ".py")
    return yaml.safe_load(assigned_text(path, "DOCUMENTATION"))["options"]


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
    """A module's options as its DOCUMENTATION and its fragments give them, merged as
    ansible-doc merges them: a fragment's options after the module's own, which win."""
    doc = yaml.safe_load(documentation)
    options = dict(doc.get("options") or {})
    for fragment in doc.get("extends_documentation_fragment") or []:
        for name, option in fragment_options(fragment).items():
            options[name] = dict(option, **options.get(name, {}))
    return taken_options(options)


def documented_modules():
    """Each module's options, by the module's name, in the order of the names."""
    tables = {}
    for entry in sorted(os.listdir(MODULES)):
        if entry.endswith(".py") and not entry.startswith("_"):
            path = os.path.join(MODULES, entry)
            tables[entry[:-len(".py")]] = documented_options(assigned_text(path, "DOCUMENTATION"))
    return tables


def literal(value):
    """value as Python source: strings in double quotes, as the collection writes them."""
    if isinstance(value, (bool, type(None))):
        return repr(value)
    if isinstance(value, list):
        return "[" + ", ".join(literal(item) for item in value) + "]"
    if isinstance(value, dict):
        return "{" + ", ".join("%s: %s" % (literal(k), literal(v)) for k, v in value.items()) + "}"
    return json.dumps(value) if isinstance(value, str) else repr(value)


def option_lines(options, indent):
    """One line per option (one check a line where they do not fit on one), its
    suboptions below it one step further in."""
    lines = []
    for name, entry in options.items():
        head = "%s%s: {" % (" " * indent, literal(name))
        checks = ["%s: %s" % (literal(k), literal(v)) for k, v in entry.items() if k != "options"]
        checks[-1] += ', "options": {' if "options" in entry else "},"
        if len(head) + len(", ".join(checks)) > WIDTH:
            lines.append(head)
            lines.extend("%s%s%s" % (" " * (indent + 4), check, "," if i + 1 < len(checks) else "")
                         for i, check in enumerate(checks))
        else:
            lines.append(head + ", ".join(checks))
        if "options" in entry:
            lines.extend(option_lines(entry["options"], indent + 4))
            lines.append(" " * indent + "}},")
    return lines


def rendered(tables):
    """The text of module_options.py for tables."""
    lines = ["MODULE_OPTIONS = {"]
    for module, options in tables.items():
        lines.append("    %s: {" % literal(module))
        lines.extend(option_lines(options, 8))
        lines.append("    },")
    lines.append("}")
    return HEADER + "\n".join(lines) + "\n"


def main():
    text = rendered(documented_modules())
    with open(OPTIONS_FILE + ".new", "w") as f:
        f.write(text)
    os.replace(OPTIONS_FILE + ".new", OPTIONS_FILE)
    print("wrote %s" % os.path.relpath(OPTIONS_FILE), file=sys.stderr)


if __name__ == "__main__":
    main()
