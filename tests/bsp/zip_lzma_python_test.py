#!/usr/bin/env python3
"""Our LZMA entries (ZIP method 14) against an independent coder: Python's
lzma module, which is liblzma.

Usage: zip_lzma_python_test.py ZIP_LZMA_TOOL

- Every round-trip case of the unit tests, as zip_lzma_tool encodes it
  without and with an end marker, is read back by liblzma from the entry's
  own properties, and by zipfile from a ZIP archive written here around it.
  An entry with an end marker ends with one and nothing after it; one
  without has none.
- Entries that liblzma and zipfile encode (several lc, lp, pb and dictionary
  sizes, one whose properties ask for 1 GiB) are decoded and encoded again by
  the tool, without and with an end marker; liblzma reads the result back.
"""

import io
import lzma
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile
import zlib

TOOL = None  # set from the command line

# Version 9.20 of the SDK, 5 bytes of properties: what the ZIP prologue says.
PROLOGUE = struct.pack('<BBH', 9, 20, 5)


def fitting(size):
    """The dictionary size an entry of `size` bytes needs, as the tool
    promises to write it: the smallest 2^n or 3 * 2^(n-1), from 4 KiB."""
    for shift in range(11, 29):
        for candidate in (2 << shift, 3 << shift):
            if size <= candidate:
                return candidate
    return 1 << 30


def entry_filter(entry):
    """The LZMA1 filter an entry's prologue describes."""
    if len(entry) < 9 or entry[2:4] != b'\x05\x00':
        raise ValueError('not a ZIP LZMA prologue')
    return lzma._decode_filter_properties(lzma.FILTER_LZMA1, entry[4:9])


def liblzma_decode(entry):
    """liblzma's decoding of an entry: the bytes, whether it met an end
    marker, and what followed the marker."""
    decoder = lzma.LZMADecompressor(lzma.FORMAT_RAW, filters=[entry_filter(entry)])
    data = decoder.decompress(entry[9:])
    return data, decoder.eof, decoder.unused_data


def zip_around(name, entry, data, end_marker):
    """A ZIP archive of one LZMA entry, written from the format's description."""
    flags = 0x2 if end_marker else 0
    encoded = name.encode()
    crc = zlib.crc32(data)
    local = struct.pack('<IHHHHHIIIHH', 0x04034B50, 63, flags, 14, 0, 0x21, crc, len(entry),
                        len(data), len(encoded), 0) + encoded
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 63, 63, flags, 14, 0, 0x21, crc,
                          len(entry), len(data), len(encoded), 0, 0, 0, 0, 0, 0) + encoded
    end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 1, 1, len(central),
                      len(local) + len(entry), 0)
    return local + entry + central + end


