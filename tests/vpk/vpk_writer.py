#!/usr/bin/env python3
"""Makes VPK sets (a directory file and its numbered archives) and tiny VTF
files, for the VPK tests and benchmarks.

    write_vpk("out/pak01_dir.vpk", [
        ("materials/a.vtf", vtf_bytes(5), "archive 0"),
        ("materials/b.vmt", b"...", "preload 16 archive 1"),
        ("readme.txt", b"...", "embedded"),
        ("scripts/x", b"...", "preload-only"),
    ], version=2)

Where an entry's bytes go:
  "archive N"             all of them in NAME_00N.vpk
  "preload K archive N"   the first K in the tree, the rest in NAME_00N.vpk
  "embedded"              in the directory file, after the tree
  "preload K embedded"    the first K in the tree, the rest after the tree
  "preload-only"          all of them in the tree

Each archive holds its entries one after another in the order given; the
tree lists extensions, then folders, then files in the order they first
appear. Only the standard library is used.
"""

import hashlib
import re
import struct
import zlib

SIGNATURE = 0x55AA1234
EMBEDDED = 0x7FFF
TERMINATOR = 0xFFFF
MAX_PRELOAD = 0xFFFF
# An empty folder or extension is written as a single space: an empty
# string would end the list it belongs to.
EMPTY_NAME = " "

_WHERE = re.compile(r"(?:preload (\d+) )?(?:archive (\d+)|(embedded))|(preload-only)")


def split_path(path):
    """("dir", "name", "ext") for "dir/name.ext"; " " stands for no folder or
    no extension."""
    folder, _, file_name = path.rpartition("/")
    name, dot, ext = file_name.rpartition(".")
    if not dot:
        name, ext = file_name, ""
    if not name or "\0" in path or folder.startswith("/") or folder.endswith("/"):
        raise ValueError("no VPK entry can be called %r" % path)
    return folder or EMPTY_NAME, name, ext or EMPTY_NAME


def parse_where(where, size):
    """(preload bytes, archive index) for one of the forms in the module's
    description."""
    match = _WHERE.fullmatch(where)
    if not match:
        raise ValueError("unknown place for an entry: %r" % where)
    preload_text, archive_text, embedded, preload_only = match.groups()
    if preload_only:
        preload, index = size, EMBEDDED
    else:
        preload = int(preload_text or 0)
        index = EMBEDDED if embedded else int(archive_text)
        if not embedded and index >= EMBEDDED:
            raise ValueError("archive %d is beyond what the tree can number" % index)
    if preload > size or preload > MAX_PRELOAD:
        raise ValueError("%d preload bytes of a %d-byte entry" % (preload, size))
    return preload, index


def archive_path(dir_path, index):
    """The archive that `index` names next to the directory file."""
    base = dir_path[:-len("_dir.vpk")] if dir_path.endswith("_dir.vpk") else dir_path[:-4]
    return "%s_%03d.vpk" % (base, index)


def signature_section(key, signature):
    """The signature section's bytes: each part after its u32 size."""
    return struct.pack("<I", len(key)) + key + struct.pack("<I", len(signature)) + signature


def _tree(placed):
    groups = {}
    for (folder, name, ext), entry in placed:
        groups.setdefault(ext, {}).setdefault(folder, []).append((name, entry))
    tree = bytearray()
    for ext, folders in groups.items():
        tree += ext.encode() + b"\0"
        for folder, files in folders.items():
            tree += folder.encode() + b"\0"
            for name, (crc, preload, index, offset, length) in files:
                tree += name.encode() + b"\0"
                tree += struct.pack("<IHHIIH", crc, len(preload), index, offset, length,
                                    TERMINATOR)
                tree += preload
            tree += b"\0"
        tree += b"\0"
    tree += b"\0"
    return bytes(tree)


def _archive_md5_section(archives, chunk_size):
    section = bytearray()
    for index in sorted(archives):
        data = archives[index]
        for start in range(0, len(data), chunk_size):
            chunk = data[start:start + chunk_size]
            section += struct.pack("<III", index, start, len(chunk))
            section += hashlib.md5(chunk).digest()
    return bytes(section)


