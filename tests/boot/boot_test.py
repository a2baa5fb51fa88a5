#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Boots the stick's image in QEMU (TCG) with QEMU's ISA debug console at each
# of the board's ten ports (it keeps every byte written, here in a ring
# buffer in QEMU's memory; every read answers 0xE9), reads the run from the
# serial port, types on the keyboard and reads the bytes through QEMU's
# machine protocol (QMP), and checks what the stick did.
#   boot_test.py SCENARIO --image IMG --work DIR --expected DIR --schema FILE
# SCENARIO: one of SCENARIOS, below.
import argparse
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

import jsonschema

PORTS = [0x30A, 0x30C] + list(range(0x310, 0x318))
OVMF_CODE = "/usr/share/OVMF/OVMF_CODE_4M.fd"
OVMF_VARS = "/usr/share/OVMF/OVMF_VARS_4M.fd"
# 32-bit UEFI: Debian builds it with Secure Boot support only, which needs
# SMM; its variables hold no keys, so Secure Boot is off.
OVMF32_CODE = "/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd"
OVMF32_VARS = "/usr/share/OVMF/OVMF32_VARS_4M.fd"
SERIAL_NUMBER = "SN-BOOT-0042"
LIMIT_RATIO = 1.1
LIMIT_IMAGE_BYTES = 64_000_000
RING_BYTES = 1 << 20


class Failure(Exception):
    pass


def mtools_env():
    return dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null")


def fat_read(image, path):
    out = subprocess.run(["mtype", "-i", image + "@@1M", "::" + path], env=mtools_env(),
                         capture_output=True)
    return out.stdout if out.returncode == 0 else None


def fat_write(image, path, data, work):
    local = os.path.join(work, "fat-file")
    with open(local, "wb") as f:
        f.write(data)
    subprocess.run(["mcopy", "-o", "-i", image + "@@1M", local, "::" + path], env=mtools_env(),
                   check=True)


