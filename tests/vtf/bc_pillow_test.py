#!/usr/bin/env python3
"""Ostrevel's BC7 and BC6H decoders against an independent one, Pillow.

Usage: bc_pillow_test.py BC_BLOCK_TOOL

Random 16-byte blocks are all legal input, so for every mode (the mode bits
forced, the reserved modes included) a seeded set of random blocks is written
as a DDS file (DX10 header: DXGI 98 BC7_UNORM, 95 BC6H_UF16, 96 BC6H_SF16),
decoded by Pillow and by bc_block_tool (our decoders), and compared texel for
texel.

Pillow 9.4 (Debian bookworm's python3-pil) departs from the format in known
ways, read in its decoder (src/libImaging/BcnDecode.c) and, where its output
can show them, seen on blocks made to show each one. The comparison accounts
for them here; the product follows the format:

- BC7: a block whose first byte is 0 (the reserved mode) is opaque black in
  Pillow, (0, 0, 0, 0) in the format. Every other block must match exactly.
- BC6H: Pillow gives 8-bit RGB: the half float as a float, negative to 0,
  above 1.0 to 255, otherwise value * 255 (in single precision) truncated. Our
  half floats go through the same conversion before they are compared.
  - Pillow interpolates without the +32 that rounds to nearest, so its
    interpolated value can be one less; after the final scaling (by 31/64 or
    31/32, both below 1) its half float is ours or the one a step toward minus
    infinity. Either one's 8-bit value is accepted. The exact rounding is
    checked by the GoogleTest cases computed by hand (bc6h_decoder_test.cpp).
  - Pillow gives -0 where the format gives +0; both are 0 in 8 bits.
  - In the signed variant Pillow does not sign-extend an endpoint after adding
    the delta, so an endpoint that should be negative comes out as a large
    positive one. Signed blocks of the modes with deltas are therefore made
    with endpoint fields whose sums are not negative (the fields are placed by
    the layouts below); their deltas and base may still be negative.

The test fails, it does not skip, when Pillow is missing.
"""

import os
import random
import struct
import subprocess
import sys
import tempfile

from PIL import Image

BLOCKS_PER_MODE = 256
BLOCKS_PER_ROW = 16

DXGI_BC6H_UF16 = 95
DXGI_BC6H_SF16 = 96
DXGI_BC7_UNORM = 98

