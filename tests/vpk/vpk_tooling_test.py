#!/usr/bin/env python3
"""The VPK test tools checked against each other and against sets built by
hand: what vpk_writer writes, vpk_reader reads back whole, and each kind of
damage is reported as what it is.

Usage: python3 -m unittest tests/vpk/vpk_tooling_test.py   (or run it by path)
"""

import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import vpk_reader  # noqa: E402
from vpk_reader import (ARCHIVE_SECTION_MD5, CHUNK_MD5, CRC, LAYOUT,  # noqa: E402
                        MISSING_ARCHIVE, NAME, OUTSIDE, SIGNATURE_KIND, TERMINATOR_KIND, TREE_MD5,
                        WHOLE_FILE_MD5, VpkError, read_vpk)
from vpk_writer import (EMBEDDED, signature_section, vtf_bytes,  # noqa: E402
                        vtf_header_size, write_vpk)

READER_SCRIPT = vpk_reader.__file__


def _pattern(size, seed):
    # No two entries alike, so data read from the wrong place shows.
    return bytes((seed * 37 + i * 11 + 1) % 256 for i in range(size))


def _expected_chunks(sizes, chunk_size):
    """(archive, offset, count) of each chunk of archives of these sizes."""
    return [(index, start, min(chunk_size, size - start))
            for index, size in sorted(sizes.items()) for start in range(0, size, chunk_size)]


class Workspace(unittest.TestCase):
    def setUp(self):
        self._temp = tempfile.TemporaryDirectory()
        self.addCleanup(self._temp.cleanup)
        self.dir_path = os.path.join(self._temp.name, "pak01_dir.vpk")

    def archive(self, index):
        return vpk_reader.archive_path(self.dir_path, index)

    def problems(self, vpk):
        return self.problems_of(vpk.problems)

    @staticmethod
    def problems_of(problems):
        return {(problem.kind, problem.where) for problem in problems}


# --- Round trips --------------------------------------------------------------
# (name, version, chunk size, entries)
LAYOUTS = [
    ("one archive", 1, None, [
        ("materials/a.vtf", vtf_bytes(5), "archive 0"),
        ("materials/b.vtf", vtf_bytes(4), "archive 0")]),
    ("preload then archive", 1, None, [
        ("materials/a.vtf", vtf_bytes(5), "preload 12 archive 0"),
        ("materials/all.vtf", vtf_bytes(6, 8), "preload 112 archive 0")]),
    ("embedded and preload-only", 1, None, [
        ("materials/a.vmt", _pattern(30, 1), "embedded"),
        ("materials/b.vmt", _pattern(20, 2), "preload 5 embedded"),
        ("readme", _pattern(17, 3), "preload-only"),
        ("empty.txt", b"", "preload-only")]),
    ("several archives, several extensions and folders", 1, None, [
        ("materials/x/a.vtf", vtf_bytes(5), "archive 2"),
        ("materials/y/a.vtf", vtf_bytes(3), "archive 0"),
        ("models/a.mdl", _pattern(90, 4), "archive 2"),
        ("a.vtf", vtf_bytes(2), "archive 1"),
        ("scripts/a.b.txt", _pattern(9, 5), "archive 0")]),
    ("version 2, every place", 2, 64, [
        ("materials/a.vtf", vtf_bytes(5), "archive 0"),
        ("materials/b.vtf", vtf_bytes(5, 20), "preload 20 archive 1"),
        ("materials/c.vmt", _pattern(70, 6), "embedded"),
        ("readme", _pattern(10, 7), "preload-only")]),
    ("version 2, an entry across a chunk boundary", 2, 64, [
        ("a.bin", _pattern(40, 8), "archive 0"),
        ("b.bin", _pattern(50, 9), "archive 0")]),
    ("version 2, chunks exactly full", 2, 32, [
        ("a.bin", _pattern(64, 10), "archive 0")]),
    ("version 2, nothing in archives", 2, 64, [
        ("a.vmt", _pattern(5, 11), "embedded")]),
    ("version 2, the engine's 1 MiB chunks", 2, None, [
        ("a.vtf", vtf_bytes(5, 200), "archive 0"),
        ("big.vtf", vtf_bytes(5, 1 << 20), "archive 0")]),
]