class Machine:
    """One QEMU run: the stick as a disk on a controller, the ten debug consoles."""

    def __init__(self, work, qemu, image, disk, firmware="bios", cpu=None, memory=512,
                 name="stick", readonly=False, icount=False, headless=False, other_disk=None,
                 clock=None):
        self.work = work
        self.serial_path = os.path.join(work, name + "-serial.txt")
        self.monitor_path = os.path.join(work, name + "-monitor.sock")
        for path in (self.serial_path, self.monitor_path):
            if os.path.exists(path):
                os.unlink(path)
        self.serial_socket = None
        args = [qemu, "-accel", "tcg", "-m", str(memory), "-smp", "1", "-display", "none",
                "-no-reboot", "-qmp", "unix:%s,server=on,wait=off" % self.monitor_path,
                "-nodefaults"]
        if headless:
            # No screen at all; the serial port a socket that is read as it comes
            # and takes keys.
            self.serial_socket_path = os.path.join(work, name + "-serial.sock")
            if os.path.exists(self.serial_socket_path):
                os.unlink(self.serial_socket_path)
            args += ["-vga", "none", "-chardev",
                     "socket,id=s0,path=%s,server=on,wait=on" % self.serial_socket_path,
                     "-serial", "chardev:s0"]
        else:
            args += ["-vga", "std", "-serial", "file:" + self.serial_path]
        if cpu:
            args += ["-cpu", cpu]
        if clock:
            args += ["-rtc", "base=" + clock]
        if icount:
            # The guest's clock counts the instructions it runs, 8 ns each (about a
            # 125 MIPS PC), and skips its idle waits: what else the machine running
            # QEMU does cannot move it.
            args += ["-icount", "shift=3,sleep=off"]
        if firmware in ("uefi", "uefi-ia32"):
            code, variables = (OVMF_CODE, OVMF_VARS) if firmware == "uefi" else (OVMF32_CODE,
                                                                                  OVMF32_VARS)
            vars_copy = os.path.join(work, "ovmf-vars.fd")
            shutil.copyfile(variables, vars_copy)
            if firmware == "uefi-ia32":
                args += ["-machine", "q35,smm=on",
                         "-global", "driver=cfi.pflash01,property=secure,value=on"]
            args += ["-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + code,
                     "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy]
        drive = "if=none,id=stick,format=raw,file=" + image + (",readonly=on" if readonly else "")
        if disk == "ide":
            args += ["-drive", drive, "-device", "ide-hd,drive=stick,bus=ide.0,bootindex=0"]
        elif disk == "virtio":
            args += ["-drive", drive, "-device", "virtio-blk-pci,drive=stick,bootindex=0"]
        elif disk == "ide-second":
            # Another disk, before the stick on the same bus.
            args += ["-drive", drive, "-device", "ide-hd,drive=stick,bus=ide.1,bootindex=0"]
        elif disk in ("ehci", "xhci", "uhci"):
            controller = {"ehci": "usb-ehci", "xhci": "qemu-xhci", "uhci": "piix3-usb-uhci"}[disk]
            args += ["-device", controller + ",id=usb", "-drive", drive,
                     "-device", "usb-storage,bus=usb.0,drive=stick,removable=on,bootindex=0"]
        else:
            raise ValueError(disk)
        if other_disk:
            args += ["-drive", "if=none,id=other,format=raw,file=" + other_disk,
                     "-device", "ide-hd,drive=other,bus=ide.0"]
        for port in PORTS:
            # Large enough for a whole self-test's bytes at one port.
            args += ["-chardev", "ringbuf,id=p%x,size=%d" % (port, RING_BYTES),
                     "-device", "isa-debugcon,iobase=0x%x,chardev=p%x" % (port, port)]
        self.name, self.stopped = name, False
        self.started = time.monotonic()
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                        stdout=open(os.path.join(work, name + "-qemu.log"), "wb"),
                                        stderr=subprocess.STDOUT)
        if headless:
            deadline = time.monotonic() + 30
            self.serial_socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            while True:
                try:
                    self.serial_socket.connect(self.serial_socket_path)
                    break
                except (FileNotFoundError, ConnectionRefusedError):
                    if time.monotonic() > deadline:
                        raise Failure("QEMU's serial socket does not answer")
                    time.sleep(0.1)
            threading.Thread(target=self._keep_serial, daemon=True).start()

    def _keep_serial(self):
        with open(self.serial_path, "ab") as out:
            while True:
                try:
                    data = self.serial_socket.recv(4096)
                except OSError:
                    return
                if not data:
                    return
                out.write(data)
                out.flush()

    def type_serial(self, text):
        """Types text at the serial port's other end, a character at a time."""
        for c in text:
            self.serial_socket.sendall(c.encode())
            time.sleep(0.2)

    def serial(self):
        try:
            with open(self.serial_path, "rb") as f:
                return f.read().decode("utf-8", "replace").replace("\r", "")
        except FileNotFoundError:
            return ""

    def wait_for(self, pattern, timeout, after=0):
        """Waits until the serial output from offset `after` matches; returns the match."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern, re.M)
        while True:
            text = self.serial()
            found = regex.search(text, after)
            if found:
                return found
            if self.process.poll() is not None:
                raise Failure("QEMU ended (status %s) before the serial port showed %r; "
                              "its last lines:\n%s" % (self.process.returncode, pattern,
                                                       "\n".join(text.splitlines()[-25:])))
            if time.monotonic() > deadline:
                raise Failure("no %r on the serial port within %d s; its last lines:\n%s"
                              % (pattern, timeout, "\n".join(text.splitlines()[-25:])))
            time.sleep(0.2)

    def qmp(self, *commands):
        """Runs QMP commands in turn; returns their answers."""
        answers = []
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            deadline = time.monotonic() + 30
            while True:
                try:
                    s.connect(self.monitor_path)
                    break
                except (FileNotFoundError, ConnectionRefusedError):
                    if time.monotonic() > deadline:
                        raise Failure("QEMU's QMP socket does not answer")
                    time.sleep(0.2)
            stream = s.makefile("rwb")
            stream.readline()  # the greeting
            for command in ({"execute": "qmp_capabilities"},) + commands:
                stream.write(json.dumps(command).encode() + b"\n")
                stream.flush()
                while True:
                    answer = json.loads(stream.readline())
                    if "return" in answer or "error" in answer:
                        break
                if "error" in answer:
                    raise Failure("QMP %s: %s" % (command["execute"], answer["error"]))
                answers.append(answer["return"])
        return answers[1:]

    def keys(self, *names):
        """Presses keys on the PC's keyboard, one after the other (QEMU's key names)."""
        for name in names:
            keys = [{"type": "qcode", "data": key} for key in name.split("-")]
            self.qmp({"execute": "send-key", "arguments": {"keys": keys}})
            time.sleep(0.3)

    def port_bytes(self, port):
        """Every byte written to the port's debug console so far."""
        answer = self.qmp({"execute": "ringbuf-read",
                           "arguments": {"device": "p%x" % port, "size": RING_BYTES,
                                         "format": "base64"}})[0]
        return base64.b64decode(answer)

    def wait_for_power_off(self, timeout):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the machine did not power off within %d s; serial:\n%s"
                          % (timeout, "\n".join(self.serial().splitlines()[-25:])))

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if not self.stopped:
            self.stopped = True
            print("boot %s: %.1f s from QEMU's start to its end" % (self.name,
                                                                   time.monotonic() - self.started))


