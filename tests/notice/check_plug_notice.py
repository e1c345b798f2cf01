#!/usr/bin/python3
"""The notice on plug (rirud-uvariza --notify) against a notification server played by dbusmock on
a private session bus: a simulated device that is offered the upgrade gets one notice, with its
texts in English and Simplified Chinese and the action that opens the updater; picking the action
starts the updater for that device (its screens as JSON lines, headless). A current device, a
device held by another updater, one that may not be opened, one that does not answer, and the
setting that turns notices off give no notice.

    check_plug_notice.py PROGRAM    exit 0 pass, 1 fail, 77 cannot run here
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

DEADLINE_S = 30  # generous: the machine may be loaded; every wait ends as soon as its event is there

try:
    import dbus
except ImportError:
    print("SKIP: python3-dbus is not installed (scripts/install-deps.sh --tests)")
    sys.exit(77)
if shutil.which("dbus-daemon") is None:
    print("SKIP: dbus-daemon is not installed")
    sys.exit(77)

PROGRAM = os.path.abspath(sys.argv[1])
BUS_NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
MOCK_IFACE = "org.freedesktop.DBus.Mock"

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def wait_for(predicate, what):
    """Polls `predicate` until it returns something true or the deadline passes."""
    end = time.monotonic() + DEADLINE_S
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise TimeoutError(f"no {what} within {DEADLINE_S} s")


class Session:
    """A private session bus with a mock notification server on it."""

    def __init__(self, work):
        self.work = work
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1", f"--address=unix:dir={work}"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon printed no address")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.server = subprocess.Popen(
            ["/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "notification_daemon"],
            env=env, stdout=subprocess.DEVNULL)
        self.bus = dbus.bus.BusConnection(self.address)
        wait_for(lambda: self.bus.name_has_owner(BUS_NAME), "notification server on the bus")
        self.mock = dbus.Interface(self.bus.get_object(BUS_NAME, PATH), MOCK_IFACE)

    def notices(self):
        return [args for _, method, args in self.mock.GetCalls() if method == "Notify"]

    def emit(self, member, signature, args):
        self.mock.EmitSignal("org.freedesktop.Notifications", member, signature, args)

    def close(self):
        for process in (self.server, self.daemon):
            process.terminate()
            process.wait()


def program_env(session, runtime, **extra):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE", "LC_ALL",
                                                               "LC_MESSAGES", "LANG")}
    env.update(DBUS_SESSION_BUS_ADDRESS=session.address, XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8",
               XDG_STATE_HOME=os.path.join(session.work, "state"),
               RIRUD_UVARIZA_SETTINGS=os.path.join(session.work, "settings.conf"))
    env.update(extra)
    return env


def start(session, runtime, options, **extra):
    return subprocess.Popen([PROGRAM, "--notify", *options], env=program_env(session, runtime, **extra),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(process):
    out, err = process.communicate(timeout=DEADLINE_S)
    return process.returncode, out, err


def notice_parts(args):
    app, _, icon, summary, body, actions, hints, _ = args
    return {"app": str(app), "icon": str(icon), "summary": str(summary), "body": str(body),
            "actions": [str(a) for a in actions], "desktop-entry": str(hints.get("desktop-entry", ""))}


def offered_notice_cases(session, runtime):
    # name, --simulate value, environment, summary, body
    cases = [
        ("keyboard, English", "keyboard,debug", {}, "Firmware upgrade available",
         "Your keyboard has firmware 5.2.1; 6.0.0 is available"),
        ("mouse, English", "mouse,version=1.3.7", {}, "Firmware upgrade available",
         "Your mouse has firmware 1.3.7; 6.0.0 is available"),
        ("keyboard, Simplified Chinese", "keyboard", {"LANG": "zh_CN.UTF-8"}, "有可用的固件升级",
         "您的键盘固件版本为 5.2.1；现已提供 6.0.0"),
    ]
    for name, simulate, extra, summary, body in cases:
        before = len(session.notices())
        debug = simulate.endswith(",debug")
        simulate = simulate.removesuffix(",debug")
        process = start(session, runtime, [f"--simulate={simulate}"] + (["--debug"] if debug else []), **extra)
        args = wait_for(lambda: session.notices()[before:], f"notice ({name})")[0]
        parts = notice_parts(args)
        check(parts["summary"] == summary and parts["body"] == body, f"{name}: texts {parts['summary']!r} "
              f"{parts['body']!r}")
        check("open" in parts["actions"][0::2], f"{name}: the action that opens the updater {parts['actions']}")
        label = parts["actions"][parts["actions"].index("open") + 1] if "open" in parts["actions"] else ""
        expected_label = "打开升级程序" if "zh_CN" in extra.get("LANG", "") else "Open the updater"
        check(label == expected_label, f"{name}: action label {label!r}")
        check(parts["app"] == "rirud-uvariza" and parts["desktop-entry"] == "org.rirud_uvariza.RirudUvariza",
              f"{name}: sender {parts['app']!r}, desktop entry {parts['desktop-entry']!r}")
        # Dismissed: the process ends, and with it the notice's wait.
        session.emit("NotificationClosed", "uu", [before + 1, 2])
        status, _, err = finish(process)
        check(status == 7, f"{name}: dismissed notice ends with status 7 (got {status}: {err.strip().splitlines()[-1:]})")
        check(len(session.notices()) == before + 1, f"{name}: exactly one notice")
        if debug:
            check_only_unlock_and_query(err)


# Frame byte 2 of what the host writes: the unlock (19) and the version query (17), and the
# acknowledgements of the exchange (20, 21). The transfer's header (8) and blocks (9) never.
ALLOWED_COMMANDS = {0x13, 0x11, 0x14, 0x15}


def check_only_unlock_and_query(trace):
    written = [int(line.split(": ", 2)[2].split()[2], 16) for line in trace.splitlines()
               if line.startswith("hid: set ")]
    check(0x13 in written and 0x11 in written and set(written) <= ALLOWED_COMMANDS,
          f"the device was sent the unlock and the version query, nothing else: {sorted(set(written))}")


def action_opens_updater(session, runtime):
    before = len(session.notices())
    process = start(session, runtime, ["--simulate=keyboard", "--headless", "--json"])
    wait_for(lambda: session.notices()[before:], "notice before the action")
    session.emit("ActionInvoked", "us", [before + 1, "open"])
    # The output ends when the updater, which writes to the same output, has ended too.
    status, out, err = finish(process)
    lines = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
    screens = [line for line in lines if "screen" in line]
    results = [line for line in lines if "result" in line]
    check(bool(screens), f"the action starts the updater: its screens are written ({len(screens)}; {err.strip()})")
    device = results[-1].get("device", {}) if results else {}
    check(device.get("path", "").startswith("/dev/hidraw2") and device.get("version") == "5.2.1",
          f"the updater runs for the notice's device: {device}")
    check(results and results[-1].get("result") == "declined",
          f"the updater's run ends as an offer not taken: {results[-1:] if results else None}")
    check(status == 0, f"the notice's process ends once the updater runs (status {status})")


def no_notice_cases(session, runtime, work):
    settings_off = os.path.join(work, "off.conf")
    with open(settings_off, "w", encoding="utf-8") as f:
        f.write("[Software\\Vorlan\\RirudUvariza]\nnumber NotifyOnPlug=0\n")
    # name, options, environment, exit status
    cases = [
        ("current device", ["--simulate=keyboard,version=6.0.0"], {}, 3),
        ("newer device", ["--simulate=mouse,version=7.0.0"], {}, 3),
        ("device that may not be opened", ["--simulate=keyboard,fault=no-access"], {}, 5),
        ("device that does not answer", ["--simulate=keyboard,fault=silent"], {}, 1),
        ("notices turned off", ["--simulate=keyboard"], {"RIRUD_UVARIZA_SETTINGS": settings_off}, 3),
    ]
    for name, options, extra, expected in cases:
        before = len(session.notices())
        status, _, err = finish(start(session, runtime, options, **extra))
        check(status == expected and len(session.notices()) == before,
              f"{name}: no notice, status {status} (expected {expected}; {err.strip()})")

    # Another updater holds the device: it waits on its offer screen for an answer on its input.
    before = len(session.notices())
    holder = subprocess.Popen([PROGRAM, "--simulate=keyboard", "--headless", "--json"],
                              env=program_env(session, runtime), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    try:
        first = holder.stdout.readline()
        check('"screen"' in first, "the other updater shows its offer")
        status, _, err = finish(start(session, runtime, ["--simulate=keyboard"]))
        check(status == 6 and len(session.notices()) == before and "another rirud-uvariza" in err,
              f"device held by another updater: no notice, status {status} ({err.strip()})")
    finally:
        holder.communicate(input="close\n", timeout=DEADLINE_S)


def main():
    work = tempfile.mkdtemp(prefix="rirud-notice-")
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    session = None
    try:
        session = Session(work)
        offered_notice_cases(session, runtime)
        action_opens_updater(session, runtime)
        no_notice_cases(session, runtime, work)
    except (TimeoutError, subprocess.TimeoutExpired, dbus.DBusException, RuntimeError) as error:
        failures.append(str(error))
        print(f"FAIL {error}")
    finally:
        if session:
            session.close()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
