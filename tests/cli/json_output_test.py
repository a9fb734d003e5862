#!/usr/bin/env python3
"""ostrevel-cli --json read the way a script reads it: the real program on a
real tree, every line of standard output parsed as JSON and its fields
compared with what happened to the files.

Usage: json_output_test.py CLI [unittest arguments]
The unreadable folder needs permissions that bind: as root, that case runs the
program as the user nobody; where that is impossible it is skipped, or fails
when OSTREVEL_REQUIRE_UNPRIVILEGED=1.
"""
import base64
import fcntl
import json
import os
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = "ostrevel-cli"
# A hung run is killed after this long and the case fails; never a speed test.
SAFETY_TIMEOUT = 120
NOBODY = 65534
RGBA8888, DXT1 = 0, 13


def texture(minor, image_format=RGBA8888, flags=0):
    """A VTF 7.minor texture of 8x8 pixels with a resource table: a DXT1
    low-resolution image and the image itself."""
    header = bytearray(80 + 8 * 2)
    struct.pack_into("<4sIII", header, 0, b"VTF\0", 7, minor, len(header))
    struct.pack_into("<HHIHH", header, 16, 8, 8, flags, 1, 0)
    struct.pack_into("<fII", header, 40, 0.5, 0, 0x3F800000)
    struct.pack_into("<iBiBBH", header, 52, image_format, 1, DXT1, 8, 8, 1)
    struct.pack_into("<I", header, 68, 2)
    low_res = bytes(range(1, 33))
    struct.pack_into("<3sBI", header, 80, b"\x01\0\0", 0, len(header))
    struct.pack_into("<3sBI", header, 88, b"\x30\0\0", 0, len(header) + len(low_res))
    return bytes(header) + low_res + bytes((i * 7 + 1) % 251 for i in range(8 * 8 * 4))


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def minor_version(path):
    with open(path, "rb") as f:
        return f.read(9)[8]


def parse_lines(test, out):
    """Every line of standard output as a JSON object; nothing else may be
    there, and the text must be UTF-8."""
    text = out.decode("utf-8")  # strict: a byte that is not UTF-8 fails here
    test.assertTrue(text.endswith("\n"), "the output does not end with a line break")
    objects = []
    for line in text.split("\n")[:-1]:
        value = json.loads(line)
        test.assertIsInstance(value, dict, line)
        test.assertIsInstance(value.get("event"), str, line)
        objects.append(value)
    return objects


def path_bytes(event):
    """The path an event names, byte for byte."""
    if "path_bytes" in event:
        raw = base64.b64decode(event["path_bytes"], validate=True)
        # The text is the bytes with each ill-formed part as U+FFFD.
        assert event["path"] == raw.decode("utf-8", "replace"), event
        return raw
    return event["path"].encode("utf-8")


def wait_until_writing_blocks(pid):
    """Waits until the program's main thread waits in a write for the reader
    and its other threads are idle, so that the signal goes to the writer and
    breaks the write off. Gives up after a few seconds where the system does
    not say where threads wait."""
    def waits_at(tid):
        with open("/proc/%d/task/%s/wchan" % (pid, tid)) as f:
            return f.read()

    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
            places = {tid: waits_at(tid) for tid in tasks}
        except OSError:
            return
        if "pipe_write" in places.pop(str(pid), "") and all(
                place not in ("", "0") for place in places.values()):
            return
        time.sleep(0.001)


class Result:
    def __init__(self, done):
        self.status = done.returncode
        self.out = done.stdout
        self.err = done.stderr.decode("utf-8")

    def __repr__(self):
        return "status %d\nstdout %r\nstderr %r" % (self.status, self.out[-2000:], self.err)


def run_cli(args, user=None, cli=None):
    extra = {"user": user, "group": user, "extra_groups": []} if user is not None else {}
    return Result(subprocess.run([cli or CLI, *args], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=SAFETY_TIMEOUT, **extra))


