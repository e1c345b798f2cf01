#!/usr/bin/env python3
"""The window as a screen reader meets it on the desktop's accessibility bus.

Starts a private X server (Xvfb), a private session bus, the accessibility bus's launcher (which
brings up the accessibility bus and its registry) and the program in a window on the simulated
keyboard, and reads and drives it as a screen reader does, through the accessibility library
(pyatspi): finds the application by its name, reads the offer screen's labels, moves the focus
with Tab, presses UPGRADE NOW through its action, follows the progress bar and reads the verdict.
Then the same in Chinese, and the program once more with a session bus that has no
accessibility bus.

    screen_reader_test.py PROGRAM

Every wait is against a deadline; nothing waits a fixed time.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
APP_ID = "org.rirud_uvariza.RirudUvariza"
# Long enough for a loaded machine; a run that works takes a few seconds.
DEADLINE = 60.0


def wait_for(what, predicate, deadline=DEADLINE, pump=None):
    """The first true value of `predicate`, polled until `deadline` seconds have passed.

    A reader asks about objects that may go as the screen changes: an error from the bus counts as
    "not yet".
    """
    end = time.monotonic() + deadline
    failure = None
    while True:
        if pump is not None:
            pump()
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # noqa: an object read as the screen changed under it is gone
            failure = error
        if time.monotonic() > end:
            raise AssertionError(f"gave up waiting for {what} after {deadline} s (last error: {failure})")
        time.sleep(0.02)


class Session:
    """An X server and a session bus with (or without) an accessibility bus, in a folder of its own."""

    def __init__(self, accessibility=True):
        self.folder = tempfile.mkdtemp(prefix="rirud-a11y-")
        self.processes = []
        self.display = self._start_xvfb()
        self.bus = self._start_session_bus()
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus,
            "XDG_RUNTIME_DIR": self.folder,
            "XDG_STATE_HOME": os.path.join(self.folder, "state"),
            "HOME": self.folder,
            "RIRUD_UVARIZA_SETTINGS": os.path.join(self.folder, "none"),
        }
        # A sanitizer build's program reads its options (and the suppressions of the libraries'
        # own reports) from these; the rest of the test's environment stays out.
        self.env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        if accessibility:
            self._start(
                [LAUNCHER, "--launch-immediately", "--a11y=1"], env=self.env, stdout=subprocess.DEVNULL
            )
            wait_for("the accessibility bus's launcher", lambda: self._name_has_owner("org.a11y.Bus"))

    def _start(self, args, **kwargs):
        process = subprocess.Popen(args, stderr=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.processes.append(process)
        return process

    def _start_xvfb(self):
        read, write = os.pipe()
        self._start(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"], pass_fds=[write]
        )
        os.close(write)
        number = b""
        end = time.monotonic() + DEADLINE
        while not number.endswith(b"\n"):
            if time.monotonic() > end:
                raise AssertionError("Xvfb did not tell its display")
            chunk = os.read(read, 16)
            if not chunk:
                raise AssertionError("Xvfb ended before it told its display")
            number += chunk
        os.close(read)
        return ":" + number.decode().strip()

    def _start_session_bus(self):
        process = self._start(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE, env={}
        )
        address = process.stdout.readline().decode().strip()
        process.stdout.close()
        return address

    def _name_has_owner(self, name):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:" + name],
            env=self.env, capture_output=True, text=True, check=False)
        return "boolean true" in result.stdout

    def run_program(self, args, language="C"):
        """The program started in the session; what it says on standard error goes to self.errors."""
        env = dict(self.env, LANG=language, LC_ALL="")
        self.errors = os.path.join(self.folder, "errors.txt")
        with open(self.errors, "wb") as errors:
            return subprocess.Popen([PROGRAM] + args, env=env, stdout=subprocess.DEVNULL, stderr=errors,
                                    start_new_session=True)

    def program_errors(self):
        with open(self.errors, encoding="utf-8", errors="replace") as errors:
            return errors.read()

    def key(self, key):
        """Presses `key` in the program's window, found by its class (the desktop entry's id)."""
        def window():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", APP_ID], env=self.env,
                                   capture_output=True, text=True, check=False, timeout=DEADLINE)
            return found.stdout.split()
        window_id = wait_for("the program's window", window)[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window_id, "key", key], env=self.env, check=True,
                       capture_output=True, timeout=DEADLINE)

    def close(self):
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


class Reader:
    """The screen reader's side: the accessibility library in this process, on `session`'s bus."""

    def __init__(self, session):
        os.environ["DISPLAY"] = session.display
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = session.bus
        import pyatspi  # noqa: imported here: the library connects to the bus named above
        from gi.repository import GLib

        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.events = []
        self._listener = lambda event: self.events.append(
            (event.type, event.detail1, event.source.name if event.source else "", event.any_data))
        for kind in ("object:state-changed:focused", "object:property-change:accessible-value",
                     "object:text-changed", "object:children-changed", "focus:"):
            pyatspi.Registry.registerEventListener(self._listener, kind)

    def pump(self):
        """Lets the library take in the events that arrived, as a reader's main loop does."""
        while self.context.iteration(False):
            pass

    def application(self, name):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        return None

    def wait(self, what, predicate, deadline=DEADLINE):
        return wait_for(what, predicate, deadline, self.pump)

    def children(self, accessible):
        return [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]

    def labels(self, frame):
        return [c.queryText().getText(0, -1) for c in self.children(frame) if c.getRole() == self.pyatspi.ROLE_LABEL]

    def buttons(self, frame):
        return {c.name: c for c in self.children(frame) if c.getRole() == self.pyatspi.ROLE_PUSH_BUTTON}

    def progress(self, frame):
        for c in self.children(frame):
            if c.getRole() == self.pyatspi.ROLE_PROGRESS_BAR:
                return c.queryValue()
        return None

    def focused(self, accessible):
        return accessible.getState().contains(self.pyatspi.STATE_FOCUSED)


