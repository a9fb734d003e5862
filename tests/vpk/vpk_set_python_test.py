#!/usr/bin/env python3
"""The tests' C++ VPK reader (tests/support/vpk_set_reader.h) against sets
that Python writes: vpk_writer.py, with zlib's CRC and hashlib's MD5.

Usage: vpk_set_python_test.py VPK_SET_TOOL

- Sets of both versions, an entry in every place an entry can be, archive
  MD5 chunks of several sizes, a signature section, and a single NAME.vpk:
  the reader gives back every entry's bytes and fields as written, and no
  problem.
- A byte flipped in an archive, in the tree or in an MD5: the reader names
  the damage.
"""

import os
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vpk_writer import EMBEDDED, signature_section, vtf_bytes, write_vpk  # noqa: E402

TOOL = None  # set from the command line


def pattern(size, seed):
    return bytes((seed * 37 + i * 11 + 1) % 256 for i in range(size))


# (path, data, where, preload size, archive index)
ENTRIES = [
    ("materials/a.vtf", vtf_bytes(5, 300), "archive 0", 0, 0),
    ("materials/b.vmt", pattern(90, 1), "preload 16 archive 1", 16, 1),
    ("materials/deep/c.vtf", vtf_bytes(4, 2000), "archive 1", 0, 1),
    ("readme.txt", pattern(40, 2), "embedded", 0, EMBEDDED),
    ("scripts/d.txt", pattern(25, 3), "preload 8 embedded", 8, EMBEDDED),
    ("scripts/e.txt", pattern(12, 4), "preload-only", 12, EMBEDDED),
    ("models/empty.mdl", b"", "archive 0", 0, 0),
]


def read_set(path):
    """What the C++ reader reads: (version, {path: fields}, [problems])."""
    output = subprocess.run([TOOL, path], check=True, capture_output=True, text=True).stdout
    version, entries, problems = None, {}, []
    for line in output.splitlines():
        kind, *fields = line.split("\t")
        if kind == "version":
            version = int(fields[0])
        elif kind == "entry":
            path_, crc, preload, archive, offset, length, crc_right, data = fields
            entries[path_] = dict(crc=int(crc), preload=int(preload), archive=int(archive),
                                  offset=int(offset), length=int(length),
                                  crc_right=crc_right == "1", data=bytes.fromhex(data))
        elif kind == "problem":
            problems.append(fields[0])
    return version, entries, problems


class Workspace(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def write(self, name, entries, **options):
        path = os.path.join(self.folder, name)
        write_vpk(path, [(p, data, where) for p, data, where, _, _ in entries], **options)
        return path

    def flip(self, name, offset):
        path = os.path.join(self.folder, name)
        with open(path, "r+b") as file:
            file.seek(offset)
            byte = file.read(1)[0]
            file.seek(offset)
            file.write(bytes([byte ^ 0x5A]))


class ReadsWhatPythonWrote(Workspace):
    def check(self, path, version, entries):
        read_version, read, problems = read_set(path)
        self.assertEqual(read_version, version)
        self.assertEqual(problems, [])
        self.assertEqual(sorted(read), sorted(e[0] for e in entries))
        for entry_path, data, _, preload, archive in entries:
            with self.subTest(entry=entry_path):
                got = read[entry_path]
                self.assertEqual(got["data"], data)
                self.assertEqual(got["crc"], zlib.crc32(data))
                self.assertTrue(got["crc_right"])
                self.assertEqual((got["preload"], got["archive"]), (preload, archive))
                self.assertEqual(got["length"], len(data) - preload)

    def test_both_versions(self):
        signature = signature_section(b"public key", b"signature bytes")
        cases = [
            (1, {}),
            (2, {}),
            (2, {"chunk_size": 100}),
            (2, {"chunk_size": 7, "signature": signature}),
        ]
        for version, options in cases:
            with self.subTest(version=version, options=options):
                self.check(self.write("pak01_dir.vpk", ENTRIES, version=version, **options),
                           version, ENTRIES)

    def test_a_single_file(self):
        embedded = [e for e in ENTRIES if e[4] == EMBEDDED]
        for version in (1, 2):
            with self.subTest(version=version):
                self.check(self.write("single.vpk", embedded, version=version), version, embedded)


class NamesWhatWasDamaged(Workspace):
    def problems_after(self, version, damage):
        path = self.write("pak01_dir.vpk", ENTRIES, version=version, chunk_size=256)
        damage(path)
        return read_set(path)[2]

    def test_an_archive_byte(self):
        # Archive 1 begins with b.vmt's bytes after its 16 preload bytes.
        data = bytearray(pattern(90, 1))
        written = zlib.crc32(data)
        data[16 + 3] ^= 0x5A
        crc = "materials/b.vmt: its CRC is 0x%08X, its bytes' 0x%08X" % (written, zlib.crc32(data))
        self.assertEqual(self.problems_after(1, lambda _: self.flip("pak01_001.vpk", 3)), [crc])
        self.assertEqual(self.problems_after(2, lambda _: self.flip("pak01_001.vpk", 3)),
                         [crc, "the MD5 chunk of archive 1 at bytes 0 to 256: its MD5 is not "
                               "that of pak01_001.vpk's bytes"])

    def test_each_md5_of_the_directory_file(self):
        whole = "the MD5 of the whole file is not the one the directory keeps"
        # Counted from the end of a file with no signature: the whole file's
        # MD5, the archive section's, the tree's.
        cases = [
            (16, [whole]),
            (32, ["the MD5 of the archive MD5 section is not the one the directory keeps", whole]),
            (48, ["the MD5 of the tree is not the one the directory keeps", whole]),
        ]
        for from_end, expected in cases:
            with self.subTest(from_end=from_end):
                def damage(path, back=from_end):
                    self.flip("pak01_dir.vpk", os.path.getsize(path) - back)
                self.assertEqual(self.problems_after(2, damage), expected)

    def test_a_missing_archive(self):
        problems = self.problems_after(
            1, lambda _: os.remove(os.path.join(self.folder, "pak01_000.vpk")))
        self.assertEqual(problems, ["materials/a.vtf: its archive pak01_000.vpk is missing",
                                    "models/empty.mdl: its archive pak01_000.vpk is missing"])


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