def report_lines(text):
    """The self-test's screen as the stick copied it to the serial port."""
    # (The first line may follow the boot menu's last escape sequences.)
    found = re.search(r"sccio-stick: self-test started at .*\n", text)
    end = re.search(r"^sccio-stick: self-test ended with status (\d+)", text, re.M)
    if not found or not end:
        raise Failure("no self-test run on the serial port")
    body = text[found.end():end.start()]
    lines = [line for line in body.splitlines()
             if not line.startswith("sccio-stick: first verdict line")]
    return lines, int(end.group(1))


def check_kernel(machine, arch, timeout):
    # (The line may follow the boot menu's last escape sequences.)
    found = machine.wait_for(r"sccio-stick: kernel (\S+) (\S+), init at ([0-9.]+) s", timeout)
    release, machine_name = found.group(1), found.group(2)
    want = {"amd64": ("-amd64", "x86_64"), "686": ("-686", "i686")}[arch]
    if not release.endswith(want[0]) or machine_name != want[1]:
        raise Failure("booted kernel %s %s, not the %s one" % (release, machine_name, arch))
    print("booted: kernel %s on %s" % (release, machine_name))


def check_self_test(machine, expected, timeout):
    """The self-test's bytes at every port and its report lines; returns the seconds from
    the kernel's start to the first verdict line."""
    machine.wait_for(r"^sccio-stick: self-test ended", timeout)
    lines, status = report_lines(machine.serial())
    with open(os.path.join(expected, "report.txt"), encoding="utf-8") as f:
        want = f.read().splitlines()
    if status != 0:
        raise Failure("sccio-test ended with status %d" % status)
    if lines != want:
        raise Failure("the report on the VT:\n%s\nis not the run's:\n%s"
                      % ("\n".join(lines), "\n".join(want)))
    verdict = first_verdict_seconds(machine)
    print("report: the %d lines of the run, line 1 empty; the first verdict line %.2f s after "
          "the kernel's start" % (len(want), verdict))
    for port in PORTS:
        got = machine.port_bytes(port)
        with open(os.path.join(expected, "0x%03X.bin" % port), "rb") as f:
            need = f.read()
        if got != need:
            first = next((i for i, (a, b) in enumerate(zip(got, need)) if a != b),
                         min(len(got), len(need)))
            raise Failure("port 0x%03X: %d bytes written, the run writes %d; first difference "
                          "at byte %d" % (port, len(got), len(need), first))
        print("port 0x%03X: the run's %d bytes" % (port, len(need)))
    return verdict


def first_verdict_seconds(machine):
    found = re.search(r"^sccio-stick: first verdict line at ([0-9.]+) s", machine.serial(), re.M)
    if not found:
        raise Failure("the stick did not say when the first verdict line came")
    return float(found.group(1))


def check_record(record, schema, serial):
    jsonschema.Draft7Validator(schema).validate(record)
    if serial is not None and record.get("serial") != serial:
        raise Failure("the record's serial is %r, not %r" % (record.get("serial"), serial))
    constants = sorted(f["channels"][0] for f in record["findings"]
                       if f["component"] == "scc" and f["kind"] == "constant"
                       and f.get("value") == 0xE9)
    if constants != list(range(8)):
        raise Failure("the record does not name every channel's constant answer 0xE9: %s"
                      % json.dumps(record["findings"]))
    print("record: valid, serial %r, every channel answers 0xE9, result %s"
          % (record.get("serial"), record["result"]))


def records_on_serial(text):
    """The records the serial port showed: (mark, record), mark "kept" or "not-kept WHY"."""
    return [(m.group(1), json.loads(m.group(2)))
            for m in re.finditer(r"^sccio-record: (kept|not-kept \S+) (\{.*\})\n", text, re.M)]


def menu_shown(machine, after=0, timeout=120):
    return machine.wait_for(r"^1 diagn\S+ .*0 (vypnout|power off)$", timeout, after)


