#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Boots the stick's image in QEMU (TCG) with QEMU's ISA debug console at each
# of the board's ten ports (it keeps every byte written, here in a ring
# buffer in QEMU's memory; every read answers 0xE9), reads the run from the
# serial port, types on the keyboard and reads the bytes through QEMU's
# machine protocol (QMP), and checks what the stick did.
#   boot_test.py SCENARIO --image IMG --work DIR --expected DIR --schema FILE
# SCENARIO: amd64-bios-ide, amd64-uefi-xhci, amd64-bios-ehci-auto,
# i386-bios-uhci-readonly, i386-uefi-ahci.
import argparse
import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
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
LIMIT_RATIO = 1.3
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
                 name="stick", readonly=False, icount=False):
        self.work = work
        self.serial_path = os.path.join(work, name + "-serial.txt")
        self.monitor_path = os.path.join(work, name + "-monitor.sock")
        for path in (self.serial_path, self.monitor_path):
            if os.path.exists(path):
                os.unlink(path)
        args = [qemu, "-accel", "tcg", "-m", str(memory), "-smp", "1", "-display", "none",
                "-no-reboot", "-serial", "file:" + self.serial_path,
                "-qmp", "unix:%s,server=on,wait=off" % self.monitor_path,
                "-nodefaults", "-vga", "std"]
        if cpu:
            args += ["-cpu", cpu]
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
        elif disk in ("ehci", "xhci", "uhci"):
            controller = {"ehci": "usb-ehci", "xhci": "qemu-xhci", "uhci": "piix3-usb-uhci"}[disk]
            args += ["-device", controller + ",id=usb", "-drive", drive,
                     "-device", "usb-storage,bus=usb.0,drive=stick,removable=on,bootindex=0"]
        else:
            raise ValueError(disk)
        for port in PORTS:
            # Large enough for a whole self-test's bytes at one port.
            args += ["-chardev", "ringbuf,id=p%x,size=%d" % (port, RING_BYTES),
                     "-device", "isa-debugcon,iobase=0x%x,chardev=p%x" % (port, port)]
        self.started = time.monotonic()
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL,
                                        stdout=open(os.path.join(work, name + "-qemu.log"), "wb"),
                                        stderr=subprocess.STDOUT)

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
    return [json.loads(m.group(1)) for m in re.finditer(r"^sccio-record: (\{.*\})\n", text, re.M)]


MORE = r"^-- (další strana|next page)"


def menu_shown(machine, after=0, timeout=120):
    return machine.wait_for(r"^1 diagn\S+ .*0 (vypnout|power off)$", timeout, after)


def line_before(found):
    """The serial port's line before the one a match starts on."""
    return found.string[:found.start()].splitlines()[-1]


def power_off_from_menu(machine, after=0, timeout=120):
    """The menu, shown after offset `after`; 0 on it, and the machine powers off."""
    menu_shown(machine, after, timeout)
    machine.keys("0")
    machine.wait_for_power_off(60)


def diagnosis_paged(machine, timeout, leave_key):
    """The diagnosis from the menu, its report paged: leave_key on its first page, the
    menu again, power off. Returns the diagnosis's status and the record line the serial
    port showed, as written."""
    machine.keys("1")
    done = machine.wait_for(r"^sccio-stick: diagnosis ended with status (\d+)", timeout)
    record = machine.wait_for(r"^sccio-record: (.*)\n", 30, done.end())
    # The report does not fit one screen: a page, then the menu again.
    first = machine.wait_for(MORE, 60, done.end())
    machine.keys(leave_key)
    power_off_from_menu(machine, first.end(), 60)
    return done.group(1), record.group(1)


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
    diagnosis from the menu, paged, its record appended to the stick's log."""
    machine = Machine(a.work, a.qemu_x86_64, a.image_copy, "xhci", firmware="uefi")
    try:
        check_kernel(machine, "amd64", 180)
        check_self_test(machine, a.expected, 180)
        if "nikam" in line_before(menu_shown(machine)):
            raise Failure("the stick on USB was not found writable")
        # The next page, then the menu.
        status, _ = diagnosis_paged(machine, 240, "spc")
    finally:
        machine.stop()
    if status != "1":
        raise Failure("sccio-diagnose ended with status %s, not 1 (faults found)" % status)
    text = machine.serial()
    if not re.search(r"SCC0 odpovídá 0xE9, ať se zapíše cokoli", text):
        raise Failure("the Czech report does not name SCC0's constant answer")
    lines = log_records(a.image_copy)
    if len(lines) != 1:
        raise Failure("the stick's log holds %d records, not 1" % len(lines))
    record = json.loads(lines[0])
    check_record(record, a.schema_document, None)
    if records_on_serial(text) != [record]:
        raise Failure("the serial port's copy of the record is not the log's")


