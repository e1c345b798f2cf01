#!/usr/bin/env python3
"""The kernel rig's scenarios (README.md here): the updater in a QEMU guest with Debian's kernel
and udev, against devices played over USB redirection. Prints one line per scenario and, last,
"kernel rig: N of M scenarios pass"; exit status 0 only when all pass.

usage: rig.py --guest DIR --updater FILE --device-program FILE --work DIR [--only N,...]
"""

import argparse
import gzip
import json
import os
import re
import shlex
import subprocess
import sys
import time

from riglib import Device, Guest, RigError

BOOT_LIMIT_S = 300  # software emulation on a loaded machine
RUN_LIMIT_S = 150   # one run of the updater; an upgrade takes some 15 s, a stalled one about 35 s
WAIT_LIMIT_S = 60   # a device's nodes to appear and be set up by udev
RIG_HOME = "/home/rig"
RIG_RUNTIME = "/run/user/1000"

BLOCKS = 256  # the keyboard and mouse models played here take an image of 256 blocks
PROTOCOL_INTERFACE = "02"


class Findings:
    """What one scenario found wrong; empty when it passes."""

    def __init__(self):
        self.problems = []

    def expect(self, condition, problem):
        if not condition:
            self.problems.append(problem)
        return condition


class Context:
    def __init__(self, args, guest, name):
        self.args = args
        self.guest = guest
        self.name = name  # of the scenario's files in the work folder
        self.runs = 0
        self.devices = []
        self.notes = []  # observations for the summary (errno values, timings)

    def plug(self, name, port="ur0", **options):
        device = Device(self.args.device_program, self.guest, port, options, self.args.work, name)
        self.devices.append(device)
        return device

    def unplug_all(self):
        reports = [d.finish() for d in self.devices]
        self.devices = []
        return reports

    def wait_for_nodes(self, count):
        status, out, _ = self.guest.run("rig-wait %d %d" % (count, WAIT_LIMIT_S), WAIT_LIMIT_S + 10)
        if status != 0:
            raise RigError("the guest did not show %d hidraw nodes within %d s: %s" % (count, WAIT_LIMIT_S, out))

    def nodes(self):
        """The guest's hidraw nodes of vendor 2D9B: dicts with product, interface, node, owner, mode, port."""
        _, out, _ = self.guest.run("rig-nodes", 30)
        keys = ("product", "interface", "node", "owner", "mode", "port")
        return [dict(zip(keys, line.split())) for line in out.splitlines() if line.strip()]

    def updater(self, arguments, limit=RUN_LIMIT_S):
        """Runs the updater in the guest as the user rig; returns (status, stdout, stderr,
        seconds) and keeps its output in the work folder."""
        shell = "cd %s && %s" % (RIG_HOME, as_rig(arguments))
        started = time.monotonic()
        status, out, err = self.guest.run(shell, limit)
        seconds = time.monotonic() - started
        self.runs += 1
        base = os.path.join(self.args.work, "%s-run%d" % (self.name, self.runs))
        with open(base + ".out", "w") as file:
            file.write(out)
        with open(base + ".err", "w") as file:
            file.write("%s\nexit status %d after %.1f s\n%s" % (shell, status, seconds, err))
        return status, out, err, seconds


def as_rig(arguments):
    """The shell text that runs the updater with `arguments` as the user rig, in rig's session."""
    command = "exec env XDG_RUNTIME_DIR=%s HOME=%s rirud-uvariza %s" % (RIG_RUNTIME, RIG_HOME, arguments)
    return "su -s /bin/sh rig -c %s" % shlex.quote(command)


# --- What a run printed.

def json_lines(out):
    lines = []
    for line in out.splitlines():
        try:
            lines.append(json.loads(line))
        except ValueError:
            pass
    return lines


def result_of(out):
    lines = json_lines(out)
    return lines[-1] if lines and "result" in lines[-1] else None


def screens_of(out):
    return [line for line in json_lines(out) if "dialog" in line]


