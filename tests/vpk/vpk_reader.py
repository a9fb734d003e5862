#!/usr/bin/env python3
"""Reads a VPK set and checks everything it can check, independently of
Ostrevel, so that tests can tell whether a set Ostrevel changed is still one
the engine accepts.

Usage: vpk_reader.py PATH_dir.vpk

Prints one line per entry, "path<TAB>crc-ok|crc-bad[<TAB>minor=N]" (the minor
version of entries that are VTF files), then the problems found; exits 1 when
there is any. A file whose structure cannot be read at all raises VpkError
(the command line prints it and exits 1).

Checked: each entry's CRC over its full data; that its data lies inside its
archive (or the directory file's data); its terminator; that the tree ends
where the header says. Version 2 also: every archive chunk's MD5, the MD5s of
the tree, of the archive MD5 section and of the directory file, and that the
sections add up to the directory file's size. The signature itself is not
checked (that needs RSA), only that its section is well formed.
"""

import dataclasses
import hashlib
import os
import struct
import sys
import zlib

SIGNATURE = 0x55AA1234
EMBEDDED = 0x7FFF
TERMINATOR = 0xFFFF
HEADER_SIZES = {1: 12, 2: 28}
ENTRY = struct.Struct("<IHHIIH")
MD5_CHUNK = struct.Struct("<III16s")
OTHER_MD5_SIZE = 48
EMPTY_NAME = " "
READ_PIECE = 1 << 20


class VpkError(Exception):
    """The directory file cannot be read as a VPK at all."""


@dataclasses.dataclass(frozen=True)
class Problem:
    """Something found wrong: `kind` is one of the names below, `where` the
    entry, archive or section it is about."""
    kind: str
    where: str
    detail: str

    def __str__(self):
        return "%s: %s: %s" % (self.kind, self.where, self.detail)


# The kinds of problem.
CRC = "crc"                     # an entry's data does not match its CRC
OUTSIDE = "outside"             # an entry or MD5 chunk reaches past its archive's end
MISSING_ARCHIVE = "missing-archive"
TERMINATOR_KIND = "terminator"  # an entry's terminator is not 0xFFFF
NAME = "name"                   # a name that is not UTF-8, or a path listed twice
LAYOUT = "layout"               # sections that do not add up to the file
CHUNK_MD5 = "chunk-md5"         # an archive chunk does not match its MD5
TREE_MD5 = "tree-md5"
ARCHIVE_SECTION_MD5 = "archive-section-md5"
WHOLE_FILE_MD5 = "whole-file-md5"
SIGNATURE_KIND = "signature"    # a signature section that is not key, signature


@dataclasses.dataclass
class Entry:
    path: str
    crc: int
    preload: bytes
    archive_index: int
    offset: int
    length: int
    terminator: int
    # Where the entry's fields (the CRC) start in the directory file.
    field_offset: int
    # Preload bytes followed by the archive bytes; None when they cannot be read.
    data: bytes | None = None

    @property
    def embedded(self):
        return self.archive_index == EMBEDDED

    @property
    def crc_ok(self):
        return self.data is not None and zlib.crc32(self.data) == self.crc

    @property
    def vtf_minor(self):
        """The minor version when the data is a VTF file, else None."""
        if self.data is None or len(self.data) < 12 or self.data[:4] != b"VTF\0":
            return None
        return struct.unpack_from("<I", self.data, 8)[0]


@dataclasses.dataclass
class Md5Chunk:
    archive_index: int
    offset: int
    count: int
    md5: bytes


@dataclasses.dataclass
class Vpk:
    path: str
    version: int
    header_size: int
    tree_size: int
    # Version 2 only; None in version 1.
    file_data_section_size: int | None = None
    archive_md5_section_size: int | None = None
    other_md5_section_size: int | None = None
    signature_section_size: int | None = None
    entries: list = dataclasses.field(default_factory=list)
    md5_chunks: list = dataclasses.field(default_factory=list)
    tree_md5: bytes | None = None
    archive_section_md5: bytes | None = None
    whole_file_md5: bytes | None = None
    public_key: bytes | None = None
    signature: bytes | None = None
    problems: list = dataclasses.field(default_factory=list)

    @property
    def data_start(self):
        """Where embedded data starts in the directory file."""
        return self.header_size + self.tree_size

    @property
    def md5_section_start(self):
        """Where version 2's archive MD5 section starts."""
        return self.data_start + self.file_data_section_size

    @property
    def other_md5_start(self):
        """Where version 2's tree, archive section and whole file MD5s start."""
        return self.md5_section_start + self.archive_md5_section_size

    def entry(self, path):
        for entry in self.entries:
            if entry.path == path:
                return entry
        raise KeyError(path)

    def archive_path(self, index):
        return archive_path(self.path, index)

    def problem_kinds(self):
        return {problem.kind for problem in self.problems}