class JsonCase(unittest.TestCase):
    def setUp(self):
        self.temporary = tempfile.TemporaryDirectory()
        self.addCleanup(self.temporary.cleanup)
        self.root = os.path.join(self.temporary.name, "tree")
        # Bytes throughout: one name is not UTF-8.
        self.broot = os.fsencode(self.root)

    def at(self, name):
        return os.path.join(self.broot, os.fsencode(name) if isinstance(name, str) else name)

    def events(self, result, kind):
        return [event for event in result.objects if event["event"] == kind]

    def run_json(self, *args, user=None, cli=None):
        result = run_cli(["--json", *args, self.root], user, cli)
        result.objects = parse_lines(self, result.out)
        self.assertTrue(result.objects, result)
        self.assertEqual([o["event"] for o in result.objects].count("summary"), 1, result)
        self.assertEqual(result.objects[-1]["event"], "summary", result)
        result.summary = result.objects[-1]
        return result


class TreeOfEveryOutcome(JsonCase):
    """Files lowered (plain names and names no line or text can carry), left
    as they are, skipped and failed, in one run."""

    LOWERED = [b"a.vtf", b"sub/new\nline.vtf", b"sub/bad\xff\xfe\xe6\x9dname.vtf",
               'sub/quote"back\\slash\x01\x7f.vtf'.encode(),
               "mat\u00e9riaux/\u6750.vtf".encode()]
    SKIPPED = b"sub/format72.vtf"
    UNCHANGED = b"sub/old.vtf"
    HELD = b"held.vtf"

    def setUp(self):
        super().setUp()
        for name in self.LOWERED + [self.HELD]:
            write(self.at(name), texture(5))
        write(self.at(self.SKIPPED), texture(5, image_format=72))
        write(self.at(self.UNCHANGED), texture(4))
        # Another program keeps the file to itself.
        self.held = open(self.at(self.HELD), "rb")
        self.addCleanup(self.held.close)
        fcntl.flock(self.held, fcntl.LOCK_EX)

    def test_each_outcome_is_one_object_with_its_fields_and_the_summary_comes_last(self):
        # The order of the search, as -0 prints it; a dry run writes nothing.
        listed = run_cli(["-n", "-0", self.root]).out.split(b"\0")[:-1]
        result = self.run_json()
        self.assertEqual(result.status, 1, result)

        lowered = [path_bytes(e) for e in self.events(result, "lowered")]
        self.assertEqual(lowered, listed)
        self.assertCountEqual(lowered, [self.at(name) for name in self.LOWERED])
        for event in self.events(result, "lowered"):
            self.assertEqual(set(event), {"event", "path"} | ({"path_bytes"} & set(event)))
            self.assertEqual(minor_version(path_bytes(event)), 4, event)
        # Only a name that is not UTF-8 has its bytes beside the text.
        with_bytes = [path_bytes(e) for e in result.objects if "path_bytes" in e]
        self.assertEqual(with_bytes, [self.at(b"sub/bad\xff\xfe\xe6\x9dname.vtf")])
        self.assertIn(self.root + "/sub/bad\ufffd\ufffd\ufffdname.vtf",
                      [e["path"] for e in self.events(result, "lowered")])
        self.assertIn(self.root + "/sub/new\nline.vtf",
                      [e["path"] for e in self.events(result, "lowered")])

        (skipped,) = self.events(result, "skipped")
        self.assertEqual(path_bytes(skipped), self.at(self.SKIPPED))
        self.assertEqual(skipped["reason"], "image format 72, which neither 7.4 readers nor 7.5 and 7.6 "
                         "writers define")
        self.assertEqual(minor_version(self.at(self.SKIPPED)), 5)

        (failed,) = self.events(result, "failed")
        path = os.fsdecode(self.at(self.HELD))
        self.assertEqual(failed, {"event": "failed", "path": path, "kind": "open",
                                  "message": 'Unable to open file "%s"' % path,
                                  "reason": "in use by another program", "code": "in_use"})
        self.assertEqual(minor_version(self.at(self.HELD)), 5)
        # The message is the human line's, word for word.
        self.assertIn("%s: %s: %s\n" % (PROGRAM, failed["message"], failed["reason"]), result.err)

        self.assertEqual(result.summary, {
            "event": "summary", "checked": 8, "lowered": 5, "unchanged": 1, "skipped": 1,
            "failed": 1, "unreadable_folders": 0, "archive_bytes_unused": 0,
            "archives_not_searched": 0, "hidden_folders_skipped": 0,
            "dry_run": False, "interrupted": False})
        # The status lines are for people: on standard error.
        self.assertIn("Finished - 5 files hexed, 1 skipped, 1 failed\n", result.err)

    def test_translated_flags_are_told_by_json_and_verbose_alike(self):
        """A 7.5 writer's sRGB bit (0x00080000) moves where 7.4 readers look
        for it (0x00000040): the change is told, before and after, by the dry
        run as by the run."""
        srgb = os.path.join(self.root, "srgb", "a.vtf")
        write(srgb, texture(5, flags=0x00080004))
        folder = os.path.dirname(srgb)
        for dry in (True, False):
            result = run_cli(["--json"] + (["-n"] if dry else []) + [folder])
            (event,) = [o for o in parse_lines(self, result.out) if o["event"] == "lowered"]
            self.assertEqual(event, {"event": "lowered", "path": srgb,
                                     "flags_before": 0x00080004, "flags_after": 0x00000044})
        with open(srgb, "rb") as f:
            self.assertEqual(struct.unpack_from("<I", f.read(24), 20)[0], 0x00000044)
        write(srgb, texture(5, flags=0x00080004))
        result = run_cli(["-v", folder])
        self.assertIn(srgb + " (flags 0x00080004 -> 0x00000044)\n", result.out.decode())

    def test_a_dry_run_reports_the_same_and_writes_nothing(self):
        result = self.run_json("--dry-run")
        self.assertEqual(len(self.events(result, "lowered")), 5)
        self.assertEqual(len(self.events(result, "skipped")), 1)
        self.assertEqual(result.summary["dry_run"], True)
        self.assertEqual(result.summary["lowered"], 5)
        for name in self.LOWERED:
            self.assertEqual(minor_version(self.at(name)), 5, name)
        self.assertIn("Dry run - 5 files would be hexed, 1 skipped, 1 failed\n", result.err)

    def test_quiet_keeps_the_objects_and_only_errors_on_standard_error(self):
        loud = self.run_json("--dry-run")
        quiet = self.run_json("--dry-run", "--quiet")
        self.assertEqual(quiet.objects, loud.objects)
        path = os.fsdecode(self.at(self.HELD))
        self.assertEqual(quiet.err, '%s: Unable to open file "%s": in use by another program\n'
                         % (PROGRAM, path))


