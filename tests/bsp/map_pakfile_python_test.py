#!/usr/bin/env python3
"""The tests' C++ pakfile reader (tests/support/map_pakfile_reader.h) against
maps whose pakfile Python's zipfile writes, stored and LZMA entries (ZIP
method 14, which zipfile encodes with liblzma and an end marker).

Usage: map_pakfile_python_test.py MAP_PAKFILE_TOOL

- In both layouts of the lump table, from a seekable file and as a stream
  (data descriptors after the data, zeros in the local headers): the reader
  gives back every entry's name, method, flags, CRC and bytes as zipfile
  reads them, and no problem.
- A byte flipped in an entry's data: the reader names that entry.
"""

import io
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

TOOL = None  # set from the command line

LUMP_COUNT = 64
HEADER_SIZE = 8 + LUMP_COUNT * 16 + 4
PAKFILE = 40


def compressible(size, seed):
    return bytes((ord('a') + (i // 64 + seed) % 26) if i % 64 < 40 else (i * seed) % 256
                 for i in range(size))


CONTENTS = [
    ("materials/a.vtf", compressible(5000, 1), zipfile.ZIP_LZMA),
    ("materials/b.vmt", b'"LightmappedGeneric" { "$basetexture" "a" }', zipfile.ZIP_STORED),
    ("materials/empty.vtf", b"", zipfile.ZIP_LZMA),
    ("materials/c.vtf", compressible(70000, 2), zipfile.ZIP_LZMA),
    ("sound/d.wav", compressible(300, 3), zipfile.ZIP_STORED),
]


class Unseekable(io.RawIOBase):
    """A stream zipfile cannot seek back in: it writes data descriptors."""

    def __init__(self):
        self.buffer = bytearray()

    def writable(self):
        return True

    def write(self, data):
        self.buffer += data
        return len(data)


def pakfile(streamed):
    target = Unseekable() if streamed else io.BytesIO()
    with zipfile.ZipFile(target, "w") as archive:
        for name, data, method in CONTENTS:
            archive.writestr(zipfile.ZipInfo(name), data, compress_type=method)
    return bytes(target.buffer) if streamed else target.getvalue()


def map_around(zip_bytes, variant):
    """A map: a planes lump, the pakfile as lump 40, a game lump after it.
    The lumps carry versions, as real maps' do."""
    lumps = {1: (b"planes " * 10, 1), PAKFILE: (zip_bytes, 0), 35: (b"game lump", 0)}
    body, places = b"", {}
    for index in (1, PAKFILE, 35):
        places[index] = HEADER_SIZE + len(body)
        body += lumps[index][0]
        body += bytes(-len(body) % 4)
    header = b"VBSP" + struct.pack("<I", 21 if variant else 20)
    for index in range(LUMP_COUNT):
        data, version = lumps.get(index, (b"", 0))
        offset = places.get(index, 0)
        if variant:
            header += struct.pack("<IIII", version, offset, len(data), 0)
        else:
            header += struct.pack("<IIII", offset, len(data), version, 0)
    header += struct.pack("<I", 1)
    return header + body, places[PAKFILE]


def read_map(map_bytes):
    """What the C++ reader reads: the lump, {name: fields}, [problems]."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "test.bsp")
        with open(path, "wb") as file:
            file.write(map_bytes)
        output = subprocess.run([TOOL, path], check=True, capture_output=True,
                                text=True).stdout
    lump, entries, problems = None, {}, []
    for line in output.splitlines():
        kind, *fields = line.split("\t")
        if kind == "pakfile":
            lump = tuple(int(field) for field in fields)
        elif kind == "entry":
            name, method, flags, crc, decoded, crc_right, data = fields
            entries[name] = dict(method=int(method), flags=int(flags), crc=int(crc),
                                 decoded=decoded == "1", crc_right=crc_right == "1",
                                 data=bytes.fromhex(data))
        elif kind == "problem":
            problems.append(fields[0])
    return lump, entries, problems


class ReadsWhatZipfileWrote(unittest.TestCase):
    def test_every_entry(self):
        for variant in (False, True):
            for streamed in (False, True):
                with self.subTest(variant=variant, streamed=streamed):
                    zip_bytes = pakfile(streamed)
                    map_bytes, offset = map_around(zip_bytes, variant)
                    lump, entries, problems = read_map(map_bytes)
                    self.assertEqual(problems, [])
                    self.assertEqual(lump, (offset, len(zip_bytes), int(variant)))
                    archive = zipfile.ZipFile(io.BytesIO(zip_bytes))
                    self.assertEqual(sorted(entries), sorted(name for name, _, _ in CONTENTS))
                    for info in archive.infolist():
                        entry = entries[info.filename]
                        self.assertEqual(entry["method"], info.compress_type)
                        self.assertEqual(entry["flags"], info.flag_bits)
                        self.assertEqual(entry["crc"], info.CRC)
                        self.assertTrue(entry["decoded"], info.filename)
                        self.assertTrue(entry["crc_right"], info.filename)
                        self.assertEqual(entry["data"], archive.read(info.filename))
                        self.assertEqual(bool(info.flag_bits & 0x8), streamed)

    def test_a_flipped_byte_of_an_entrys_data(self):
        zip_bytes = pakfile(False)
        archive = zipfile.ZipFile(io.BytesIO(zip_bytes))
        for name in ("materials/a.vtf", "sound/d.wav"):
            with self.subTest(name=name):
                info = archive.getinfo(name)
                name_length, extra_length = struct.unpack_from("<HH", zip_bytes,
                                                               info.header_offset + 26)
                at = info.header_offset + 30 + name_length + extra_length + info.compress_size // 2
                damaged = bytearray(zip_bytes)
                damaged[at] ^= 0x5A
                problems = read_map(map_around(bytes(damaged), False)[0])[2]
                self.assertNotEqual(problems, [])
                self.assertTrue(all(problem.startswith(name + ": ") for problem in problems),
                                problems)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