# The texts each language shows, as a reader reads them (line ends as "\n", without the blank
# lines that only place them on the screen).
TEXTS = {
    "C": {
        "title": "Rirud Uvariza Firmware Updater",
        "heading": "FIRMWARE UPGRADE 6.0.0",
        "offer": "With this upgrade package your product\ncan be updated to the latest firmware. \n"
                 "Once the upgrade is started, it cannot be cancelled or reversed.\nUse at your own risk.",
        "status": "Your KORVEX 6.0\nis currently on\nversion 5.2.1",
        "upgrade": "UPGRADE NOW",
        "exit": "EXIT",
        "close": "close",
        "transfer": "Transfer in progress ...",
        "verdict": "Firmware upgrade was successful!",
    },
    "zh_CN.UTF-8": {
        "title": "Rirud Uvariza 固件升级",
        "heading": "固件升级 6.0.0",
        "offer": "通过这个升级包，\n您的产品将更新到最新的固件。\n升级开始后，不能中断或重新启动\n使用者自担风险。",
        "status": "您的 KORVEX 6.0\n正在使用\n版本 5.2.1",
        "upgrade": "点击升级",
        "exit": "退出",
        "close": "关闭",
        "transfer": "正在传送 ...",
        "verdict": "固件升级成功！",
    },
}