class NamedAndPassedOver(JsonCase):
    """A file named on its own that needed nothing has an object that says
    why; what a folder's search did not enter is counted in the summary."""

    def test_a_named_file_left_as_it_was_and_what_the_search_passed_over(self):
        write(self.at("old.vtf"), texture(4))
        write(self.at("notes.vtf"), b"plain text, named like a texture")
        write(self.at("mod/a.vtf"), texture(5))
        write(self.at("mod/pak01_dir.vpk"), b"not opened: archives were not asked for")
        write(self.at("mod/maps/m.bsp"), b"not opened either")
        write(self.at("mod/.git/b.vtf"), texture(5))
        old, notes = os.fsdecode(self.at("old.vtf")), os.fsdecode(self.at("notes.vtf"))
        result = run_cli(["--json", old, notes, os.fsdecode(self.at("mod"))])
        result.objects = parse_lines(self, result.out)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(self.events(result, "unchanged"), [
            {"event": "unchanged", "path": old, "reason": "already 7.4"},
            {"event": "unchanged", "path": notes, "reason": "not a VTF file"}])
        summary = result.objects[-1]
        self.assertEqual((summary["lowered"], summary["archives_not_searched"],
                          summary["hidden_folders_skipped"]), (1, 2, 1), summary)
        self.assertIn('%s: note: unchanged "%s": already 7.4\n' % (PROGRAM, old), result.err)
        self.assertIn("%s: note: 2 archives not searched (name them or add --archives to lower "
                      "the textures inside)\n" % PROGRAM, result.err)
        self.assertIn("%s: note: 1 hidden folder skipped\n" % PROGRAM, result.err)
        self.assertEqual(minor_version(self.at("mod/.git/b.vtf")), 5)

        # With --archives the archives are searched, and none is passed over.
        archives = run_cli(["--json", "--archives", os.fsdecode(self.at("mod"))])
        self.assertEqual(parse_lines(self, archives.out)[-1]["archives_not_searched"], 0, archives)
        self.assertNotIn("not searched", archives.err)


