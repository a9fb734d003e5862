#!/usr/bin/env python3
"""Check that ostrevel.ico has the layout Ostrevel.exe is built with.

usage: check-icon.py [FILE.ico]     (default: ../ostrevel.ico next to this folder)

Expected: exactly six 32-bit images, 256, 128, 64, 48, 32 and 16 px in that
order; the 256 px one PNG-compressed (8-bit RGBA), the others uncompressed
DIBs with a 40-byte BITMAPINFOHEADER, double height, BGRA rows and a 1-bit
AND mask that agrees with the alpha channel. Every image must really use its
alpha (transparent corners, opaque middle): a 32-bit icon whose alpha is all
zero is drawn by Windows from the mask alone and loses its soft edges.

Prints what is wrong and exits 1, or prints a summary and exits 0.
This reads the file on its own terms and shares no code with make-ico.py,
so a mistake in the writer is not repeated here.
"""

import os
import struct
import sys
import zlib

EXPECTED_SIZES = [256, 128, 64, 48, 32, 16]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Bad(Exception):
    pass


def require_alpha_used(alpha):
    if 255 not in alpha:
        raise Bad("no fully opaque pixel: alpha channel looks empty or inverted")
    if 0 not in alpha:
        raise Bad("no fully transparent pixel: alpha channel unused or corners not rounded")


