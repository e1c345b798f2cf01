# -*- coding: utf-8 -*-
# MIT License (see LICENSE in the rirud-uvariza repository)
"""How the fleet modules start rirud-uvariza on the managed machine."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible_collections.rirud_uvariza.fleet.plugins.module_utils.fleet import (
    json_lines,
    last_message,
    simulate_arguments,
)

# Messages and texts in English whatever the managed machine's locale: the modules quote them.
ENVIRONMENT = {"LC_ALL": "C", "LANGUAGE": ""}

# Arguments every module takes the same way.
COMMON_ARGUMENTS = dict(
    device=dict(type="str"),
    program=dict(type="str", default="rirud-uvariza"),
    simulate=dict(type="raw"),
)


class Program:
    """rirud-uvariza as the module's options name it, with its --simulate devices."""

    def __init__(self, module):
        self.module = module
        simulate = module.params.get("simulate")
        if simulate is not None and not isinstance(simulate, (str, list)):
            module.fail_json(msg="simulate: a string or a list of strings")
        if isinstance(simulate, list) and not all(isinstance(value, str) for value in simulate):
            module.fail_json(msg="simulate: every value must be a string")
        self.path = module.get_bin_path(module.params["program"], required=True)
        self.simulate = simulate_arguments(simulate)

    def run(self, *arguments):
        """(exit status, standard output, standard error) of one run."""
        command = [self.path] + self.simulate + list(arguments)
        return self.module.run_command(command, environ_update=ENVIRONMENT, check_rc=False)

    def listed(self):
        """The --list --json lines; fails the module when the listing itself fails."""
        status, out, err = self.run("--list", "--json")
        if status not in (0, 4):
            self.module.fail_json(
                msg="%s --list: exit status %s: %s" % (self.path, status, last_message(err) or "no message"),
                rc=status,
                stderr=err,
            )
        return [line for line in json_lines(out) if "path" in line]

    def history_reason(self, path):
        """The reason the history gives for the last upgrade of the device at `path`, or None."""
        status, out, _ = self.run("--history", "--json")
        if status != 0:
            return None
        for entry in reversed(json_lines(out)):
            if entry.get("path") == path:
                return entry.get("reason")
        return None
