#!/usr/bin/env python3
"""The Debian package of ostrevel-cli holds what it should, where Debian wants
it, and lintian finds no error in it.

Usage: debian_package_test.py PACKAGE.deb VERSION
"""
import gzip
import os
import re
import subprocess
import sys
import tempfile
import unittest

FILES = {
    "usr/bin/ostrevel-cli": 0o755,
    "usr/share/man/man1/ostrevel-cli.1.gz": 0o644,
    "usr/share/bash-completion/completions/ostrevel-cli": 0o644,
    "usr/share/zsh/vendor-completions/_ostrevel-cli": 0o644,
    "usr/share/fish/vendor_completions.d/ostrevel-cli.fish": 0o644,
    "usr/share/doc/ostrevel-cli/README.md": 0o644,
    "usr/share/doc/ostrevel-cli/docs/user-guide.md": 0o644,
    "usr/share/doc/ostrevel-cli/docs/what-is-changed.md": 0o644,
    "usr/share/doc/ostrevel-cli/copyright": 0o644,
    "usr/share/doc/ostrevel-cli/changelog.gz": 0o644,
    "usr/share/lintian/overrides/ostrevel-cli": 0o644,
}


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.unpacked = tempfile.TemporaryDirectory()
        run("dpkg-deb", "-x", PACKAGE, cls.unpacked.name)

    @classmethod
    def tearDownClass(cls):
        cls.unpacked.cleanup()

    def path(self, name):
        return os.path.join(self.unpacked.name, name)

    def test_holds_exactly_its_files_owned_by_root(self):
        files = {}
        for line in run("dpkg-deb", "-c", PACKAGE).splitlines():
            mode, owner, _size, _date, _time, name = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", line)
            else:
                files[name.removeprefix("./")] = mode
        expected = {name: ("-rwxr-xr-x" if mode == 0o755 else "-rw-r--r--")
                    for name, mode in FILES.items()}
        self.assertEqual(files, expected)

    def test_control_fields(self):
        fields = dict(line.split(": ", 1) for line in run(
            "dpkg-deb", "-f", PACKAGE, "Package", "Version", "Architecture", "Section",
            "Priority", "Maintainer", "Depends").splitlines())
        self.assertEqual(fields["Package"], "ostrevel-cli")
        self.assertEqual(fields["Version"], VERSION)
        self.assertEqual(fields["Architecture"], run("dpkg", "--print-architecture").strip())
        self.assertEqual(fields["Section"], "utils")
        self.assertEqual(fields["Priority"], "optional")
        self.assertRegex(fields["Maintainer"], r"^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$")
        # Computed by dpkg-shlibdeps from the binary: the C and C++ runtimes.
        self.assertRegex(fields["Depends"], r"\blibc6 \(>= [^)]+\)")
        self.assertRegex(fields["Depends"], r"\blibstdc\+\+6\b")

    def test_program_is_stripped_and_runs(self):
        program = self.path("usr/bin/ostrevel-cli")
        sections = run("readelf", "-S", "-W", program)
        self.assertNotRegex(sections, r"\.symtab|\.debug_")
        self.assertIn(VERSION, run(program, "--version"))

    def test_manual_page_names_this_version(self):
        with gzip.open(self.path("usr/share/man/man1/ostrevel-cli.1.gz"), "rt") as page:
            text = page.read()
        self.assertRegex(text, r'(?m)^\.TH OSTREVEL-CLI 1 .*"Ostrevel ' + re.escape(VERSION) + '"')
        self.assertIn("\n.SH OPTIONS\n", text)

    def test_changelog_names_this_version(self):
        with gzip.open(self.path("usr/share/doc/ostrevel-cli/changelog.gz"), "rt") as log:
            first = log.readline()
        self.assertEqual(first.split(" ")[:2], ["ostrevel-cli", f"({VERSION})"])

    def test_lintian_finds_no_error(self):
        result = subprocess.run(["lintian", "--fail-on", "error", "--pedantic", "-I", PACKAGE],
                                capture_output=True, text=True)
        print(result.stdout, end="", file=sys.stderr)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)


if __name__ == "__main__":
    PACKAGE, VERSION = os.path.abspath(sys.argv[1]), sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
