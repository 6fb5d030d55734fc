# -*- coding: utf-8 -*-
# The modules' tasks run on the controller when their host is the controller itself (a local
# connection, or delegate_to localhost): tarnel-cli is started from the worker that runs the
# task, without packing the module, starting a Python for it and reading its answer back. A
# task for any other host (delegate_to a site's jump host) runs the module there.
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import shutil
import subprocess

from ansible.module_utils.common.arg_spec import ArgumentSpecValidator
from ansible.plugins.action import ActionBase


class TaskEnd(Exception):
    """The task's result, as exit_json or fail_json gave it."""

    def __init__(self, result):
        super(TaskEnd, self).__init__()
        self.result = result


class ControllerModule(object):
    """What the modules use of AnsibleModule, on the controller."""

    def __init__(self, params, check_mode, diff):
        self.params = params
        self.check_mode = check_mode
        self._diff = diff

    def get_bin_path(self, name, required=False):
        path = shutil.which(name)
        if path is None and required:
            self.fail_json(msg="Failed to find required executable '%s' in paths" % name)
        return path

    def run_command(self, args, check_rc=False):
        try:
            run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 check=False)
        except OSError as error:
            self.fail_json(msg="cannot run %s: %s" % (args[0], error))
        return (run.returncode, run.stdout.decode("utf-8", "replace"),
                run.stderr.decode("utf-8", "replace"))

    def fail_json(self, msg, **result):
        result.update(failed=True, msg=msg)
        raise TaskEnd(result)

    def exit_json(self, **result):
        raise TaskEnd(result)


def runs_on_controller(action):
    """Whether the task's host is the controller: its connection is the local one."""
    return getattr(action._connection, "transport", None) == "local"


def run_task(action, task_vars, module_name, options, required_if, run_module):
    """The result of the task: run here on the controller, or by the module on its host."""
    result = ActionBase.run(action, task_vars=task_vars)
    if not runs_on_controller(action):
        result.update(action._execute_module(module_name=module_name,
                                              module_args=action._task.args,
                                              task_vars=task_vars))
        return result
    validated = ArgumentSpecValidator(options, required_if=required_if).validate(
        action._task.args)
    if validated.error_messages:
        result.update(failed=True, msg="; ".join(validated.error_messages))
        return result
    module = ControllerModule(validated.validated_parameters,
                              bool(action._task.check_mode or action._play_context.check_mode),
                              bool(action._task.diff or action._play_context.diff))
    try:
        run_module(module)
        result.update(failed=True, msg="%s ended without a result" % module_name)
    except TaskEnd as end:
        result.update(end.result)
    result.setdefault("changed", False)
    return result