# BC6H modes: mode bits -> (transformed, endpoint bits, delta bits (r, g, b),
# layout of the bits after the mode bits as the format's documentation
# writes it; v[a:b] fills bits b up to a, or from b down to a when a < b).
BC6H_MODES = {
    0: (True, 10, (5, 5, 5),
        "g2[4],b2[4],b3[4],r0[9:0],g0[9:0],b0[9:0],r1[4:0],g3[4],g2[3:0],g1[4:0],b3[0],"
        "g3[3:0],b1[4:0],b3[1],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]"),
    1: (True, 7, (6, 6, 6),
        "g2[5],g3[4],g3[5],r0[6:0],b3[0],b3[1],b2[4],g0[6:0],b2[5],b3[2],g2[4],b0[6:0],"
        "b3[3],b3[5],b3[4],r1[5:0],g2[3:0],g1[5:0],g3[3:0],b1[5:0],b2[3:0],r2[5:0],r3[5:0]"),
    2: (True, 11, (5, 4, 4),
        "r0[9:0],g0[9:0],b0[9:0],r1[4:0],r0[10],g2[3:0],g1[3:0],g0[10],b3[0],g3[3:0],b1[3:0],"
        "b0[10],b3[1],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]"),
    6: (True, 11, (4, 5, 4),
        "r0[9:0],g0[9:0],b0[9:0],r1[3:0],r0[10],g3[4],g2[3:0],g1[4:0],g0[10],g3[3:0],b1[3:0],"
        "b0[10],b3[1],b2[3:0],r2[3:0],b3[0],b3[2],r3[3:0],g2[4],b3[3]"),
    10: (True, 11, (4, 4, 5),
         "r0[9:0],g0[9:0],b0[9:0],r1[3:0],r0[10],b2[4],g2[3:0],g1[3:0],g0[10],b3[0],g3[3:0],"
         "b1[4:0],b0[10],b2[3:0],r2[3:0],b3[1],b3[2],r3[3:0],b3[4],b3[3]"),
    14: (True, 9, (5, 5, 5),
         "r0[8:0],b2[4],g0[8:0],g2[4],b0[8:0],b3[4],r1[4:0],g3[4],g2[3:0],g1[4:0],b3[0],"
         "g3[3:0],b1[4:0],b3[1],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]"),
    18: (True, 8, (6, 5, 5),
         "r0[7:0],g3[4],b2[4],g0[7:0],b3[2],g2[4],b0[7:0],b3[3],b3[4],r1[5:0],g2[3:0],g1[4:0],"
         "b3[0],g3[3:0],b1[4:0],b3[1],b2[3:0],r2[5:0],r3[5:0]"),
    22: (True, 8, (5, 6, 5),
         "r0[7:0],b3[0],b2[4],g0[7:0],g2[5],g2[4],b0[7:0],g3[5],b3[4],r1[4:0],g3[4],g2[3:0],"
         "g1[5:0],g3[3:0],b1[4:0],b3[1],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]"),
    26: (True, 8, (5, 5, 6),
         "r0[7:0],b3[1],b2[4],g0[7:0],b2[5],g2[4],b0[7:0],b3[5],b3[4],r1[4:0],g3[4],g2[3:0],"
         "g1[4:0],b3[0],g3[3:0],b1[5:0],b2[3:0],r2[4:0],b3[2],r3[4:0],b3[3]"),
    30: (False, 6, (6, 6, 6),
         "r0[5:0],g3[4],b3[0],b3[1],b2[4],g0[5:0],g2[5],b2[5],b3[2],g2[4],b0[5:0],g3[5],b3[3],"
         "b3[5],b3[4],r1[5:0],g2[3:0],g1[5:0],g3[3:0],b1[5:0],b2[3:0],r2[5:0],r3[5:0]"),
    3: (False, 10, (10, 10, 10), "r0[9:0],g0[9:0],b0[9:0],r1[9:0],g1[9:0],b1[9:0]"),
    7: (True, 11, (9, 9, 9),
        "r0[9:0],g0[9:0],b0[9:0],r1[8:0],r0[10],g1[8:0],g0[10],b1[8:0],b0[10]"),
    11: (True, 12, (8, 8, 8),
         "r0[9:0],g0[9:0],b0[9:0],r1[7:0],r0[10:11],g1[7:0],g0[10:11],b1[7:0],b0[10:11]"),
    15: (True, 16, (4, 4, 4),
         "r0[9:0],g0[9:0],b0[9:0],r1[3:0],r0[10:15],g1[3:0],g0[10:15],b1[3:0],b0[10:15]"),
}
BC6H_RESERVED = (19, 23, 27, 31)


def layout_bits(layout):
    """(field, bit) for each block bit after the mode bits, in order."""
    bits = []
    for part in layout.split(","):
        name, span = part[:2], part[3:-1]
        left, _, right = span.partition(":")
        left = int(left)
        right = int(right) if right else left
        step = 1 if left >= right else -1
        bits += [(name, bit) for bit in range(right, left + step, step)]
    return bits


