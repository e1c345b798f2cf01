"""What the modules make of the program's lines and exit statuses."""

import json

import pytest

from ansible_collections.rirud_uvariza.fleet.plugins.module_utils import fleet

KEYBOARD = {"group": "keyboard", "product": "0074", "path": "/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2",
            "model": 14, "version": "5.2.1"}
NODE = "/dev/hidraw2?vid_2d9b&pid_0074&mi_02&usb_1-2:1.2 (keyboard 0074)"


def result_line(result, status, new_version=None, device=KEYBOARD):
    return {"result": result, "exit": status, "device": device, "new_version": new_version, "firmware": "6.0.0"}


# result line, exit status, the history's reason, standard error -> changed, failed, msg
RESULTS = [
    ("upgraded", 0, "6.0.0", KEYBOARD, None, "", True, False, None),
    ("up-to-date", 3, None, KEYBOARD, None, "", False, False, None),
    ("failed", 1, None, KEYBOARD, "write block 100 of 256 to /dev/hidraw2: No such device", "", True, True,
     NODE + ": failed at write block 100 of 256: No such device"),
    ("failed", 1, "5.2.1", KEYBOARD,
     "verify version for /dev/hidraw5: the device reports 5.2.1 after its restart, not the package's 6.0.0", "",
     True, True, NODE + ": failed at verify version: the device reports 5.2.1 after its restart, not the package's 6.0.0"),
    ("unverified", 8, None, KEYBOARD,
     "wait for the restarted device for /dev/hidraw2 (usb-sim-1.1:1.2 vid_2d9b&pid_0078&mi_02): ended by the "
     "--restart-timeout of 120 s before the device was back, so its new version was not read", "", True, True,
     NODE + ": unverified at wait for the restarted device: ended by the --restart-timeout of 120 s before the "
     "device was back, so its new version was not read"),
    # No history entry: the program's last message says why.
    ("failed", 1, None, KEYBOARD, None,
     "rirud-uvariza: sleep could not be inhibited\nrirud-uvariza: start transfer to /dev/hidraw2: Broken pipe\n",
     True, True, NODE + ": failed at start transfer: Broken pipe"),
    # Ended before anything was sent: nothing changed, and the host still fails.
    ("failed", 1, None, None, None, "rirud-uvariza: a supported device was found but did not answer\n", False, True,
     "(no device): failed at start: a supported device was found but did not answer"),
    ("no-access", 5, None, None, None, "", False, True,
     "(no device): no-access at start: a supported device was found but cannot be opened (permissions)"),
    ("busy", 6, None, None, None, "", False, True, "(no device): busy at start: another updater is running"),
    # A result that does not agree with its exit status is not taken for success.
    ("upgraded", 1, "6.0.0", KEYBOARD, None, "", False, True,
     NODE + ": upgraded at start: the upgrade failed, or the device did not answer"),
]


@pytest.mark.parametrize("result,status,new_version,device,reason,stderr,changed,failed,msg", RESULTS)
def test_result_lines_and_exit_statuses_decide_the_task(result, status, new_version, device, reason, stderr,
                                                        changed, failed, msg):
    decision = fleet.decide_result(result_line(result, status, new_version, device), status, reason, stderr)
    assert decision == {"changed": changed, "failed": failed, "msg": msg}


def test_a_run_without_a_result_line_fails_with_the_programs_message():
    decision = fleet.decide_result(None, 2, None, "rirud-uvariza: --device hidraw9: no such HID device is present\n")
    assert decision == {"changed": False, "failed": True,
                        "msg": "no result line (exit status 2): --device hidraw9: no such HID device is present"}


# check line, exit status -> offered, failed, msg
CHECKS = [
    ({"check": "upgrade-available", "exit": 7, "device": KEYBOARD}, 7, "", True, False, None),
    ({"check": "up-to-date", "exit": 3, "device": dict(KEYBOARD, version="6.0.0")}, 3, "", False, False, None),
    ({"check": "no-access", "exit": 5, "device": None}, 5, "rirud-uvariza: open /dev/hidraw2: Permission denied\n",
     False, True, "usb:1-2: check: no-access (exit status 5): open /dev/hidraw2: Permission denied"),
    ({"check": "no-answer", "exit": 1, "device": KEYBOARD}, 1, "", False, True,
     NODE + ": check: no-answer (exit status 1): the upgrade failed, or the device did not answer"),
    (None, 6, "", False, True, "usb:1-2: check: no answer (exit status 6): another updater is running"),
    # An offer with the wrong exit status is no offer: nothing is sent.
    ({"check": "upgrade-available", "exit": 7, "device": KEYBOARD}, 1, "", False, True,
     NODE + ": check: upgrade-available (exit status 1): the upgrade failed, or the device did not answer"),
]


@pytest.mark.parametrize("check,status,stderr,offered,failed,msg", CHECKS)
def test_check_lines_decide_whether_to_upgrade(check, status, stderr, offered, failed, msg):
    assert fleet.decide_check(check, status, stderr, "usb:1-2") == {"offered": offered, "failed": failed, "msg": msg}


def test_the_result_line_is_the_last_line_with_a_result():
    output = "\n".join([
        json.dumps({"dialog": "upgrade", "screen": "offer"}),
        "not json {",
        json.dumps(result_line("upgraded", 0, "6.0.0")),
        "",
    ])
    assert fleet.last_line_with(output, "result")["new_version"] == "6.0.0"
    assert fleet.last_line_with(output, "check") is None
    assert fleet.last_line_with("", "result") is None


def test_simulate_takes_a_string_or_a_list():
    assert fleet.simulate_arguments(None) == []
    assert fleet.simulate_arguments("mouse,state=/tmp/m") == ["--simulate=mouse,state=/tmp/m"]
    assert fleet.simulate_arguments(["keyboard", "mouse"]) == ["--simulate=keyboard", "--simulate=mouse"]


def test_device_facts_join_the_listing_and_the_check():
    listed = {"path": KEYBOARD["path"], "group": "keyboard", "product": "0074", "location": "1-2", "access": True,
              "error": None}
    facts = fleet.device_facts(listed, {"check": "upgrade-available", "exit": 7, "device": KEYBOARD,
                                        "firmware": "6.0.0"})
    assert facts["upgrade_offered"] is True
    assert (facts["location"], facts["model"], facts["version"], facts["access"]) == ("1-2", 14, "5.2.1", True)
    denied = fleet.device_facts(dict(listed, access=False, error="Permission denied"), {"check": "no-access",
                                                                                         "device": None})
    assert (denied["upgrade_offered"], denied["access"], denied["version"]) == (False, False, None)
    assert denied["access_error"] == "Permission denied"


def test_a_listed_device_is_named_by_its_usb_location_where_it_has_one():
    assert fleet.device_argument({"path": KEYBOARD["path"], "location": "1-2"}) == "usb:1-2"
    assert fleet.device_argument({"path": "/dev/hidraw7", "location": None}) == "/dev/hidraw7"