def amd64_bios_ehci_auto(a):
    """x86-64 from SeaBIOS, the stick on USB (EHCI), sccio/params asking for the
    diagnosis with a serial number: one record in the stick's log, then power off."""
    fat_write(a.image_copy, "/sccio/params",
              ("# station\nsccio.auto=diagnose sccio.serial=%s\n" % SERIAL_NUMBER).encode(),
              a.work)
    machine = Machine(a.work, a.qemu_x86_64, a.image_copy, "ehci")
    try:
        check_kernel(machine, "amd64", 180)
        machine.wait_for(r"^sccio-stick: stick writable ", 180)
        machine.wait_for(r"^sccio-stick: diagnosis ended with status 1 ", 240)
        machine.wait_for_power_off(60)
    finally:
        machine.stop()
    lines = log_records(a.image_copy)
    if len(lines) != 1:
        raise Failure("the stick's log holds %d records, not 1" % len(lines))
    check_record(json.loads(lines[0]), a.schema_document, SERIAL_NUMBER)


def i386_bios_uhci_readonly(a):
    """32-bit x86 (a Pentium III) from SeaBIOS, the stick on USB (UHCI) with its write
    protection on: the 686 kernel, the i386 self-test's bytes and report; the menu, in
    English, says nothing is kept; the i386 diagnosis with a serial number typed in,
    its record on the serial port only."""
    machine = Machine(a.work, a.qemu_i386, a.image_copy, "uhci", cpu="pentium3", memory=256,
                      readonly=True)
    try:
        machine.wait_for(r"automatically in", 60)
        # The English entry of the boot menu.
        machine.keys("down", "ret")
        check_kernel(machine, "686", 180)
        check_self_test(machine, a.expected, 240)
        machine.wait_for(r"^sccio-stick: stick read-only ", 120)
        if line_before(menu_shown(machine)) != (
                "Records are not kept: no writable SCCIO disk found."):
            raise Failure("the menu does not say that nothing is kept")
        machine.keys("4")
        machine.wait_for(r"^The board's serial number: $", 30)
        for key in "SN386":
            machine.keys("shift-" + key.lower() if key.isalpha() else key)
        machine.keys("ret")
        menu_shown(machine, machine.wait_for(r"Serial number: SN386", 60).end())
        # The rest of the report left unseen, then the menu.
        _, record = diagnosis_paged(machine, 300, "q")
    finally:
        machine.stop()
    text = machine.serial()
    if not re.search(r"SCC0 answers 0xE9 whatever is written", text):
        raise Failure("the English report does not name SCC0's constant answer")
    check_record(json.loads(record), a.schema_document, "SN386")
    if log_records(a.image_copy):
        raise Failure("a record went onto the write-protected stick")


def i386_uefi_ahci(a):
    """32-bit UEFI (OVMF ia32 on a q35 PC), the stick as a SATA disk on AHCI: the 686
    kernel, the self-test's bytes and report, the stick found, power off."""
    machine = Machine(a.work, a.qemu_i386, a.image_copy, "ide", firmware="uefi-ia32")
    try:
        check_kernel(machine, "686", 180)
        check_self_test(machine, a.expected, 240)
        machine.wait_for(r"^sccio-stick: stick writable ", 120)
        power_off_from_menu(machine)
    finally:
        machine.stop()


SCENARIOS = {
    "amd64-bios-ide": amd64_bios_ide,
    "amd64-uefi-xhci": amd64_uefi_xhci,
    "amd64-bios-ehci-auto": amd64_bios_ehci_auto,
    "i386-bios-uhci-readonly": i386_bios_uhci_readonly,
    "i386-uefi-ahci": i386_uefi_ahci,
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