def check_result(f, status, out, err, exit_status, result):
    line = result_of(out)
    f.expect(status == exit_status, "exit status %s, not %d; stderr: %s" % (status, exit_status, err.strip()[-400:]))
    f.expect(line is not None and line.get("result") == result,
             "result line %s, not result %s" % (json.dumps(line), result))
    return line or {}


def check_upgrade_screens(f, out):
    screens = screens_of(out)
    if not f.expect(screens, "no screens printed"):
        return
    f.expect("UPGRADE NOW" in screens[0].get("buttons", []), "the first screen does not offer the upgrade")
    f.expect(any((s.get("progress") or {}).get("position") == BLOCKS for s in screens),
             "the progress never reached block %d" % BLOCKS)
    f.expect("successful" in (screens[-1].get("body") or ""), "the last screen is not the success: %s" % screens[-1])


def check_failure_screen(f, out):
    screens = screens_of(out)
    f.expect(screens and "NOT successful" in (screens[-1].get("body") or ""),
             "the last screen is not the failure: %s" % (screens[-1] if screens else None))


# --- What a device saw.

def sets_of(report):
    return [t for t in report["transfers"] if "set" in t]


def check_whole_upgrade(f, report, name):
    """The image arrived once and whole, in order, with nothing but blocks between the header
    and the last block, and nothing but the reconnection's unlock and query after it."""
    f.expect(report.get("image") == "whole", "%s: image %s" % (name, report.get("image")))
    f.expect(report.get("blocks_received") == BLOCKS, "%s: %s blocks taken" % (name, report.get("blocks_received")))
    f.expect(report.get("reprogrammings") == 1, "%s: reprogrammed %s times" % (name, report.get("reprogrammings")))
    f.expect(report.get("version") == "6.0.0", "%s: runs %s afterwards" % (name, report.get("version")))
    f.expect(report.get("unlocked"), "%s: not unlocked after its restart (its version was not read)" % name)
    f.expect(report.get("other_feature_reports") == 0, "%s: feature reports on interfaces 0 and 1" % name)
    f.expect(report.get("control_while_away") == 0, "%s: transfers while it was away" % name)
    check_order(f, sets_of(report), name, BLOCKS)


def check_order(f, sets, name, last_block_expected=None):
    codes = [s["set"] for s in sets]
    headers = [i for i, c in enumerate(codes) if c == 8]
    if not f.expect(len(headers) == 1, "%s: %d transfer headers" % (name, len(headers))):
        return
    before = set(codes[:headers[0]])
    f.expect(before <= {19, 17, 20}, "%s: commands %s before the header" % (name, sorted(before - {19, 17, 20})))
    blocks = [i for i, c in enumerate(codes) if c == 9]
    if not blocks:
        return
    between = set(codes[headers[0] + 1:blocks[-1]]) - {9}
    f.expect(not between, "%s: commands %s between the blocks" % (name, sorted(between)))
    indexes = [sets[i]["block"] for i in blocks]
    in_order = indexes[0] == 0 and all(b in (a, a + 1) for a, b in zip(indexes, indexes[1:]))
    f.expect(in_order, "%s: blocks out of order: %s" % (name, indexes[:8]))
    if last_block_expected is not None:
        f.expect(indexes[-1] == last_block_expected - 1, "%s: last block %d" % (name, indexes[-1]))
        after = set(codes[blocks[-1] + 1:])
        f.expect(after <= {19, 17, 20}, "%s: commands %s after the last block" % (name, sorted(after)))


def summarize(results):
    """"Broken pipe x1, No such device x99" of failed calls' results, in the order first seen."""
    counts = {}
    for result in results:
        counts[result] = counts.get(result, 0) + 1
    return ", ".join("%s x%d" % item for item in counts.items())


# --- The scenarios.

