# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    """The options of every plugin that runs tarnel-cli: the modules and the scan inventory."""

    DOCUMENTATION = r"""
options:
  timeout_ms:
    description: Bound of the connect and of each reply wait, in milliseconds.
    type: int
    default: 1500
  cli_path:
    description: The tarnel-cli program; found on C(PATH) when not given.
    type: path
"""
