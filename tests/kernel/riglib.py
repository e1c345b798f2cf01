"""The kernel rig's host side: the guest (QEMU with Debian's kernel) and the devices played
into it over USB redirection. Every wait is against a deadline."""

import base64
import json
import os
import signal
import socket
import subprocess
import time


class RigError(Exception):
    """Something of the rig itself failed (not a finding about the updater)."""


class Guest:
    """A QEMU guest booted from the prepared kernel and initramfs, with two usb-redir ports
    (ur0, ur1) on an xHCI controller and a control port for the agent (rig-agent)."""

    PORTS = ("ur0", "ur1")

    def __init__(self, guest_dir, work_dir, memory_mb=768):
        self.guest_dir = guest_dir
        self.work_dir = work_dir
        self.memory_mb = memory_mb
        self.process = None
        self.control = None
        self.buffer = b""
        self.next_id = 0
        self.console_log = os.path.join(work_dir, "console.log")

    def socket_path(self, port):
        return os.path.join(self.work_dir, port + ".sock")

    def command_line(self):
        control = os.path.join(self.work_dir, "control.sock")
        args = [
            "qemu-system-x86_64", "-accel", "tcg", "-cpu", "max", "-m", str(self.memory_mb), "-smp", "1",
            "-nographic", "-no-reboot", "-nic", "none", "-monitor", "none",
            "-kernel", os.path.join(self.guest_dir, "vmlinuz"),
            "-initrd", os.path.join(self.guest_dir, "initrd.cpio"),
            "-append", "console=ttyS0 panic=-1 loglevel=4",
            "-serial", "file:" + self.console_log,
            "-chardev", "socket,id=control,path=%s,server=on,wait=off" % control,
            "-serial", "chardev:control",
            "-device", "qemu-xhci,id=xhci",
        ]
        for port in self.PORTS:
            args += ["-chardev", "socket,id=%s,path=%s,server=on,wait=off" % (port, self.socket_path(port)),
                     "-device", "usb-redir,chardev=%s,id=%s,bus=xhci.0" % (port, port)]
        return args, control

    def boot(self, deadline_s):
        """Starts QEMU and waits until the agent in the guest answers."""
        args, control = self.command_line()
        for path in [control] + [self.socket_path(p) for p in self.PORTS]:
            if os.path.exists(path):
                os.unlink(path)
        log_path = os.path.join(self.work_dir, "qemu.log")
        with open(log_path, "wb") as log:
            try:
                self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log,
                                                stderr=subprocess.STDOUT)
            except OSError as error:
                raise RigError("cannot start qemu-system-x86_64: %s" % error)
        deadline = time.monotonic() + deadline_s
        self.control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        while True:
            if self.process.poll() is not None:
                raise RigError("QEMU ended with status %d before the guest booted; see %s" %
                               (self.process.returncode, log_path))
            try:
                self.control.connect(control)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if time.monotonic() > deadline:
                    raise RigError("QEMU did not open its control socket within %d s" % deadline_s)
                time.sleep(0.05)
        self._read_line_with(b"@@READY", deadline, "the guest did not boot within %d s (see %s and qemu.log)" %
                             (deadline_s, self.console_log))

    def _read_line_with(self, marker, deadline, failure):
        while True:
            start = self.buffer.find(marker)
            if start >= 0:
                end = self.buffer.find(b"\n", start)
                if end >= 0:
                    line = self.buffer[start:end]
                    self.buffer = self.buffer[end + 1:]
                    return line.decode("ascii", "replace")
            left = deadline - time.monotonic()
            if left <= 0 or (self.process and self.process.poll() is not None):
                raise RigError(failure)
            self.control.settimeout(min(left, 1.0))
            try:
                data = self.control.recv(65536)
            except socket.timeout:
                continue
            except OSError as error:
                data = b""
                failure += " (%s)" % error
            if not data:
                raise RigError(failure + ": the control port closed" + self._ended())
            self.buffer += data

    def _ended(self):
        """"; QEMU ended with status N" once QEMU has ended (it is given a moment), else ""."""
        try:
            return "; QEMU ended with status %d" % self.process.wait(2) if self.process else ""
        except subprocess.TimeoutExpired:
            return ""

    def run(self, shell, limit_s, binary=False):
        """Runs `shell` in the guest as root; returns (status, stdout, stderr), as text unless
        `binary`. The guest kills the command after `limit_s`; the host waits a little longer
        for its answer."""
        self.next_id += 1
        command_id = str(self.next_id)
        encoded = base64.b64encode(shell.encode()).decode()
        self.control.sendall(("RUN %s %d %s\n" % (command_id, limit_s, encoded)).encode())
        line = self._read_line_with(("@@DONE %s " % command_id).encode(), time.monotonic() + limit_s + 30,
                                    "no answer from the guest within %d s to: %s" % (limit_s + 30, shell))
        fields = line.split(" ")
        status = int(fields[2])
        out = base64.b64decode(fields[3][len("out:"):])
        if not binary:
            out = out.decode("utf-8", "replace")
        err = base64.b64decode(fields[4][len("err:"):]).decode("utf-8", "replace")
        return status, out, err

    def shutdown(self):
        if self.control:
            self.control.close()
            self.control = None
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


class Device:
    """One run of the device program on a usb-redir port of the guest."""

    def __init__(self, program, guest, port, options, log_dir, name):
        self.name = name
        self.log_path = os.path.join(log_dir, name + ".log")
        args = [program, "--socket=" + guest.socket_path(port)] + ["--%s=%s" % kv for kv in options.items()]
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)
        self.report = None

    def finish(self, deadline_s=20):
        """Unplugs the device and returns what it saw (a dict)."""
        if self.report is not None:
            return self.report
        try:
            out, _ = self.process.communicate(timeout=deadline_s)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()
            raise RigError("device %s did not end within %d s (see %s)" % (self.name, deadline_s, self.log_path))
        self.log.close()
        lines = out.decode().strip().splitlines()
        if not lines:
            raise RigError("device %s ended with status %d and no report (see %s)" %
                           (self.name, self.process.returncode, self.log_path))
        self.report = json.loads(lines[-1])
        return self.report

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