class RoundTripTest(Workspace):
    def test_reader_reads_what_the_writer_wrote(self):
        for name, version, chunk_size, entries in LAYOUTS:
            with self.subTest(name):
                options = {"chunk_size": chunk_size} if chunk_size else {}
                written = write_vpk(self.dir_path, entries, version=version, **options)
                vpk = read_vpk(self.dir_path)
                self.assertEqual(vpk.problems, [])
                self.assertEqual(vpk.version, version)
                self.assertEqual({e.path: e.data for e in vpk.entries},
                                 {path: data for path, data, _ in entries})
                self.assertEqual(len(vpk.entries), len(entries))
                self._check_placement(vpk, entries)
                self._check_archives(vpk, written, chunk_size or 1 << 20)
                for path in written:
                    os.remove(path)

    def _check_placement(self, vpk, entries):
        for path, data, where in entries:
            entry = vpk.entry(path)
            words = where.split()
            preload = len(data) if where == "preload-only" else (
                int(words[1]) if words[0] == "preload" else 0)
            self.assertEqual(entry.preload, data[:preload], path)
            self.assertEqual(entry.length, len(data) - preload, path)
            index = int(words[-1]) if words[-2:-1] == ["archive"] else EMBEDDED
            self.assertEqual(entry.archive_index, index, path)
            self.assertEqual(entry.crc, zlib.crc32(data), path)

    def _check_archives(self, vpk, written, chunk_size):
        # Each archive holds its entries' bytes and nothing else.
        sizes = {}
        for entry in vpk.entries:
            if not entry.embedded:
                sizes[entry.archive_index] = sizes.get(entry.archive_index, 0) + entry.length
        self.assertEqual(sorted(written[1:]), sorted(vpk.archive_path(i) for i in sizes))
        for index, size in sizes.items():
            self.assertEqual(os.path.getsize(vpk.archive_path(index)), size)
        if vpk.version == 2:
            self.assertEqual([(c.archive_index, c.offset, c.count) for c in vpk.md5_chunks],
                             _expected_chunks(sizes, chunk_size))

    def test_signature_section_is_kept(self):
        section = signature_section(b"public key bytes", b"signature bytes!")
        write_vpk(self.dir_path, [("a.bin", b"abc", "archive 0")], version=2,
                  signature=section)
        vpk = read_vpk(self.dir_path)
        self.assertEqual(vpk.problems, [])
        self.assertEqual(vpk.signature_section_size, len(section))
        self.assertEqual((vpk.public_key, vpk.signature),
                         (b"public key bytes", b"signature bytes!"))

    def test_single_file_vpk(self):
        path = os.path.join(self._temp.name, "single.vpk")
        write_vpk(path, [("a.vtf", vtf_bytes(5), "embedded")])
        self.assertEqual(os.listdir(self._temp.name), ["single.vpk"])
        self.assertEqual(read_vpk(path).entry("a.vtf").vtf_minor, 5)


