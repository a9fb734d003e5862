#!/usr/bin/env python3
"""Tests for make-ico.py and check-icon.py.

run: python3 resources/icon/test_icon.py      (standard library only)

The writer is fed PNGs that use every PNG row filter and must give back the
same pixels, in BGRA bottom-up order, with a mask that follows alpha. The
checker must accept a good icon and reject each of the broken ones below,
each made by changing one thing in a good file.
"""

import os
import runpy
import struct
import tempfile
import types
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = [256, 128, 64, 48, 32, 16]


def load(filename):
    # The scripts have dashes in their names, so they are run as files, not imported.
    return types.SimpleNamespace(**runpy.run_path(os.path.join(HERE, filename)))


make_ico = load("make-ico.py")
check_icon = load("check-icon.py")


def tile(size, seed=0):
    """A rounded, checkered RGBA test picture with transparent corners and soft edges."""
    px = bytearray()
    r = size // 4
    for y in range(size):
        for x in range(size):
            # distance outside the rounded rectangle's corner circle
            cx = min(max(x, r), size - 1 - r)
            cy = min(max(y, r), size - 1 - r)
            d2 = (x - cx) ** 2 + (y - cy) ** 2
            if d2 > r * r:
                a = 0
            elif d2 > (r - 1) * (r - 1):
                a = 128
            else:
                a = 255
            checker = ((x * 4 // size) + (y * 4 // size) + seed) & 1
            px += bytes(((x * 7 + seed) & 0xFF, (y * 5) & 0xFF, 200 if checker else 40, a))
    return bytes(px)


def png_with_filters(w, h, rgba, color=6):
    """Encode a PNG cycling through filter types 0..4 row by row."""
    bpp = 4 if color == 6 else 3
    if color == 2:
        rgb = bytearray()
        for i in range(0, len(rgba), 4):
            rgb += rgba[i:i + 3]
        data = bytes(rgb)
    else:
        data = rgba
    stride = w * bpp
    raw = bytearray()
    prev = bytes(stride)
    for y in range(h):
        line = data[y * stride:(y + 1) * stride]
        f = y % 5
        raw.append(f)
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 0:
                pred = 0
            elif f == 1:
                pred = a
            elif f == 2:
                pred = b
            elif f == 3:
                pred = (a + b) >> 1
            else:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            raw.append((line[i] - pred) & 0xFF)
        prev = line

    def chunk(t, body):
        return struct.pack(">I", len(body)) + t + body + struct.pack(">I", zlib.crc32(t + body))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, color, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw)))
            + chunk(b"IEND", b""))


def good_icon():
    return make_ico.build_ico([(s, tile(s, i)) for i, s in enumerate(SIZES)])


def entry(data, i):
    return struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)


def patch(data, offset, fmt, *values):
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, *values)
    return bytes(out)


