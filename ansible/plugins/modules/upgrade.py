# -*- coding: utf-8 -*-
# MIT License (see LICENSE in the rirud-uvariza repository)
# No "#!" line: Ansible runs modules with the managed machine's own Python interpreter, and the
# package installs this file as data, not as a script.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: upgrade
short_description: Upgrades the firmware of the keyboards and mice of a machine with rirud-uvariza
description:
  - Finds the devices to upgrade - the one C(device) names, or every supported device of the
    managed machine - and reads each one's version with C(rirud-uvariza --check --json).
  - Upgrades each device whose upgrade is offered, one after the other, with
    C(rirud-uvariza --headless --yes --json --device PATH --restart-timeout SECONDS), and reads
    the result line each run ends with.
  - Idempotent - a device already at the package's firmware (or newer) is left alone and reported
    C(ok); running the task again after a successful upgrade changes nothing.
  - In check mode nothing is sent beyond the unlock and the version query of C(--check), and the
    task reports C(changed=true) exactly where an upgrade is offered.
  - The host fails when any device ends C(failed) or C(unverified), or cannot be checked (no
    access, no answer, another updater running); C(msg) names the device, the step and the
    reason. The other devices of the machine are still upgraded.
version_added: "1.0.0"
author:
  - rirud-uvariza developers
options:
  device:
    description:
      - The device to upgrade, as C(--device) takes it - a node (C(hidraw2) or C(/dev/hidraw2)),
        the path C(--list --json) prints, or a USB location (C(usb:1-2)).
      - Default - every supported device of the machine whose upgrade is offered.
    type: str
  restart_timeout:
    description:
      - Seconds to wait for a device to come back after its firmware was sent. A device that is
        not back by then ends C(unverified), which fails the host.
    type: int
    default: 120
  program:
    description:
      - The program to run, by name (looked up in C(PATH)) or by its path.
    type: str
    default: rirud-uvariza
  simulate:
    description:
      - Simulated devices instead of the machine's hardware, for demonstrations and tests - each
        value is passed as C(--simulate=VALUE). With C(state=PATH) a simulated device keeps its
        version in that file, so that a second run sees it upgraded.
    type: raw
attributes:
  check_mode:
    support: full
notes:
  - A keyboard takes about half a minute - the transfer, its restart, and the time it is given to
    settle. Use C(serial) and C(max_fail_percentage) in the play to upgrade a fleet in batches.
  - Needs access to the devices' nodes for the connecting user; the udev rule of the package
    grants it to the user at the seat only, so an SSH session needs C(become) or the plugdev
    variant of the rule (see the program's README).
"""

EXAMPLES = r"""
- name: Upgrade every keyboard and mouse that needs it
  rirud_uvariza.fleet.upgrade:
  become: true
  register: upgrade

- name: Only the device on USB port 1-2, waiting at most a minute for its restart
  rirud_uvariza.fleet.upgrade:
    device: usb:1-2
    restart_timeout: 60
  become: true

- name: A demonstration without hardware - a keyboard that remembers its version
  rirud_uvariza.fleet.upgrade:
    simulate:
      - keyboard,restart-ms=200,state=/var/tmp/keyboard.state
      - mouse,version=6.0.0
"""

RETURN = r"""
devices:
  description: >-
    One entry per device looked at - C(path), C(group), C(product), C(before) (the version
    before), C(after) (the version read after the upgrade, or null) and C(outcome) (C(upgraded),
    C(current), C(would-upgrade) in check mode, C(failed), C(unverified), or the C(--check)
    verdict that stopped it).
  returned: always
  type: list
  elements: dict
  sample:
    - path: /dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2
      group: keyboard
      product: "0074"
      before: 5.2.1
      after: 6.0.0
      outcome: upgraded
results:
  description: Every result line of the upgrade runs, as the program printed them (none in check mode).
  returned: always
  type: list
  elements: dict
  sample:
    - result: upgraded
      exit: 0
      device: {group: keyboard, product: "0074", path: /dev/hidraw2, model: 14, version: 5.2.1}
      new_version: 6.0.0
      firmware: 6.0.0
msg:
  description: On failure, for each failed device - its path, the step and the reason.
  returned: failure
  type: str
  sample: "/dev/hidraw2 (keyboard 0074): failed at write block 100 of 256: No such device"
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.rirud_uvariza.fleet.plugins.module_utils.fleet import (
    decide_check,
    decide_result,
    device_argument,
    last_line_with,
)
from ansible_collections.rirud_uvariza.fleet.plugins.module_utils.runner import (
    COMMON_ARGUMENTS,
    Program,
)


def summary(device, outcome, after=None):
    return {
        "path": device.get("path"),
        "group": device.get("group"),
        "product": device.get("product"),
        "before": device.get("version"),
        "after": after,
        "outcome": outcome,
    }


def upgrade_one(module, program, target):
    """(summary, result line or None, changed, failure message or None) for one device."""
    status, out, err = program.run("--check", "--json", "--device", target)
    check = last_line_with(out, "check")
    verdict = decide_check(check, status, err, target)
    device = (check or {}).get("device") or {"path": target}
    if verdict["failed"]:
        return summary(device, (check or {}).get("check") or "no-answer"), None, False, verdict["msg"]
    if not verdict["offered"]:
        return summary(device, "current", device.get("version")), None, False, None
    if module.check_mode:
        return summary(device, "would-upgrade"), None, True, None

    timeout = str(module.params["restart_timeout"])
    status, out, err = program.run("--headless", "--yes", "--json", "--device", target, "--restart-timeout", timeout)
    result = last_line_with(out, "result")
    reason = None
    if result is not None and result.get("result") in ("failed", "unverified"):
        reason = program.history_reason((result.get("device") or {}).get("path"))
    decision = decide_result(result, status, reason, err)
    outcome = (result or {}).get("result") or "failed"
    return summary(device, outcome, (result or {}).get("new_version")), result, decision["changed"], decision["msg"]


def main():
    argument_spec = dict(COMMON_ARGUMENTS)
    argument_spec["restart_timeout"] = dict(type="int", default=120)
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    if not 1 <= module.params["restart_timeout"] <= 86400:
        module.fail_json(msg="restart_timeout: whole seconds from 1 to 86400")
    program = Program(module)

    wanted = module.params.get("device")
    targets = [wanted] if wanted else [device_argument(listed) for listed in program.listed()]
    devices, results, failures, changed = [], [], [], False
    for target in targets:
        device, result, device_changed, failure = upgrade_one(module, program, target)
        devices.append(device)
        if result is not None:
            results.append(result)
        changed = changed or device_changed
        if failure:
            failures.append(failure)

    if failures:
        module.fail_json(msg="; ".join(failures), changed=changed, devices=devices, results=results)
    module.exit_json(changed=changed, devices=devices, results=results)


if __name__ == "__main__":
    main()
