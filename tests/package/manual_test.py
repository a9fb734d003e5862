#!/usr/bin/env python3
"""Every option that ostrevel-cli's --help lists has its own entry in the
OPTIONS section of the manual page, so the two cannot drift apart. One way
only: the manual may describe options that --help does not list yet.

Usage: manual_test.py CLI MANUAL_SOURCE
"""
import re
import sys
import unittest

from help_options import help_options, mentions


def option_entries(manual):
    """The tags of the OPTIONS section's entries (the line after each .TP),
    as plain text."""
    section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", manual, re.M | re.S)
    if section is None:
        raise AssertionError("the manual has no OPTIONS section")
    lines = section.group(1).splitlines()
    return [plain_roff(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line == ".TP"]


def plain_roff(line):
    """A roff line without its macro, font changes, quotes and escaped hyphens."""
    line = re.sub(r"^\.[A-Z]+\s*", "", line)
    line = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", line)
    return line.replace("\\-", "-").replace("\\%", "").replace("\\&", "").replace('"', " ")


def undocumented(options, manual):
    entries = option_entries(manual)
    return [option for option in options
            if not any(mentions(entry, option) for entry in entries)]


class ManualPage(unittest.TestCase):
    def test_every_help_option_has_an_entry(self):
        self.assertEqual(undocumented(help_options(CLI), MANUAL), [],
                         "options of --help without an entry in the manual's OPTIONS section")

    def test_an_option_named_only_in_another_entry_has_none(self):
        # --quiet's entry names --verbose; that is not an entry for it.
        without = re.sub(r"^\.TP\n\.BR \\-v .*?(?=^\.TP)", "", MANUAL, flags=re.M | re.S)
        self.assertNotEqual(without, MANUAL)
        self.assertIn("--verbose", plain_roff(without))
        self.assertEqual(undocumented(["-v", "--verbose", "--quiet"], without),
                         ["-v", "--verbose"])


if __name__ == "__main__":
    CLI, MANUAL_PATH = sys.argv[1:3]
    with open(MANUAL_PATH, encoding="utf-8") as manual_file:
        MANUAL = manual_file.read()
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