def line_before(found):
    """The serial port's line before the one a match starts on."""
    return found.string[:found.start()].splitlines()[-1]


def power_off_now(machine, press=None):
    """0 on the menu shown (a key on the keyboard, or press(key)): the machine powers off."""
    (press or machine.keys)("0")
    machine.wait_for_power_off(60)


def power_off_from_menu(machine, after=0, timeout=120):
    """The menu, shown after offset `after`; 0 on it, and the machine powers off."""
    menu_shown(machine, after, timeout)
    power_off_now(machine)


def diagnosis_from_menu(machine, timeout, press=None):
    """The diagnosis from the menu (key 1, or press(key)): its status, the record as the
    serial port showed it (mark, record) and the menu's record line after it, then power
    off."""
    (press or machine.keys)("1")
    done = machine.wait_for(r"^sccio-stick: diagnosis ended with status (\d+)", timeout)
    record = machine.wait_for(r"^sccio-record: (kept|not-kept \S+) (\{.*\})\n", 30, done.end())
    line = line_before(menu_shown(machine, record.end(), 60))
    return done.group(1), (record.group(1), json.loads(record.group(2))), line


def dirty(image):
    """Whether the FAT32 partition's dirty flag (the boot sector's byte 65, bit 0) is set."""
    with open(image, "rb") as f:
        f.seek(1048576 + 65)
        return f.read(1)[0] & 1 == 1


def volume_id(image):
    with open(image, "rb") as f:
        f.seek(1048576 + 67)
        b = f.read(4)
    return "%02X%02X-%02X%02X" % (b[3], b[2], b[1], b[0])


def log_records(image):
    """The lines of the stick's log (none if it is missing or empty)."""
    return (fat_read(image, "/sccio/log.jsonl") or b"").decode().splitlines()


# --- Scenarios ------------------------------------------------------------------

def amd64_bios_ide(a):
    """x86-64 from SeaBIOS, the stick as an IDE disk: the self-test, its bytes and
    report, the time to the first verdict against a bare init, power off from the menu."""
    machine = Machine(a.work, a.qemu_x86_64, a.image_copy, "ide")
    try:
        check_kernel(machine, "amd64", 120)
        verdict = check_self_test(machine, a.expected, 180)
        power_off_from_menu(machine)
    finally:
        machine.stop()
    if log_records(a.image_copy):
        raise Failure("the log holds a record, though no diagnosis ran")
    # The same kernel, through the same boot menu from the same disk, to the first
    # verdict line and to a bare init, on a clock that counts instructions.
    timed = {}
    for extra, what in (("", "first verdict line"), (" rdinit=/bare-init", "bare init")):
        image = os.path.join(a.work, "timed.img")
        shutil.copyfile(a.image, image)
        cfg = fat_read(image, "/boot/grub/grub.cfg").decode()
        cfg = re.sub(r"^set timeout=\d+$", "set timeout=0", cfg, flags=re.M)
        cfg = re.sub(r'^set sccio_options="([^"]*)"$',
                     lambda m: 'set sccio_options="%s%s"' % (m.group(1), extra), cfg, flags=re.M)
        fat_write(image, "/boot/grub/grub.cfg", cfg.encode(), a.work)
        run = Machine(a.work, a.qemu_x86_64, image, "ide", name="timed", icount=True)
        try:
            found = run.wait_for(r"^sccio-stick: %s at ([0-9.]+) s" % what, 180)
        finally:
            run.stop()
        timed[what] = float(found.group(1))
    verdict_icount, bare_icount = timed["first verdict line"], timed["bare init"]
    ratio = verdict_icount / bare_icount
    print("speed: from the kernel's start to the first verdict line %.2f s, to a bare init "
          "%.2f s, on the instruction-counting clock: %.3f times (limit %.1f); on the "
          "machine's own clock, the first verdict line %.2f s" % (verdict_icount, bare_icount,
                                                                 ratio, LIMIT_RATIO, verdict))
    size = os.path.getsize(a.image)
    print("size: the image is %d bytes (%.1f MiB; limit %d bytes)"
          % (size, size / 1048576, LIMIT_IMAGE_BYTES))
    if ratio > LIMIT_RATIO:
        raise Failure("the first verdict line takes %.2f times the kernel's own boot" % ratio)
    if size > LIMIT_IMAGE_BYTES:
        raise Failure("the image is over 64 MB")


