# Documents and units whose values are templates: the inventories hand them on as data, so
# nothing in them runs on the control host, however a play uses them; a host name that is not
# a plain name, or that would take a group's or a reserved name, is refused with the document
# that gives it. Nothing listens at the documents' addresses (127.0.73).
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import subprocess

import pytest

from test_site import CLI, listed

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "site")
NET = "127.0.73"

# Every value a play may template, of the host, of the document and of what compose made.
SHOW_ALL = """
- hosts: all
  gather_facts: false
  tasks:
    - ansible.builtin.debug:
        msg: "{{ inventory_hostname }} {{ ansible_host | default('') }} {{ tarnel_address }} {{ tarnel_mac }}
          {{ tarnel_document }} {{ tarnel_config | default('') }} {{ label | default('') }}"
"""


def template(marker):
    """A value that, evaluated as a template, makes the file marker."""
    return "{{ lookup('pipe', 'touch %s') }}" % marker


def document(number, **values):
    base = {"format": "tarnel-device-config", "version": 1, "name": "press-%d" % number,
            "ip": "%s.%d" % (NET, number), "mask": "255.255.255.0",
            "mac": "04-12-7F-00-49-%02X" % number,
            "channels": [{"channel": 1, "remoteIp": "%s.200" % NET, "remotePort": 502,
                          "baud": 115200}]}
    base.update(values)
    return base


def site_source(work, documents, extra=""):
    folder = work / "line"
    folder.mkdir()
    for n, content in enumerate(documents):
        (folder / ("%s.%d.json" % (NET, 11 + n))).write_text(json.dumps(content))
    source = work / "line.tarnel_site.yml"
    source.write_text("plugin: tarnel.device.site\nfolder: line\nfactory_address: %s.10\n%s"
                      % (NET, extra))
    return source


def scan_source(work, reported, extra=""):
    """A scan source whose tarnel-cli reports the result reported, whatever it is asked."""
    (work / "scan.json").write_text(json.dumps(reported) + "\n")
    cli = work / "tarnel-cli"
    cli.write_text("#!/bin/sh\ncat %s\n" % (work / "scan.json"))
    cli.chmod(0o755)
    source = work / "unit.tarnel_scan.yml"
    source.write_text("plugin: tarnel.device.scan\nranges: [%s.20]\ncli_path: %s\n%s"
                      % (NET, cli, extra))
    return source


def environment(work, plugin):
    return dict(os.environ, ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0",
                ANSIBLE_LOCAL_TEMP=str(work / "tmp"), ANSIBLE_INVENTORY_ENABLED=plugin,
                PATH=os.path.dirname(CLI) + os.pathsep + os.environ.get("PATH", ""))


def run(work, plugin, command):
    """(exit code, standard output, standard error) of command."""
    done = subprocess.run(command, cwd=str(work), env=environment(work, plugin),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    return (done.returncode, done.stdout.decode("utf-8", "replace"),
            done.stderr.decode("utf-8", "replace"))


def playbooks(work, plugin, source, *names):
    """The output of each playbook against source; the playbook SHOW_ALL by its name."""
    (work / "show.yml").write_text(SHOW_ALL)
    return "".join("".join(run(work, plugin, ["ansible-playbook", "-i", str(source), name])[1:])
                   for name in names)


def says(text, message):
    """Whether text holds message, however its lines were wrapped (warnings come wrapped,
    at a space or after a hyphen)."""
    return "".join(message.split()) in "".join(text.split())


def nothing_ran(work):
    made = sorted(p.name for p in work.glob("ran-*"))
    for name in made:
        os.unlink(str(work / name))
    return made == [], made


def test_document_values_are_data_wherever_a_play_uses_them(tmp_path):
    def mark(what):
        return template(tmp_path / ("ran-" + what))

    hostile = [
        document(1, description=mark("description")),
        document(2, channels=[{"channel": 1, "description": mark("channel-description"),
                               "remoteIp": "%s.200" % NET}]),
        document(3, channels=[{"channel": 1, "remoteIp": mark("remote-ip")}]),
        document(4, ip=mark("ip"), mac=mark("mac")),
    ]
    source = site_source(tmp_path, hostile,
                         "compose:\n  label: tarnel_document.description | default('')\n")
    text = playbooks(tmp_path, "tarnel.device.site", source,
                     os.path.join(EXAMPLE, "site.yml"), "show.yml")
    assert nothing_ran(tmp_path) == (True, []), text
    assert "lookup('pipe'" in text, text  # the values were shown, as they are


def test_unit_values_are_data(tmp_path):
    # A tarnel-cli that reports a unit whose document is made of templates.
    reported = {"address": "%s.20" % NET, "status": "ok",
                "document": {"format": "tarnel-device-config", "version": 1,
                             "ip": template(tmp_path / "ran-ip"), "mask": "255.255.255.0",
                             "mac": template(tmp_path / "ran-mac"),
                             "channels": [{"channel": 1,
                                           "remoteIp": template(tmp_path / "ran-remote-ip")}]}}
    source = scan_source(tmp_path, reported, "compose:\n  label: tarnel_document.ip\n")
    text = playbooks(tmp_path, "tarnel.device.scan", source, "show.yml")
    assert nothing_ran(tmp_path) == (True, []), text
    assert "lookup('pipe'" in text, text


def test_a_host_name_made_of_a_template_is_refused_and_never_evaluated(tmp_path):
    source = site_source(tmp_path, [document(1, name=template(tmp_path / "ran-name")),
                                    document(2)])
    text = playbooks(tmp_path, "tarnel.device.site", source, "show.yml")
    assert nothing_ran(tmp_path) == (True, []), text
    assert says(text, "%s.11.json: the host name" % NET), text
    assert says(text, "is not a plain name"), text
    assert "press-2" not in text, "no host of a refused folder"


@pytest.mark.parametrize("name, why", [
    ("all", "is reserved"), ("ungrouped", "is reserved"), ("localhost", "is reserved"),
    ("127.0.0.1", "is reserved"), ("tarnel_site", "is a group's name"),
    ("baud_115200", "is a group's name"),  # the group keyed_groups makes below
    ("press 1", "is not a plain name"), ("-press", "is not a plain name"),
])
def test_a_host_name_that_is_a_group_s_or_reserved_is_refused(tmp_path, name, why):
    source = site_source(tmp_path, [document(1, name=name), document(2)],
                         "keyed_groups:\n  - key: tarnel_document.channels[0].baud\n"
                         "    prefix: baud\n")
    rc, out, err = run(tmp_path, "tarnel.device.site",
                       ["ansible-inventory", "-i", str(source), "--list"])
    assert rc == 0, err
    assert says(err, "%s.11.json: the host name %s %s" % (NET, json.dumps(name), why)), err
    listing = listed(out)
    assert "press-2" not in listing.get("_meta", {}).get("hostvars", {}), listing


def test_a_unit_address_that_is_not_a_plain_name_is_refused(tmp_path):
    source = scan_source(tmp_path, {"address": template(tmp_path / "ran-address"),
                                    "status": "ok",
                                    "document": {"format": "tarnel-device-config", "version": 1}})
    text = playbooks(tmp_path, "tarnel.device.scan", source, "show.yml")
    assert nothing_ran(tmp_path) == (True, []), text
    assert says(text, "is not a plain name"), text