def keyboard_upgrade(ctx, f):
    """1. A keyboard upgraded by a user who is not root, through the project's udev rule."""
    device = ctx.plug("s1-keyboard", device="keyboard", pid="0074", serial="RIG-S1")
    ctx.wait_for_nodes(3)
    before = ctx.nodes()
    for node in before:
        wanted = ("root:plugdev", "660") if node["interface"] == PROTOCOL_INTERFACE else ("root:root", "600")
        f.expect((node["owner"], node["mode"]) == wanted,
                 "interface %s: %s %s %s" % (node["interface"], node["node"], node["owner"], node["mode"]))
    old = [n["node"] for n in before if n["interface"] == PROTOCOL_INTERFACE]

    status, out, err, seconds = ctx.updater("--headless --yes --json --debug")
    line = check_result(f, status, out, err, 0, "upgraded")
    f.expect(line.get("new_version") == "6.0.0", "new version %s" % line.get("new_version"))
    check_upgrade_screens(f, out)
    after = [n["node"] for n in ctx.nodes() if n["interface"] == PROTOCOL_INTERFACE]
    f.expect(len(after) == 1 and after != old, "interface 2 did not come back under a new node: %s, %s" % (old, after))
    if after and after != old:
        # The version after the restart was read from the new node.
        responses = [l for l in err.splitlines() if l.startswith("hid: get %s?" % after[0]) and " 00 00 15 " in l]
        f.expect(responses, "no response read from %s after the restart" % after[0])
    ctx.notes.append("upgrade run %.1f s" % seconds)
    check_whole_upgrade(f, device.finish(), "keyboard")


def mouse_upgrade(ctx, f):
    """2. A mouse upgraded by the same user."""
    device = ctx.plug("s2-mouse", device="mouse", pid="0078", serial="RIG-S2")
    ctx.wait_for_nodes(3)
    status, out, err, _ = ctx.updater("--headless --yes --json")
    line = check_result(f, status, out, err, 0, "upgraded")
    f.expect((line.get("device") or {}).get("group") == "mouse", "device %s" % line.get("device"))
    check_upgrade_screens(f, out)
    check_whole_upgrade(f, device.finish(), "mouse")


def listing_and_access(ctx, f):
    """3. --list as that user; the other interfaces closed to it; without the rule, status 5."""
    options = dict(device="keyboard", pid="0075", serial="RIG-S3")
    ctx.plug("s3-keyboard", **options)
    ctx.wait_for_nodes(3)
    status, out, err, _ = ctx.updater("--list --json")
    listed = json_lines(out)
    f.expect(status == 0, "--list exit status %s: %s" % (status, err.strip()))
    f.expect(len(listed) == 1 and listed[0].get("access") is True and listed[0].get("product") == "0075",
             "--list printed %s" % listed)
    for node in ctx.nodes():
        if node["interface"] == PROTOCOL_INTERFACE:
            continue
        status, _, why = ctx.guest.run(
            "su -s /bin/sh rig -c %s" % shlex.quote("head -c 0 < %s" % node["node"]), 30)
        f.expect(status != 0 and "Permission denied" in why,
                 "interface %s (%s) opened by the user: %s" % (node["interface"], node["node"], why.strip()))

    # Without the rule: the node stays root's, and the updater says so and ends with status 5.
    # Each of the project's rules is masked by a file of the same name in /etc.
    masks = "for rule in /lib/udev/rules.d/*rirud-uvariza*.rules; do echo /etc/udev/rules.d/${rule##*/}; done"
    ctx.guest.run("for mask in $(%s); do ln -sf /dev/null $mask; done; udevadm control --reload" % masks, 30)
    try:
        reports = ctx.unplug_all()
        ctx.plug("s3-keyboard-no-rule", **options)
        ctx.wait_for_nodes(3)
        status, out, err, _ = ctx.updater("--list --json")
        listed = json_lines(out)
        f.expect(len(listed) == 1 and listed[0].get("access") is False, "--list without the rule: %s" % listed)
        status, out, err, _ = ctx.updater("--headless --yes --json")
        check_result(f, status, out, err, 5, "no-access")
        screens = screens_of(out)
        advice = json.dumps(screens[-1]) if screens else ""
        f.expect("Permission denied" in advice and "/dev/hidraw" in advice,
                 "the screen does not name the node and the reason: %s" % advice)
        f.expect("70-rirud-uvariza" in err, "standard error does not point at the rule: %s" % err.strip())
    finally:
        ctx.guest.run("rm -f $(%s); udevadm control --reload" % masks, 30)
    reports += ctx.unplug_all()
    for report in reports:
        f.expect(not sets_of(report), "the device was sent %d reports" % len(sets_of(report)))