def amd64_uefi_xhci(a):
    """x86-64 from OVMF (UEFI), the stick on USB (xHCI): the self-test, then the
    diagnosis from the menu, its record appended to the stick's log, the station and host
    the stick's own name with its volume id; the partition clean (read-only again) while
    the menu waits."""
    volume = volume_id(a.image_copy)
    machine = Machine(a.work, a.qemu_x86_64, a.image_copy, "xhci", firmware="uefi")
    try:
        check_kernel(machine, "amd64", 180)
        check_self_test(machine, a.expected, 180)
        before = line_before(menu_shown(machine))
        if before != "Záznamy: disk SCCIO %s, volno 33 MB." % volume:
            raise Failure("the menu's line says %r" % before)
        status, (mark, shown), line = diagnosis_from_menu(machine, 240)
        if line != "DESKA VADNÁ  záznam uložen, volno 33 MB.":
            raise Failure("after the diagnosis the menu's line says %r" % line)
        time.sleep(1)
        if dirty(a.image_copy):
            raise Failure("the partition's dirty flag is set while the menu waits")
        print("menu: %r; the partition clean while it waits" % line)
        power_off_now(machine)
    finally:
        machine.stop()
    if status != "1":
        raise Failure("sccio-diagnose ended with status %s, not 1 (faults found)" % status)
    text = machine.serial()
    if not re.search(r"Žádná deska neodpovídá|SCC0 odpovídá 0xE9", text):
        raise Failure("the Czech report does not name the board's answer")
    lines = log_records(a.image_copy)
    if len(lines) != 1:
        raise Failure("the stick's log holds %d records, not 1" % len(lines))
    record = json.loads(lines[0])
    check_record(record, a.schema_document, None)
    if (mark, shown) != ("kept", record):
        raise Failure("the serial port's copy of the record is not the log's, marked kept")
    name = "sccio-stick-" + volume
    if record["station"] != name or record["host"] != name:
        raise Failure("station %r, host %r, not %r" % (record["station"], record["host"], name))


def params_as_windows_writes_them(text):
    """A UTF-8 byte order mark and CR LF line ends."""
    return b"\xef\xbb\xbf" + text.replace("\n", "\r\n").encode()


def amd64_bios_ehci_auto(a):
    """x86-64 from SeaBIOS, the stick on USB (EHCI), sccio/params as a Windows editor
    writes it (a byte order mark, CR LF) asking for the diagnosis with a serial number and
    a station: every setting taken, one record in the stick's log with both, the result
    screen and its countdown, then power off."""
    fat_write(a.image_copy, "/sccio/params", params_as_windows_writes_them(
        "sccio.auto=diagnose\n# station\nsccio.serial=%s\nsccio.station=LINE-3\n"
        "sccio.poweroff=3\n" % SERIAL_NUMBER), a.work)
    machine = Machine(a.work, a.qemu_x86_64, a.image_copy, "ehci")
    try:
        check_kernel(machine, "amd64", 180)
        machine.wait_for(r"^sccio-stick: stick writable ", 180)
        taken = machine.wait_for(r"^sccio-stick: settings taken: (.*)$", 30).group(1)
        want = "sccio.auto=diagnose sccio.serial=%s sccio.station=LINE-3 sccio.poweroff=3" % (
            SERIAL_NUMBER)
        if taken != want:
            raise Failure("settings taken: %r, not %r" % (taken, want))
        machine.wait_for(r"^sccio-stick: diagnosis ended with status 1 ", 240)
        machine.wait_for(r"^sccio-stick: result DESKA VADNÁ \(status 1\)$", 30)
        machine.wait_for(r"^sccio-stick: powering off in 3 s \(any key holds\)$", 30)
        machine.wait_for_power_off(60)
    finally:
        machine.stop()
    if "setting refused" in machine.serial():
        raise Failure("a setting was refused")
    lines = log_records(a.image_copy)
    if len(lines) != 1:
        raise Failure("the stick's log holds %d records, not 1" % len(lines))
    record = json.loads(lines[0])
    check_record(record, a.schema_document, SERIAL_NUMBER)
    if record["station"] != "LINE-3":
        raise Failure("the record's station is %r" % record["station"])