class UnreadableFolder(JsonCase):
    def test_a_folder_that_cannot_be_read_is_a_failure_with_the_systems_reason(self):
        write(self.at("a.vtf"), texture(5))
        write(self.at("locked/b.vtf"), texture(5))
        user, cli = self.unprivileged_user()
        if user is not None:
            for folder, _, files in os.walk(self.root):
                for name in [folder] + [os.path.join(folder, f) for f in files]:
                    os.chown(name, NOBODY, NOBODY)
        os.chmod(self.at("locked"), 0)
        self.addCleanup(os.chmod, self.at("locked"), stat.S_IRWXU)

        result = self.run_json(user=user, cli=cli)
        self.assertEqual(result.status, 1, result)
        (failed,) = self.events(result, "failed")
        path = os.fsdecode(self.at("locked"))
        self.assertEqual(failed, {"event": "failed", "path": path, "kind": "folder",
                                  "message": 'Unable to read folder "%s"' % path,
                                  "reason": os.strerror(13), "code": "EACCES", "errno": 13})
        self.assertEqual([path_bytes(e) for e in self.events(result, "lowered")],
                         [self.at("a.vtf")])
        self.assertEqual(result.summary["unreadable_folders"], 1)
        self.assertEqual(result.summary["failed"], 0)
        self.assertEqual(result.summary["checked"], 1)

    def unprivileged_user(self):
        """The user to run as, whom permissions bind, and the program to run:
        this user as it is; for root, nobody and a copy of the program where
        nobody can reach it, whatever the build folder's permissions. A skip
        where neither is possible."""
        if os.geteuid() != 0:
            return None, None
        os.chmod(self.temporary.name, 0o755)
        staged = os.path.join(self.temporary.name, PROGRAM)
        shutil.copy(CLI, staged)
        os.chmod(staged, 0o755)
        try:
            subprocess.run([staged, "--version"], user=NOBODY, group=NOBODY, extra_groups=[],
                           check=True, capture_output=True, timeout=SAFETY_TIMEOUT)
        except (OSError, subprocess.CalledProcessError) as error:
            if os.environ.get("OSTREVEL_REQUIRE_UNPRIVILEGED") == "1":
                self.fail("cannot run the program as nobody: %s" % error)
            self.skipTest("permissions do not bind root, and nobody cannot run: %s" % error)
        return NOBODY, staged