def failed_calls(err):
    """The results of the feature-report calls that failed, from the --debug trace."""
    return [l.split(" -> ")[-1] for l in err.splitlines() if re.match(r"hid: (set|get) ", l) and
            not l.endswith("-> ok")]


def fails_at_block_100(ctx, f, name, fault, answer):
    """A keyboard upgrade that `fault` breaks when block 100 is sent, where the device's last
    answer is `answer`: the failure screen, status 1, and blocks 0 to 99 taken in order."""
    device = ctx.plug(name, device="keyboard", pid="0074", serial=name.upper(), **{fault: "100"})
    ctx.wait_for_nodes(3)
    status, out, err, seconds = ctx.updater("--headless --yes --json --debug")
    check_result(f, status, out, err, 1, "failed")
    check_failure_screen(f, out)
    report = device.finish()
    sets = sets_of(report)
    f.expect(report.get("blocks_received") == 100, "%s blocks taken" % report.get("blocks_received"))
    f.expect(sets and sets[-1].get("block") == 100 and sets[-1].get("answer") == answer,
             "the last report was not block 100 %s: %s" % (answer, sets[-1:] or None))
    check_order(f, sets, "keyboard")
    return report, err, seconds


def vanish(ctx, f):
    """4. The keyboard disappears when block 100 is sent: failure, and nothing more is sent."""
    report, err, seconds = fails_at_block_100(ctx, f, "s4-keyboard", "vanish-at-block", "gone")
    f.expect(report.get("connects") == 1 and report.get("control_while_away") == 0,
             "the device was reached after it left: %s" % report)
    ctx.notes.append("vanished device: run %.1f s, failed calls: %s" % (seconds, summarize(failed_calls(err))))


# Every unanswered call takes the kernel's 5 s; the updater gives a stalled exchange 30 s.
MOST_CALLS_TO_A_STALLED_DEVICE = 30 // 5 + 1


def stall(ctx, f):
    """5. The keyboard stops answering at block 100: the exchange ends within its bound."""
    report, err, seconds = fails_at_block_100(ctx, f, "s5-keyboard", "hold-at-block", "held")
    held = report.get("held", 0)
    f.expect(held <= MOST_CALLS_TO_A_STALLED_DEVICE, "%d calls to the stalled device" % held)
    ctx.notes.append("stalled device: run %.1f s, %d calls unanswered, failed calls: %s" %
                     (seconds, held, summarize(failed_calls(err))))
    f.expect(failed_calls(err), "no failed call in the trace")


def two_keyboards(ctx, f):
    """6. Two keyboards; the upgraded one restarts on its own port: the verdict is about it.

    Both are 0x0074, so the one on the first port is upgraded; it comes back as 0x0075, which a
    search by product id alone finds after the other keyboard's 0x0074."""
    first = ctx.plug("s6-keyboard-a", port="ur0", device="keyboard", pid="0074", serial="RIG-S6A",
                     **{"return-pid": "0075"})
    second = ctx.plug("s6-keyboard-b", port="ur1", device="keyboard", pid="0074", serial="RIG-S6B")
    ctx.wait_for_nodes(6)
    status, out, err, _ = ctx.updater("--headless --yes --json --debug")
    line = check_result(f, status, out, err, 0, "upgraded")
    f.expect(line.get("new_version") == "6.0.0", "new version %s" % line.get("new_version"))
    reports = {"keyboard A": first.finish(), "keyboard B": second.finish()}
    upgraded = [name for name, r in reports.items() if r.get("header_blocks")]
    if f.expect(len(upgraded) == 1, "keyboards that got a transfer: %s" % upgraded):
        other = "keyboard B" if upgraded[0] == "keyboard A" else "keyboard A"
        check_whole_upgrade(f, reports[upgraded[0]], upgraded[0])
        f.expect(not sets_of(reports[other]),
                 "%s, not the upgraded one, was sent %s" % (other, [s["set"] for s in sets_of(reports[other])]))