def zipfile_entry(data):
    """The raw LZMA entry and flags that zipfile writes for `data`."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, 'w', compression=zipfile.ZIP_LZMA) as archive:
        archive.writestr('a.vtf', data)
    archive_bytes = buffer.getvalue()
    info = zipfile.ZipFile(io.BytesIO(archive_bytes)).getinfo('a.vtf')
    at = info.header_offset
    name_length, extra_length = struct.unpack('<HH', archive_bytes[at + 26:at + 30])
    start = at + 30 + name_length + extra_length
    return archive_bytes[start:start + info.compress_size], info.flag_bits


CASES = None  # the tool's round-trip cases: a folder and their names


def setUpModule():
    global CASES
    folder = tempfile.TemporaryDirectory()
    unittest.addModuleCleanup(folder.cleanup)
    listing = subprocess.run([TOOL, 'cases', folder.name], check=True, capture_output=True,
                             text=True).stdout
    CASES = (folder.name, [line.split()[0] for line in listing.splitlines()])


def case_file(name):
    with open(os.path.join(CASES[0], name), 'rb') as file:
        return file.read()


class OurEntriesReadByLiblzma(unittest.TestCase):
    def test_every_round_trip_case(self):
        names = CASES[1]
        self.assertGreaterEqual(len(names), 7)
        for name in names:
            data = case_file(name + '.raw')
            for end_marker, suffix in ((False, '.plain'), (True, '.marker')):
                with self.subTest(name=name, end_marker=end_marker):
                    entry = case_file(name + suffix)
                    self.assertEqual(entry[:4], PROLOGUE)
                    decoded, eof, after = liblzma_decode(entry)
                    self.assertEqual(decoded, data)
                    self.assertEqual(eof, end_marker)
                    self.assertEqual(after, b'')
                    archive = zip_around('a.vtf', entry, data, end_marker)
                    self.assertEqual(zipfile.ZipFile(io.BytesIO(archive)).read('a.vtf'), data)
                    self.assertLessEqual(entry_filter(entry)['dict_size'], fitting(len(data)))


class LiblzmaEntriesReencoded(unittest.TestCase):
    def reencoded(self, entry, size, end_marker):
        with tempfile.TemporaryDirectory() as folder:
            source, target = os.path.join(folder, 'in'), os.path.join(folder, 'out')
            with open(source, 'wb') as file:
                file.write(entry)
            subprocess.run([TOOL, 'reencode', source, str(size), '1' if end_marker else '0',
                            target], check=True)
            with open(target, 'rb') as file:
                return file.read()

    def check(self, original, data, *, asked):
        for end_marker in (False, True):
            with self.subTest(end_marker=end_marker):
                entry = self.reencoded(original, len(data), end_marker)
                self.assertEqual(entry[:5], original[:5])
                decoded, eof, after = liblzma_decode(entry)
                self.assertEqual(decoded, data)
                self.assertEqual((eof, after), (end_marker, b''))
                if asked <= fitting(len(data)):
                    self.assertEqual(entry[5:9], original[5:9])
                else:
                    self.assertEqual(entry[5:9], struct.pack('<I', fitting(len(data))))
                archive = zip_around('a.vtf', entry, data, end_marker)
                self.assertEqual(zipfile.ZipFile(io.BytesIO(archive)).read('a.vtf'), data)

    def test_liblzma_filters(self):
        filters = [
            {'id': lzma.FILTER_LZMA1, 'preset': 6},
            {'id': lzma.FILTER_LZMA1, 'lc': 0, 'lp': 2, 'pb': 0, 'dict_size': 4096},
            {'id': lzma.FILTER_LZMA1, 'lc': 4, 'lp': 0, 'pb': 4, 'dict_size': 1 << 16},
        ]
        for name in ('one_byte', 'texture_1GiB', 'mixed_1MiB'):
            data = case_file(name + '.raw')
            # The large input once: its re-encoding takes a second.
            for chosen in filters[:1] if name.startswith('mixed') else filters:
                with self.subTest(name=name, filter=chosen):
                    stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[chosen])
                    properties = lzma._encode_filter_properties(chosen)
                    original = PROLOGUE + properties + stream
                    self.check(original, data, asked=entry_filter(original)['dict_size'])

    def test_an_entry_asking_for_1GiB(self):
        # Encoded with 1 MiB; a 1 GiB dictionary reaches as far.
        data = case_file('mixed_1MiB.raw')
        chosen = {'id': lzma.FILTER_LZMA1, 'dict_size': 1 << 20}
        stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[chosen])
        properties = lzma._encode_filter_properties(chosen)[:1] + struct.pack('<I', 1 << 30)
        self.check(PROLOGUE + properties + stream, data, asked=1 << 30)

    def test_what_zipfile_writes(self):
        for name in ('one_byte', 'texture_1GiB'):
            data = case_file(name + '.raw')
            with self.subTest(name=name):
                original, flags = zipfile_entry(data)
                self.assertTrue(flags & 0x2)
                self.check(original, data, asked=entry_filter(original)['dict_size'])


if __name__ == '__main__':
    TOOL = sys.argv.pop(1)
    unittest.main()