class HandBuiltTest(Workspace):
    """Sets built field by field from the format's description, so that the
    writer and reader cannot agree on a mistake they share."""

    VTF = vtf_bytes(5, 8)
    TEXT = b"hello"

    def _tree(self):
        entry = struct.Struct("<IHHIIH")
        return (b"txt\0" + b" \0" + b"a\0"
                + entry.pack(zlib.crc32(self.TEXT), 0, 0x7FFF, 0, len(self.TEXT), 0xFFFF)
                + b"\0\0"
                + b"vtf\0" + b"d/e\0" + b"b\0"
                + entry.pack(zlib.crc32(self.VTF), 4, 3, 0, len(self.VTF) - 4, 0xFFFF)
                + self.VTF[:4] + b"\0\0" + b"\0")

    def _entries(self):
        return [("a.txt", self.TEXT, "embedded"), ("d/e/b.vtf", self.VTF, "preload 4 archive 3")]

    def _check_read(self):
        vpk = read_vpk(self.dir_path)
        self.assertEqual(vpk.problems, [])
        self.assertEqual([(e.path, e.data) for e in vpk.entries],
                         [("a.txt", self.TEXT), ("d/e/b.vtf", self.VTF)])

    def test_version_1(self):
        tree = self._tree()
        expected = struct.pack("<III", 0x55AA1234, 1, len(tree)) + tree + self.TEXT
        write_vpk(self.dir_path, self._entries(), version=1)
        with open(self.dir_path, "rb") as source:
            self.assertEqual(source.read(), expected)
        with open(self.archive(3), "rb") as source:
            self.assertEqual(source.read(), self.VTF[4:])
        self._check_read()

    def test_version_2(self):
        tree = self._tree()
        archive = self.VTF[4:]
        chunks = b"".join(struct.pack("<III", 3, start, len(archive[start:start + 16]))
                          + hashlib.md5(archive[start:start + 16]).digest()
                          for start in range(0, len(archive), 16))
        signature = struct.pack("<I", 3) + b"key" + struct.pack("<I", 2) + b"ok"
        expected = struct.pack("<7I", 0x55AA1234, 2, len(tree), len(self.TEXT), len(chunks),
                               48, len(signature))
        expected += tree + self.TEXT + chunks
        expected += hashlib.md5(tree).digest() + hashlib.md5(chunks).digest()
        expected += hashlib.md5(expected).digest() + signature
        write_vpk(self.dir_path, self._entries(), version=2, chunk_size=16,
                  signature=signature_section(b"key", b"ok"))
        with open(self.dir_path, "rb") as source:
            self.assertEqual(source.read(), expected)
        self._check_read()


# --- The writer's refusals ----------------------------------------------------
class WriterInputTest(Workspace):
    def test_refuses_what_it_cannot_write(self):
        cases = [
            ("a path listed twice", [("a.bin", b"x", "archive 0"), ("a.bin", b"y", "archive 1")],
             {}),
            ("more preload than data", [("a.bin", b"xy", "preload 3 archive 0")], {}),
            ("more preload than the tree can count", [("a.bin", bytes(70000), "preload-only")],
             {}),
            ("an unknown place", [("a.bin", b"x", "archive")], {}),
            ("the embedded number as an archive", [("a.bin", b"x", "archive 32767")], {}),
            ("no file name", [("materials/", b"x", "archive 0")], {}),
            ("an empty folder name", [("a//b.bin", b"x", "archive 0")], {}),
            ("a signature in version 1", [("a.bin", b"x", "embedded")], {"signature": b"abcd"}),
            ("version 3", [("a.bin", b"x", "embedded")], {"version": 3}),
        ]
        for name, entries, options in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    write_vpk(self.dir_path, entries, **options)

    def test_archives_need_a_dir_name(self):
        with self.assertRaises(ValueError):
            write_vpk(os.path.join(self._temp.name, "single.vpk"), [("a.bin", b"x", "archive 0")])


# --- The tiny VTF -------------------------------------------------------------
class VtfBytesTest(unittest.TestCase):
    # Up to 7.1 the fixed fields; 7.2 adds the depth, 7.3 the resource count.
    HEADER_SIZES = {0: 64, 1: 64, 2: 80, 3: 104, 4: 104, 5: 104, 6: 104}

    def test_header_fields(self):
        for minor, header_size in self.HEADER_SIZES.items():
            with self.subTest(minor=minor):
                data = vtf_bytes(minor, payload_size=32)
                self.assertEqual(vtf_header_size(minor), header_size)
                self.assertEqual(len(data), header_size + 32)
                self.assertEqual(struct.unpack_from("<4sIII", data),
                                 (b"VTF\0", 7, minor, header_size))
                self.assertEqual(struct.unpack_from("<HHIHH", data, 16), (4, 4, 0, 1, 0))
                self.assertEqual(struct.unpack_from("<f", data, 48), (1.0,))
                self.assertEqual(struct.unpack_from("<IBIBB", data, 52),
                                 (13, 1, 0xFFFFFFFF, 0, 0))
                if minor >= 2:
                    self.assertEqual(struct.unpack_from("<H", data, 63), (1,))
                if minor >= 3:
                    self.assertEqual(struct.unpack_from("<I", data, 68), (0,))
                # The one DXT1 block follows the header, then zeros.
                image = data[header_size:]
                self.assertNotIn(0, image[:8])
                self.assertEqual(image[8:], bytes(24))

    def test_lowering_is_the_minor_byte(self):
        self.assertEqual(vtf_bytes(5)[:8] + b"\x04" + vtf_bytes(5)[9:], vtf_bytes(4))

    def test_payload_must_hold_the_image(self):
        for size in (0, 7):
            with self.subTest(size=size), self.assertRaises(ValueError):
                vtf_bytes(5, payload_size=size)


