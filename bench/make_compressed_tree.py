#!/usr/bin/env python3
"""Generate a tree of VTF textures for timing the lowering of 7.6 textures
(compressed, or in a format only 7.6 defines) against the plain relabel of
the same number of textures that need only their version byte.

Each texture is DXT5 or BC7 (by default 1024x1024) with every mip level down
to 1x1, a 16x16 DXT1 thumbnail and a key-value resource after the image data.
With --method deflate or zstd it is a 7.6 file whose image data is compressed
one chunk per mip level (zlib framing; Zstandard through the `zstd` tool,
from Debian's package of that name), with the compression resource listing
the chunk sizes; with --method none it is stored as it is, a 7.5 file for
DXT5 and a 7.6 file for BC7. --method zstd-huge-window makes every chunk a
Zstandard frame that claims a 128 MB window and no content size, the worst a
crafted file can ask of a decoder's memory. The DXT5 data is half random,
half constant, so that it compresses about as well as real DXT5 data does;
BC7 data is random blocks, every one of them a legal block. The same --files
and --seed give the same tree.

    bench/make_compressed_tree.py /tmp/compressed --files 1000 --method deflate
    bench/make_compressed_tree.py /tmp/plain --files 1000 --method none
    bench/make_compressed_tree.py /tmp/bc7 --files 1000 --format bc7 --method none
"""

import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

DXT5, DXT1, BC7 = 15, 13, 70
FORMATS = {"dxt5": DXT5, "bc7": BC7}
METHODS = {"deflate": 8, "zstd": 93, "zstd-huge-window": 93}


def mip_bytes(side, level, block_bytes):
    size = max(1, side >> level)
    return ((size + 3) // 4) ** 2 * block_bytes


def block_data(rng, size):
    """DXT5 blocks: alpha endpoints and colours constant, indices half random."""
    blocks = max(1, size // 16)
    constant = b"\xff\x00\x49\x92\x24\x49\x92\x24\x1f\xf8\x00\x00"
    out = bytearray(blocks * 16)
    for k, value in enumerate(constant):
        out[k::16] = bytes([value]) * blocks
    noise = rng.randbytes(blocks * 4)
    for k in range(4):
        out[12 + k::16] = noise[k::4]
    return bytes(out[:size])


def compress_zstd_huge_window(chunks):
    """From standard input, so that no frame says its size, with a 128 MB window."""
    return [subprocess.run(["zstd", "-q", "-c", "--long=27", "--no-content-size", "-"],
                           input=chunk, capture_output=True, check=True).stdout
            for chunk in chunks]


def compress_zstd(chunks):
    with tempfile.TemporaryDirectory() as folder:
        names = []
        for i, chunk in enumerate(chunks):
            name = os.path.join(folder, f"{i}")
            with open(name, "wb") as out:
                out.write(chunk)
            names.append(name)
        subprocess.run(["zstd", "-q", "-3", "-f", *names], check=True)
        result = []
        for name in names:
            with open(name + ".zst", "rb") as packed:
                result.append(packed.read())
        return result


def texture(rng, side, method, image_format):
    mips = side.bit_length()
    if image_format == BC7:
        chunks = [rng.randbytes(mip_bytes(side, level, 16)) for level in reversed(range(mips))]
    else:
        chunks = [block_data(rng, mip_bytes(side, level, 16)) for level in reversed(range(mips))]
    thumbnail = rng.randbytes(16 * 16 // 2)
    keyvalues = b'"Information" { "Author" "bench" }'
    if method == "deflate":
        chunks = [zlib.compress(chunk, 6) for chunk in chunks]
    elif method == "zstd":
        chunks = compress_zstd(chunks)
    elif method == "zstd-huge-window":
        chunks = compress_zstd_huge_window(chunks)

    resources = 3 if method == "none" else 4
    header_size = 80 + 8 * resources
    image = b"".join(chunks)
    axc = b""
    if method != "none":
        axc = struct.pack("<IHH", 4 + 4 * len(chunks), 6, METHODS[method])
        axc += b"".join(struct.pack("<I", len(chunk)) for chunk in chunks)
    kvd = struct.pack("<I", len(keyvalues)) + keyvalues

    thumb_at = header_size
    image_at = thumb_at + len(thumbnail)
    axc_at = image_at + len(image)
    kvd_at = axc_at + len(axc)
    minor = 5 if method == "none" and image_format == DXT5 else 6
    header = b"VTF\0" + struct.pack("<III", 7, minor, header_size)
    header += struct.pack("<HHIHH", side, side, 0x2000, 1, 0)
    header += bytes(4) + struct.pack("<fff", 0.5, 0.5, 0.5) + bytes(4) + struct.pack("<f", 1.0)
    header += struct.pack("<iBiBBH", image_format, mips, DXT1, 16, 16, 1)
    header += bytes(3) + struct.pack("<I", resources) + bytes(8)
    assert len(header) == 80
    header += b"\x01\0\0\0" + struct.pack("<I", thumb_at)
    header += b"\x30\0\0\0" + struct.pack("<I", image_at)
    if method != "none":
        header += b"AXC\0" + struct.pack("<I", axc_at)
    header += b"KVD\0" + struct.pack("<I", kvd_at)
    return header + thumbnail + image + axc + kvd


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("root")
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--side", type=int, default=1024)
    parser.add_argument("--method", choices=["deflate", "zstd", "zstd-huge-window", "none"],
                        default="deflate")
    parser.add_argument("--format", choices=sorted(FORMATS), default="dxt5")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    for i in range(args.files):
        folder = os.path.join(args.root, "materials", f"set{i // 100:02d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"texture{i:04d}.vtf"), "wb") as out:
            out.write(texture(rng, args.side, args.method, FORMATS[args.format]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
