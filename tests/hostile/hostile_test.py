#!/usr/bin/env python3
"""Hostile end-to-end tests of ostrevel-cli: the real program on real trees,
with other programs changing those trees while it runs.

Usage: hostile_test.py CLI_PATH [ClassName[.test_name]...]   (or OSTREVEL_CLI=CLI_PATH)
Some cases need root (ownership, loop devices) or the unprivileged user
OSTREVEL_TEST_USER (default ostrevel-test); run-hostile.sh sets that up.
"""
import fcntl
import io
import json
import os
import pwd
import grp
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
import zlib

# --- What the program prints. Adjust here when the wording changes. ---------
PROGRAM = "ostrevel-cli"
CHANGED_BY_ANOTHER = PROGRAM + ': Another program changed file "{path}"'
UNABLE_TO_OPEN = PROGRAM + ': Unable to open file "{path}"'
UNABLE_TO_READ_FOLDER = PROGRAM + ': Unable to read folder "{path}"'
SKIPPED_WARNING = PROGRAM + ': warning: skipped "{path}": '
FINISHED = "Finished - {count} files hexed"
STDOUT_WRITE_ERROR = PROGRAM + ": error writing standard output"
TEMPORARY_NAME = re.compile(r"^\.ostrevel-.*\.tmp$")

# A hung run is killed after this long and the case fails; it is never an
# assertion about speed.
SAFETY_TIMEOUT = 60
# How long a delayed system call waits while the test changes the tree.
INJECTED_DELAY_US = 2_000_000

UNPRIVILEGED_USER = os.environ.get("OSTREVEL_TEST_USER", "ostrevel-test")
CLI = None  # the staged copy, set up by setUpModule
WORK_BASE = None

# --- Test files -------------------------------------------------------------
RGBA8888, DXT1 = 0, 13
# A format number that neither the 7.4 readers nor the 7.5 and 7.6 writers
# define: such a texture is skipped with a warning.
UNDEFINED_FORMAT = 72
ENVIRONMENT_MAP_FLAG = 0x4000


