# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible_collections.tarnel.device.plugins.module_utils.options import SHARED_OPTIONS


class ModuleDocFragment(object):
    """The options of every module that runs tarnel-cli (module_utils/options.py holds them,
    so that the modules take what this documents)."""

    DOCUMENTATION = SHARED_OPTIONS