def two_updaters(ctx, f):
    """7. A second updater of the same user, and one of root, while the first one transfers."""
    device = ctx.plug("s7-keyboard", device="keyboard", pid="0074", serial="RIG-S7")
    ctx.wait_for_nodes(3)
    upgrade = as_rig("--headless --yes --json")
    script = r"""
cd %(home)s
%(upgrade)s >/tmp/a.out 2>/tmp/a.err &
first=$!
end=$(($(date +%%s) + 120))
until grep -q '"position":[1-9]' /tmp/a.out; do
  [ "$(date +%%s)" -lt "$end" ] || {
    echo "the first updater did not start its transfer; it said:"; cat /tmp/a.err; tail -c 800 /tmp/a.out; exit 1; }
  sleep 0.1
done
%(upgrade)s >/tmp/b.out 2>/tmp/b.err; echo "same-user $?"
mkdir -p /run/user/0
XDG_RUNTIME_DIR=/run/user/0 HOME=/root rirud-uvariza --headless --yes --json >/tmp/c.out 2>/tmp/c.err
echo "root $?"
wait $first; echo "first $?"
""" % {"home": RIG_HOME, "upgrade": upgrade}
    _, out, err = ctx.guest.run(script, RUN_LIMIT_S)
    statuses = dict(line.split() for line in out.splitlines() if len(line.split()) == 2)
    f.expect(statuses.get("first") == "0", "first updater: %s (%s)" % (statuses.get("first"), out.strip()))
    f.expect(statuses.get("same-user") == "6", "second updater of the same user: %s" % statuses.get("same-user"))
    f.expect(statuses.get("root") == "6", "updater of root: %s" % statuses.get("root"))
    _, errors, _ = ctx.guest.run("cat /tmp/b.err /tmp/c.err", 30)
    ctx.notes.append("other updaters said: %s" % " | ".join(l for l in errors.splitlines() if l)[:300])
    check_whole_upgrade(f, device.finish(), "keyboard")


def record_and_replay(ctx, f):
    """8. A session recorded in the guest (with a SET_REPORT the device stalls) replays on the
    host to the same result."""
    device = ctx.plug("s8-keyboard", device="keyboard", pid="0075", serial="RIG-S8",
                      **{"stall-set-report-at-block": "50"})
    ctx.wait_for_nodes(3)
    status, out, err, _ = ctx.updater("--headless --yes --json --record /tmp/session.jsonl")
    recorded = check_result(f, status, out, err, 0, "upgraded")
    report = device.finish()
    check_whole_upgrade(f, report, "keyboard")
    f.expect(any(s.get("block") == 50 and s.get("answer") == "stall" for s in sets_of(report)),
             "block 50 was not stalled")

    fetched, session, _ = ctx.guest.run("gzip -c /tmp/session.jsonl", 120, binary=True)
    if not f.expect(fetched == 0, "cannot read the recording in the guest"):
        return
    path = os.path.join(ctx.args.work, "kernel-session.jsonl")
    with open(path, "wb") as file:
        file.write(gzip.decompress(session))
    with open(path) as file:
        stalled = [json.loads(l) for l in file if '"call":"set"' in l and '"errno":0' not in l]
    f.expect(stalled, "the recording holds no failed write")
    ctx.notes.append("recorded failed writes: %s" % sorted({(s["errno"], s["result"]) for s in stalled}))

    # A folder of its own for the single-instance guard and the history, apart from any updater
    # of this machine's user.
    private = os.path.join(ctx.args.work, "host-user")
    os.makedirs(private, mode=0o700, exist_ok=True)
    environment = dict(os.environ, XDG_RUNTIME_DIR=private, XDG_STATE_HOME=private, HOME=private)
    replay = subprocess.run([ctx.args.updater, "--replay", path, "--headless", "--yes", "--json"],
                            capture_output=True, text=True, timeout=RUN_LIMIT_S, env=environment)
    replayed = check_result(f, replay.returncode, replay.stdout, replay.stderr, status, "upgraded")
    f.expect(replayed == recorded, "the replay ended as %s, the session as %s" % (replayed, recorded))
    buttons = lambda text: [s for s in screens_of(text) if s.get("buttons")]
    f.expect(buttons(replay.stdout) == buttons(out), "the replay's screens with buttons differ from the session's")