def _image_bytes(image_format, width, height):
    blocks = ((width + 3) // 4) * ((height + 3) // 4)
    return {RGBA8888: width * height * 4, DXT1: blocks * 8,
            UNDEFINED_FORMAT: blocks * 16}[image_format]


def _face(size, face, seed):
    # No byte is zero and no two faces or files alike, so a lost or moved
    # face shows.
    return bytes(1 + (face * 5 + i * 3 + seed * 7) % 251 for i in range(size))


def vtf(minor=5, cube=False, image_format=RGBA8888, seed=0, side=8):
    """A VTF with a resource table (low-resolution image, image), one frame,
    one mip level: six faces when `cube`, else one."""
    header = bytearray(80 + 8 * 2)
    struct.pack_into("<4sIII", header, 0, b"VTF\0", 7, minor, len(header))
    struct.pack_into("<HHIHH", header, 16, side, side,
                     ENVIRONMENT_MAP_FLAG if cube else 0, 1, 0)
    struct.pack_into("<II", header, 40, 0x3F000000, 0)
    struct.pack_into("<I", header, 48, 0x3F800000)
    struct.pack_into("<iBiBBH", header, 52, image_format, 1, DXT1, 8, 8, 1)
    struct.pack_into("<I", header, 68, 2)
    low_res = _face(_image_bytes(DXT1, 8, 8), 99, seed)
    struct.pack_into("<3sBI", header, 80, b"\x01\0\0", 0, len(header))
    struct.pack_into("<3sBI", header, 88, b"\x30\0\0", 0, len(header) + len(low_res))
    face_size = _image_bytes(image_format, side, side)
    faces = b"".join(_face(face_size, f, seed) for f in range(6 if cube else 1))
    return bytes(header) + low_res + faces


def relabelled(original):
    return original[:8] + b"\x04" + original[9:]


def converted(cube_map, side=8):
    # One mip, one frame, nothing after the image: 7.4 is the same file with
    # a black seventh face appended.
    return relabelled(cube_map) + bytes(_image_bytes(RGBA8888, side, side))


# --- Running the program ----------------------------------------------------
class Result:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err

    def __repr__(self):
        return "status %d\nstdout: %r\nstderr: %r" % (
            self.status, self.out[-2000:], self.err[-2000:])


def shell_status(returncode):
    """The status a shell shows: 128 + N for a death by signal N."""
    return 128 - returncode if returncode < 0 else returncode


def unprivileged_ids():
    entry = pwd.getpwnam(UNPRIVILEGED_USER)
    return entry.pw_uid, entry.pw_gid


def _user_kwargs(as_user):
    if not as_user or os.geteuid() != 0:
        return {}  # not root: this process is the unprivileged user already
    uid, gid = unprivileged_ids()
    return {"user": uid, "group": gid, "extra_groups": []}


def run_cli(args, *, as_user=False, prefix=(), stdout=subprocess.PIPE,
            preexec_fn=None, timeout=SAFETY_TIMEOUT):
    try:
        done = subprocess.run([*prefix, CLI, *args], stdin=subprocess.DEVNULL,
                              stdout=stdout, stderr=subprocess.PIPE,
                              preexec_fn=preexec_fn, timeout=timeout,
                              **_user_kwargs(as_user))
    except subprocess.TimeoutExpired as hung:
        raise AssertionError("%s did not finish within the safety timeout of %d s; "
                             "stdout tail %r" % (args, timeout, (hung.stdout or b"")[-500:]))
    return Result(shell_status(done.returncode), done.stdout or b"", done.stderr)


class Background:
    """The program running while the test acts on the tree; output to files so
    that a full pipe never stalls it."""

    def __init__(self, test, args, prefix=()):
        self.test = test
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([*prefix, CLI, *args], stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=self.err)
        test.addCleanup(self._reap)

    def _reap(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()
        self.err.close()

    def wait_until(self, condition, what):
        deadline = time.monotonic() + SAFETY_TIMEOUT
        while not condition():
            if self.proc.poll() is not None:
                self.test.fail("the run ended (status %d) before %s; stderr %r" % (
                    shell_status(self.proc.returncode), what, self._read(self.err)[-1000:]))
            if time.monotonic() > deadline:
                self.proc.kill()
                self.test.fail("never saw %s within the safety timeout" % what)
            time.sleep(0.002)

    def traced_pid(self):
        """The program's pid when it runs under strace (which also forks
        short-lived children of its own first)."""
        self.wait_until(lambda: traced_program(self.proc.pid), "the traced program start")
        return traced_program(self.proc.pid)

    @staticmethod
    def _read(f):
        f.seek(0)
        return f.read()

    def finish(self):
        try:
            self.proc.wait(timeout=SAFETY_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            self.test.fail("the run did not finish within the safety timeout")
        return Result(shell_status(self.proc.returncode), self._read(self.out),
                      self._read(self.err))


def traced_program(tracer):
    """The pid of the program that strace `tracer` runs, once it runs."""
    try:
        with open("/proc/%d/task/%d/children" % (tracer, tracer)) as f:
            children = f.read().split()
    except OSError:
        return None
    for pid in children:
        try:
            if os.readlink("/proc/%s/exe" % pid) == CLI:
                return int(pid)
        except OSError:
            pass
    return None


def strace_delay(syscalls, log, *, enter=None, exit=None):
    """A prefix that delays the first call of `syscalls` in each thread."""
    names = ",".join(syscalls)
    where = "delay_enter=%d" % enter if enter else "delay_exit=%d" % exit
    return ["strace", "-f", "-qq", "-o", log, "-e", "signal=none", "-e", "trace=" + names,
            "-e", "inject=%s:%s:when=1" % (names, where), "--"]


# --- Trees ------------------------------------------------------------------
def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(root):
    """Every entry under root: bytes of files, targets of links."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            if os.path.islink(path):
                found[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[rel] = ("folder",)
            else:
                found[rel] = read(path)
    return found


def temporaries(root):
    return [os.path.join(folder, name) for folder, dirs, files in os.walk(root)
            for name in files if TEMPORARY_NAME.match(name)]


UNNAMED_FILE = re.compile(r"^#\d+ \(deleted\)$")


def new_files_in_hand(pid, root):
    """The new files the program `pid` is writing under `root`: without a
    name (an O_TMPFILE file shows in /proc as FOLDER/#INODE (deleted)) or
    under a temporary name."""
    root = os.path.realpath(root)
    found = []
    try:
        fds = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return found
    for fd in fds:
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        name = os.path.basename(target)
        if target.startswith(root + "/") and (UNNAMED_FILE.match(name) or
                                              TEMPORARY_NAME.match(name)):
            found.append(target)
    return found


def describe(value):
    if isinstance(value, bytes):
        return "%d bytes, byte 8 = %s, head %r" % (
            len(value), value[8] if len(value) > 8 else None, value[:24])
    return repr(value)


def lines(data):
    return data.decode("utf-8", "surrogateescape").splitlines()


def xattrs(path):
    # Extended attributes, the POSIX ACL (system.posix_acl_access) among them.
    return {name: os.getxattr(path, name, follow_symlinks=False)
            for name in sorted(os.listxattr(path, follow_symlinks=False))}


def getfacl(path):
    return subprocess.run(["getfacl", "--omit-header", "--numeric", path],
                          capture_output=True, check=True).stdout


def require_root(test, why):
    if os.geteuid() != 0:
        test.skipTest("needs root (%s)" % why)


def require_user(test):
    if os.geteuid() != 0:
        return
    try:
        unprivileged_ids()
    except KeyError:
        test.skipTest("user %s is missing (run-hostile.sh creates it)" % UNPRIVILEGED_USER)


def require_tool(test, name):
    if shutil.which(name) is None:
        test.skipTest("%s is not installed" % name)


def give_to_user(path):
    """Hands a tree to the unprivileged user, as if that user had made it."""
    if os.geteuid() != 0:
        return
    uid, gid = unprivileged_ids()
    for folder, dirs, files in os.walk(path):
        os.chown(folder, uid, gid)
        for name in files + dirs:
            os.chown(os.path.join(folder, name), uid, gid, follow_symlinks=False)


def remove_tree(path):
    """Removes what the tests made, unreadable folders and trees too deep for
    Python's recursive walkers included."""
    if os.path.lexists(path):
        subprocess.run(["chmod", "-R", "u+rwx", path], stderr=subprocess.DEVNULL)
        subprocess.run(["rm", "-rf", path], check=True)


class HostileCase(unittest.TestCase):
    maxDiff = 4000

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix=self._testMethodName[:40] + ".", dir=WORK_BASE)
        os.chmod(self.work, 0o755)  # the unprivileged user must reach it
        self.addCleanup(remove_tree, self.work)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def assertTree(self, root, expected):
        actual = snapshot(root)
        problems = []
        for rel in sorted(set(actual) | set(expected)):
            if rel not in actual:
                problems.append("%s: missing (expected %s)" % (rel, describe(expected[rel])))
            elif rel not in expected:
                problems.append("%s: unexpected %s" % (rel, describe(actual[rel])))
            elif actual[rel] != expected[rel]:
                problems.append("%s: %s, expected %s" % (
                    rel, describe(actual[rel]), describe(expected[rel])))
        if problems:
            self.fail("%d entries differ under %s:\n  %s" % (
                len(problems), root, "\n  ".join(problems[:20])))

    def assertNoTemporaries(self, *roots):
        left = [t for root in roots for t in temporaries(root)]
        self.assertEqual(left, [], "temporaries left behind")

    def assertStatus(self, result, status):
        self.assertEqual(result.status, status, result)

    def assertErrHas(self, result, text):
        self.assertIn(text, result.err.decode("utf-8", "surrogateescape"), result)

    def assertFinished(self, result, count, problems=""):
        """The status line: the files hexed, then what it counts besides, as
        the window's status names it (", 1 skipped", ", 1 failed")."""
        self.assertIn(FINISHED.format(count=count) + problems, lines(result.out), result)


# --- 1. Closed standard descriptors -----------------------------------------
# Reading the kernel's answers to open() is how this stays deterministic: a
# texture that gets descriptor 1 or 2 receives whatever is printed next, but
# whether a message is printed while it is open is up to timing.
STANDARD_DESCRIPTOR_OPEN = re.compile(
    r'\bopen\w*\(.*"([^"]*(?:\.vtf|\.tmp))".*\) = ([0-2])$', re.M)


class ClosedStandardDescriptors(HostileCase):
    def test_messages_never_land_in_a_texture(self):
        require_tool(self, "strace")
        for name, args, redirect in [
            ("stderr closed", [], "2>&-"),
            ("stdout closed, verbose", ["-v"], ">&-"),
        ]:
            with self.subTest(name):
                root = self.path(name.split()[0], "tree")
                expected = {}
                # Long names: a verbose run fills its output buffer several
                # times; textures in an undefined format are skipped with a
                # warning on stderr.
                for i in range(200):
                    folder = "" if i % 4 == 0 else "sub%d/deeper%d" % (i % 4, i % 3)
                    rel = os.path.join(folder, "texture_%03d_%s.vtf" % (i, "n" * 120))
                    if i % 10 == 3:
                        content, after = vtf(seed=i, image_format=UNDEFINED_FORMAT), None
                    elif i % 25 == 7:
                        content = vtf(seed=i, cube=True)
                        after = converted(content)
                    else:
                        content = vtf(seed=i)
                        after = relabelled(content)
                    write(os.path.join(root, rel), content)
                    expected[rel] = after if after is not None else content
                for rel in list(expected):
                    parts = rel.split(os.sep)[:-1]
                    for depth in range(1, len(parts) + 1):
                        expected[os.path.join(*parts[:depth])] = ("folder",)
                logs = self.path(name.split()[0], "logs")
                os.mkdir(logs)
                # Opens made visible (no io_uring), and the first file waits
                # until the search has listed every folder and let go of the
                # first one, so that low descriptors are free for files. One
                # log a thread: no call is split across lines.
                result = run_cli(["-j", "1", *args, root], prefix=[
                    "strace", "-ff", "-qq", "-o", os.path.join(logs, "t"), "-e", "signal=none",
                    "-e", "trace=open,openat,openat2,creat,io_uring_setup,flock",
                    "-e", "inject=io_uring_setup:error=ENOSYS",
                    "-e", "inject=flock:delay_enter=500000:when=1",
                    "--", "sh", "-c", 'exec "$0" "$@" ' + redirect])

                self.assertTree(root, expected)
                on_standard = [hit for log in os.listdir(logs)
                               for hit in STANDARD_DESCRIPTOR_OPEN.findall(
                                   read(os.path.join(logs, log)).decode())]
                self.assertEqual(on_standard[:3], [],
                                 "%d files opened as a standard descriptor" % len(on_standard))
                if redirect == "2>&-":
                    self.assertStatus(result, 0)
                elif result.status != 0:
                    # Failing on the closed output is fine, if it says so.
                    self.assertStatus(result, 1)
                    self.assertErrHas(result, STDOUT_WRITE_ERROR)


# --- 2. The swap acts on the file that was read ------------------------------
class ChangedWhileConverting(HostileCase):
    def replace_by_link(self, env, victim):
        link = env + ".link"
        os.symlink(victim, link)
        os.rename(link, env)

    def editor_save(self, env, content):
        write(env + ".part", content)
        os.rename(env + ".part", env)

    def test_file_changed_before_the_swap_is_left_to_the_other_program(self):
        require_tool(self, "strace")
        for name in ["replaced by a link to a file outside", "saved over by an editor"]:
            with self.subTest(name):
                root = self.path(name.split()[0], "tree")
                env = os.path.join(root, "env.vtf")
                outside = self.path(name.split()[0], "outside")
                victim = os.path.join(outside, "victim.vtf")
                victim_content = vtf(seed=2, cube=True)
                editor_content = vtf(seed=3)
                write(env, vtf(seed=1, cube=True))
                write(victim, victim_content)
                log = self.path(name.split()[0], "strace.log")
                # The swap waits; meanwhile another program changes the name.
                run = Background(self, [root], prefix=strace_delay(
                    ["rename", "renameat", "renameat2"], log, enter=INJECTED_DELAY_US))
                run.wait_until(lambda: temporaries(root), "a temporary beside env.vtf")
                if name.startswith("replaced"):
                    self.replace_by_link(env, victim)
                else:
                    self.editor_save(env, editor_content)
                result = run.finish()

                self.assertStatus(result, 1)
                self.assertErrHas(result, CHANGED_BY_ANOTHER.format(path=env))
                self.assertFinished(result, 0, ", 1 failed")
                self.assertNoTemporaries(root, outside)
                self.assertEqual(read(victim), victim_content, "the file outside was written")
                if name.startswith("replaced"):
                    self.assertTree(root, {"env.vtf": ("link", victim)})
                else:
                    self.assertTree(root, {"env.vtf": editor_content})

    def test_file_held_open_by_another_program_is_not_touched(self):
        for name, content in [("cube map", vtf(seed=4, cube=True)), ("flat", vtf(seed=5))]:
            with self.subTest(name):
                root = self.path(name.replace(" ", "_"))
                texture = os.path.join(root, "held.vtf")
                write(texture, content)
                # Open for writing without any lock, as most programs do.
                holder = os.open(texture, os.O_RDWR)
                try:
                    result = run_cli([root])
                finally:
                    os.close(holder)
                self.assertStatus(result, 1)
                self.assertErrHas(result, UNABLE_TO_OPEN.format(path=texture))
                self.assertTree(root, {"held.vtf": content})


# --- 3. Metadata -------------------------------------------------------------
class Metadata(HostileCase):
    ACL = "u:nobody:rw-,g::---,m::rw-"

    def test_owner_mode_acl_and_xattrs_are_kept(self):
        require_root(self, "a file of another user")
        require_tool(self, "setfacl")
        for name, content, after in [
            ("cube map, converted", vtf(seed=6, cube=True), converted(vtf(seed=6, cube=True))),
            ("flat, relabelled in place", vtf(seed=7), relabelled(vtf(seed=7))),
        ]:
            with self.subTest(name):
                root = self.path(name.split(",")[0].replace(" ", "_"))
                texture = os.path.join(root, "tex.vtf")
                write(texture, content)
                os.chown(texture, pwd.getpwnam("nobody").pw_uid, grp.getgrnam("nogroup").gr_gid)
                os.chmod(texture, 0o660)
                acl = subprocess.run(["setfacl", "-m", self.ACL, texture], capture_output=True)
                if acl.returncode != 0:
                    self.skipTest("no ACLs here: %r" % acl.stderr)
                os.setxattr(texture, "user.test", b"hello")
                before = os.stat(texture)
                before_xattrs, before_acl = xattrs(texture), getfacl(texture)

                result = run_cli([root])

                self.assertStatus(result, 0)
                self.assertFinished(result, 1)
                self.assertTree(root, {"tex.vtf": after})
                now = os.stat(texture)
                self.assertEqual((now.st_uid, now.st_gid, oct(now.st_mode)),
                                 (before.st_uid, before.st_gid, oct(before.st_mode)))
                self.assertEqual(getfacl(texture), before_acl)
                self.assertEqual(xattrs(texture), before_xattrs)
                if name.startswith("flat"):
                    self.assertEqual(now.st_ino, before.st_ino, "not patched in place")

    def test_cube_map_that_cannot_be_replaced_faithfully_is_skipped(self):
        for name in ["second hard link outside the tree", "owned by another user"]:
            with self.subTest(name):
                other_user = name.startswith("owned")
                if other_user:
                    require_root(self, "a file of another user")
                    require_user(self)
                root = self.path(name.split()[0], "tree")
                outside = self.path(name.split()[0], "outside")
                env = os.path.join(root, "env.vtf")
                content = vtf(seed=8, cube=True)
                write(env, content)
                os.makedirs(outside)
                if other_user:
                    # The user may write the file (its group) and the folder,
                    # but cannot give a new file away to the owner.
                    give_to_user(root)
                    os.chown(env, pwd.getpwnam("nobody").pw_uid, unprivileged_ids()[1])
                    os.chmod(env, 0o664)
                else:
                    os.link(env, os.path.join(outside, "alias.vtf"))
                before = os.stat(env)

                result = run_cli([root], as_user=other_user)

                self.assertStatus(result, 0)
                self.assertRegex(result.err.decode(),
                                 re.escape(SKIPPED_WARNING.format(path=env)) + r"\S")
                self.assertEqual(lines(result.out)[-1], FINISHED.format(count=0) + ", 1 skipped",
                                 result)
                self.assertTree(root, {"env.vtf": content})
                now = os.stat(env)
                self.assertEqual((now.st_ino, now.st_uid, now.st_gid, now.st_nlink),
                                 (before.st_ino, before.st_uid, before.st_gid, before.st_nlink))
                if not other_user:
                    self.assertEqual(os.stat(os.path.join(outside, "alias.vtf")).st_ino,
                                     before.st_ino)
                self.assertNoTemporaries(root)


# --- 4. Unreadable folders ---------------------------------------------------
class UnreadableFolders(HostileCase):
    def test_folder_that_cannot_be_listed_is_reported(self):
        require_user(self)
        for name in ["subfolder", "FOLDER argument"]:
            with self.subTest(name):
                base = self.path(name.split()[0])
                locked_content, other_content = vtf(seed=9), vtf(seed=10)
                if name == "subfolder":
                    locked = os.path.join(base, "locked")
                    args = [base]
                    write(os.path.join(base, "top.vtf"), other_content)
                    write(os.path.join(base, "open", "inner.vtf"), other_content)
                    readable = [os.path.join(base, "top.vtf"),
                                os.path.join(base, "open", "inner.vtf")]
                else:
                    locked = os.path.join(base, "locked")
                    other = os.path.join(base, "other")
                    args = [locked, other]
                    write(os.path.join(other, "inner.vtf"), other_content)
                    readable = [os.path.join(other, "inner.vtf")]
                write(os.path.join(locked, "hidden_away.vtf"), locked_content)
                give_to_user(base)
                os.chmod(locked, 0)
                try:
                    result = run_cli(args, as_user=True)
                finally:
                    os.chmod(locked, 0o755)
                self.assertStatus(result, 1)
                self.assertErrHas(result, UNABLE_TO_READ_FOLDER.format(path=locked))
                self.assertFinished(result, len(readable), ", 1 folder unreadable")
                for path in readable:
                    self.assertEqual(read(path), relabelled(other_content), path)
                self.assertEqual(read(os.path.join(locked, "hidden_away.vtf")), locked_content)


# --- 5. Paths longer than PATH_MAX -------------------------------------------
class DeepPaths(HostileCase):
    def test_files_below_a_path_longer_than_path_max(self):
        root = self.path("deep")
        os.mkdir(root)
        fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
        length = len(root)
        for level in range(40):
            name = "%02d" % level + "d" * 198
            os.mkdir(name, dir_fd=fd)
            below = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = below
            length += 1 + len(name)
        self.addCleanup(os.close, fd)
        self.assertGreater(length, 4096)
        flat, cube = vtf(seed=11), vtf(seed=12, cube=True)
        for name, content in [("flat.vtf", flat), ("env.vtf", cube)]:
            out = os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(out, content)
            os.close(out)

        result = run_cli([root])

        self.assertStatus(result, 0)
        self.assertFinished(result, 2)

        def at_bottom(name):
            f = os.open(name, os.O_RDONLY, dir_fd=fd)
            try:
                return os.read(f, 1 << 20)
            finally:
                os.close(f)
        self.assertEqual(sorted(os.listdir(fd)), ["env.vtf", "flat.vtf"])
        self.assertEqual(at_bottom("flat.vtf"), relabelled(flat))
        self.assertEqual(at_bottom("env.vtf"), converted(cube))


# --- 6. Few descriptors ------------------------------------------------------
class FewDescriptors(HostileCase):
    def test_output_is_the_same_whatever_the_jobs(self):
        root = self.path("tree")
        # 3000 folders, one file each: 1900 side by side (many folders with
        # files in flight) and a chain of 1100, more than the 1024
        # descriptors allowed, so no run can hold every ancestor open.
        files = ["wide/f%04d/t.vtf" % i for i in range(1900)]
        files += ["deep" + "/d" * (level + 1) + "/t.vtf" for level in range(1100)]
        contents = [vtf(seed=i % 50) for i in range(len(files))]

        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))
        runs = {}
        for jobs in ["1", "4", "8"]:
            # A fresh copy at the same path: the output names the same files.
            remove_tree(root)
            for rel, content in zip(files, contents):
                write(os.path.join(root, rel), content)
            with self.subTest(jobs=jobs):
                result = run_cli(["-v", "-j", jobs, root], preexec_fn=limit)
                runs[jobs] = result
                errors = lines(result.err)
                self.assertEqual(errors[:1], [], "%d lines on stderr" % len(errors))
                self.assertStatus(result, 0)
                self.assertFinished(result, len(files))
                unpatched = [rel for rel, content in zip(files, contents)
                             if read(os.path.join(root, rel)) != relabelled(content)]
                self.assertEqual(unpatched[:5], [], "%d files left as they were" % len(unpatched))
        with self.subTest("identical output"):
            self.assertEqual(sorted(runs), ["1", "4", "8"])
            for jobs in ["4", "8"]:
                for stream in ["out", "err"]:
                    mine = getattr(runs[jobs], stream).split(b"\n")
                    single = getattr(runs["1"], stream).split(b"\n")
                    if mine != single:
                        at = next((i for i, (x, y) in enumerate(zip(mine, single)) if x != y),
                                  min(len(mine), len(single)))
                        self.fail("std%s of -j %s differs from -j 1 at line %d: %r, not %r" % (
                            stream, jobs, at + 1, mine[at][-120:] if at < len(mine) else None,
                            single[at][-120:] if at < len(single) else None))


# --- 7. A converted cube map reached by a second name ------------------------
class CubeMapWithTwoNames(HostileCase):
    def test_link_to_a_converted_cube_map(self):
        # Both ways round, so that the link is listed first in one of them.
        for cube_name, link_name in [("a.vtf", "b.vtf"), ("b.vtf", "a.vtf")]:
            with self.subTest(cube=cube_name):
                root = self.path(cube_name[0], "tree")
                cube = vtf(seed=13, cube=True)
                expected = {cube_name: converted(cube), link_name: ("link", cube_name)}
                write(os.path.join(root, cube_name), cube)
                os.symlink(cube_name, os.path.join(root, link_name))
                for i in range(400):
                    content = vtf(seed=i % 40)
                    write(os.path.join(root, "other%03d.vtf" % i), content)
                    expected["other%03d.vtf" % i] = relabelled(content)

                result = run_cli(["-v", "-j", "4", root])

                self.assertNotIn(b"Unable to open file", result.err)
                self.assertStatus(result, 0)
                # The link, met before the file it names, is skipped.
                self.assertRegex(lines(result.out)[-1],
                                 r"^Finished - 401 files hexed(, 1 skipped)?$", result)
                self.assertTree(root, expected)


# --- 8. A file swapped for a device after the listing ------------------------
class SwappedForDevice(HostileCase):
    def test_device_reached_through_a_swapped_name_is_not_written(self):
        require_root(self, "loop devices")
        require_tool(self, "strace")
        require_tool(self, "losetup")
        backing = self.path("backing.img")
        header = vtf(seed=14)
        write(backing, header + bytes(65536 - len(header)))
        made = subprocess.run(["losetup", "-f", "--show", backing], capture_output=True,
                              text=True)
        if made.returncode != 0:
            self.skipTest("no loop device: %s" % made.stderr.strip())
        device = made.stdout.strip()
        self.addCleanup(subprocess.run, ["losetup", "-d", device], capture_output=True)
        root = self.path("tree")
        texture = os.path.join(root, "x.vtf")
        write(texture, vtf(seed=15))
        log = self.path("strace.log")

        # The first listing returns (x.vtf a regular file) and then waits.
        run = Background(self, [root], prefix=strace_delay(
            ["getdents64"], log, exit=INJECTED_DELAY_US))
        run.wait_until(lambda: os.path.exists(log) and b"DELAYED" in read(log),
                       "the listing")
        os.symlink(device, texture + ".swap")
        os.rename(texture + ".swap", texture)
        result = run.finish()

        fd = os.open(device, os.O_RDONLY)
        try:
            self.assertEqual(os.pread(fd, 1, 8), b"\x05", "the device was written")
        finally:
            os.close(fd)
        subprocess.run(["losetup", "-d", device], check=True)
        self.assertEqual(read(backing)[8], 5, "the backing file was written")
        self.assertFinished(result, 0)
        self.assertIn(result.status, (0, 1), result)


# --- 9. Output that cannot be written ---------------------------------------
class FullOutput(HostileCase):
    def test_full_standard_output_is_an_error(self):
        root = self.path("tree")
        allowed = {}
        for i in range(300):
            cube = i % 100 == 1
            content = vtf(seed=i % 30, cube=cube)
            rel = os.path.join("d%d" % (i % 3), "file_%03d.vtf" % i)
            write(os.path.join(root, rel), content)
            allowed[rel] = (content, converted(content) if cube else relabelled(content))

        with open("/dev/full", "wb") as full:
            result = run_cli(["-v", root], stdout=full)

        self.assertStatus(result, 1)
        self.assertErrHas(result, STDOUT_WRITE_ERROR)
        self.assertNoTemporaries(root)
        corrupt = [rel for rel, ok in allowed.items()
                   if read(os.path.join(root, rel)) not in ok]
        self.assertEqual(corrupt, [], "files neither original nor converted")


# --- 10. A graph of folder links ---------------------------------------------
class LinkGraph(HostileCase):
    def test_each_folder_is_searched_once(self):
        levels = 30
        contents = [vtf(seed=i) for i in range(levels)]
        for level in range(levels):
            folder = self.path("L%02d" % level)
            write(os.path.join(folder, "f.vtf"), contents[level])
            if level + 1 < levels:
                # Two ways down at every level: 2^29 paths to the last one.
                os.symlink("../L%02d" % (level + 1), os.path.join(folder, "l"))
                os.symlink("../L%02d" % (level + 1), os.path.join(folder, "r"))

        result = run_cli([self.path("L00")])

        self.assertStatus(result, 0)
        self.assertFinished(result, levels)
        for level in range(levels):
            self.assertEqual(read(self.path("L%02d" % level, "f.vtf")),
                             relabelled(contents[level]), level)


# --- 11. Interruption --------------------------------------------------------
class Interruption(HostileCase):
    def big_tree(self, root, count, cube_folder):
        """Flat files and three cube maps: path -> (content before, after)."""
        files = {}
        for i in range(count):
            content = vtf(seed=i % 60)
            files[os.path.join(root, "d%02d" % (i % 20), "texture_%05d.vtf" % i)] = (
                content, relabelled(content))
        for i in range(3):
            content = vtf(seed=i, cube=True)
            folder = cube_folder if i == 0 else "d%02d" % (5 * i)
            files[os.path.join(root, folder, "env%d.vtf" % i)] = (content, converted(content))
        for path, (content, _) in files.items():
            write(path, content)
        return files

    def changed_files(self, files):
        """The files now 7.4; fails on any that is neither before nor after."""
        changed, corrupt = set(), []
        for path, (before, after) in files.items():
            now = read(path)
            if now == after:
                changed.add(path)
            elif now != before:
                corrupt.append(path)
        self.assertEqual(corrupt, [], "files neither original nor converted")
        return changed

    def test_signal_stops_the_run_cleanly(self):
        require_tool(self, "strace")
        for sig, status in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
            with self.subTest(sig.name):
                root = self.path(sig.name, "tree")
                files = self.big_tree(root, 20000, "d07")
                log = self.path(sig.name, "strace.log")
                # A cube map's flush waits: the run is surely in progress, with
                # a temporary on disk, when the signal comes.
                run = Background(self, ["-v", root], prefix=strace_delay(
                    ["fsync", "fdatasync"], log, enter=INJECTED_DELAY_US))
                pid = run.traced_pid()
                run.wait_until(lambda: new_files_in_hand(pid, root), "a new file in hand")
                os.kill(pid, sig)
                result = run.finish()

                self.assertStatus(result, status)
                self.assertNoTemporaries(root)
                listed = [line for line in lines(result.out) if line.startswith(root + "/")]
                self.assertEqual(len(listed), len(set(listed)), "a file listed twice")
                changed = self.changed_files(files)
                self.assertEqual(set(listed), changed,
                                 "%d listed, %d changed" % (len(listed), len(changed)))

    def test_closed_pipe_ends_the_run_by_sigpipe(self):
        require_tool(self, "strace")
        root = self.path("tree")
        # A cube map in the top folder is converted in the first batch; its
        # flush waits, so the pipe closes while its temporary is on disk.
        files = self.big_tree(root, 5000, ".")
        log = self.path("strace.log")
        # Like `ostrevel-cli -v DIR | head -1`: far more output than a pipe holds.
        prefix = strace_delay(["fsync", "fdatasync"], log, enter=INJECTED_DELAY_US)
        cli = subprocess.Popen([*prefix, CLI, "-v", root], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def in_hand():
            pid = traced_program(cli.pid)
            return pid is not None and new_files_in_hand(pid, root)
        deadline = time.monotonic() + SAFETY_TIMEOUT
        while not in_hand() and cli.poll() is None and time.monotonic() < deadline:
            time.sleep(0.002)
        self.assertTrue(in_hand(), "no new file was being written")
        cli.stdout.close()
        try:
            err = cli.stderr.read()
            cli.wait(timeout=SAFETY_TIMEOUT)
        except subprocess.TimeoutExpired:
            cli.kill()
            cli.wait()
            self.fail("the run did not end within the safety timeout")
        self.assertEqual(shell_status(cli.returncode), 141, err)
        self.assertNoTemporaries(root)
        self.changed_files(files)

    def test_a_killed_run_leaves_nothing_and_removes_nothing(self):
        require_tool(self, "strace")
        root = self.path("tree")
        env = os.path.join(root, "env.vtf")
        content = vtf(seed=16, cube=True)
        write(env, content)
        # Files that look like the program's own, hours old, held by nobody:
        # a user's, whatever their names.
        two_hours_ago = time.time() - 2 * 3600
        lookalikes = {".ostrevel-0123456789abcdef.tmp": b"a user's file",
                      "env.vtf.ostrevel-original": b"kept by the user"}
        for name, data in lookalikes.items():
            write(os.path.join(root, name), data)
            os.utime(os.path.join(root, name), (two_hours_ago, two_hours_ago))
        log = self.path("strace.log")
        run = Background(self, ["-j", "1", root], prefix=strace_delay(
            ["fsync", "fdatasync"], log, enter=INJECTED_DELAY_US))
        pid = run.traced_pid()
        run.wait_until(lambda: new_files_in_hand(pid, root), "a new file in hand")
        os.kill(pid, signal.SIGKILL)
        run.finish()

        self.assertTree(root, {"env.vtf": content, **lookalikes})

        for mode in [["--dry-run"], []]:
            with self.subTest(mode[0] if mode else "real run"):
                result = run_cli([*mode, root])
                self.assertStatus(result, 0)
                self.assertTree(root, {"env.vtf": converted(content) if not mode else content,
                                       **lookalikes})


# --- 12. Names that are not plain text ---------------------------------------
class Names(HostileCase):
    NAMES = [  # raw name, as shown in a verbose line
        (b"a\nb.vtf", "a\\nb.vtf"),
        (b"c\xff.vtf", "c\\xff.vtf"),
        (b"d\\e.vtf", "d\\\\e.vtf"),
    ]

    def test_verbose_and_nul_separated_output(self):
        for option in ["-v", "-0", "--print0"]:
            with self.subTest(option):
                root = self.path(option.strip("-"))
                broot = os.fsencode(root)
                contents = {}
                for i, (raw, _) in enumerate(self.NAMES):
                    contents[raw] = vtf(seed=20 + i)
                    write(os.path.join(broot, raw), contents[raw])

                result = run_cli([option, root])

                self.assertStatus(result, 0)
                for raw, content in contents.items():
                    self.assertEqual(read(os.path.join(broot, raw)), relabelled(content), raw)
                finished = FINISHED.format(count=len(self.NAMES))
                if option == "-v":
                    shown = sorted(root + "/" + text for _, text in self.NAMES)
                    out = result.out.decode("utf-8", "surrogateescape").split("\n")
                    self.assertEqual(out[-1], "", "no newline at the end")
                    self.assertEqual(sorted(out[:-2]), shown)
                    self.assertEqual(out[-2], finished)
                else:
                    self.assertTrue(result.out.endswith(b"\0"), result)
                    listed = sorted(result.out[:-1].split(b"\0"))
                    self.assertEqual(listed, sorted(broot + b"/" + raw for raw, _ in self.NAMES))
                    self.assertIn(finished, lines(result.err))


# --- 13. Other programs during a conversion -----------------------------------
def lease_breaking(path):
    """Whether an open of the file is waiting on a lease (/proc/locks)."""
    inode = ":%d " % os.stat(path).st_ino
    with open("/proc/locks") as locks:
        return any("LEASE  BREAKING" in line and inode in line for line in locks)


class Editor:
    """A program saving over the texture the way most do (open for writing,
    truncate, write), on a thread of its own: its open may wait."""

    def __init__(self, test, path, content):
        import threading
        self.error = None

        def save():
            try:
                fd = os.open(path, os.O_WRONLY | os.O_TRUNC)
                try:
                    os.write(fd, content)
                finally:
                    os.close(fd)
            except OSError as error:
                self.error = error
        self.thread = threading.Thread(target=save)
        self.thread.start()
        test.addCleanup(self.thread.join, SAFETY_TIMEOUT)

    def finish(self):
        self.thread.join(SAFETY_TIMEOUT)
        return self.error


class OpenedDuringConversion(HostileCase):
    def setUp(self):
        super().setUp()
        # The lease that holds the editor off breaks with SIGIO; this test's
        # own process has no lease, but its threads must not die of one.
        signal.signal(signal.SIGIO, signal.SIG_IGN)

    def run_with_editor(self, name, break_time=None):
        require_tool(self, "strace")
        root = self.path(name, "tree")
        env = os.path.join(root, "env.vtf")
        write(env, vtf(seed=30, cube=True))
        editor_content = vtf(seed=31)
        log = self.path(name, "strace.log")
        # The new file's flush waits; meanwhile the editor saves.
        run = Background(self, ["-j", "1", root], prefix=strace_delay(
            ["fsync", "fdatasync"], log, enter=(break_time or 2) * 1_000_000 + 1_000_000))
        pid = run.traced_pid()
        run.wait_until(lambda: new_files_in_hand(pid, root), "a new file beside env.vtf")
        editor = Editor(self, env, editor_content)
        run.wait_until(lambda: lease_breaking(env) or editor.error or not editor.thread.is_alive(),
                       "the editor's open waiting on the lease")
        result = run.finish()
        self.assertIsNone(editor.finish(), "the editor's save failed")
        return root, env, editor_content, result

    def test_an_editors_save_during_a_conversion_is_kept(self):
        root, env, editor_content, result = self.run_with_editor("waits")
        self.assertStatus(result, 1)
        self.assertErrHas(result, CHANGED_BY_ANOTHER.format(path=env))
        self.assertErrHas(result, "opened it while it was being changed")
        self.assertTree(root, {"env.vtf": editor_content})
        self.assertNoTemporaries(root)

    def test_a_lease_the_kernel_took_back_abandons_the_conversion(self):
        require_root(self, "the system's lease-break time")
        setting = "/proc/sys/fs/lease-break-time"
        before = read(setting)
        self.addCleanup(write, setting, before)
        write(setting, b"1")
        root, env, editor_content, result = self.run_with_editor("revoked", break_time=2)
        self.assertStatus(result, 1)
        self.assertErrHas(result, CHANGED_BY_ANOTHER.format(path=env))
        self.assertTree(root, {"env.vtf": editor_content})
        self.assertNoTemporaries(root)

    def test_a_link_made_during_a_conversion_keeps_both_names_whole(self):
        require_tool(self, "strace")
        root = self.path("tree")
        outside = self.path("outside")
        os.makedirs(outside)
        env = os.path.join(root, "env.vtf")
        content = vtf(seed=32, cube=True)
        write(env, content)
        log = self.path("strace.log")
        run = Background(self, ["-j", "1", root], prefix=strace_delay(
            ["fsync", "fdatasync"], log, enter=INJECTED_DELAY_US))
        pid = run.traced_pid()
        run.wait_until(lambda: new_files_in_hand(pid, root), "a new file beside env.vtf")
        os.link(env, os.path.join(outside, "alias.vtf"))
        result = run.finish()

        self.assertStatus(result, 1)
        self.assertErrHas(result, CHANGED_BY_ANOTHER.format(path=env))
        self.assertErrHas(result, "hard link")
        self.assertTree(root, {"env.vtf": content})
        self.assertEqual(read(os.path.join(outside, "alias.vtf")), content)
        self.assertEqual(os.stat(env).st_nlink, 2)
        self.assertNoTemporaries(root)


# --- 14. What decides a change is read under the guard -------------------------
FCNTL, F_SETLEASE = 72, 1024  # x86-64


def waiting_in_lease(pid):
    """Whether the process stands at the entry of fcntl(..., F_SETLEASE, ...)."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        return False
    return len(fields) > 2 and fields[0] == str(FCNTL) and int(fields[2], 16) == F_SETLEASE


FSYNC, FDATASYNC = 74, 75  # x86-64


def flushing(pid):
    """Whether a thread of the process stands at a flush (fsync, fdatasync)."""
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return False
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/syscall" % (pid, task)) as f:
                number = f.read().split()[0]
        except (OSError, IndexError):
            continue
        if number in (str(FSYNC), str(FDATASYNC)):
            return True
    return False


ZSTANDARD = 93  # the compression resource's method number


def zstd_frame(raw, *options):
    """A Zstandard frame of `raw`, written from standard input as a streaming
    compressor writes it: no content size unless told."""
    return subprocess.run(["zstd", "-q", "-c", *options, "-"], input=raw, capture_output=True,
                          check=True).stdout


def texture76(compressed, kv_size=400, raw=None, side=8, frame=None):
    """A 7.6 RGBA8888 texture of side x side, one mip, whose resources are a
    thumbnail, a key-values text of kv_size bytes, the compression resource
    (its data past the first 336 bytes) and the image: the image stored as it
    is (strength 0, its size listed), compressed with Deflate, or the given
    Zstandard frame."""
    raw = raw if raw is not None else _face(side * side * 4, 0, 33)
    if frame is not None:
        chunk, strength, method = frame, 3, ZSTANDARD
    else:
        chunk, strength, method = (zlib.compress(raw), 6, 8) if compressed else (raw, 0, 8)
    header_size = 80 + 8 * 4
    low_res = _face(_image_bytes(DXT1, 8, 8), 98, 33)
    kv = struct.pack("<I", kv_size) + bytes((i * 7 + 3) % 256 for i in range(kv_size))
    axc = struct.pack("<IHHI", 8, strength, method, len(chunk))
    low_at = header_size
    kv_at = low_at + len(low_res)
    axc_at = kv_at + len(kv)
    image_at = axc_at + len(axc)
    header = bytearray(header_size)
    struct.pack_into("<4sIII", header, 0, b"VTF\0", 7, 6, header_size)
    struct.pack_into("<HHIHH", header, 16, side, side, 0x0100, 1, 0)
    struct.pack_into("<iBiBBH", header, 52, RGBA8888, 1, DXT1, 8, 8, 1)
    struct.pack_into("<I", header, 68, 4)
    for i, (tag, at) in enumerate([(b"\x01\0\0", low_at), (b"KVD", kv_at), (b"AXC", axc_at),
                                   (b"\x30\0\0", image_at)]):
        struct.pack_into("<3sBI", header, 80 + 8 * i, tag, 0, at)
    return bytes(header) + low_res + kv + axc + chunk, raw


def lowered76(kv_size=400, raw=None, side=8):
    """The 7.4 file texture76 lowers to: the compression resource's entry and
    data gone, the image data stored as it is, the table in search order."""
    original, raw = texture76(False, kv_size, raw, side)
    header_size = 80 + 8 * 3
    low_res = original[112:112 + _image_bytes(DXT1, 8, 8)]
    kv = original[112 + len(low_res):112 + len(low_res) + 4 + kv_size]
    header = bytearray(original[:header_size])
    struct.pack_into("<I", header, 8, 4)
    struct.pack_into("<I", header, 12, header_size)
    struct.pack_into("<I", header, 68, 3)
    at, entries = header_size, []
    for tag, data in [(b"\x01\0\0", low_res), (b"KVD", kv), (b"\x30\0\0", raw)]:
        entries.append((tag, at))
        at += len(data)
    # The table in the order 7.4 readers search it: its tags as little-endian
    # numbers, ascending; the data stays where it is.
    entries.sort(key=lambda entry: int.from_bytes(entry[0], "little"))
    for i, (tag, offset) in enumerate(entries):
        struct.pack_into("<3sBI", header, 80 + 8 * i, tag, 0, offset)
    return bytes(header) + low_res + kv + raw


class DecidedUnderTheGuard(HostileCase):
    def test_a_texture_compressed_before_the_guard_is_decompressed(self):
        require_tool(self, "strace")
        root = self.path("tree")
        texture = os.path.join(root, "t.vtf")
        stored, raw = texture76(compressed=False)
        compressed, _ = texture76(compressed=True, raw=raw)
        self.assertEqual(stored[:336], compressed[:336], "the same header either way")
        write(texture, stored)
        log = self.path("strace.log")
        # The guard waits: the first fcntl on the texture is its lease.
        # Meanwhile another program saves it compressed, its header unchanged.
        run = Background(self, ["-j", "1", root], prefix=[
            "strace", "-f", "-qq", "-o", log, "-P", texture, "-e", "trace=fcntl",
            "-e", "inject=fcntl:delay_enter=%d:when=1" % INJECTED_DELAY_US, "--"])
        pid = run.traced_pid()
        run.wait_until(lambda: waiting_in_lease(pid), "the guard")
        with open(texture, "r+b") as other:
            other.write(compressed)
            other.truncate()
        result = run.finish()

        self.assertStatus(result, 0)
        self.assertFinished(result, 1)
        self.assertTree(root, {"t.vtf": lowered76()})


# --- 15. What a write strips is kept -------------------------------------------
CAPABILITIES = bytes([0x01, 0, 0, 0x02, 0, 0x04, 0, 0] + [0] * 12)  # CAP_NET_BIND_SERVICE


class WhatAWriteStrips(HostileCase):
    def cases(self):
        return [("cube map, converted", vtf(seed=40, cube=True), converted(vtf(seed=40, cube=True))),
                ("flat, relabelled in place", vtf(seed=41), relabelled(vtf(seed=41)))]

    def test_file_capabilities_are_kept(self):
        require_root(self, "file capabilities")
        for name, content, after in self.cases():
            with self.subTest(name):
                root = self.path(name.split(",")[0].replace(" ", "_"))
                texture = os.path.join(root, "tex.vtf")
                write(texture, content)
                os.setxattr(texture, "security.capability", CAPABILITIES)

                result = run_cli([root])

                self.assertStatus(result, 0)
                self.assertFinished(result, 1)
                self.assertTree(root, {"tex.vtf": after})
                self.assertEqual(os.getxattr(texture, "security.capability"), CAPABILITIES)

    def test_set_id_bits_of_the_owners_file_are_kept(self):
        require_user(self)
        for name, content, after in self.cases():
            with self.subTest(name):
                root = self.path(name.split(",")[0].replace(" ", "_"))
                texture = os.path.join(root, "tex.vtf")
                write(texture, content)
                give_to_user(root)
                os.chmod(texture, 0o6755)

                result = run_cli([root], as_user=True)

                self.assertStatus(result, 0)
                self.assertFinished(result, 1)
                self.assertTree(root, {"tex.vtf": after})
                self.assertEqual(oct(os.stat(texture).st_mode & 0o7777), oct(0o6755))


# --- 16. Limits of the system ---------------------------------------------------
class SystemLimits(HostileCase):
    def test_a_file_beyond_the_size_limit_is_a_write_failure(self):
        root = self.path("tree")
        big = vtf(seed=50, cube=True, side=64)  # 7.4: about 114 KB
        small = vtf(seed=51)
        write(os.path.join(root, "a", "big.vtf"), big)
        write(os.path.join(root, "b", "small.vtf"), small)

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))
        result = run_cli(["-j", "1", root], preexec_fn=limit)

        self.assertStatus(result, 1)
        self.assertErrHas(result, 'Unable to write file "%s": File too large'
                          % os.path.join(root, "a", "big.vtf"))
        self.assertFinished(result, 1, ", 1 failed")
        self.assertTree(root, {"a": ("folder",), "b": ("folder",), "a/big.vtf": big,
                               "b/small.vtf": relabelled(small)})

    def test_threads_that_cannot_start_leave_the_run_on_fewer(self):
        require_tool(self, "strace")
        for name, when in [("one worker starts", "2+"), ("none starts", "1+")]:
            with self.subTest(name):
                root = self.path(name.split()[0], "tree")
                files = {}
                for i in range(300):
                    content = vtf(seed=i % 30, cube=i % 100 == 5)
                    rel = os.path.join("d%d" % (i % 3), "t%03d.vtf" % i)
                    write(os.path.join(root, rel), content)
                    files[rel] = converted(content) if i % 100 == 5 else relabelled(content)
                log = self.path(name.split()[0], "strace.log")
                result = run_cli(["-v", "-j", "8", root], prefix=[
                    "strace", "-f", "-qq", "-o", log, "-e", "trace=clone,clone3",
                    "-e", "inject=clone3:error=EAGAIN:when=" + when,
                    "-e", "inject=clone:error=EAGAIN:when=" + when, "--"])

                self.assertStatus(result, 0)
                self.assertNotIn(b"terminate", result.err)
                self.assertFinished(result, len(files))
                for rel, after in files.items():
                    self.assertEqual(read(os.path.join(root, rel)), after, rel)
                self.assertNoTemporaries(root)

    def test_a_ring_the_kernel_stops_taking_leaves_the_rest_to_plain_calls(self):
        require_tool(self, "strace")
        # The first submission refused, the second, and every one from the
        # third: what the ring did not take is done the ordinary way, once.
        for when in ["1", "2", "3+"]:
            with self.subTest("io_uring_enter refused from call " + when):
                root = self.path("when" + when.strip("+"), "tree")
                files = {}
                for i in range(400):
                    content = vtf(seed=i % 40, cube=i % 97 == 3)
                    rel = os.path.join("d%d" % (i % 4), "t%03d.vtf" % i)
                    write(os.path.join(root, rel), content)
                    files[rel] = converted(content) if i % 97 == 3 else relabelled(content)
                log = self.path("when" + when.strip("+"), "strace.log")
                result = run_cli(["-v", "-j", "2", root], prefix=[
                    "strace", "-f", "-qq", "-o", log, "-e", "trace=io_uring_enter",
                    "-e", "inject=io_uring_enter:error=EBUSY:when=" + when, "--"])

                self.assertStatus(result, 0)
                self.assertFinished(result, len(files))
                listed = [line for line in lines(result.out) if line.startswith(root + "/")]
                self.assertEqual(len(listed), len(set(listed)), "a file listed twice")
                for rel, after in files.items():
                    self.assertEqual(read(os.path.join(root, rel)), after, rel)
                self.assertNoTemporaries(root)

    def test_an_append_only_folder_is_found_before_anything_is_written(self):
        require_root(self, "chattr")
        require_tool(self, "chattr")
        for flag in ["a", "i"]:
            with self.subTest("+" + flag):
                root = self.path(flag, "tree")
                env = os.path.join(root, "env.vtf")
                content = vtf(seed=52, cube=True)
                write(env, content)
                if subprocess.run(["chattr", "+" + flag, root], capture_output=True).returncode:
                    self.skipTest("no append-only folders on this file system")
                self.addCleanup(subprocess.run, ["chattr", "-" + flag, root])
                for mode in [["--dry-run"], []]:
                    result = run_cli([*mode, root])
                    self.assertStatus(result, 1)
                    self.assertErrHas(result, 'Unable to write file "%s": its folder is '
                                      "append-only or immutable" % env)
                    self.assertFinished(result, 0, ", 1 failed") if not mode else None
                self.assertEqual(sorted(os.listdir(root)), ["env.vtf"])
                self.assertEqual(read(env), content)


# --- 17. Memory a crafted file can claim ----------------------------------------
class CraftedStream(HostileCase):
    def test_a_stream_declaring_a_huge_window_is_lowered_in_little_memory(self):
        require_tool(self, "zstd")
        side = 256
        raw = _face(side * side * 4, 0, 60)
        # No content size and a 128 MB window, as a streaming compressor told
        # --long=27 writes it; any window is valid, and the image is 256 KB.
        frame = zstd_frame(raw, "--long=27", "--no-content-size")
        self.assertEqual(frame[4] & 0x20, 0, "a single-segment frame names no window")
        self.assertEqual(frame[5] >> 3, 27 - 10, "the frame must ask for a 128 MB window")
        texture, _ = texture76(False, 16, raw, side, frame)
        root = self.path("tree")
        write(os.path.join(root, "t.vtf"), texture)

        # A decoder that took the window the frame declares could not run in
        # this much address space; one bounded by the image can.
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (32 << 20, 32 << 20))
        result = run_cli(["-j", "1", root], preexec_fn=limit)

        self.assertStatus(result, 0)
        self.assertFinished(result, 1)
        self.assertTree(root, {"t.vtf": lowered76(16, raw, side)})


# --- 18. A stop is prompt ----------------------------------------------------------
class PromptStop(HostileCase):
    def test_after_a_signal_no_new_conversion_starts(self):
        require_tool(self, "strace")
        root = self.path("tree")
        files = {}
        for i in range(48):
            content = vtf(seed=i, cube=True)
            files[os.path.join(root, "env%02d.vtf" % i)] = (content, converted(content))
            write(os.path.join(root, "env%02d.vtf" % i), content)
        log = self.path("strace.log")
        jobs = 2
        # Each thread's first flush waits: the signal comes while conversions
        # are in hand.
        run = Background(self, ["-v", "-j", str(jobs), root], prefix=strace_delay(
            ["fsync", "fdatasync"], log, enter=INJECTED_DELAY_US))
        pid = run.traced_pid()
        run.wait_until(lambda: new_files_in_hand(pid, root), "a conversion in hand")
        os.kill(pid, signal.SIGINT)
        result = run.finish()

        self.assertStatus(result, 130)
        changed = [path for path, (before, after) in files.items() if read(path) == after]
        corrupt = [path for path, (before, after) in files.items()
                   if read(path) not in (before, after)]
        self.assertEqual(corrupt, [])
        self.assertLessEqual(len(changed), jobs, "conversions started after the stop")
        listed = [line for line in lines(result.out) if line.startswith(root + "/")]
        self.assertEqual(sorted(listed), sorted(changed))
        self.assertNoTemporaries(root)


# --- 19. The same for every number of threads ------------------------------------
class SameForEveryJobCount(HostileCase):
    def test_a_bind_mounted_texture(self):
        require_root(self, "bind mounts")
        require_tool(self, "mount")
        outputs = {}
        for jobs in ["1", "2", "8"]:
            root = self.path("j" + jobs)
            write(os.path.join(root, "a.vtf"), vtf(seed=70))
            write(os.path.join(root, "b.vtf"), vtf(seed=71))
            mounted = subprocess.run(["mount", "--bind", os.path.join(root, "a.vtf"),
                                      os.path.join(root, "b.vtf")], capture_output=True)
            if mounted.returncode != 0:
                self.skipTest("no bind mounts here: %r" % mounted.stderr)
            self.addCleanup(subprocess.run, ["umount", os.path.join(root, "b.vtf")])

            result = run_cli(["-v", "-j", jobs, root])

            self.assertStatus(result, 0)
            self.assertEqual(read(os.path.join(root, "a.vtf")), relabelled(vtf(seed=70)))
            outputs[jobs] = (result.out.replace(os.fsencode(root), b"ROOT"), result.err)
        self.assertEqual(outputs["2"], outputs["1"])
        self.assertEqual(outputs["8"], outputs["1"])


# --- 20. The dry run predicts what the real run meets ------------------------------
def file_events(result):
    """What --json said of each file: (event, path, reason), in order."""
    events = [json.loads(line) for line in result.out.splitlines() if line.strip()]
    return [(e["event"], e["path"], e.get("reason")) for e in events if e["event"] != "summary"]


def bc7_texture76(side=32, mips=6, seed=0):
    """A 7.6 BC7 texture, stored as it is, with every mip level: mode-6
    blocks, each a legal block. Its thumbnail entry is there, flagged as
    holding no data, as some writers leave it."""
    header_size = 80 + 8 * 2
    levels = [max(1, side >> level) for level in range(mips)]
    image = b"".join(
        bytes([0x40]) + bytes((seed * 31 + i * 7 + level) % 256 for i in range(15))
        for level, size in enumerate(reversed(levels))
        for _ in range(((size + 3) // 4) ** 2))
    header = bytearray(header_size)
    struct.pack_into("<4sIII", header, 0, b"VTF\0", 7, 6, header_size)
    struct.pack_into("<HHIHH", header, 16, side, side, 0, 1, 0)
    struct.pack_into("<II", header, 40, 0x3F000000, 0)
    struct.pack_into("<I", header, 48, 0x3F800000)
    struct.pack_into("<iBiBBH", header, 52, 70, mips, -1, 0, 0, 1)
    struct.pack_into("<I", header, 68, 2)
    struct.pack_into("<3sBI", header, 80, b"\x01\0\0", 0x02, 0)
    struct.pack_into("<3sBI", header, 88, b"\x30\0\0", 0, header_size)
    return bytes(header) + image


class DryRunPrediction(HostileCase):
    def test_a_folder_the_user_cannot_write(self):
        require_user(self)
        root = self.path("tree")
        env = os.path.join(root, "env.vtf")
        content = vtf(seed=80, cube=True)
        write(env, content)
        give_to_user(root)
        os.chmod(root, 0o555)
        self.addCleanup(os.chmod, root, 0o755)
        for mode in [["--dry-run"], []]:
            with self.subTest(mode[0] if mode else "real run"):
                result = run_cli([*mode, root], as_user=True)
                self.assertStatus(result, 1)
                self.assertErrHas(result, 'Unable to write file "%s": Permission denied' % env)
        self.assertEqual(read(env), content)

    def test_the_dry_run_says_what_the_run_does(self):
        def size_limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100_000, 100_000))

        def security_attribute(path):
            try:
                os.setxattr(path, "security.ostrevel-test", b"kept by root")
            except OSError as error:
                self.skipTest("no security attributes here: %s" % error)

        # name, content, what is done to the file, as the user, limit,
        # (event, reason or None), exit status
        rows = [
            ("a 7.6 BC7 texture with every mip", bc7_texture76(), None, False, None,
             ("lowered", None), 0),
            ("a security attribute only root may set", vtf(seed=81, cube=True),
             security_attribute, True, None,
             ("skipped", "its extended attributes or access control list could not be kept"),
             0),
            ("a conversion beyond the file-size limit", vtf(seed=82, cube=True, side=64), None,
             False, size_limit, ("failed", "File too large"), 1),
        ]
        for name, content, prepare, as_user, limit, (event, reason), status in rows:
            with self.subTest(name):
                if as_user:
                    require_root(self, "an attribute only root may set")
                    require_user(self)
                root = self.path(name.split()[1], "tree")
                texture = os.path.join(root, "t.vtf")
                write(texture, content)
                if as_user:
                    give_to_user(root)
                if prepare:
                    prepare(texture)

                dry = run_cli(["--json", "--dry-run", root], as_user=as_user, preexec_fn=limit)
                predicted = file_events(dry)
                self.assertEqual(read(texture), content, "the dry run wrote")
                real = run_cli(["--json", root], as_user=as_user, preexec_fn=limit)

                self.assertEqual(predicted, file_events(real))
                self.assertEqual((dry.status, real.status), (status, status), (dry, real))
                self.assertEqual(len(predicted), 1, dry)
                self.assertEqual(predicted[0][:2], (event, texture))
                if reason:
                    self.assertIn(reason, predicted[0][2])
                if event == "lowered":
                    self.assertEqual(read(texture)[8], 4)
                else:
                    self.assertEqual(read(texture), content)
                self.assertNoTemporaries(root)


# --- 23. The way back -------------------------------------------------------------
class Reader:
    """A program reading a file it looked up by name, on a thread of its
    own: its open may wait on a lease."""

    def __init__(self, test, path):
        import threading
        self.content = None

        def read_it():
            self.content = read(path)
        self.thread = threading.Thread(target=read_it)
        self.thread.start()
        test.addCleanup(self.thread.join, SAFETY_TIMEOUT)

    def finish(self):
        self.thread.join(SAFETY_TIMEOUT)
        return self.content


class WayBack(HostileCase):
    def setUp(self):
        super().setUp()
        signal.signal(signal.SIGIO, signal.SIG_IGN)

    def test_an_undo_leaves_the_name_to_whoever_took_it_meanwhile(self):
        require_tool(self, "strace")
        theirs = vtf(seed=72)

        def nobody(env, run):
            return lambda: None

        def atomic_save(env, run):
            write(env + ".part", theirs)
            os.rename(env + ".part", env)
            return lambda: None

        def save_in_place(env, run):
            editor = Editor(self, env, theirs)
            run.wait_until(lambda: lease_breaking(env), "the editor waiting on the new file")
            return lambda: self.assertIsNone(editor.finish(), "the editor's save failed")

        for name, other_program, their_content in [("nobody else", nobody, None),
                                                   ("an atomic save", atomic_save, theirs),
                                                   ("a save in place", save_in_place, theirs)]:
            with self.subTest(name):
                root = self.path(name.split()[-1], "tree")
                env = os.path.join(root, "env.vtf")
                original = vtf(seed=70, cube=True)
                write(env, original)
                inode = os.stat(env).st_ino
                log = self.path(name.split()[-1], "strace.log")
                # The exchange is held once made: the new file is under the
                # name, the original under the temporary name.
                run = Background(self, ["-j", "1", root], prefix=strace_delay(
                    ["renameat2"], log, exit=INJECTED_DELAY_US))
                run.wait_until(lambda: os.stat(env).st_ino != inode, "the exchange")
                [temporary] = temporaries(root)
                # A reader that looked the name up before the swap opens the
                # original and waits on its lease: the swap must be undone.
                reader = Reader(self, temporary)
                run.wait_until(lambda: lease_breaking(temporary), "the reader waiting")
                finish_other = other_program(env, run)
                result = run.finish()
                finish_other()

                self.assertEqual(reader.finish(), original, "the reader lost its file")
                self.assertStatus(result, 1)
                self.assertErrHas(result, CHANGED_BY_ANOTHER.format(path=env))
                if their_content is None:
                    self.assertTree(root, {"env.vtf": original})
                else:
                    kept = env + ".ostrevel-original"
                    self.assertErrHas(result, 'the file as it was is kept as "%s"' % kept)
                    self.assertTree(root, {"env.vtf": their_content,
                                           "env.vtf.ostrevel-original": original})
                self.assertNoTemporaries(root)


# --- 24. What the system refuses is a failure, what it forbids a skip --------------------
class SystemFailures(HostileCase):
    def test_a_failed_allocation_is_one_files_failure(self):
        require_tool(self, "zstd")
        root = self.path("tree")
        side = 4096  # 64 MB of image in one chunk, a few KB compressed
        big, _ = texture76(False, 16, b"", side, zstd_frame(bytes(side * side * 4)))
        small = vtf(seed=73, cube=True)
        write(os.path.join(root, "a", "big.vtf"), big)
        write(os.path.join(root, "b", "small.vtf"), small)

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (48 << 20, 48 << 20))
        for jobs in ["1", "2"]:
            with self.subTest("-j " + jobs):
                result = run_cli(["-j", jobs, root], preexec_fn=limit)

                self.assertStatus(result, 1)
                self.assertErrHas(result, 'Unable to write file "%s": Cannot allocate memory'
                                  % os.path.join(root, "a", "big.vtf"))
                self.assertFinished(result, 1, ", 1 failed")
                self.assertTree(root, {"a": ("folder",), "b": ("folder",), "a/big.vtf": big,
                                       "b/small.vtf": converted(small)})
                write(os.path.join(root, "b", "small.vtf"), small)

    def test_keeping_attributes_fails_by_the_systems_reason_or_is_forbidden(self):
        require_tool(self, "strace")
        forbidden = "its extended attributes or access control list could not be kept"
        for error, text, status in [("ENOSPC", "No space left on device", 1),
                                    ("EDQUOT", "Disk quota exceeded", 1),
                                    ("EIO", "Input/output error", 1),
                                    ("EPERM", forbidden, 0)]:
            with self.subTest(error):
                root = self.path(error, "tree")
                env = os.path.join(root, "env.vtf")
                content = vtf(seed=74, cube=True)
                write(env, content)
                os.setxattr(env, "user.test", b"kept")
                log = self.path(error, "strace.log")
                result = run_cli([root], prefix=[
                    "strace", "-f", "-qq", "-o", log, "-e", "trace=fsetxattr",
                    "-e", "inject=fsetxattr:error=%s:when=1" % error, "--"])

                self.assertStatus(result, status)
                if status:
                    self.assertErrHas(result, 'Unable to write file "%s": %s' % (env, text))
                else:
                    self.assertErrHas(result, SKIPPED_WARNING.format(path=env) + text)
                self.assertTree(root, {"env.vtf": content})
                self.assertEqual(os.getxattr(env, "user.test"), b"kept")
                self.assertNoTemporaries(root)

    def test_an_attribute_another_program_sets_meanwhile_is_its_change(self):
        require_tool(self, "strace")
        root = self.path("tree")
        env = os.path.join(root, "env.vtf")
        content = vtf(seed=75, cube=True)
        write(env, content)
        log = self.path("strace.log")
        # The new file's flush waits; meanwhile another program labels the
        # original.
        run = Background(self, ["-j", "1", root], prefix=strace_delay(
            ["fsync", "fdatasync"], log, enter=INJECTED_DELAY_US))
        pid = run.traced_pid()
        run.wait_until(lambda: flushing(pid), "the new file's flush")
        os.setxattr(env, "user.added", b"by another program")
        result = run.finish()

        self.assertStatus(result, 1)
        self.assertErrHas(result, CHANGED_BY_ANOTHER.format(path=env))
        self.assertTree(root, {"env.vtf": content})
        self.assertEqual(os.getxattr(env, "user.added"), b"by another program")
        self.assertNoTemporaries(root)


# --- 21. Formats no 7.4 reader can read -------------------------------------------
class UndefinedFormats(HostileCase):
    def test_are_skipped_with_their_number_and_what_they_are(self):
        root = self.path("tree")
        contents = {}
        undefined = "image format %d, which neither 7.4 readers nor 7.5 and 7.6 writers define"
        reasons = {number: undefined % number for number in [72, 73, 74, 1000]}
        reasons[39] = "image format 39 (D16 in 7.5 writers), a depth format that is not a texture"
        for number in reasons:
            content = bytearray(vtf(seed=number % 50))
            struct.pack_into("<i", content, 52, number)
            contents["f%d.vtf" % number] = bytes(content)
            write(os.path.join(root, "f%d.vtf" % number), bytes(content))

        result = run_cli([root])

        self.assertStatus(result, 0)
        for number, reason in reasons.items():
            self.assertErrHas(result, SKIPPED_WARNING.format(
                path=os.path.join(root, "f%d.vtf" % number)) + reason)
        self.assertTree(root, contents)


# --- 22. Every failure says why -------------------------------------------------------
class Reasons(HostileCase):
    def test_the_systems_reason_follows_the_message(self):
        for name in ["held by another program", "read-only", "immutable", "unreadable folder"]:
            with self.subTest(name):
                root = self.path(name.split()[0], "tree")
                texture = os.path.join(root, "sub", "t.vtf")
                write(texture, vtf(seed=90))
                as_user = False
                if name.startswith("held"):
                    holder = os.open(texture, os.O_RDWR)
                    self.addCleanup(os.close, holder)
                    fcntl.flock(holder, fcntl.LOCK_EX)
                    expected = UNABLE_TO_OPEN.format(path=texture) + ": in use by another program"
                elif name == "read-only":
                    require_user(self)
                    give_to_user(root)
                    os.chmod(texture, 0o444)
                    as_user = True
                    expected = UNABLE_TO_OPEN.format(path=texture) + ": Permission denied"
                elif name == "immutable":
                    require_root(self, "chattr")
                    if subprocess.run(["chattr", "+i", texture], capture_output=True).returncode:
                        self.skipTest("no immutable files on this file system")
                    self.addCleanup(subprocess.run, ["chattr", "-i", texture])
                    expected = UNABLE_TO_OPEN.format(path=texture) + ": Operation not permitted"
                else:
                    require_user(self)
                    give_to_user(root)
                    os.chmod(os.path.dirname(texture), 0)
                    self.addCleanup(os.chmod, os.path.dirname(texture), 0o755)
                    as_user = True
                    expected = (UNABLE_TO_READ_FOLDER.format(path=os.path.dirname(texture)) +
                                ": Permission denied")

                result = run_cli([root], as_user=as_user)

                self.assertStatus(result, 1)
                self.assertIn(expected, lines(result.err), result)


# --- Archives ---------------------------------------------------------------
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "vpk"))
import vpk_reader  # noqa: E402  (the tests' own reader, written apart from the program)
import vpk_writer  # noqa: E402

# The calls a run changes a VPK set with, in its order: its new directory's
# writes, the archives' version bytes and their flush, the directory's own
# flush and the swap.
ARCHIVE_STEPS = ["openat", "pwrite64", "fdatasync", "fsync", "linkat", "renameat2", "close"]


class Archives(HostileCase):
    def make_set(self, root, version):
        entries = [
            ("materials/a.vtf", vpk_writer.vtf_bytes(5), "archive 0"),
            ("materials/b.vtf", vpk_writer.vtf_bytes(5), "preload 4 archive 1"),
            ("materials/c.vtf", vpk_writer.vtf_bytes(5), "preload 16 archive 1"),
            ("materials/d.vtf", vpk_writer.vtf_bytes(5), "embedded"),
            ("materials/e.vmt", b'"UnlitGeneric" {}', "archive 0"),
            # An environment map: converted, and added after what the last
            # archive holds.
            ("materials/sky.vtf", vtf(cube=True), "preload 16 archive 0"),
        ]
        os.makedirs(root, exist_ok=True)
        directory = os.path.join(root, "pak01_dir.vpk")
        vpk_writer.write_vpk(directory, entries, version=version, chunk_size=64)
        return directory, entries

    def assertWhole(self, directory, entries, minor):
        vpk = vpk_reader.read_vpk(directory)
        self.assertEqual(vpk.problems, [], directory)
        for path, data, _ in entries:
            entry = vpk.entry(path)
            if path.endswith("sky.vtf"):
                self.assertEqual(entry.data, data if minor == 5 else converted(data), path)
            elif path.endswith(".vtf"):
                self.assertEqual(entry.vtf_minor, minor, path)
                self.assertEqual(entry.data[:8] + entry.data[9:], data[:8] + data[9:], path)
            else:
                self.assertEqual(entry.data, data, path)

    def test_a_kill_at_any_step_leaves_a_set_the_next_run_completes(self):
        require_tool(self, "strace")
        for version in (1, 2):
            for step in ARCHIVE_STEPS:
                call = 1
                while True:
                    with self.subTest(version=version, step=step, call=call):
                        root = self.path("v%d-%s-%d" % (version, step, call))
                        directory, entries = self.make_set(root, version)
                        killed = run_cli([directory], prefix=[
                            "strace", "-f", "-qq", "-o", "/dev/null", "-e", "signal=none",
                            "-e", "trace=" + step,
                            "-e", "inject=%s:signal=KILL:when=%d" % (step, call), "--"])
                        # As before, as after, or what the next run completes.
                        vpk = vpk_reader.read_vpk(directory)
                        for problem in vpk.problems:
                            self.assertIn(problem.kind, ("crc", "chunk-md5"), problem)
                        finished = run_cli([directory])
                        self.assertStatus(finished, 0)
                        self.assertWhole(directory, entries, 4)
                        # Only the instant of the swap itself can leave the new
                        # directory under a temporary name beside the set, never
                        # the set's own files anywhere but under their names.
                        names = sorted(os.listdir(root))
                        self.assertEqual([n for n in names if not TEMPORARY_NAME.match(n)],
                                         ["pak01_000.vpk", "pak01_001.vpk", "pak01_dir.vpk"])
                        if len(names) > 3:
                            self.assertIn(step, ("fsync", "renameat2"))
                            # Nothing deletes it by its name: the next run
                            # names it and what it holds.
                            for name in [n for n in names if TEMPORARY_NAME.match(n)]:
                                self.assertErrHas(finished, '"%s": left by a run of Ostrevel'
                                                  % os.path.join(root, name))
                                self.assertErrHas(finished, "it holds a VPK directory")
                    if killed.status != 128 + signal.SIGKILL:
                        break
                    call += 1

    def test_another_programs_save_of_the_directory_undoes_the_archives(self):
        require_tool(self, "strace")
        root = self.path("set")
        directory, entries = self.make_set(root, 2)
        before = snapshot(root)
        log = self.path("strace.log")
        # The swap waits; meanwhile a packing tool saves the directory anew.
        run = Background(self, [directory], prefix=strace_delay(
            ["rename", "renameat", "renameat2"], log, enter=INJECTED_DELAY_US))
        run.wait_until(lambda: temporaries(root), "a temporary beside the directory")
        write(directory + ".part", read(directory))
        os.rename(directory + ".part", directory)
        result = run.finish()
        self.assertStatus(result, 1)
        self.assertErrHas(result, CHANGED_BY_ANOTHER.format(path=directory))
        self.assertNoTemporaries(root)
        self.assertTree(root, before)
        self.assertWhole(directory, entries, 5)

    def make_map(self, path, variant=False, pakfile_last=True):
        """A VBSP map whose pakfile (lump 40) Python's zipfile writes: a stored
        texture to lower, an environment map to convert, an LZMA-compressed
        texture to lower (decoded and encoded again), a deflated material.
        The pakfile is the map's last lump, or another lump follows it."""
        entries = [("materials/a.vtf", vpk_writer.vtf_bytes(5), zipfile.ZIP_STORED),
                   ("materials/b.vmt", b'"UnlitGeneric" {}' * 4, zipfile.ZIP_DEFLATED),
                   ("materials/c.vtf", vpk_writer.vtf_bytes(5), zipfile.ZIP_LZMA),
                   ("materials/sky.vtf", vtf(cube=True), zipfile.ZIP_STORED)]
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as pak:
            for name, data, method in entries:
                pak.writestr(name, data, compress_type=method)
        lumps = {1: b"planes" * 10, 35: b"gamelump" * 5, 40: buffer.getvalue()}
        order = sorted(lumps) if pakfile_last else [1, 40, 35]
        table, body, offset = [(0, 0)] * 64, b"", 8 + 64 * 16 + 4
        for index in order:
            table[index] = (offset, len(lumps[index]))
            body += lumps[index]
            offset += len(lumps[index])
        header = b"VBSP" + struct.pack("<I", 20)
        for lump_offset, length in table:
            header += struct.pack("<IIII", *((0, lump_offset, length, 0) if variant
                                             else (lump_offset, length, 0, 0)))
        write(path, header + struct.pack("<I", 1) + body)
        return entries

    def assertMap(self, path, before, minor, variant=False):
        """Every CRC right (zipfile's testzip); the textures at `minor`, the
        environment map converted. Nothing of the map as it was changed but
        its pakfile: written anew where it stood when it was the map's last
        lump (its length changed in lump 40), otherwise after the map's end
        (lump 40's place and length changed, the old pakfile left as it was)."""
        data = read(path)
        entry = 8 + 40 * 16 + (4 if variant else 0)
        old_offset, old_length = struct.unpack_from("<II", before, entry)
        offset, length = struct.unpack_from("<II", data, entry)
        with zipfile.ZipFile(io.BytesIO(data[offset:offset + length])) as pak:
            self.assertIsNone(pak.testzip())
            self.assertEqual(pak.read("materials/a.vtf")[8], minor)
            self.assertEqual(pak.read("materials/c.vtf")[8], minor)
            sky = pak.read("materials/sky.vtf")
            self.assertEqual(sky, vtf(cube=True) if minor == 5 else converted(vtf(cube=True)))
            self.assertEqual(pak.read("materials/b.vmt"), b'"UnlitGeneric" {}' * 4)
        if minor == 5:
            self.assertEqual(data, before)
            return
        last = old_offset + old_length >= len(before) - 3
        if last:
            self.assertEqual(offset, old_offset)
            kept = [i for i in range(old_offset) if not entry <= i < entry + 8]
        else:
            self.assertGreaterEqual(offset, len(before))
            self.assertEqual(offset % 4, 0)
            kept = [i for i in range(len(before)) if not entry <= i < entry + 8]
        changed = [i for i in kept if data[i] != before[i]]
        self.assertEqual(changed, [])

    def test_a_maps_packed_texture_is_lowered_with_every_crc_right(self):
        for variant in (False, True):
            for last in (True, False):
                with self.subTest(variant=variant, pakfile_last=last):
                    path = self.path("v%d-%d" % (variant, last), "maps", "de_test.bsp")
                    self.make_map(path, variant, last)
                    before = read(path)
                    result = run_cli(["-v", path])
                    self.assertStatus(result, 0)
                    self.assertEqual(lines(result.out), [path + ":materials/a.vtf",
                                                         path + ":materials/c.vtf",
                                                         path + ":materials/sky.vtf",
                                                         FINISHED.format(count=3)])
                    self.assertMap(path, before, 4, variant)
                    if last:
                        self.assertLessEqual(len(read(path)), len(before) + 4096,
                                             "the map does not carry two pakfiles")
                    self.assertNoTemporaries(os.path.dirname(path))

    def test_a_kill_at_any_step_leaves_a_map_as_it_was_or_changed_whole(self):
        """A texture lowered in place and one converted, so that the map gets
        a new pakfile: where the old one stood (odd calls) or after the map's
        end (even calls)."""
        require_tool(self, "strace")
        for step in ARCHIVE_STEPS:
            call = 1
            while True:
                with self.subTest(step=step, call=call):
                    folder = self.path("%s-%d" % (step, call))
                    path = os.path.join(folder, "de_test.bsp")
                    self.make_map(path, pakfile_last=call % 2 == 1)
                    before = read(path)
                    killed = run_cli([path], prefix=[
                        "strace", "-f", "-qq", "-o", "/dev/null", "-e", "signal=none",
                        "-e", "trace=" + step,
                        "-e", "inject=%s:signal=KILL:when=%d" % (step, call), "--"])
                    # The map swapped in whole, or not at all.
                    minor = 5 if read(path) == before else 4
                    self.assertMap(path, before, minor)
                    names = [n for n in os.listdir(folder) if not TEMPORARY_NAME.match(n)]
                    self.assertEqual(names, ["de_test.bsp"])
                if killed.status != 128 + signal.SIGKILL:
                    break
                call += 1

    def test_a_run_over_a_folder_touches_archives_only_when_asked(self):
        root = self.path("game")
        directory, entries = self.make_set(root, 1)
        before = snapshot(root)
        result = run_cli(["-n", root])
        self.assertIn("Dry run - 0 files would be hexed", lines(result.out), result)
        result = run_cli([root])
        self.assertFinished(result, 0)
        self.assertTree(root, before)
        self.make_map(os.path.join(root, "maps", "de_test.bsp"))
        result = run_cli(["--archives", root])
        self.assertStatus(result, 0)
        self.assertFinished(result, 8)
        self.assertWhole(directory, entries, 4)


    def test_threads_that_cannot_start_leave_an_archive_on_fewer(self):
        """The checksums of a version 2 set's chunks are made on every core:
        where no thread (or one) can be started, on fewer, whatever the jobs."""
        require_tool(self, "strace")
        for jobs in ("1", "8"):
            for when in ("1+", "2+"):
                with self.subTest(jobs=jobs, when=when):
                    root = self.path("threads-%s-%s" % (jobs, when[0]))
                    directory, entries = self.make_set(root, 2)
                    result = run_cli(["-j", jobs, directory], prefix=[
                        "strace", "-f", "-qq", "-o", "/dev/null", "-e", "signal=none",
                        "-e", "trace=clone,clone3",
                        "-e", "inject=clone3:error=EAGAIN:when=" + when,
                        "-e", "inject=clone:error=EAGAIN:when=" + when, "--"])
                    self.assertStatus(result, 0)
                    self.assertNotIn(b"terminate", result.err)
                    self.assertWhole(directory, entries, 4)

    def test_a_failed_allocation_inside_a_map_is_a_failure_with_its_reason(self):
        """An LZMA texture that decodes to more than the process may have: the
        map's failure, with the system's reason and exit status 1, never a
        skip; the map as it was."""
        path = self.path("memory", "de_test.bsp")
        huge = vpk_writer.vtf_bytes(5) + bytes(400 << 20)
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as pak:
            pak.writestr("materials/huge.vtf", huge, compress_type=zipfile.ZIP_LZMA)
        del huge
        lumps = {1: b"planes" * 10, 40: buffer.getvalue()}
        table, body, offset = [(0, 0)] * 64, b"", 8 + 64 * 16 + 4
        for index in sorted(lumps):
            table[index] = (offset, len(lumps[index]))
            body += lumps[index]
            offset += len(lumps[index])
        header = b"VBSP" + struct.pack("<I", 20)
        for lump_offset, length in table:
            header += struct.pack("<IIII", lump_offset, length, 0, 0)
        write(path, header + struct.pack("<I", 1) + body)
        before = read(path)

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (300 << 20, 300 << 20))
        for dry in (True, False):
            with self.subTest(dry_run=dry):
                result = run_cli((["-n"] if dry else []) + [path], preexec_fn=limit)
                self.assertStatus(result, 1)
                self.assertErrHas(result, 'Unable to read file "%s:materials/huge.vtf": '
                                  "Cannot allocate memory" % path)
                self.assertNotIn(b"skipped", result.err)
                self.assertEqual(read(path), before)


class ArchivePromises(HostileCase):
    """Each promise an archive run keeps as a loose file's run does, end to
    end, the result read by the tests' own VPK reader or Python's zipfile."""

    def make_set(self, root, version=1):
        entries = [("materials/a.vtf", vpk_writer.vtf_bytes(5), "archive 0"),
                   ("materials/sky.vtf", vtf(cube=True), "archive 0")]
        os.makedirs(root, exist_ok=True)
        directory = os.path.join(root, "pak01_dir.vpk")
        vpk_writer.write_vpk(directory, entries, version=version, chunk_size=64)
        return directory

    def assertUnchangedSet(self, directory, before):
        root = os.path.dirname(directory)
        self.assertEqual(vpk_reader.read_vpk(directory).problems, [])
        for name, content in before.items():
            if not TEMPORARY_NAME.match(name):
                self.assertEqual(read(os.path.join(root, name)), content, name)

    def act_while_flushing(self, directory, act):
        """Runs on the set; when the run flushes its archive (after writing to
        it, before the directory is swapped), `act` plays another program."""
        require_tool(self, "strace")
        archive = directory.replace("_dir.vpk", "_000.vpk")
        log = self.path("strace-%s.log" % act.__name__)
        run = Background(self, [directory], prefix=[
            "strace", "-f", "-qq", "-o", log, "-P", archive, "-e", "trace=fdatasync",
            "-e", "inject=fdatasync:delay_enter=%d:when=1" % INJECTED_DELAY_US, "--"])
        pid = run.traced_pid()
        run.wait_until(lambda: flushing(pid), "the archive's flush")
        act(archive)
        return run.finish()

    def test_an_archive_saved_by_rename_during_a_run_is_left_to_its_saver(self):
        directory = self.make_set(self.path("renamed"))
        before = snapshot(os.path.dirname(directory))
        theirs = b"an updater's new archive"

        def save_by_rename(archive):
            write(archive + ".part", theirs)
            os.rename(archive + ".part", archive)
        result = self.act_while_flushing(directory, save_by_rename)
        self.assertStatus(result, 1)
        self.assertErrHas(result, CHANGED_BY_ANOTHER.format(
            path=directory.replace("_dir.vpk", "_000.vpk")))
        self.assertErrHas(result, "its name led to another file")
        self.assertEqual(read(directory), before["pak01_dir.vpk"])
        self.assertEqual(read(directory.replace("_dir.vpk", "_000.vpk")), theirs)

    def test_an_archive_given_a_second_name_during_a_run_is_put_back(self):
        directory = self.make_set(self.path("linked"))
        before = snapshot(os.path.dirname(directory))
        other = self.path("elsewhere", "pak01_000.vpk")

        def link(archive):
            os.makedirs(os.path.dirname(other), exist_ok=True)
            os.link(archive, other)
        result = self.act_while_flushing(directory, link)
        self.assertStatus(result, 1)
        self.assertErrHas(result, "gained another name")
        self.assertUnchangedSet(directory, before)
        self.assertEqual(read(other), before["pak01_000.vpk"])

    def test_bytes_another_program_appends_after_the_lease_broke_are_never_cut(self):
        """The packer's open waits on the lease until the kernel takes it back
        (lease-break-time, 1 s here); its bytes land after the run's own, and
        the run, which sees it before the swap, cuts nothing."""
        require_root(self, "the system's lease-break time")
        require_tool(self, "strace")
        setting = "/proc/sys/fs/lease-break-time"
        saved = read(setting)
        self.addCleanup(write, setting, saved)
        write(setting, b"1")
        directory = self.make_set(self.path("appended"))
        archive = directory.replace("_dir.vpk", "_000.vpk")
        size = os.path.getsize(archive)
        theirs = b"a packer's appended bytes"
        log = self.path("strace.log")
        run = Background(self, [directory], prefix=[
            "strace", "-f", "-qq", "-o", log, "-P", archive, "-e", "trace=fdatasync",
            "-e", "inject=fdatasync:delay_enter=%d:when=1" % (3 * INJECTED_DELAY_US), "--"])
        pid = run.traced_pid()
        run.wait_until(lambda: flushing(pid), "the archive's flush")
        with open(archive, "ab") as packer:  # waits for the kernel to take the lease back
            packer.write(theirs)
        result = run.finish()
        self.assertStatus(result, 1)
        self.assertErrHas(result, CHANGED_BY_ANOTHER.format(path=archive))
        now = read(archive)
        self.assertTrue(now.endswith(theirs), "their bytes whole, at the end")
        self.assertGreater(len(now), size + len(theirs), "the run's own bytes stay before theirs")
        self.assertIn("stay there unused", result.err.decode())
        # With the file in another program's hands, the version byte written
        # in place stays as the run left it: a texture the next run finishes.
        for problem in vpk_reader.read_vpk(directory).problems:
            self.assertEqual((problem.kind, problem.where), ("crc", "materials/a.vtf"), problem)
        again = run_cli([directory])
        self.assertStatus(again, 0)
        self.assertEqual(vpk_reader.read_vpk(directory).problems, [])
        self.assertTrue(read(archive)[len(now) - len(theirs):].startswith(theirs),
                        "their bytes stay where they were")

    def test_files_outside_the_set_and_numbered_archives_are_never_written(self):
        root = self.path("outside")
        directory = self.make_set(root)
        outside = self.path("elsewhere", "data.bin")
        os.makedirs(os.path.dirname(outside))
        os.rename(directory.replace("_dir.vpk", "_000.vpk"), outside)
        os.symlink(outside, directory.replace("_dir.vpk", "_000.vpk"))
        before = read(outside)
        result = run_cli([directory])
        self.assertStatus(result, 0)
        self.assertErrHas(result, "is reached through a symbolic link")
        self.assertEqual(read(outside), before)
        # A numbered archive named on its own, whose first file is itself a
        # VPK, is no directory: left as it is, with the directory's name.
        inner = self.path("inner", "inner.vpk")
        os.makedirs(os.path.dirname(inner))
        vpk_writer.write_vpk(inner, [("materials/x.vtf", vpk_writer.vtf_bytes(5), "embedded")],
                             version=1)
        set_root = self.path("numbered")
        os.makedirs(set_root)
        vpk_writer.write_vpk(os.path.join(set_root, "pak01_dir.vpk"),
                             [("inner.vpk", read(inner), "archive 0")], version=1)
        for number in ("000", "1000"):
            numbered = os.path.join(set_root, "pak01_%s.vpk" % number)
            if not os.path.exists(numbered):
                write(numbered, read(os.path.join(set_root, "pak01_000.vpk")))
            kept = read(numbered)
            result = run_cli([numbered])
            self.assertStatus(result, 0)
            self.assertErrHas(result, "a numbered part of a VPK; drop or name pak01_dir.vpk instead")
            self.assertEqual(read(numbered), kept)
        result = run_cli(["--archives", "-n", set_root])
        self.assertIn("Dry run - 0 files would be hexed", lines(result.out), result)

    def test_a_set_or_map_with_a_second_hard_link_is_not_split_or_changed_in_both(self):
        root = self.path("hard")
        directory = self.make_set(root)
        archive = directory.replace("_dir.vpk", "_000.vpk")
        twin = self.path("twin", "pak01_000.vpk")
        os.makedirs(os.path.dirname(twin))
        os.link(archive, twin)
        before = snapshot(root)
        result = run_cli([directory])
        self.assertStatus(result, 0)
        self.assertErrHas(result, "has other hard links")
        self.assertUnchangedSet(directory, before)
        self.assertEqual(read(twin), before["pak01_000.vpk"])
        path = self.path("maps", "de_test.bsp")
        Archives.make_map(self, path)
        os.link(path, self.path("maps", "de_copy.bsp"))
        map_before = read(path)
        result = run_cli([path])
        self.assertStatus(result, 0)
        self.assertErrHas(result, "it has other hard links, which a new file would split from it")
        self.assertEqual(read(path), map_before)
        self.assertEqual(os.stat(path).st_nlink, 2)

    def test_a_damaged_texture_keeps_its_damage_visible(self):
        """A texture to convert whose bytes fail their CRC, and a relabel in a
        chunk whose MD5 fails: skipped, the dry run saying the same."""
        root = self.path("damaged")
        directory = self.make_set(root, version=2)
        archive = directory.replace("_dir.vpk", "_000.vpk")
        data = bytearray(read(archive))
        data[-100] ^= 0xFF  # inside sky.vtf, the last entry
        write(archive, bytes(data))
        before = snapshot(root)
        for dry in (True, False):
            with self.subTest(dry_run=dry):
                result = run_cli((["-n"] if dry else []) + [directory])
                self.assertStatus(result, 0)
                self.assertErrHas(result, 'skipped "%s:materials/sky.vtf": its bytes do not '
                                  "match" % directory)
                self.assertEqual(snapshot(root) if dry else {}, before if dry else {})
        problems = vpk_reader.read_vpk(directory).problems
        self.assertTrue(any("sky.vtf" in str(problem) for problem in problems), problems)

    def test_the_size_limit_is_judged_on_what_would_be_written(self):
        """A single-file VPK that a conversion makes larger than the limit: the
        dry run and the run both say so before anything is written."""
        root = self.path("limit")
        path = os.path.join(root, "single.vpk")
        os.makedirs(root)
        vpk_writer.write_vpk(path, [("materials/sky.vtf", vtf(cube=True), "embedded")], version=1)
        before = read(path)
        limit = len(before) + 16

        def cap():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        for dry in (True, False):
            with self.subTest(dry_run=dry):
                result = run_cli((["-n"] if dry else []) + [path], preexec_fn=cap)
                self.assertStatus(result, 1)
                self.assertErrHas(result, 'Unable to write file "%s": File too large' % path)
                self.assertEqual(read(path), before)
                self.assertNoTemporaries(root)

    def test_a_full_disk_is_told_as_such(self):
        require_root(self, "a small file system of its own")
        mount = self.path("small")
        os.makedirs(mount)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", mount],
                          capture_output=True).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        self.addCleanup(subprocess.run, ["umount", "-l", mount])
        path = os.path.join(mount, "de_test.bsp")
        Archives.make_map(self, path)
        before = read(path)
        with open(os.path.join(mount, "filler"), "wb") as filler:
            filler.write(b"\0" * (256 * 1024 - len(before) - 4096))
        result = run_cli([path])
        self.assertStatus(result, 1)
        self.assertErrHas(result, 'Unable to write file "%s": No space left on device' % path)
        self.assertEqual(read(path), before)