# --- Damage -------------------------------------------------------------------
WALL = "materials/brick/wall.vtf"
FLOOR = "materials/brick/floor.vtf"
SKY = "materials/sky.vmt"
README = "readme"
CRATE = "models/crate.mdl"
CHUNK = 64
FIXTURE = [
    (WALL, vtf_bytes(5, 96), "archive 0"),
    (FLOOR, vtf_bytes(6, 40), "preload 16 archive 1"),
    (SKY, b'"UnlitGeneric"\n{\n}\n', "embedded"),
    (README, b"made for the tests\n", "preload-only"),
    (CRATE, _pattern(120, 12), "archive 1"),
]


def flip_byte(path, offset):
    # The lowest bit only: a name stays printable, a byte stays a byte.
    with open(path, "r+b") as target:
        target.seek(offset)
        byte = target.read(1)
        target.seek(offset)
        target.write(bytes([byte[0] ^ 1]))


def put_bytes(path, offset, data):
    with open(path, "r+b") as target:
        target.seek(offset)
        target.write(data)


class Damage:
    """One damaged copy of FIXTURE: what to change, where, and the problems
    the change must bring."""

    def __init__(self, test, version):
        self.test, self.version = test, version
        self.dir_path = test.dir_path
        write_vpk(self.dir_path, FIXTURE, version=version, chunk_size=CHUNK)
        self.good = read_vpk(self.dir_path)
        test.assertEqual(self.good.problems, [])

    def archive(self, index):
        return self.good.archive_path(index)

    def flip(self, path, offset):
        flip_byte(path, offset)

    def put(self, path, offset, data):
        put_bytes(path, offset, data)

    def cut(self, path, size):
        with open(path, "r+b") as target:
            target.truncate(size)

    def v2(self, problems):
        return problems if self.version == 2 else set()

    def chunk(self, index, offset):
        """The name the reader gives the chunk holding byte `offset`."""
        start = offset - offset % CHUNK
        size = os.path.getsize(self.archive(index))
        return "archive %d bytes %d to %d" % (index, start, min(start + CHUNK, size))

    def whole(self):
        return self.v2({(WHOLE_FILE_MD5, os.path.basename(self.dir_path))})

    def tree_md5(self):
        return self.v2({(TREE_MD5, "tree")}) | self.whole()

    def reseal(self):
        """Recompute a version 2 file's own MD5s, as a writer would that
        damaged the tree but did its sums right."""
        if self.version != 2:
            return
        with open(self.dir_path, "rb") as source:
            data = bytearray(source.read())
        vpk = self.good
        other = vpk.other_md5_start
        data[other:other + 16] = hashlib.md5(data[vpk.header_size:vpk.data_start]).digest()
        data[other + 16:other + 32] = hashlib.md5(data[vpk.md5_section_start:other]).digest()
        data[other + 32:other + 48] = hashlib.md5(data[:other + 32]).digest()
        with open(self.dir_path, "wb") as target:
            target.write(data)


def flipped_archive_byte(d):
    at = d.good.entry(WALL).offset + 20
    d.flip(d.archive(0), at)
    return {(CRC, WALL)} | d.v2({(CHUNK_MD5, d.chunk(0, at))})


