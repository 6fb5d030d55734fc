# -*- coding: utf-8 -*-
# tarnel.device.config on the controller when its host is the controller (see
# plugin_utils/controller_task.py); the module keeps the documentation and the options it takes.
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible.plugins.action import ActionBase

from ansible_collections.tarnel.device.plugins.modules import config
from ansible_collections.tarnel.device.plugins.plugin_utils.controller_task import run_task


class ActionModule(ActionBase):
    def run(self, tmp=None, task_vars=None):
        return run_task(self, task_vars, "tarnel.device.config", config.OPTIONS, config.REQUIRED_IF,
                        config.run_module)