# --- Running ----------------------------------------------------------------
class CountingResult(unittest.TextTestResult):
    """Counts cases: each subTest row is one, a test without rows is one."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.cases = {}
        self.with_rows = set()

    def _mark(self, case_id, outcome):
        if self.cases.get(case_id) != "failed":
            self.cases[case_id] = outcome

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        self.with_rows.add(test.id())
        self._mark(subtest.id(), "failed" if err is not None else "passed")

    def addSuccess(self, test):
        super().addSuccess(test)
        if test.id() not in self.with_rows:
            self._mark(test.id(), "passed")

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._mark(test.id(), "failed")

    def addError(self, test, err):
        super().addError(test, err)
        self._mark(test.id(), "failed")

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self._mark(test.id(), "skipped")

    def counts(self):
        values = list(self.cases.values())
        return values.count("passed"), values.count("failed"), values.count("skipped")


def setUpModule():
    global CLI, WORK_BASE
    WORK_BASE = tempfile.mkdtemp(prefix="ostrevel-hostile-", dir="/tmp")
    os.chmod(WORK_BASE, 0o755)
    # A copy that the unprivileged user can run, wherever the build lies.
    os.mkdir(os.path.join(WORK_BASE, "bin"), 0o755)
    CLI = os.path.join(WORK_BASE, "bin", PROGRAM)
    shutil.copy(SOURCE_CLI, CLI)
    os.chmod(CLI, 0o755)


def tearDownModule():
    remove_tree(WORK_BASE)


SOURCE_CLI = None

if __name__ == "__main__":
    given = sys.argv[1:] or [os.environ.get("OSTREVEL_CLI", "")]
    SOURCE_CLI = os.path.abspath(given[0]) if given[0] else ""
    if not os.access(SOURCE_CLI, os.X_OK):
        sys.exit("usage: hostile_test.py CLI_PATH (or OSTREVEL_CLI=CLI_PATH)")
    module = sys.modules[__name__]
    # Further arguments pick cases by name: ClassName or ClassName.test_name.
    suite = (unittest.defaultTestLoader.loadTestsFromNames(given[1:], module) if given[1:]
             else unittest.defaultTestLoader.loadTestsFromModule(module))
    outcome = unittest.TextTestRunner(verbosity=2, resultclass=CountingResult).run(suite)
    passed, failed, skipped = outcome.counts()
    print("%d passed, %d failed" % (passed, failed) + (", %d skipped" % skipped if skipped else ""))
    sys.exit(0 if failed == 0 and outcome.wasSuccessful() else 1)