class Interrupted(JsonCase):
    # Enough output that the program must wait for the reader: more than a
    # pipe and the program's own buffer hold (64 KiB each).
    FILES = 3000
    NAME = "x" * 150 + "%05d.vtf"

    def test_ctrl_c_still_ends_with_the_summary_and_every_file_changed_is_reported(self):
        content = texture(5)
        for i in range(self.FILES):
            write(self.at(self.NAME % i), content)
        with tempfile.TemporaryFile() as err:
            process = subprocess.Popen([CLI, "--json", self.root], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=err)
            try:
                # Output means the program is running with its handlers set;
                # it cannot finish before this reads.
                readable, _, _ = select.select([process.stdout], [], [], SAFETY_TIMEOUT)
                self.assertTrue(readable, "no output within the safety timeout")
                wait_until_writing_blocks(process.pid)
                process.send_signal(signal.SIGINT)
                out = process.stdout.read()
                process.wait(timeout=SAFETY_TIMEOUT)
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
                process.stdout.close()
            err.seek(0)
            error_text = err.read().decode()
        self.assertEqual(process.returncode, -signal.SIGINT, error_text)

        objects = parse_lines(self, out)
        summary = objects[-1]
        self.assertEqual(summary["event"], "summary")
        self.assertEqual(summary["interrupted"], True)
        reported = {path_bytes(o) for o in objects[:-1]}
        self.assertEqual({o["event"] for o in objects[:-1]}, {"lowered"})
        changed = {self.at(self.NAME % i) for i in range(self.FILES)
                   if minor_version(self.at(self.NAME % i)) == 4}
        self.assertEqual(reported, changed)
        self.assertEqual(summary["lowered"], len(changed))
        self.assertLess(summary["lowered"], self.FILES, "the run was not stopped")
        self.assertIn("interrupted after %d %s hexed"
                      % (len(changed), "file" if len(changed) == 1 else "files"), error_text)


class Refusals(JsonCase):
    def test_other_formats_on_standard_output_are_usage_errors_and_nothing_is_written(self):
        write(self.at("a.vtf"), texture(5))
        cases = [(["--json", "-0"], "--json and --print0 cannot be used together"),
                 (["--print0", "--json"], "--json and --print0 cannot be used together"),
                 (["--json", "--verbose"], "--json and --verbose cannot be used together")]
        for args, message in cases:
            result = run_cli([*args, self.root])
            self.assertEqual((result.status, result.out), (2, b""), result)
            self.assertIn(message, result.err)
        # A FOLDER that is not one: nothing is searched and nothing written.
        result = run_cli(["--json", self.root, os.path.join(self.root, "missing")])
        self.assertEqual((result.status, result.out), (2, b""), result)
        self.assertEqual(minor_version(self.at("a.vtf")), 5)



sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vpk"))
import vpk_writer  # noqa: E402


class TexturesInArchives(JsonCase):
    def test_each_texture_names_its_archive_and_entry(self):
        directory = os.path.join(self.root, "pak01_dir.vpk")
        os.makedirs(self.root)
        # An environment map (six faces of 8x8 RGBA8888): converted.
        cube = bytearray(texture(5)) + bytes(range(256)) * 5
        struct.pack_into("<I", cube, 20, 0x4000)
        # A texture in a format no branch defines: skipped.
        odd = texture(5, image_format=72)
        vpk_writer.write_vpk(directory, [
            ("materials/a.vtf", vpk_writer.vtf_bytes(5), "archive 0"),
            ("materials/sky.vtf", bytes(cube), "archive 0"),
            ("materials/odd.vtf", odd, "archive 0"),
        ])
        write(os.path.join(self.root, "loose.vtf"), texture(5))
        result = self.run_json("--archives")
        self.assertEqual(result.status, 0, result)
        lowered = {event["path"]: event for event in self.events(result, "lowered")}
        self.assertEqual(lowered[directory + ":materials/a.vtf"],
                         {"event": "lowered", "path": directory + ":materials/a.vtf",
                          "archive": directory, "entry": "materials/a.vtf"})
        self.assertNotIn("archive", lowered[os.path.join(self.root, "loose.vtf")])
        [skipped] = self.events(result, "skipped")
        self.assertEqual((skipped["archive"], skipped["entry"]), (directory, "materials/odd.vtf"))
        # The environment map is converted, and its old bytes stay unused.
        self.assertEqual(result.summary["lowered"], 3)
        self.assertEqual(result.summary["archive_bytes_unused"], len(cube))
        self.assertIn("bytes of textures replaced inside archives stay there unused", result.err)

if __name__ == "__main__":
    CLI = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
