#!/usr/bin/env python3
"""scripts/check-links.py against GitHub's naming of headings and against small
trees of documents with links that resolve and links that do not.

Usage: scripts/check-links-test.py
"""
import importlib.util
import tempfile
import unittest
from pathlib import Path

_spec = importlib.util.spec_from_file_location(
    "check_links", Path(__file__).resolve().parent / "check-links.py")
check_links = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_links)

# Heading, and the anchor GitHub gives it.
SLUGS = [
    ("What exactly is changed", "what-exactly-is-changed"),
    ("Environment maps (cube maps)", "environment-maps-cube-maps"),
    ("Compressed 7.6 image data", "compressed-76-image-data"),
    ("How a converted file takes the original's place",
     "how-a-converted-file-takes-the-originals-place"),
    ("The `--json` output", "the---json-output"),
    ("**Bold** and _emphasis_", "bold-and-emphasis"),
    ("snake_case stays", "snake_case-stays"),
    ("[A link](https://example.org) in a heading", "a-link-in-a-heading"),
    ("Exit status: 0, 1, 2", "exit-status-0-1-2"),
    ("  Spaces around  ", "spaces-around"),
    ("Déjà vu", "déjà-vu"),
]


class Slugs(unittest.TestCase):
    def test_headings_are_named_as_github_names_them(self):
        for heading, anchor in SLUGS:
            with self.subTest(heading=heading):
                self.assertEqual(check_links.slug(heading), anchor)

    def test_a_repeated_heading_gets_a_number(self):
        names = check_links.anchors("# Usage\n\n## Usage\n\n### Usage\n")
        self.assertEqual(names, {"usage", "usage-1", "usage-2"})

    def test_headings_in_code_are_not_headings(self):
        names = check_links.anchors("# Real\n\n```sh\n# a comment\n```\n")
        self.assertEqual(names, {"real"})

    def test_setext_headings_and_html_anchors_count(self):
        names = check_links.anchors('Title\n=====\n\nPart\n----\n\n<a id="kept"></a>\n')
        self.assertEqual(names, {"title", "part", "kept"})


# A README and docs/guide.md; each case is a line of the README and whether
# it is broken.
GUIDE = "# Guide\n\n## First steps\n\nText.\n"
LINKS = [
    ("[guide](docs/guide.md)", False),
    ("[section](docs/guide.md#first-steps)", False),
    ("[here](#top-part)", False),
    ("![picture](docs/picture.png)", False),
    ("[folder](docs/)", False),
    ("[site](https://example.org/missing#nowhere)", False),
    ("[mail](mailto:someone@example.org)", False),
    ('[titled](docs/guide.md "The guide")', False),
    ("[angled](<docs/guide.md>)", False),
    ("[code](docs/guide.md) `[not a link](nowhere.md)`", False),
    ("[split\nover lines](docs/guide.md#first-steps)", False),
    ("[ref]: docs/guide.md", False),
    ("[gone](docs/missing.md)", True),
    ("[typo](docs/Guide.md)", True),
    ("[no such part](docs/guide.md#second-steps)", True),
    ("[no such part here](#bottom-part)", True),
    ("![no picture](docs/missing.png)", True),
    ("[outside](../elsewhere.md)", True),
    ("[ref]: docs/missing.md", True),
    ('<img src="docs/missing.png">', True),
]


class Links(unittest.TestCase):
    def broken(self, line):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder) / "repo"
            (root / "docs").mkdir(parents=True)
            (root / "docs" / "guide.md").write_text(GUIDE, encoding="utf-8")
            (root / "docs" / "picture.png").write_bytes(b"")
            readme = root / "README.md"
            readme.write_text(f"# Top part\n\n{line}\n", encoding="utf-8")
            return check_links.broken_links([readme], root.resolve())

    def test_each_link_is_judged(self):
        for line, broken in LINKS:
            with self.subTest(line=line):
                found = self.broken(line)
                self.assertEqual(bool(found), broken, found)

    def test_a_broken_link_is_named_with_its_file_and_line(self):
        found = self.broken("Text.\n\nMore [gone](docs/missing.md) text.")
        self.assertEqual([(str(f), n, d) for f, n, d, _ in found],
                         [("README.md", 5, "docs/missing.md")])

    def test_links_in_fenced_code_are_not_followed(self):
        self.assertEqual(self.broken("```\n[gone](docs/missing.md)\n```"), [])


if __name__ == "__main__":
    unittest.main()