def flipped_byte_past_a_chunk_boundary(d):
    # The crate starts in one chunk of archive 1 and ends in the next.
    crate = d.good.entry(CRATE)
    at = crate.offset + crate.length - 1
    assert crate.offset // CHUNK != at // CHUNK
    d.flip(d.archive(1), at)
    return {(CRC, CRATE)} | d.v2({(CHUNK_MD5, d.chunk(1, at))})


def flipped_stored_crc(d):
    d.flip(d.dir_path, d.good.entry(CRATE).field_offset)
    return {(CRC, CRATE)} | d.tree_md5()


def flipped_preload_byte(d):
    d.flip(d.dir_path, d.good.entry(FLOOR).field_offset + 18 + 3)
    return {(CRC, FLOOR)} | d.tree_md5()


def flipped_preload_only_byte(d):
    d.flip(d.dir_path, d.good.entry(README).field_offset + 18)
    return {(CRC, README)} | d.tree_md5()


def flipped_name_byte(d):
    # The name is still a name; only the tree's MD5 can tell.
    d.flip(d.dir_path, d.good.entry(WALL).field_offset - 2)
    return d.tree_md5()


def flipped_embedded_byte(d):
    d.flip(d.dir_path, d.good.data_start + d.good.entry(SKY).offset + 1)
    return {(CRC, SKY)} | d.whole()


def flipped_chunk_md5(d):
    chunk = d.good.md5_chunks[1]
    d.flip(d.dir_path, d.good.md5_section_start + 28 + 12)
    return {(CHUNK_MD5, d.chunk(chunk.archive_index, chunk.offset)),
            (ARCHIVE_SECTION_MD5, "archive MD5 section")} | d.whole()


def flipped_stored_tree_md5(d):
    d.flip(d.dir_path, d.good.other_md5_start)
    return d.tree_md5()


def flipped_stored_whole_file_md5(d):
    d.flip(d.dir_path, d.good.other_md5_start + 32 + 15)
    return d.whole()


def bad_terminator(d):
    d.put(d.dir_path, d.good.entry(SKY).field_offset + 16, b"\0\0")
    return {(TERMINATOR_KIND, SKY)} | d.tree_md5()


def bad_terminator_resealed(d):
    d.put(d.dir_path, d.good.entry(WALL).field_offset + 16, b"\xff\x7f")
    d.reseal()
    return {(TERMINATOR_KIND, WALL)}


def offset_past_the_archive_resealed(d):
    d.put(d.dir_path, d.good.entry(WALL).field_offset + 8, struct.pack("<I", 0xFFFFFF00))
    d.reseal()
    return {(OUTSIDE, WALL)}


def embedded_length_past_the_data_resealed(d):
    sky = d.good.entry(SKY)
    d.put(d.dir_path, sky.field_offset + 12, struct.pack("<I", sky.length + 1))
    d.reseal()
    # In version 1 the data runs to the end of the file, and the sky is last.
    return {(OUTSIDE, SKY)}


def truncated_archive(d):
    size = os.path.getsize(d.archive(1))
    d.cut(d.archive(1), size - 10)
    return {(OUTSIDE, CRATE)} | d.v2({(OUTSIDE, "archive 1 bytes %d to %d"
                                       % (size - size % CHUNK, size))})


def missing_archive(d):
    os.remove(d.archive(0))
    return {(MISSING_ARCHIVE, os.path.basename(d.archive(0)))}


def truncated_directory_file(d):
    # A version 2 file cut inside its last MD5: its sums cannot be checked,
    # the entries still can.
    d.cut(d.dir_path, os.path.getsize(d.dir_path) - 1)
    return {(LAYOUT, os.path.basename(d.dir_path))}


def bytes_after_the_directory_file(d):
    with open(d.dir_path, "ab") as target:
        target.write(b"\0")
    return {(LAYOUT, os.path.basename(d.dir_path))}


def tree_end_marker_early(d):
    # An empty first extension ends the tree at once; the header's size
    # leaves the rest of the tree over.
    d.put(d.dir_path, d.good.header_size, b"\0")
    return {(LAYOUT, "tree")} | d.tree_md5()