class WriterTest(unittest.TestCase):
    def test_png_decoder_handles_every_filter(self):
        for color in (6, 2):
            rgba = tile(20, 3)
            if color == 2:
                expect = bytearray(rgba)
                expect[3::4] = b"\xff" * (20 * 20)
                expect = bytes(expect)
            else:
                expect = rgba
            with tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "t.png")
                with open(path, "wb") as f:
                    f.write(png_with_filters(20, 20, rgba, color))
                w, h, got = make_ico.read_png_rgba(path)
            self.assertEqual((w, h), (20, 20))
            self.assertEqual(got, expect, f"colour type {color}")

    def test_png_decoder_rejects_bad_crc(self):
        png = bytearray(png_with_filters(4, 4, tile(4)))
        png[20] ^= 1  # inside IHDR
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.png")
            with open(path, "wb") as f:
                f.write(png)
            with self.assertRaises(ValueError):
                make_ico.read_png_rgba(path)

    def test_dib_is_bgra_bottom_up_with_matching_mask(self):
        size = 48  # 48 px mask rows need padding from 6 to 8 bytes
        rgba = tile(size, 1)
        data = make_ico.build_ico([(size, rgba)])
        _w, _h, _c, _r, _p, _b, nbytes, off = entry(data, 0)
        blob = data[off:off + nbytes]
        self.assertEqual(struct.unpack_from("<IiiHH", blob, 0), (40, size, 2 * size, 1, 32))
        xor = blob[40:40 + size * size * 4]
        mask = blob[40 + size * size * 4:]
        self.assertEqual(len(mask), 8 * size)
        for x, y in [(0, 0), (size // 2, 3), (size - 1, size - 1), (5, size // 2)]:
            r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
            row = size - 1 - y
            self.assertEqual(tuple(xor[(row * size + x) * 4:(row * size + x) * 4 + 4]), (b, g, r, a))
            bit = (mask[row * 8 + x // 8] >> (7 - x % 8)) & 1
            self.assertEqual(bit, 1 if a == 0 else 0, (x, y))

    def test_256_is_png_with_same_pixels(self):
        rgba = tile(256, 2)
        data = make_ico.build_ico([(256, rgba)])
        w, h, _c, _r, planes, bits, nbytes, off = entry(data, 0)
        self.assertEqual((w, h, planes, bits), (0, 0, 1, 32))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "t.png")
            with open(path, "wb") as f:
                f.write(data[off:off + nbytes])
            self.assertEqual(make_ico.read_png_rgba(path), (256, 256, rgba))

    def test_output_is_reproducible(self):
        self.assertEqual(good_icon(), good_icon())


class CheckerTest(unittest.TestCase):
    def assertRejected(self, data, words):
        problems, _ = check_icon.check(data)
        self.assertTrue(problems, "broken icon was accepted")
        self.assertTrue(any(words in p for p in problems), problems)

    def test_accepts_good_icon(self):
        problems, summary = check_icon.check(good_icon())
        self.assertEqual(problems, [])
        self.assertEqual(len(summary), 6)

    def test_accepts_committed_icon(self):
        path = os.path.join(HERE, os.pardir, "ostrevel.ico")
        with open(path, "rb") as f:
            self.assertEqual(check_icon.check(f.read())[0], [])

    def test_rejects_missing_image(self):
        data = make_ico.build_ico([(s, tile(s)) for s in SIZES[:-1]])
        self.assertRejected(data, "5 images")

    def test_rejects_wrong_order(self):
        sizes = [256, 128, 64, 32, 48, 16]
        self.assertRejected(make_ico.build_ico([(s, tile(s)) for s in sizes]), "expected 48x48")

    def test_rejects_directory_bit_count(self):
        self.assertRejected(patch(good_icon(), 6 + 16 * 2 + 6, "<H", 24), "bit count 24")

    def test_rejects_256_stored_as_dib(self):
        ico = bytearray(make_ico.build_ico([(s, tile(s)) for s in SIZES]))
        dib = make_ico.encode_dib(256, 256, tile(256))
        # rebuild with a DIB for the first entry
        blobs = [dib]
        for i in range(1, 6):
            _w, _h, _c, _r, _p, _b, n, off = entry(ico, i)
            blobs.append(bytes(ico[off:off + n]))
        out = bytearray(struct.pack("<HHH", 0, 1, 6))
        off = 6 + 16 * 6
        for s, b in zip(SIZES, blobs):
            out += struct.pack("<BBBBHHII", s & 0xFF, s & 0xFF, 0, 0, 1, 32, len(b), off)
            off += len(b)
        for b in blobs:
            out += b
        self.assertRejected(bytes(out), "not PNG-compressed")

    def test_rejects_small_image_stored_as_png(self):
        data = good_icon()
        png = make_ico.encode_png(16, 16, tile(16))
        *_, n, off = entry(data, 5)
        out = patch(data[:off] + png, 6 + 16 * 5 + 8, "<I", len(png))
        self.assertRejected(out, "stored as PNG")

    def dib_field(self, index, offset, fmt, value):
        data = good_icon()
        *_, off = entry(data, index)
        return patch(data, off + offset, fmt, value)

    def test_rejects_dib_header_size(self):
        self.assertRejected(self.dib_field(3, 0, "<I", 108), "header size 108")

    def test_rejects_dib_single_height(self):
        self.assertRejected(self.dib_field(4, 8, "<i", 32), "expected 32x64")

    def test_rejects_dib_bit_count(self):
        self.assertRejected(self.dib_field(1, 14, "<H", 24), "header bit count 24")

    def test_rejects_dib_compression(self):
        self.assertRejected(self.dib_field(2, 16, "<I", 3), "compression 3")

    def test_rejects_zero_alpha(self):
        data = bytearray(good_icon())
        *_, n, off = entry(data, 5)
        for i in range(off + 40 + 3, off + 40 + 16 * 16 * 4, 4):
            data[i] = 0
        self.assertRejected(bytes(data), "no fully opaque pixel")

    def test_rejects_opaque_alpha(self):
        data = bytearray(good_icon())
        *_, n, off = entry(data, 4)
        for i in range(off + 40 + 3, off + 40 + 32 * 32 * 4, 4):
            data[i] = 255
        self.assertRejected(bytes(data), "no fully transparent pixel")

    def test_rejects_mask_that_disagrees_with_alpha(self):
        data = bytearray(good_icon())
        *_, n, off = entry(data, 3)
        start = off + 40 + 48 * 48 * 4
        data[start:off + n] = bytes(off + n - start)
        self.assertRejected(bytes(data), "mask marks transparent pixel")

    def test_rejects_png_crc(self):
        data = bytearray(good_icon())
        *_, n, off = entry(data, 0)
        data[off + 100] ^= 0xFF  # inside IDAT
        self.assertRejected(bytes(data), "bad CRC")

    def test_rejects_rgb_png(self):
        data = good_icon()
        *_, n, off = entry(data, 0)
        rgb = png_with_filters(256, 256, tile(256), color=2)
        out = data[:off] + rgb + data[off + n:]
        out = patch(out, 6 + 8, "<I", len(rgb))
        # entries after the first moved by the size difference
        for i in range(1, 6):
            *_, o = entry(out, i)
            out = patch(out, 6 + 16 * i + 12, "<I", o + len(rgb) - n)
        self.assertRejected(out, "not 32-bit RGBA")

    def test_rejects_truncated_file(self):
        data = good_icon()
        self.assertRejected(data[:-10], "outside the file")

    def test_rejects_non_icon(self):
        self.assertRejected(patch(good_icon(), 2, "<H", 2), "not an icon file")


if __name__ == "__main__":
    unittest.main()