def png_alpha(blob, size):
    """Validate a PNG entry and return its alpha bytes."""
    if blob[:8] != PNG_SIGNATURE:
        raise Bad("not a PNG")
    pos, first, ihdr, idat, ended = 8, True, None, bytearray(), False
    while pos + 12 <= len(blob):
        length, ctype = struct.unpack_from(">I4s", blob, pos)
        if pos + 12 + length > len(blob):
            raise Bad(f"chunk {ctype!r} runs past the end of the entry")
        body = blob[pos + 8:pos + 8 + length]
        crc, = struct.unpack_from(">I", blob, pos + 8 + length)
        if zlib.crc32(ctype + body) != crc:
            raise Bad(f"bad CRC in chunk {ctype!r}")
        if first and ctype != b"IHDR":
            raise Bad("first chunk is not IHDR")
        first = False
        if ctype == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif ctype == b"IDAT":
            idat += body
        elif ctype == b"IEND":
            ended = True
            break
        pos += 12 + length
    if ihdr is None or not ended or not idat:
        raise Bad("PNG lacks IHDR, IDAT or IEND")
    w, h, depth, color, _c, _f, interlace = ihdr
    if (w, h) != (size, size):
        raise Bad(f"PNG is {w}x{h}, directory says {size}x{size}")
    if depth != 8 or color != 6:
        raise Bad(f"PNG is not 32-bit RGBA (bit depth {depth}, colour type {color})")
    if interlace != 0:
        raise Bad("PNG is interlaced")
    try:
        raw = zlib.decompress(bytes(idat))
    except zlib.error as e:
        raise Bad(f"image data does not inflate: {e}")
    stride = w * 4
    if len(raw) != h * (stride + 1):
        raise Bad(f"image data inflates to {len(raw)} bytes, expected {h * (stride + 1)}")

    # Undo the row filters so the alpha channel itself can be checked.
    prev = bytearray(stride)
    alpha = bytearray()
    for y in range(h):
        f = raw[y * (stride + 1)]
        cur = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = cur[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 0:
                pred = 0
            elif f == 1:
                pred = a
            elif f == 2:
                pred = b
            elif f == 3:
                pred = (a + b) >> 1
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            else:
                raise Bad(f"row {y} has unknown filter type {f}")
            cur[i] = (cur[i] + pred) & 0xFF
        alpha += cur[3::4]
        prev = cur
    return bytes(alpha)


def dib_alpha(blob, size):
    """Validate a DIB entry and return its alpha bytes (bottom-up order)."""
    if len(blob) < 40:
        raise Bad("too short for a BITMAPINFOHEADER")
    (bi_size, width, height, planes, bitcount, compression,
     size_image, _xppm, _yppm, clr_used, _clr_imp) = struct.unpack_from("<IiiHHIIiiII", blob, 0)
    if blob[:8] == PNG_SIGNATURE:
        raise Bad("stored as PNG, expected a DIB")
    if bi_size != 40:
        raise Bad(f"header size {bi_size}, expected 40 (BITMAPINFOHEADER)")
    if width != size or height != 2 * size:
        raise Bad(f"header says {width}x{height}, expected {size}x{2 * size} (colour rows + mask)")
    if planes != 1:
        raise Bad(f"header planes {planes}, expected 1")
    if bitcount != 32:
        raise Bad(f"header bit count {bitcount}, expected 32")
    if compression != 0:
        raise Bad(f"header compression {compression}, expected 0 (BI_RGB)")
    if clr_used != 0:
        raise Bad(f"header declares a {clr_used}-entry colour table; 32-bit icons have none")
    xor_len = size * size * 4
    mask_stride = ((size + 31) // 32) * 4
    mask_len = mask_stride * size
    if len(blob) != 40 + xor_len + mask_len:
        raise Bad(f"entry is {len(blob)} bytes, expected {40 + xor_len + mask_len} "
                  f"(header + {xor_len} colour + {mask_len} mask)")
    if size_image not in (0, xor_len, xor_len + mask_len):
        raise Bad(f"biSizeImage {size_image} matches neither the colour data nor colour + mask")
    xor = blob[40:40 + xor_len]
    mask = blob[40 + xor_len:]
    alpha = xor[3::4]
    require_alpha_used(alpha)
    # The mask is what alpha-blind renderers draw, so it has to agree with alpha.
    for row in range(size):
        for x in range(size):
            a = alpha[row * size + x]
            bit = (mask[row * mask_stride + (x >> 3)] >> (7 - (x & 7))) & 1
            if a == 0 and bit == 0:
                raise Bad(f"mask marks transparent pixel ({x},{size - 1 - row}) as opaque")
            if a == 255 and bit == 1:
                raise Bad(f"mask marks opaque pixel ({x},{size - 1 - row}) as transparent")
    return alpha


def check(data):
    """Return (problems, summary) for the .ico bytes in data."""
    problems = []
    summary = []
    if len(data) < 6:
        return [f"only {len(data)} bytes"], summary
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        return [f"not an icon file (reserved {reserved}, type {kind})"], summary
    if count != len(EXPECTED_SIZES):
        problems.append(f"{count} images, expected {len(EXPECTED_SIZES)}")
    if len(data) < 6 + 16 * count:
        return problems + [f"directory of {count} entries runs past the end of the file"], summary

    spans = []
    for i in range(count):
        bw, bh, colors, res, planes, bitcount, nbytes, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        w, h = bw or 256, bh or 256
        where = f"entry {i} ({w}x{h})"
        if i < len(EXPECTED_SIZES) and (w, h) != (EXPECTED_SIZES[i], EXPECTED_SIZES[i]):
            problems.append(f"{where}: expected {EXPECTED_SIZES[i]}x{EXPECTED_SIZES[i]} "
                            f"(order {', '.join(map(str, EXPECTED_SIZES))})")
        if colors != 0 or res != 0:
            problems.append(f"{where}: colour count {colors} / reserved {res}, expected 0 / 0")
        if planes != 1:
            problems.append(f"{where}: planes {planes}, expected 1")
        if bitcount != 32:
            problems.append(f"{where}: bit count {bitcount}, expected 32")
        if offset < 6 + 16 * count or offset + nbytes > len(data) or nbytes == 0:
            problems.append(f"{where}: data at {offset}+{nbytes} lies outside the file")
            continue
        for s, e in spans:
            if offset < e and s < offset + nbytes:
                problems.append(f"{where}: data overlaps another entry")
        spans.append((offset, offset + nbytes))

        blob = data[offset:offset + nbytes]
        is_png = blob[:8] == PNG_SIGNATURE
        try:
            if w != h:
                raise Bad("not square")
            if w == 256:
                if not is_png:
                    raise Bad("256 px image is not PNG-compressed")
                require_alpha_used(png_alpha(blob, w))
            else:
                dib_alpha(blob, w)
        except Bad as e:
            problems.append(f"{where}: {e}")
            continue
        summary.append(f"{w:>3}x{h:<3} 32-bit {'PNG' if is_png else 'DIB'} {nbytes:>6} bytes")
    return problems, summary


def main(argv):
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "ostrevel.ico")
    path = argv[1] if len(argv) > 1 else os.path.normpath(default)
    try:
        with open(path, "rb") as f:
            problems, summary = check(f.read())
    except OSError as e:
        print(f"check-icon: {e}", file=sys.stderr)
        return 1
    if problems:
        for p in problems:
            print(f"check-icon: {path}: {p}", file=sys.stderr)
        return 1
    print(f"check-icon: {path}: OK")
    for line in summary:
        print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
