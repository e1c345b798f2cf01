# -*- coding: utf-8 -*-
# MIT License (see LICENSE in the rirud-uvariza repository)
"""What the fleet modules share: running rirud-uvariza, reading its JSON lines, and deciding
from its result lines and exit statuses what a task reports.

The decisions are plain functions of the program's output, so that they can be tested without
Ansible and without a device."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import re

# --check's verdicts, and whether the device would be upgraded.
CHECK_OFFERED = "upgrade-available"
CHECK_CURRENT = "up-to-date"

# Exit statuses of the program (README, "Exit status").
EXIT_MEANINGS = {
    0: "upgraded, and the new version read back",
    1: "the upgrade failed, or the device did not answer",
    2: "bad usage",
    3: "nothing to do: the firmware is current or newer",
    4: "no supported device",
    5: "a supported device was found but cannot be opened (permissions)",
    6: "another updater is running",
    7: "an upgrade was offered and not taken",
    8: "the firmware was sent, but the restarted device's new version was not read",
}

# A reason as the program words it: "write block 100 of 256 to /dev/hidraw2: No such device",
# "wait for the restarted device for /dev/hidraw2: ended by ...".
_REASON = re.compile(r"^(?P<step>.+?) (?:to|for|from|on|of) /.*?: (?P<detail>.+)$", re.S)


def simulate_arguments(simulate):
    """--simulate=VALUE for each value: `simulate` is None, a string or a list of strings."""
    if simulate is None:
        return []
    if isinstance(simulate, str):
        simulate = [simulate]
    return ["--simulate=%s" % value for value in simulate]


def json_lines(text):
    """The JSON objects among the lines of `text`, in order; other lines are left out."""
    objects = []
    for line in text.splitlines():
        line = line.strip()
        if not line.startswith("{"):
            continue
        try:
            value = json.loads(line)
        except ValueError:
            continue
        if isinstance(value, dict):
            objects.append(value)
    return objects


def last_line_with(text, member):
    """The last JSON object of `text` that has `member` (the result line has "result")."""
    for value in reversed(json_lines(text)):
        if member in value:
            return value
    return None


def split_reason(reason):
    """(step, detail) of a reason the program gave; (None, reason) when it has no step."""
    if not reason:
        return None, None
    match = _REASON.match(reason)
    if not match:
        return None, reason
    return match.group("step"), match.group("detail")


def last_message(stderr):
    """The program's last message on standard error, without its name, or None."""
    for line in reversed(stderr.splitlines()):
        if line.startswith("rirud-uvariza: "):
            return line[len("rirud-uvariza: "):]
    return None


def device_argument(listed):
    """How --device names a listed device: by its USB location where it has one, since its node
    may be numbered anew when another device of the machine restarts; else by its path."""
    location = listed.get("location")
    return "usb:%s" % location if location else listed.get("path")


def device_facts(listed, check):
    """One device's facts, from its --list --json line and its --check --json line (or None)."""
    device = (check or {}).get("device") or {}
    verdict = (check or {}).get("check")
    return {
        "path": listed.get("path"),
        "location": listed.get("location"),
        "group": listed.get("group"),
        "product": listed.get("product"),
        "model": device.get("model"),
        "version": device.get("version"),
        "access": bool(listed.get("access")),
        "access_error": listed.get("error"),
        "check": verdict,
        "upgrade_offered": verdict == CHECK_OFFERED,
        "firmware": (check or {}).get("firmware"),
    }


def describe(device):
    """How a message names a device: its path, with group and product where known."""
    path = device.get("path") or "(no device)"
    kind = " ".join(part for part in (device.get("group"), device.get("product")) if part)
    return "%s (%s)" % (path, kind) if kind else path


def decide_check(check, status, stderr="", target=None):
    """What --check --json says about one device, before anything is sent.

    Returns a dict: offered (an upgrade would be done), failed, msg. A device that cannot be
    opened, does not answer, or is held by another updater fails the host: nothing can be said
    about its firmware."""
    verdict = (check or {}).get("check")
    if status == 7 and verdict == CHECK_OFFERED:
        return {"offered": True, "failed": False, "msg": None}
    if status == 3 and verdict == CHECK_CURRENT:
        return {"offered": False, "failed": False, "msg": None}
    device = (check or {}).get("device") or {"path": target}
    why = last_message(stderr) or EXIT_MEANINGS.get(status, "exit status %s" % status)
    return {
        "offered": False,
        "failed": True,
        "msg": "%s: check: %s (exit status %s): %s" % (describe(device), verdict or "no answer", status, why),
    }


def decide_result(result, status, reason=None, stderr=""):
    """What one upgrade run's result line and exit status mean for the task.

    Returns a dict: changed, failed, msg. `reason` is the history's reason for the run, when it
    has one; otherwise the program's last message on standard error is taken."""
    if result is None:
        why = last_message(stderr) or EXIT_MEANINGS.get(status, "exit status %s" % status)
        return {"changed": False, "failed": True, "msg": "no result line (exit status %s): %s" % (status, why)}
    name = result.get("result")
    device = result.get("device") or {}
    if name == "upgraded" and status == 0:
        return {"changed": True, "failed": False, "msg": None}
    if name == "up-to-date" and status == 3:
        return {"changed": False, "failed": False, "msg": None}
    reason = reason or last_message(stderr) or EXIT_MEANINGS.get(status, "exit status %s" % status)
    step, detail = split_reason(reason)
    return {
        # The firmware was sent in both cases, whatever became of it.
        "changed": name in ("failed", "unverified") and device.get("path") is not None,
        "failed": True,
        "msg": "%s: %s at %s: %s" % (describe(device), name or "no result", step or "start", detail),
    }