def i386_bios_uhci_readonly(a):
    """32-bit x86 (a Pentium III) from SeaBIOS, the stick on USB (UHCI) with its write
    protection on: the 686 kernel, the i386 self-test's bytes and report; the menu, in
    English, says nothing is kept, and why; the i386 diagnosis with a serial number typed
    in (an arrow key and a Backspace among the keys), its record on the serial port only,
    marked not kept."""
    # The English entry's sccio.lang=en wins over the params' Czech, without a refusal.
    fat_write(a.image_copy, "/sccio/params", b"sccio.lang=cs\n", a.work)
    machine = Machine(a.work, a.qemu_i386, a.image_copy, "uhci", cpu="pentium3", memory=256,
                      readonly=True)
    try:
        machine.wait_for(r"automatically in", 60)
        # The English entry of the boot menu.
        machine.keys("down", "ret")
        check_kernel(machine, "686", 180)
        check_self_test(machine, a.expected, 240)
        machine.wait_for(r"^sccio-stick: stick read-only ", 120)
        line = line_before(menu_shown(machine))
        if line != "Records are NOT KEPT: disk write-protected.":
            raise Failure("the menu says %r" % line)
        machine.keys("4")
        found = machine.wait_for(r"^The board's serial number: $", 30)
        machine.keys("shift-s", "shift-n", "left", "3", "8", "7", "backspace", "6")
        machine.keys("ret")
        menu_shown(machine, machine.wait_for(r"Serial number: SN386$", 60, found.end()).end())
        status, (mark, record), line = diagnosis_from_menu(machine, 300)
        if line != "BOARD FAULTY  record NOT KEPT: disk write-protected.  " \
                   "Serial number: SN386":
            raise Failure("after the diagnosis the menu says %r" % line)
        power_off_now(machine)
    finally:
        machine.stop()
    text = machine.serial()
    if not re.search(r"No board answers|SCC0 answers 0xE9", text):
        raise Failure("the English report does not name the board's answer")
    if mark != "not-kept readonly":
        raise Failure("the record on the serial port is marked %r" % mark)
    if "setting refused" in text or "setting overridden: sccio.lang=cs" not in text:
        raise Failure("the params' sccio.lang=cs was refused, or not said to be overridden")
    check_record(record, a.schema_document, "SN386")
    if log_records(a.image_copy):
        raise Failure("a record went onto the write-protected stick")


def i386_uefi_ahci(a):
    """32-bit UEFI (OVMF ia32 on a q35 PC), the stick as a SATA disk on AHCI: the 686
    kernel, the self-test's bytes and report, the stick found; sccio.log=none in its
    params: the menu says no record is kept, and why; power off."""
    fat_write(a.image_copy, "/sccio/params", b"sccio.log=none\n", a.work)
    machine = Machine(a.work, a.qemu_i386, a.image_copy, "ide", firmware="uefi-ia32")
    try:
        check_kernel(machine, "686", 180)
        check_self_test(machine, a.expected, 240)
        machine.wait_for(r"^sccio-stick: stick writable ", 120)
        line = line_before(menu_shown(machine))
        if line != "Záznamy se NEUKLÁDAJÍ: sccio.log=none.":
            raise Failure("the menu's line is %r" % line)
        power_off_now(machine)
    finally:
        machine.stop()


def fill(image, work):
    """Fills the stick's partition but for a few kB, with a file of its own."""
    info = subprocess.run(["minfo", "-i", image + "@@1M", "::"], env=mtools_env(),
                          capture_output=True, text=True, check=True).stdout
    free = int(re.search(r"free clusters=(\d+)", info).group(1)) * 512
    local = os.path.join(work, "ballast")
    with open(local, "wb") as f:
        f.truncate(free - 4096)
    subprocess.run(["mcopy", "-i", image + "@@1M", local, "::/ballast"], env=mtools_env(),
                   check=True)
    os.unlink(local)


LONG_SERIAL = "SN-2027-000123-" + "X" * 49


def amd64_bios_readonly_auto(a):
    """x86-64 from SeaBIOS, sccio.auto on a write-protected stick on USB (EHCI): the result
    screen says the record was not kept, and why; the serial port has it, marked so; then
    power off."""
    fat_write(a.image_copy, "/sccio/params", b"sccio.auto=diagnose sccio.poweroff=1\n", a.work)
    machine = Machine(a.work, a.qemu_x86_64, a.image_copy, "ehci", readonly=True)
    try:
        check_kernel(machine, "amd64", 180)
        machine.wait_for(r"^sccio-stick: stick read-only ", 180)
        result = machine.wait_for(r"^sccio-stick: result DESKA VADNÁ \(status 1\)\n(.*)\n", 240)
        record = records_on_serial(machine.serial())
        machine.wait_for_power_off(60)
    finally:
        machine.stop()
    want = "DESKA VADNÁ  záznam NEULOŽEN: disk je chráněn proti zápisu."
    if result.group(1) != want:
        raise Failure("the result screen says %r, not %r" % (result.group(1), want))
    if len(record) != 1 or record[0][0] != "not-kept readonly":
        raise Failure("the serial port's records: %r" % [r[0] for r in record])
    check_record(record[0][1], a.schema_document, None)
    if log_records(a.image_copy):
        raise Failure("a record went onto the write-protected stick")