def archive_path(dir_path, index):
    """The archive file that `index` names next to the directory file."""
    base = dir_path[:-len("_dir.vpk")] if dir_path.endswith("_dir.vpk") else dir_path[:-4]
    return "%s_%03d.vpk" % (base, index)


class _Archives:
    """Open archives, each opened once; a missing one is reported once."""

    def __init__(self, vpk):
        self.vpk = vpk
        self.files = {}

    def get(self, index):
        """(file, size) of archive `index`, or None when it cannot be opened."""
        if index not in self.files:
            path = self.vpk.archive_path(index)
            try:
                handle = open(path, "rb")
            except OSError as error:
                self.vpk.problems.append(
                    Problem(MISSING_ARCHIVE, os.path.basename(path), error.strerror or str(error)))
                self.files[index] = None
            else:
                self.files[index] = (handle, os.fstat(handle.fileno()).st_size)
        return self.files[index]

    def read(self, index, offset, count):
        handle, _ = self.files[index]
        handle.seek(offset)
        data = handle.read(count)
        if len(data) != count:
            raise VpkError("archive %d changed size while it was read" % index)
        return data

    def md5(self, index, offset, count):
        handle, _ = self.files[index]
        handle.seek(offset)
        digest = hashlib.md5()
        while count:
            piece = handle.read(min(count, READ_PIECE))
            if not piece:
                raise VpkError("archive %d changed size while it was read" % index)
            digest.update(piece)
            count -= len(piece)
        return digest.digest()

    def close(self):
        for opened in self.files.values():
            if opened:
                opened[0].close()


class _TreeReader:
    """Reads the tree's strings and entries, never past the tree's end."""

    def __init__(self, directory, start, end):
        self.directory, self.position, self.end = directory, start, end

    def string(self, what):
        stop = self.directory.find(b"\0", self.position, self.end)
        if stop < 0:
            raise VpkError("the tree ends inside %s at byte %d" % (what, self.position))
        raw = self.directory[self.position:stop]
        self.position = stop + 1
        return raw

    def take(self, size, what):
        if self.end - self.position < size:
            raise VpkError("the tree ends inside %s at byte %d" % (what, self.position))
        data = self.directory[self.position:self.position + size]
        self.position += size
        return data


def _decode(raw):
    """The name as text, escaped where it is not UTF-8, and whether it was."""
    try:
        return raw.decode("utf-8"), True
    except UnicodeDecodeError:
        return raw.decode("utf-8", "backslashreplace"), False


def _join(folder, name, ext):
    path = name if ext == EMPTY_NAME else name + "." + ext
    return path if folder == EMPTY_NAME else folder + "/" + path