def write_vpk(dir_path, entries, version=1, chunk_size=1 << 20, signature=b""):
    """Write the directory file and its archives; returns the paths written,
    the directory file first.

    `signature` is the signature section of a version 2 file as it is to be
    written, size fields included (see signature_section)."""
    if version not in (1, 2):
        raise ValueError("VPK version %r" % version)
    if signature and version != 2:
        raise ValueError("only version 2 has a signature section")
    if chunk_size <= 0:
        raise ValueError("chunk size %r" % chunk_size)
    placed, seen = [], set()
    archives, embedded = {}, bytearray()
    for path, data, where in entries:
        data = bytes(data)
        key = split_path(path)
        if key in seen:
            raise ValueError("%r is listed twice" % path)
        seen.add(key)
        preload_size, index = parse_where(where, len(data))
        rest = data[preload_size:]
        if index == EMBEDDED:
            offset = len(embedded) if rest else 0
            embedded += rest
        else:
            archive = archives.setdefault(index, bytearray())
            offset = len(archive)
            archive += rest
        placed.append((key, (zlib.crc32(data), data[:preload_size], index, offset, len(rest))))
    if archives and not dir_path.endswith("_dir.vpk"):
        raise ValueError("entries in archives need a directory file called NAME_dir.vpk")

    tree = _tree(placed)
    if version == 1:
        directory = struct.pack("<III", SIGNATURE, 1, len(tree)) + tree + embedded
    else:
        md5_section = _archive_md5_section(archives, chunk_size)
        header = struct.pack("<IIIIIII", SIGNATURE, 2, len(tree), len(embedded),
                             len(md5_section), 48, len(signature))
        directory = header + tree + embedded + md5_section
        directory += hashlib.md5(tree).digest() + hashlib.md5(md5_section).digest()
        directory += hashlib.md5(directory).digest() + signature

    written = [dir_path]
    with open(dir_path, "wb") as out:
        out.write(directory)
    for index in sorted(archives):
        written.append(archive_path(dir_path, index))
        with open(written[-1], "wb") as out:
            out.write(archives[index])
    return written


# --- A tiny VTF ---------------------------------------------------------------
DXT1 = 13
NO_FORMAT = 0xFFFFFFFF
# One 4x4 DXT1 block: magenta and green ends (the first the larger, so four
# colours), a mix of the four indices; no byte of the image is zero.
DXT1_BLOCK = struct.pack("<HHI", 0xF81F, 0x07E0, 0xE4E4E4E4)


def vtf_header_size(minor):
    """64 bytes up to 7.1, 80 for 7.2 (the depth), 104 from 7.3 (room for the
    resource count, with no resources listed)."""
    return 64 if minor < 2 else 80 if minor == 2 else 104


def vtf_bytes(minor, payload_size=64):
    """A 4x4 DXT1 VTF 7.`minor`: one frame, one mip level, no low-resolution
    image, no resources, not a cube map, so lowering it is a new minor version
    byte and nothing else.

    The 8-byte image is followed by zeros up to `payload_size` bytes after the
    header, so that files of one size can be made for any minor version;
    readers stop at the end of the image and ignore them."""
    if not 0 <= minor <= 0xFF:
        raise ValueError("minor version %r" % minor)
    if payload_size < len(DXT1_BLOCK):
        raise ValueError("a payload of %d bytes has no room for the image" % payload_size)
    header = bytearray(vtf_header_size(minor))
    struct.pack_into("<4sIII", header, 0, b"VTF\0", 7, minor, len(header))
    # width, height, flags, frames, first frame
    struct.pack_into("<HHIHH", header, 16, 4, 4, 0, 1, 0)
    # reflectivity at 32, bump map scale at 48 (the bytes between stay zero)
    struct.pack_into("<3f", header, 32, 0.5, 0.5, 0.5)
    struct.pack_into("<f", header, 48, 1.0)
    # image format, mip count, low-resolution format, width, height
    struct.pack_into("<IBIBB", header, 52, DXT1, 1, NO_FORMAT, 0, 0)
    if minor >= 2:
        struct.pack_into("<H", header, 63, 1)  # depth
    # From 7.3 the resource count at 68 is already 0.
    payload = DXT1_BLOCK + bytes(payload_size - len(DXT1_BLOCK))
    return bytes(header) + payload