def amd64_bios_full(a):
    """x86-64 from SeaBIOS, a full stick as an IDE disk, a 64-character serial number:
    before the run the menu says records are not kept; after it, that the diagnosis's
    record was not, because the disk is full; the serial port has the record, marked so;
    the log is as it was. The Czech menu line is cut between characters, at 80."""
    fat_write(a.image_copy, "/sccio/params", ("sccio.serial=%s\n" % LONG_SERIAL).encode(),
              a.work)
    fat_write(a.image_copy, "/sccio/log.jsonl", b'{"earlier":1}\n', a.work)
    fill(a.image_copy, a.work)
    machine = Machine(a.work, a.qemu_x86_64, a.image_copy, "ide")
    try:
        check_kernel(machine, "amd64", 180)
        line = line_before(menu_shown(machine, 0, 180))
        want = "Záznamy se NEUKLÁDAJÍ: disk je plný.  Výrobní číslo: " + LONG_SERIAL
        if line != want[:80]:
            raise Failure("the menu's line is %r, not %r" % (line, want[:80]))
        status, (mark, record), line = diagnosis_from_menu(machine, 240)
        want = "DESKA VADNÁ  záznam NEULOŽEN: disk je plný.  Výrobní číslo: " + LONG_SERIAL
        if line != want[:80]:
            raise Failure("after the diagnosis the menu's line is %r, not %r" % (line, want[:80]))
        print("menu: %r (%d characters)" % (line, len(line)))
        power_off_now(machine)
    finally:
        machine.stop()
    if mark != "not-kept full":
        raise Failure("the record on the serial port is marked %r" % mark)
    check_record(record, a.schema_document, LONG_SERIAL)
    if log_records(a.image_copy) != ['{"earlier":1}']:
        raise Failure("the full stick's log changed: %r" % log_records(a.image_copy)[:3])


def amd64_headless_refused(a):
    """x86-64 from SeaBIOS with no screen at all, driven over the serial port: sccio/params
    asks for the diagnosis with settings the diagnosis would refuse; each is listed with
    its reason, the automatic run stops (no diagnosis, no power-off); a key over serial
    gives the menu, whose keys come from serial too."""
    fat_write(a.image_copy, "/sccio/params", (
        "sccio.auto=diagnose sccio.repeat=0 sccio.serial=%s sccio.lang=de SN\n"
        % ("Č" + "9" * 10)).encode(), a.work)
    machine = Machine(a.work, a.qemu_x86_64, a.image_copy, "ide", headless=True)
    try:
        check_kernel(machine, "amd64", 180)
        stopped = machine.wait_for(r"^sccio-stick: auto mode stopped", 180)
        text = machine.serial()
        for word, why in (("sccio.repeat=0", "repeat"), ("sccio.serial=??9999999999", "label"),
                          ("sccio.lang=de", "lang"), ("SN", "not_setting")):
            if "sccio-stick: setting refused: %s (%s)\n" % (word, why) not in text:
                raise Failure("no refusal of %s (%s) on the serial port" % (word, why))
        time.sleep(3)
        if "diagnosis ended" in machine.serial() or machine.process.poll() is not None:
            raise Failure("the automatic run went on")
        machine.type_serial("x")
        menu_shown(machine, stopped.end(), 60)
        status, (mark, record), _ = diagnosis_from_menu(machine, 240, machine.type_serial)
        power_off_now(machine, machine.type_serial)
    finally:
        machine.stop()
    if status != "1" or mark != "kept":
        raise Failure("the diagnosis from the serial port: status %s, record %s" % (status, mark))
    check_record(record, a.schema_document, None)