def malformed_signature(section):
    def damage(d):
        # The section is appended and the header's size of it set; the
        # whole file's MD5 covers the header, so it is redone.
        with open(d.dir_path, "r+b") as target:
            target.seek(24)
            target.write(struct.pack("<I", len(section)))
            target.seek(0, os.SEEK_END)
            target.write(section)
        d.reseal()
        return {(SIGNATURE_KIND, "signature section")}
    return damage


# (name, versions, damage); each damage returns the problems it must bring.
DAMAGES = [
    ("flipped archive byte", (1, 2), flipped_archive_byte),
    ("flipped byte past a chunk boundary", (1, 2), flipped_byte_past_a_chunk_boundary),
    ("flipped stored CRC", (1, 2), flipped_stored_crc),
    ("flipped preload byte", (1, 2), flipped_preload_byte),
    ("flipped preload-only byte", (1, 2), flipped_preload_only_byte),
    ("flipped name byte", (2,), flipped_name_byte),
    ("flipped embedded byte", (1, 2), flipped_embedded_byte),
    ("flipped chunk MD5", (2,), flipped_chunk_md5),
    ("flipped stored tree MD5", (2,), flipped_stored_tree_md5),
    ("flipped stored whole file MD5", (2,), flipped_stored_whole_file_md5),
    ("bad terminator", (1, 2), bad_terminator),
    ("bad terminator, sums redone", (1, 2), bad_terminator_resealed),
    ("offset past the archive, sums redone", (1, 2), offset_past_the_archive_resealed),
    ("embedded length past the data, sums redone", (2,),
     embedded_length_past_the_data_resealed),
    ("truncated archive", (1, 2), truncated_archive),
    ("missing archive", (1, 2), missing_archive),
    ("truncated directory file", (2,), truncated_directory_file),
    ("bytes after the directory file", (2,), bytes_after_the_directory_file),
    ("tree end marker early", (1, 2), tree_end_marker_early),
    ("a key longer than the signature section", (2,),
     malformed_signature(struct.pack("<I", 5) + b"ab")),
    ("a key and no signature", (2,), malformed_signature(struct.pack("<I", 1) + b"k")),
    ("a byte after the signature", (2,),
     malformed_signature(signature_section(b"k", b"s") + b"\0")),
]


class DamageTest(Workspace):
    def test_each_damage_is_reported(self):
        for name, versions, damage in DAMAGES:
            for version in versions:
                with self.subTest(name, version=version):
                    self._clear()
                    d = Damage(self, version)
                    expected = damage(d)
                    self.assertTrue(expected)
                    problems = read_vpk(self.dir_path).problems
                    self.assertEqual(self.problems_of(problems), expected)
                    self.assertEqual(len(problems), len(expected), "a problem told twice")

    def test_embedded_data_past_the_end_of_version_1(self):
        d = Damage(self, 1)
        sky = d.good.entry(SKY)
        d.put(self.dir_path, sky.field_offset + 12, struct.pack("<I", sky.length + 1))
        self.assertEqual(self.problems(read_vpk(self.dir_path)), {(OUTSIDE, SKY)})

    def test_bad_names(self):
        # (what "b" in b.bin becomes, the path read, the name problem's detail)
        cases = [
            (b"a", "a.bin", "listed more than once"),
            (b"\xff", "\\xff.bin", "not UTF-8"),
        ]
        for name, path, detail in cases:
            with self.subTest(path):
                write_vpk(self.dir_path, [("a.bin", b"1", "archive 0"),
                                          ("b.bin", b"2", "archive 0")])
                field_offset = read_vpk(self.dir_path).entry("b.bin").field_offset
                put_bytes(self.dir_path, field_offset - 2, name)
                vpk = read_vpk(self.dir_path)
                self.assertEqual([(p.kind, p.where, p.detail) for p in vpk.problems],
                                 [(NAME, path, detail)])
                self.assertEqual(vpk.entries[1].data, b"2")

    def _clear(self):
        for name in os.listdir(self._temp.name):
            os.remove(os.path.join(self._temp.name, name))