SCENARIOS = [
    (1, "keyboard upgrade by a user in plugdev", keyboard_upgrade),
    (2, "mouse upgrade", mouse_upgrade),
    (3, "--list, interfaces 0 and 1, no rule", listing_and_access),
    (4, "keyboard gone at block 100", vanish),
    (5, "keyboard stalls at block 100", stall),
    (6, "two keyboards, verdict about the upgraded one", two_keyboards),
    (7, "two updaters at once", two_updaters),
    (8, "recorded in the guest, replayed on the host", record_and_replay),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--guest", required=True, help="folder with vmlinuz and initrd.cpio")
    parser.add_argument("--updater", required=True, help="the updater built for this machine (replays)")
    parser.add_argument("--device-program", required=True)
    parser.add_argument("--work", required=True, help="folder for sockets, logs and recordings")
    parser.add_argument("--only", help="scenario numbers, comma-separated")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    chosen = [s for s in SCENARIOS if not args.only or str(s[0]) in args.only.split(",")]

    started = time.monotonic()
    guest = None
    passed = 0
    for number, title, scenario in chosen:
        if guest is None:
            guest = Guest(args.guest, args.work)
            boot_started = time.monotonic()
            try:
                guest.boot(BOOT_LIMIT_S)
            except RigError as error:
                print("kernel rig: the guest cannot run: %s" % error, flush=True)
                guest.shutdown()
                break
            print("guest booted in %.1f s" % (time.monotonic() - boot_started), flush=True)
        ctx = Context(args, guest, "s%d" % number)
        findings = Findings()
        scenario_started = time.monotonic()
        try:
            scenario(ctx, findings)
        except (RigError, subprocess.TimeoutExpired, OSError, ValueError, KeyError) as error:
            findings.problems.append("rig: %s" % error)
            # A guest that stopped answering is booted again for the next scenario.
            guest.shutdown()
            guest = None
        finally:
            for device in ctx.devices:
                device.kill()
        # The guest removes a device's nodes a moment after it is unplugged. The next scenario
        # counts nodes to know that its own devices are ready, so it starts only once the last
        # one's are gone: a keyboard still going away would be counted, and found, in its place.
        if guest is not None:
            try:
                ctx.wait_for_nodes(0)
            except (RigError, subprocess.TimeoutExpired, OSError) as error:
                findings.problems.append("rig: %s" % error)
                guest.shutdown()
                guest = None
        seconds = time.monotonic() - scenario_started
        if findings.problems:
            print("scenario %d, %s: FAIL (%.1f s)" % (number, title, seconds), flush=True)
            for problem in findings.problems:
                print("    %s" % problem, flush=True)
        else:
            passed += 1
            print("scenario %d, %s: pass (%.1f s)" % (number, title, seconds), flush=True)
        for note in ctx.notes:
            print("    note: %s" % note, flush=True)
    if guest:
        guest.shutdown()
    print("the rig took %.1f s" % (time.monotonic() - started))
    print("kernel rig: %d of %d scenarios pass" % (passed, len(chosen)))
    return 0 if passed == len(chosen) else 1


if __name__ == "__main__":
    sys.exit(main())