def amd64_bios_two_disks(a):
    """x86-64 from SeaBIOS, the stick on the second IDE channel, before it another disk
    labelled SCCIO with params and a log of its own: the stick's params and log are used,
    the other disk's are not touched. The PC's clock says 2000: a warning."""
    other = os.path.join(a.work, "other.img")
    with open(other, "wb") as f:
        f.truncate(40 << 20)
    subprocess.run(["mkfs.fat", "-F", "32", "-n", "SCCIO", "--offset", "2048", other,
                    str(39 << 10)], check=True, capture_output=True)
    subprocess.run(["sfdisk", "-q", "--no-reread", "--no-tell-kernel", other], check=True,
                   capture_output=True, input=b"label: dos\nstart=2048, type=c\n")
    subprocess.run(["mmd", "-i", other + "@@1M", "::/sccio"], env=mtools_env(), check=True)
    fat_write(other, "/sccio/params", b"sccio.lang=en sccio.auto=diagnose\n", a.work)
    # A dead clock battery, too.
    machine = Machine(a.work, a.qemu_x86_64, a.image_copy, "ide-second", other_disk=other,
                      clock="2000-01-01")
    try:
        check_kernel(machine, "amd64", 180)
        machine.wait_for(r"^sccio-stick: clock 2000-01-01T\S+ is before 20\d\d-", 180)
        machine.wait_for(r"^Pozor: hodiny PC ukazují 2000-01-01 ", 30)
        found = machine.wait_for(r"^sccio-stick: stick writable (\S+), volume (\S+),", 180)
        if found.group(2) != volume_id(a.image_copy):
            raise Failure("the stick found is volume %s, not %s" % (found.group(2),
                                                                   volume_id(a.image_copy)))
        menu_shown(machine)
        status, (mark, record), _ = diagnosis_from_menu(machine, 240)
        power_off_now(machine)
    finally:
        machine.stop()
    if mark != "kept" or len(log_records(a.image_copy)) != 1:
        raise Failure("the record is not in the stick's log")
    if fat_read(other, "/sccio/log.jsonl") is not None:
        raise Failure("a log went onto the other disk labelled SCCIO")
    print("the stick %s (%s) used, the other disk labelled SCCIO left alone"
          % (found.group(2), found.group(1)))


def small_and_old_pcs(a):
    """GRUB's word for a PC below the stick's minimums: an x86-64 PC with 64 MiB boots the
    686 kernel instead of the amd64 one (which needs 112 MiB), into the self-test; a 486
    gets a message instead of a black screen. (The small PC's stick is a virtio disk.)"""
    machine = Machine(a.work, a.qemu_x86_64, a.image_copy, "virtio", memory=64, name="small")
    try:
        machine.wait_for(r"the 64-bit kernel needs 112 MiB: booting the 32-bit one", 60)
        check_kernel(machine, "686", 240)
        check_self_test(machine, a.expected, 240)
        machine.wait_for(r"^sccio-stick: stick writable /dev/vda1,", 120)
    finally:
        machine.stop()
    machine = Machine(a.work, a.qemu_i386, a.image_copy, "ide", cpu="486", memory=128,
                      name="486")
    try:
        machine.wait_for(r"A processor older than a Pentium Pro", 60)
        time.sleep(5)
        if "Linux version" in machine.serial() or "sccio-stick:" in machine.serial():
            raise Failure("a kernel was started on the 486")
    finally:
        machine.stop()
    print("64 MiB: the 686 kernel and the self-test; a 486: GRUB's message")


SCENARIOS = {
    "amd64-bios-ide": amd64_bios_ide,
    "amd64-uefi-xhci": amd64_uefi_xhci,
    "amd64-bios-ehci-auto": amd64_bios_ehci_auto,
    "i386-bios-uhci-readonly": i386_bios_uhci_readonly,
    "i386-uefi-ahci": i386_uefi_ahci,
    "amd64-bios-full": amd64_bios_full,
    "amd64-bios-readonly-auto": amd64_bios_readonly_auto,
    "amd64-headless-refused": amd64_headless_refused,
    "amd64-bios-two-disks": amd64_bios_two_disks,
    "small-and-old-pcs": small_and_old_pcs,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--image", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--expected", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--qemu-x86_64", default="qemu-system-x86_64")
    parser.add_argument("--qemu-i386", default="qemu-system-i386")
    a = parser.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    # Each scenario boots a copy: the stick's log starts empty.
    a.image_copy = os.path.join(a.work, "stick.img")
    shutil.copyfile(a.image, a.image_copy)
    with open(a.schema, encoding="utf-8") as f:
        a.schema_document = json.load(f)
    started = time.monotonic()
    try:
        SCENARIOS[a.scenario](a)
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    print("%s: passed in %.0f s" % (a.scenario, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
