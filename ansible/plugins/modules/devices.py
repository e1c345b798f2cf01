# -*- coding: utf-8 -*-
# MIT License (see LICENSE in the rirud-uvariza repository)
# No "#!" line: Ansible runs modules with the managed machine's own Python interpreter, and the
# package installs this file as data, not as a script.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: devices
short_description: Facts about the keyboards and mice rirud-uvariza can upgrade on a machine
description:
  - Lists the supported devices of the managed machine with C(rirud-uvariza --list --json) and
    reads each one's firmware version with C(rirud-uvariza --check --json --device PATH).
  - The check unlocks the device and asks its version, and sends nothing else; nothing is changed,
    so the module always reports C(changed=false) and runs the same in check mode.
  - A device that cannot be opened (see the udev rule in the program's README) or that another
    updater holds is listed with its C(check) saying so; the module fails only when the program
    cannot run or cannot list the devices.
version_added: "1.0.0"
author:
  - rirud-uvariza developers
options:
  device:
    description:
      - Only this device, as C(--device) takes it - a node (C(hidraw2) or C(/dev/hidraw2)), the
        path C(--list --json) prints, or a USB location (C(usb:1-2)).
      - Default - every supported device of the machine.
    type: str
  program:
    description:
      - The program to run, by name (looked up in C(PATH)) or by its path.
    type: str
    default: rirud-uvariza
  simulate:
    description:
      - Simulated devices instead of the machine's hardware, for demonstrations and tests - each
        value is passed as C(--simulate=VALUE) (for example C(keyboard,state=/var/tmp/kbd.state)).
    type: raw
attributes:
  check_mode:
    support: full
notes:
  - Needs rirud-uvariza on the managed machine, and access to the devices' nodes for the
    connecting user.
"""

EXAMPLES = r"""
- name: Read the devices of every machine
  rirud_uvariza.fleet.devices:
  register: found

- name: Say which machines have a device to upgrade
  ansible.builtin.debug:
    msg: "{{ found.devices | selectattr('upgrade_offered') | map(attribute='path') | list }}"

- name: The keyboard on USB port 1-2 only
  rirud_uvariza.fleet.devices:
    device: usb:1-2
"""

RETURN = r"""
devices:
  description: One entry per supported device, in the order C(--list) gives them.
  returned: always
  type: list
  elements: dict
  contains:
    path:
      description: The interface path the program opens the device by.
      type: str
      sample: /dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2
    location:
      description: Its USB location (C(usb:LOCATION) names it for C(device)).
      type: str
      sample: "1-2"
    group:
      description: C(keyboard) or C(mouse).
      type: str
    product:
      description: The USB product id, four lower-case hex digits.
      type: str
      sample: "0074"
    model:
      description: The model code the device reports; null when it did not answer.
      type: int
    version:
      description: The firmware version the device reports; null when it did not answer.
      type: str
      sample: 5.2.1
    access:
      description: Whether the connecting user may open the device's node.
      type: bool
    access_error:
      description: Why the node may not be opened, or null.
      type: str
    check:
      description: >-
        What C(--check) said - C(upgrade-available), C(up-to-date), C(no-access), C(no-answer),
        C(not-found) or C(busy) (another updater is running).
      type: str
    upgrade_offered:
      description: Whether the upgrade module would upgrade this device.
      type: bool
    firmware:
      description: The firmware the installed program brings.
      type: str
      sample: 6.0.0
ansible_facts:
  description: The same list, as the fact C(rirud_uvariza_devices).
  returned: always
  type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.rirud_uvariza.fleet.plugins.module_utils.fleet import (
    device_argument,
    device_facts,
    last_line_with,
)
from ansible_collections.rirud_uvariza.fleet.plugins.module_utils.runner import (
    COMMON_ARGUMENTS,
    Program,
)

# --check's exit statuses that come without a line saying so.
_CHECK_WITHOUT_LINE = {2: "not-found", 6: "busy"}


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_ARGUMENTS), supports_check_mode=True)
    program = Program(module)
    wanted = module.params.get("device")
    devices = []
    for listed in program.listed():
        status, out, _ = program.run("--check", "--json", "--device", device_argument(listed))
        check = last_line_with(out, "check")
        if check is None:
            check = {"check": _CHECK_WITHOUT_LINE.get(status, "no-answer"), "device": None}
        devices.append(device_facts(listed, check))
    if wanted:
        status, out, err = program.run("--check", "--json", "--device", wanted)
        check = last_line_with(out, "check")
        if status == 2 or check is None or not check.get("device"):
            module.fail_json(msg="device %s: %s" % (wanted, err.strip() or "not found"), rc=status)
        chosen = check["device"]["path"]
        devices = [d for d in devices if d["path"] == chosen] or [device_facts({"path": chosen}, check)]
    module.exit_json(changed=False, devices=devices, ansible_facts={"rirud_uvariza_devices": devices})


if __name__ == "__main__":
    main()
