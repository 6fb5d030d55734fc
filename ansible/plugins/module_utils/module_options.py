# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)
# Written by generators/module_options.py from each module's DOCUMENTATION and the doc
# fragments it extends; run it again instead of editing this file.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

MODULE_OPTIONS = {
    "config": {
        "address": {"type": "str", "required": True},
        "config": {"type": "dict", "options": {
            "ip": {"type": "str"},
            "mask": {"type": "str"},
            "gateway": {"type": "str"},
            "mac": {"type": "str"},
            "channels": {"type": "list", "elements": "dict", "options": {
                "channel": {"type": "int", "required": True, "choices": [1, 2, 3, 4, 5, 6, 7, 8]},
                "localPort": {"type": "int"},
                "remotePort": {"type": "int"},
                "remoteIp": {"type": "str"},
                "baud": {
                    "type": "int",
                    "choices": [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200]},
                "dataBits": {"type": "int", "choices": [7, 8]},
                "parity": {"type": "str", "choices": ["none", "odd", "even"]},
                "stopBits": {"type": "int", "choices": [1, 2]},
                "mode": {"type": "int"},
            }},
        }},
        "state": {
            "type": "str",
            "default": "merged",
            "choices": ["merged", "replaced", "gathered", "rendered"]},
        "confirm": {"type": "bool", "default": True},
        "with_network": {"type": "bool", "default": False},
        "with_mac": {"type": "bool", "default": False},
        "find": {"type": "list", "elements": "str"},
        "timeout_ms": {"type": "int", "default": 1500},
        "cli_path": {"type": "path"},
    },
    "info": {
        "address": {"type": "str", "required": True},
        "timeout_ms": {"type": "int", "default": 1500},
        "cli_path": {"type": "path"},
    },
}