def _read_header(directory, path):
    if len(directory) < 8:
        raise VpkError("%d bytes are too few for a VPK header" % len(directory))
    signature, version = struct.unpack_from("<II", directory)
    if signature != SIGNATURE:
        raise VpkError("signature 0x%08X is not a VPK's" % signature)
    if version not in HEADER_SIZES:
        raise VpkError("VPK version %d is not one this reader knows" % version)
    header_size = HEADER_SIZES[version]
    if len(directory) < header_size:
        raise VpkError("the file ends inside its %d-byte header" % header_size)
    fields = struct.unpack_from("<%dI" % (header_size // 4 - 2), directory, 8)
    vpk = Vpk(path=path, version=version, header_size=header_size, tree_size=fields[0])
    if version == 2:
        (vpk.file_data_section_size, vpk.archive_md5_section_size,
         vpk.other_md5_section_size, vpk.signature_section_size) = fields[1:]
    if vpk.tree_size > len(directory) - header_size:
        raise VpkError("the tree of %d bytes runs past the file's end" % vpk.tree_size)
    return vpk


def _read_tree(directory, vpk):
    tree = _TreeReader(directory, vpk.header_size, vpk.data_start)
    seen = set()
    while ext := tree.string("an extension"):
        ext, ext_ok = _decode(ext)
        while folder := tree.string("a folder name"):
            folder, folder_ok = _decode(folder)
            while name := tree.string("a file name"):
                name, name_ok = _decode(name)
                path = _join(folder, name, ext)
                if not (ext_ok and folder_ok and name_ok):
                    vpk.problems.append(Problem(NAME, path, "not UTF-8"))
                field_offset = tree.position
                crc, preload_size, index, offset, length, terminator = ENTRY.unpack(
                    tree.take(ENTRY.size, "the entry of " + path))
                preload = tree.take(preload_size, "the preload bytes of " + path)
                vpk.entries.append(Entry(path, crc, preload, index, offset, length,
                                         terminator, field_offset))
                if terminator != TERMINATOR:
                    vpk.problems.append(Problem(TERMINATOR_KIND, path,
                                                "terminator 0x%04X" % terminator))
                if path in seen:
                    vpk.problems.append(Problem(NAME, path, "listed more than once"))
                seen.add(path)
    if tree.position != tree.end:
        vpk.problems.append(Problem(LAYOUT, "tree", "%d bytes after the tree's end marker"
                                    % (tree.end - tree.position)))


def _read_sections(directory, vpk):
    """Split what follows a version 2 tree; reports a size that does not add up."""
    sizes = (vpk.file_data_section_size, vpk.archive_md5_section_size,
             vpk.other_md5_section_size, vpk.signature_section_size)
    expected = vpk.data_start + sum(sizes)
    if expected != len(directory):
        vpk.problems.append(Problem(LAYOUT, os.path.basename(vpk.path),
                                    "%d bytes, the header adds up to %d"
                                    % (len(directory), expected)))
    md5_start, other_start = vpk.md5_section_start, vpk.other_md5_start
    signature_start = other_start + vpk.other_md5_section_size

    if vpk.archive_md5_section_size % MD5_CHUNK.size:
        vpk.problems.append(Problem(LAYOUT, "archive MD5 section", "%d bytes is not a whole "
                                    "number of entries" % vpk.archive_md5_section_size))
    elif other_start <= len(directory):
        for start in range(md5_start, other_start, MD5_CHUNK.size):
            vpk.md5_chunks.append(Md5Chunk(*MD5_CHUNK.unpack_from(directory, start)))

    if vpk.other_md5_section_size != OTHER_MD5_SIZE:
        vpk.problems.append(Problem(LAYOUT, "other MD5 section", "%d bytes, not %d"
                                    % (vpk.other_md5_section_size, OTHER_MD5_SIZE)))
    elif signature_start <= len(directory):
        vpk.tree_md5 = directory[other_start:other_start + 16]
        vpk.archive_section_md5 = directory[other_start + 16:other_start + 32]
        vpk.whole_file_md5 = directory[other_start + 32:signature_start]

    if vpk.signature_section_size and signature_start + vpk.signature_section_size <= len(
            directory):
        _read_signature(directory[signature_start:signature_start + vpk.signature_section_size],
                        vpk)


def _read_signature(section, vpk):
    parts = []
    position = 0
    for what in ("key", "signature"):
        if len(section) - position < 4:
            break
        (size,) = struct.unpack_from("<I", section, position)
        position += 4
        if size > len(section) - position:
            break
        parts.append(section[position:position + size])
        position += size
    if len(parts) != 2 or position != len(section):
        vpk.problems.append(Problem(SIGNATURE_KIND, "signature section",
                                    "is not a sized key followed by a sized signature"))
        return
    vpk.public_key, vpk.signature = parts


def _check_md5s(directory, vpk):
    def compare(kind, where, stored, data):
        if stored is not None and hashlib.md5(data).digest() != stored:
            vpk.problems.append(Problem(kind, where, "MD5 does not match"))

    if vpk.whole_file_md5 is None:
        return
    md5_start, other_start = vpk.md5_section_start, vpk.other_md5_start
    compare(TREE_MD5, "tree", vpk.tree_md5, directory[vpk.header_size:vpk.data_start])
    compare(ARCHIVE_SECTION_MD5, "archive MD5 section", vpk.archive_section_md5,
            directory[md5_start:other_start])
    compare(WHOLE_FILE_MD5, os.path.basename(vpk.path), vpk.whole_file_md5,
            directory[:other_start + 32])


def _embedded_bounds(directory, vpk):
    """(start, size) of the data that entries numbered 0x7FFF point into."""
    if vpk.version == 1:
        return vpk.data_start, len(directory) - vpk.data_start
    size = min(vpk.file_data_section_size, max(0, len(directory) - vpk.data_start))
    return vpk.data_start, size


def _read_entries(directory, vpk, archives):
    start, embedded_size = _embedded_bounds(directory, vpk)
    for entry in vpk.entries:
        if entry.embedded:
            if entry.offset + entry.length > embedded_size:
                vpk.problems.append(Problem(OUTSIDE, entry.path, "bytes %d to %d of the "
                                            "directory file's %d bytes of data"
                                            % (entry.offset, entry.offset + entry.length,
                                               embedded_size)))
                continue
            rest = directory[start + entry.offset:start + entry.offset + entry.length]
        else:
            opened = archives.get(entry.archive_index)
            if opened is None:
                continue
            if entry.offset + entry.length > opened[1]:
                vpk.problems.append(Problem(OUTSIDE, entry.path, "bytes %d to %d of archive "
                                            "%d's %d" % (entry.offset, entry.offset + entry.length,
                                                         entry.archive_index, opened[1])))
                continue
            rest = archives.read(entry.archive_index, entry.offset, entry.length)
        entry.data = entry.preload + rest
        if not entry.crc_ok:
            vpk.problems.append(Problem(CRC, entry.path, "stored 0x%08X, data has 0x%08X"
                                        % (entry.crc, zlib.crc32(entry.data))))


def _check_chunks(directory, vpk, archives):
    start, embedded_size = _embedded_bounds(directory, vpk)
    for chunk in vpk.md5_chunks:
        where = "archive %d bytes %d to %d" % (chunk.archive_index, chunk.offset,
                                               chunk.offset + chunk.count)
        if chunk.archive_index == EMBEDDED:
            # Taken to cover the directory file's own data section.
            if chunk.offset + chunk.count > embedded_size:
                vpk.problems.append(Problem(OUTSIDE, where, "past the directory file's data"))
                continue
            data = directory[start + chunk.offset:start + chunk.offset + chunk.count]
            digest = hashlib.md5(data).digest()
        else:
            opened = archives.get(chunk.archive_index)
            if opened is None:
                continue
            if chunk.offset + chunk.count > opened[1]:
                vpk.problems.append(Problem(OUTSIDE, where, "past the archive's %d bytes"
                                            % opened[1]))
                continue
            digest = archives.md5(chunk.archive_index, chunk.offset, chunk.count)
        if digest != chunk.md5:
            vpk.problems.append(Problem(CHUNK_MD5, where, "MD5 does not match"))


def read_vpk(dir_path):
    """Read and check the VPK set whose directory file is `dir_path`."""
    with open(dir_path, "rb") as source:
        directory = source.read()
    vpk = _read_header(directory, dir_path)
    _read_tree(directory, vpk)
    if vpk.version == 2:
        _read_sections(directory, vpk)
        _check_md5s(directory, vpk)
    archives = _Archives(vpk)
    try:
        _read_entries(directory, vpk, archives)
        _check_chunks(directory, vpk, archives)
    finally:
        archives.close()
    return vpk


def entry_line(entry):
    """The command line's line for one entry."""
    line = "%s\t%s" % (entry.path, "crc-ok" if entry.crc_ok else "crc-bad")
    if entry.vtf_minor is not None:
        line += "\tminor=%d" % entry.vtf_minor
    return line


def main(argv):
    if len(argv) != 2:
        print("usage: %s PATH_dir.vpk" % os.path.basename(argv[0]), file=sys.stderr)
        return 2
    try:
        vpk = read_vpk(argv[1])
    except (VpkError, OSError) as error:
        print("error: %s: %s" % (argv[1], error))
        return 1
    for entry in vpk.entries:
        print(entry_line(entry))
    for problem in vpk.problems:
        print("problem: %s" % problem)
    return 1 if vpk.problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