def get_bit(block, position):
    return (block[position // 8] >> (position % 8)) & 1


def set_bit(block, position, value):
    block[position // 8] = (block[position // 8] & ~(1 << (position % 8))) | (value << (position % 8))


def with_mode_bits(rng, mode_bits, count):
    """A random block whose lowest `count` bits are `mode_bits`."""
    block = bytearray(rng.randbytes(16))
    block[0] = (block[0] & ~((1 << count) - 1) & 0xFF) | mode_bits
    return block


def sign_extend(value, bits):
    return value - (1 << bits) if value & (1 << (bits - 1)) else value


def endpoint_values(mode_bits, signed, base, deltas, channel):
    """One channel's endpoints as the format computes them from the stored
    fields, before unquantization: the base sign-extended when signed, the
    others sign-extended when signed or deltas, deltas added to the base and
    wrapped at its width, then sign-extended again when signed."""
    transformed, endpoint_bits, delta_bits, _ = BC6H_MODES[mode_bits]
    first = sign_extend(base, endpoint_bits) if signed else base
    values = [first]
    for delta in deltas:
        value = delta
        if transformed or signed:
            value = sign_extend(value, delta_bits[channel])
        if transformed:
            value = (value + first) & ((1 << endpoint_bits) - 1)
            if signed:
                value = sign_extend(value, endpoint_bits)
        values.append(value)
    return values


def with_endpoints(rng, block, mode_bits, signed, accept):
    """Rewrites the endpoint fields of a block with random ones whose
    endpoints (see endpoint_values) all pass `accept(values, endpoint_bits)`."""
    _, endpoint_bits, delta_bits, layout = BC6H_MODES[mode_bits]
    start = 2 if mode_bits < 2 else 5
    endpoints = 4 if (mode_bits & 3) != 3 else 2
    fields = {}
    for channel, name in enumerate("rgb"):
        for _ in range(100000):
            base = rng.getrandbits(endpoint_bits)
            deltas = [rng.getrandbits(delta_bits[channel]) for _ in range(endpoints - 1)]
            if accept(endpoint_values(mode_bits, signed, base, deltas, channel), endpoint_bits):
                break
        else:
            raise RuntimeError(f"no endpoints found for mode {mode_bits}")
        fields[name + "0"] = base
        for e, delta in enumerate(deltas, start=1):
            fields[name + str(e)] = delta
    for offset, (name, bit) in enumerate(layout_bits(layout)):
        set_bit(block, start + offset, (fields[name] >> bit) & 1)
    return block


def sums_not_negative(values, endpoint_bits):
    """Pillow's signed decoding is right for these: it does not sign-extend an
    endpoint after its delta is added (a base alone it does extend)."""
    return all(value >= 0 for value in values[1:])


def in_view(signed):
    """Endpoints that decode to half floats from 0 to just below 1.0, the range
    where Pillow's 8 bits see an endpoint's lowest bits: about 0.48 of the
    unsigned range and of the positive signed range reach 1.0."""
    def accept(values, endpoint_bits):
        limit = int(0.45 * (1 << (endpoint_bits - 1 if signed else endpoint_bits)))
        return all(0 <= value <= limit for value in values)
    return accept


def dds(dxgi_format, blocks):
    """A DDS file with a DX10 header holding the blocks, BLOCKS_PER_ROW a row."""
    assert len(blocks) % BLOCKS_PER_ROW == 0
    width = 4 * BLOCKS_PER_ROW
    height = 4 * (len(blocks) // BLOCKS_PER_ROW)
    data = b"".join(bytes(b) for b in blocks)
    flags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000  # caps, height, width, pixel format, linear size
    header = struct.pack("<4s7I44x", b"DDS ", 124, flags, height, width, len(data), 0, 1)
    pixel_format = struct.pack("<II4s5I", 32, 0x4, b"DX10", 0, 0, 0, 0, 0)
    caps = struct.pack("<5I", 0x1000, 0, 0, 0, 0)
    dx10 = struct.pack("<5I", dxgi_format, 3, 0, 1, 0)
    return header + pixel_format + caps + dx10 + data


def decode_both(tool, kind, dxgi_format, blocks, folder):
    """Pillow's pixels and our texels, both as one list per block of 16
    texels in row-major order."""
    dds_path = os.path.join(folder, kind + ".dds")
    raw_path = os.path.join(folder, kind + ".blocks")
    out_path = os.path.join(folder, kind + ".texels")
    with open(dds_path, "wb") as f:
        f.write(dds(dxgi_format, blocks))
    with open(raw_path, "wb") as f:
        f.write(b"".join(bytes(b) for b in blocks))
    subprocess.run([tool, kind, raw_path, out_path], check=True)
    with open(out_path, "rb") as f:
        ours = f.read()

    image = Image.open(dds_path)
    image.load()
    pixels = image.load()
    texel_size = 4 if kind == "bc7" else 8
    theirs, mine = [], []
    for index in range(len(blocks)):
        bx, by = index % BLOCKS_PER_ROW, index // BLOCKS_PER_ROW
        theirs.append([pixels[4 * bx + x, 4 * by + y] for y in range(4) for x in range(4)])
        start = index * 16 * texel_size
        if kind == "bc7":
            mine.append([tuple(ours[start + 4 * t:start + 4 * t + 4]) for t in range(16)])
        else:
            mine.append([struct.unpack_from("<4H", ours, start + 8 * t) for t in range(16)])
    return theirs, mine


def float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def half_as_pillow_byte(bits):
    """A half float as Pillow makes it an 8-bit value."""
    value = struct.unpack("<e", struct.pack("<H", bits))[0]
    if value < 0:
        return 0
    if value > 1.0:
        return 255
    return int(float32(value * 255.0))


def step_down(bits, signed):
    """The half float one step of the final scaling toward minus infinity."""
    value = -(bits & 0x7FFF) if bits & 0x8000 else bits
    value -= 1
    if not signed:
        return max(value, 0)
    return (0x8000 | -value) if value < 0 else value


class Comparison:
    def __init__(self):
        self.failures = 0
        self.checked = 0

    def fail(self, message):
        self.failures += 1
        if self.failures <= 20:
            print("FAIL:", message)


def compare_bc7(comparison, blocks, theirs, mine, label):
    for block, pillow, ours in zip(blocks, theirs, mine):
        comparison.checked += 1
        if block[0] == 0:
            # Pillow's opaque black for the reserved mode; ours is all zeros.
            expected = [(0, 0, 0, 0)] * 16
            if pillow != [(0, 0, 0, 255)] * 16:
                comparison.fail(f"{label}: Pillow no longer gives opaque black for {block.hex()}")
        else:
            expected = pillow
        if ours != expected:
            comparison.fail(f"{label}: block {block.hex()}: ours {ours} Pillow {pillow}")


def compare_bc6h(comparison, blocks, theirs, mine, signed, label):
    for block, pillow, ours in zip(blocks, theirs, mine):
        comparison.checked += 1
        for texel in range(16):
            if ours[texel][3] != 0x3C00:
                comparison.fail(f"{label}: block {block.hex()} texel {texel}: alpha not 1.0")
            for channel in range(3):
                half = ours[texel][channel]
                accepted = {half_as_pillow_byte(half),
                            half_as_pillow_byte(step_down(half, signed))}
                if pillow[texel][channel] not in accepted:
                    comparison.fail(
                        f"{label}: block {block.hex()} texel {texel} channel {channel}: "
                        f"ours {half:#06x} ({sorted(accepted)}), Pillow {pillow[texel][channel]}")


def bc7_blocks(rng):
    blocks = []
    for mode in range(8):
        blocks += [with_mode_bits(rng, 1 << mode, mode + 1) for _ in range(BLOCKS_PER_MODE)]
    blocks += [with_mode_bits(rng, 0, 8) for _ in range(BLOCKS_PER_ROW)]
    return blocks


def bc6h_blocks(rng, signed):
    """Per mode: random blocks (signed ones with deltas made right for Pillow,
    see sums_not_negative), then as many whose endpoints lie in view (see
    in_view); and the reserved modes."""
    blocks = []
    for mode_bits, (transformed, _, _, _) in BC6H_MODES.items():
        count = 2 if mode_bits < 2 else 5
        for _ in range(BLOCKS_PER_MODE):
            block = with_mode_bits(rng, mode_bits, count)
            if signed and transformed:
                block = with_endpoints(rng, block, mode_bits, signed, sums_not_negative)
            blocks.append(block)
        for _ in range(BLOCKS_PER_MODE):
            block = with_mode_bits(rng, mode_bits, count)
            blocks.append(with_endpoints(rng, block, mode_bits, signed, in_view(signed)))
    for mode_bits in BC6H_RESERVED:
        blocks += [with_mode_bits(rng, mode_bits, 5) for _ in range(BLOCKS_PER_ROW)]
    return blocks


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    tool = sys.argv[1]
    rng = random.Random(7406)
    comparison = Comparison()
    with tempfile.TemporaryDirectory() as folder:
        blocks = bc7_blocks(rng)
        theirs, mine = decode_both(tool, "bc7", DXGI_BC7_UNORM, blocks, folder)
        compare_bc7(comparison, blocks, theirs, mine, "BC7")
        for signed, kind, dxgi in ((False, "bc6h-unsigned", DXGI_BC6H_UF16),
                                   (True, "bc6h-signed", DXGI_BC6H_SF16)):
            blocks = bc6h_blocks(rng, signed)
            theirs, mine = decode_both(tool, kind, dxgi, blocks, folder)
            compare_bc6h(comparison, blocks, theirs, mine, signed, kind)
    print(f"{comparison.checked} blocks compared, {comparison.failures} texel mismatches")
    return 1 if comparison.failures else 0


if __name__ == "__main__":
    sys.exit(main())