class UnreadableTest(Workspace):
    """Directory files whose structure cannot be followed raise VpkError."""

    def _directory(self, version=1):
        write_vpk(self.dir_path, FIXTURE, version=version, chunk_size=CHUNK)
        with open(self.dir_path, "rb") as source:
            return bytearray(source.read())

    def _write(self, data):
        with open(self.dir_path, "wb") as target:
            target.write(data)

    def test_structural_damage_raises(self):
        good_v1 = self._directory(1)
        tree_size = struct.unpack_from("<I", good_v1, 8)[0]
        vpk = read_vpk(self.dir_path)
        sky = vpk.entry(SKY)

        def without_terminators(data):
            # The last folder, extension and tree end markers are gone, and
            # the header agrees.
            end = 12 + tree_size
            del data[end - 3:end]
            struct.pack_into("<I", data, 8, tree_size - 3)

        def tree_cut_in_an_entry(data):
            struct.pack_into("<I", data, 8, sky.field_offset + 10 - 12)

        def preload_past_the_tree(data):
            struct.pack_into("<H", data, vpk.entry(README).field_offset + 4, 0xFFFF)

        cases = [
            ("a tree without terminators", without_terminators),
            ("a tree cut inside an entry", tree_cut_in_an_entry),
            ("preload running past the tree", preload_past_the_tree),
            ("a tree larger than the file",
             lambda data: struct.pack_into("<I", data, 8, len(data))),
            ("a tree size of 0", lambda data: struct.pack_into("<I", data, 8, 0)),
            ("another signature", lambda data: struct.pack_into("<I", data, 0, 0x55AA1235)),
            ("version 3", lambda data: struct.pack_into("<I", data, 4, 3)),
            ("a cut header", lambda data: data.__delitem__(slice(10, None))),
            ("an empty file", lambda data: data.clear()),
        ]
        for name, damage in cases:
            with self.subTest(name):
                data = bytearray(good_v1)
                damage(data)
                self._write(data)
                with self.assertRaises(VpkError):
                    read_vpk(self.dir_path)

    def test_version_2_header_cut(self):
        self._write(self._directory(2)[:20])
        with self.assertRaises(VpkError):
            read_vpk(self.dir_path)


# --- The command line ---------------------------------------------------------
class CommandLineTest(Workspace):
    def run_reader(self):
        return subprocess.run([sys.executable, READER_SCRIPT, self.dir_path],
                              capture_output=True, text=True, timeout=60)

    def expected_lines(self, bad=()):
        lines = set()
        for path, data, _ in FIXTURE:
            line = path + ("\tcrc-bad" if path in bad else "\tcrc-ok")
            if data[:4] == b"VTF\0":
                line += "\tminor=%d" % struct.unpack_from("<I", data, 8)
            lines.add(line)
        return lines

    def test_sound_set(self):
        for version in (1, 2):
            with self.subTest(version=version):
                write_vpk(self.dir_path, FIXTURE, version=version, chunk_size=CHUNK)
                result = self.run_reader()
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), len(FIXTURE))
                self.assertEqual(set(lines), self.expected_lines())

    def test_damaged_set(self):
        write_vpk(self.dir_path, FIXTURE, version=2, chunk_size=CHUNK)
        vpk = read_vpk(self.dir_path)
        flip_byte(self.archive(1), vpk.entry(FLOOR).offset + 1)
        result = self.run_reader()
        self.assertEqual(result.returncode, 1)
        lines = result.stdout.splitlines()
        self.assertEqual(set(lines[:len(FIXTURE)]), self.expected_lines(bad={FLOOR}))
        problems = [line.split(": ") for line in lines[len(FIXTURE):]]
        self.assertEqual(sorted(fields[:3] for fields in problems),
                         [["problem", CHUNK_MD5, "archive 1 bytes 0 to 64"],
                          ["problem", CRC, FLOOR]])

    def test_unreadable_file(self):
        with open(self.dir_path, "wb") as target:
            target.write(b"not a vpk at all")
        result = self.run_reader()
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.startswith("error: "), result.stdout)


if __name__ == "__main__":
    unittest.main()