class ScreenReaderTest(unittest.TestCase):
    session = None
    reader = None

    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.reader = Reader(cls.session)

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def run_upgrade(self, language, texts):
        reader = self.reader
        program = self.session.run_program(["--simulate=keyboard,pid=0074,restart-ms=300"], language)
        try:
            app = reader.wait("the application by its name", lambda: reader.application(texts["title"]))
            self.assertEqual(app.getRole(), reader.pyatspi.ROLE_APPLICATION)
            frame = reader.wait("the dialog's frame", lambda: app.childCount > 0 and app.getChildAtIndex(0))
            self.assertEqual(frame.getRole(), reader.pyatspi.ROLE_FRAME)
            self.assertEqual(frame.name, texts["heading"])
            reader.wait("the offer screen", lambda: texts["upgrade"] in reader.buttons(frame))
            self.assertEqual(reader.labels(frame), [texts["heading"], texts["status"], texts["offer"]])
            buttons = reader.buttons(frame)
            self.assertEqual(sorted(buttons), sorted([texts["close"], texts["upgrade"]]))
            upgrade = buttons[texts["upgrade"]]
            action = upgrade.queryAction()
            self.assertEqual([action.getName(i) for i in range(action.nActions)], ["click"])
            for button in buttons.values():
                self.assertTrue(button.getState().contains(reader.pyatspi.STATE_FOCUSABLE))

            # Tab moves the focus from one button to the other, and the reader is told.
            reader.events.clear()
            self.session.key("Tab")
            first = reader.wait("a focused button", lambda: [n for n, b in buttons.items() if reader.focused(b)])
            self.assertEqual(len(first), 1)
            self.session.key("Tab")
            second = reader.wait("the focus on the other button",
                                 lambda: [n for n, b in buttons.items() if reader.focused(b) and n != first[0]])
            self.assertEqual(len(second), 1)
            self.assertFalse(reader.focused(buttons[first[0]]))
            reader.wait("the focus events", lambda: any(
                e[0] == "object:state-changed:focused" and e[1] == 1 and e[2] == second[0] for e in reader.events))

            # The reader presses UPGRADE NOW: the transfer starts and its bar rises.
            reader.events.clear()
            self.assertTrue(action.doAction(0))
            bar = reader.wait("the progress bar", lambda: reader.progress(frame))
            self.assertEqual(bar.minimumValue, 0)
            self.assertGreater(bar.maximumValue, 0)
            # The bar and the status label arrive in separate updates of the tree; a slow machine
            # may ask between them, or after a quick transfer has already moved the status on, so
            # the status counts as read when a label holds it or a text event told it.
            reader.wait("the transfer's status", lambda: texts["transfer"] in reader.labels(frame) or any(
                e[0].startswith("object:text-changed") and texts["transfer"] in str(e[3]) for e in reader.events))
            start = bar.currentValue
            reader.wait("the bar to rise", lambda: bar.currentValue > start)
            high = bar.maximumValue

            # The verdict: the body reads it, EXIT is there to press.
            reader.wait("the verdict", lambda: texts["verdict"] in reader.labels(frame))
            exit_button = reader.wait("EXIT", lambda: reader.buttons(frame).get(texts["exit"]))
            values = [e for e in reader.events if e[0] == "object:property-change:accessible-value"]
            self.assertGreater(len(values), 0, "no value changes told")
            self.assertLess(len(values), high / 10, "every progress step was told")
            self.assertTrue(any(e[0].startswith("object:children-changed") for e in reader.events))
            self.assertTrue(any(e[0].startswith("object:text-changed") for e in reader.events))
            self.assertTrue(exit_button.queryAction().doAction(0))
            self.assertEqual(program.wait(timeout=DEADLINE), 0, self.session.program_errors())
        finally:
            if program.poll() is None:
                os.killpg(program.pid, signal.SIGKILL)
                program.wait()

    def test_reader_follows_and_drives_an_upgrade(self):
        self.run_upgrade("C", TEXTS["C"])

    def test_reader_hears_the_window_in_chinese(self):
        self.run_upgrade("zh_CN.UTF-8", TEXTS["zh_CN.UTF-8"])


class WithoutAccessibilityBusTest(unittest.TestCase):
    """A session bus without the accessibility bus: the window runs its upgrade as it always did."""

    def test_upgrade_runs_as_before(self):
        session = Session(accessibility=False)
        try:
            program = session.run_program(["--simulate=keyboard,pid=0074,restart-ms=300", "--yes"])
            try:
                status = program.wait(timeout=DEADLINE)
            finally:
                if program.poll() is None:
                    os.killpg(program.pid, signal.SIGKILL)
                    program.wait()
            self.assertEqual(status, 0, session.program_errors())
            self.assertFalse(session._name_has_owner("org.a11y.Bus"), "the launcher was started")
        finally:
            session.close()


def main():
    global PROGRAM
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
