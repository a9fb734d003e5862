#!/usr/bin/env python3
"""Textures inside a VPK archive and a BSP map: ostrevel-cli's dry run and
real run on a generated set of 10,000 7.5 textures and on a 50 MB map with
500 packed textures, against copying the same bytes.

The set (version 1 or 2) is generated once in --workdir: a directory file
and numbered archives of at most 200 MB, each texture a VTF 7.5 whose lowering
is its version byte, with a tenth of them starting with 16 preload bytes in
the directory's tree. Each round copies the pristine set (timed: the floor of
touching every byte), puts it on the disk (sync, not timed) and runs the
program on the copy: once with --dry-run,
once for real. For each run: wall time, the bytes it read and wrote
(rchar/wchar of /proc/PID/io, page cache or not) and its peak resident
memory (VmHWM). The wall time includes polling every 2 ms. Medians over --rounds.

    bench/archive_bench.py --cli build/linux/cli/ostrevel-cli \\
        --workdir /var/tmp/archive-bench --rounds 5
"""

import argparse
import hashlib
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "vpk"))
import vpk_writer  # noqa: E402

ARCHIVE_LIMIT = 200 * 1000 * 1000
CHUNK = 1 << 20


class ChunkHashes:
    """The version 2 MD5 of every 1 MiB chunk of one archive, as it is written."""

    def __init__(self, index):
        self.index, self.offset, self.filled = index, 0, 0
        self.md5 = hashlib.md5()
        self.section = bytearray()

    def add(self, data):
        while data:
            take = min(len(data), CHUNK - self.filled)
            self.md5.update(data[:take])
            self.filled += take
            data = data[take:]
            if self.filled == CHUNK:
                self.close()

    def close(self):
        if self.filled:
            self.section += struct.pack("<III", self.index, self.offset, self.filled)
            self.section += self.md5.digest()
            self.offset += self.filled
            self.filled, self.md5 = 0, hashlib.md5()


def generate(folder, version, textures, size):
    """Writes the set a texture at a time, never more than one in memory."""
    os.makedirs(folder, exist_ok=True)
    directory = os.path.join(folder, "pak01_dir.vpk")
    placed, archive, index, hashes, sections = [], None, -1, None, bytearray()
    for number in range(textures):
        if number == 0:
            data = vpk_writer.vtf_bytes(5, size)
        preload = data[:16] if number % 10 == 0 else b""
        rest = data[len(preload):]
        if archive is None or archive.tell() + len(rest) > ARCHIVE_LIMIT:
            if archive:
                archive.close()
                hashes.close()
                sections += hashes.section
            index += 1
            archive = open(vpk_writer.archive_path(directory, index), "wb")
            hashes = ChunkHashes(index)
        offset = archive.tell()
        archive.write(rest)
        if version == 2:
            hashes.add(rest)
        key = ("materials/set%02d" % (number // 500), "texture%05d" % number, "vtf")
        placed.append((key, (zlib.crc32(data), preload, index, offset, len(rest))))
    archive.close()
    hashes.close()
    sections += hashes.section
    tree = vpk_writer._tree(placed)
    if version == 1:
        content = struct.pack("<III", vpk_writer.SIGNATURE, 1, len(tree)) + tree
    else:
        content = struct.pack("<IIIIIII", vpk_writer.SIGNATURE, 2, len(tree), 0,
                              len(sections), 48, 0) + tree + bytes(sections)
        content += hashlib.md5(tree).digest() + hashlib.md5(sections).digest()
        content += hashlib.md5(content).digest()
    with open(directory, "wb") as out:
        out.write(content)


def generate_map(path, textures, size):
    """A 50 MB-class VBSP map: lumps of filler, then a pakfile of `textures`
    stored 7.5 textures (Python's zipfile writes it), then a game lump."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    pakfile = os.path.join(os.path.dirname(path), "pakfile.zip")
    data = vpk_writer.vtf_bytes(5, size)
    with zipfile.ZipFile(pakfile, "w", zipfile.ZIP_STORED) as pak:
        for number in range(textures):
            pak.writestr("materials/custom/texture%04d.vtf" % number, data)
    lumps = {1: os.urandom(1 << 20), 35: os.urandom(1 << 20), 40: open(pakfile, "rb").read()}
    os.remove(pakfile)
    table, offset = [(0, 0)] * 64, 8 + 64 * 16 + 4
    for index in sorted(lumps):
        table[index] = (offset, len(lumps[index]))
        offset += len(lumps[index])
    with open(path, "wb") as out:
        out.write(b"VBSP" + struct.pack("<I", 20))
        for lump_offset, length in table:
            out.write(struct.pack("<IIII", lump_offset, length, 0, 0))
        out.write(struct.pack("<I", 1))
        for index in sorted(lumps):
            out.write(lumps[index])


def measure(command):
    """Wall seconds, bytes read and written, peak resident MiB."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # VmHWM is the kernel's high-water mark: the last reading before the exit
    # is the peak. The process is then left a zombie until its /proc/PID/io
    # has been read.
    peak = 0
    while os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT | os.WNOHANG) is None:
        try:
            with open("/proc/%d/status" % process.pid) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.002)
    wall = time.monotonic() - start
    io = {}
    with open("/proc/%d/io" % process.pid) as counters:
        for line in counters:
            key, _, value = line.partition(":")
            io[key] = int(value)
    _, status, _ = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("%s ended with %d" % (command, process.returncode))
    return wall, io["rchar"], io["wchar"], peak / 1024


def set_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", required=True)
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--textures", type=int, default=10000)
    parser.add_argument("--texture-bytes", type=int, default=175000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--versions", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--map-textures", type=int, default=500)
    parser.add_argument("--map-texture-bytes", type=int, default=98000)
    options = parser.parse_args()

    mib = 1024 * 1024
    print("%-12s %-8s %9s %11s %11s %9s" % ("set", "run", "seconds", "read MiB", "written MiB",
                                           "peak MiB"))
    for version in options.versions:
        pristine = os.path.join(options.workdir, "v%d-%d" % (version, options.textures))
        if not os.path.exists(os.path.join(pristine, "pak01_dir.vpk")):
            generate(pristine, version, options.textures, options.texture_bytes)
        work = os.path.join(options.workdir, "work")
        results = {"copy": [], "dry run": [], "real run": []}
        for _ in range(options.rounds):
            shutil.rmtree(work, ignore_errors=True)
            results["copy"].append(measure(["cp", "-a", pristine, work]))
            # The copy on the disk first: the run's flushes are its own.
            os.sync()
            directory = os.path.join(work, "pak01_dir.vpk")
            results["dry run"].append(measure([options.cli, "-n", directory]))
            results["real run"].append(measure([options.cli, directory]))
        shutil.rmtree(work, ignore_errors=True)
        label = "v%d %.0f MiB" % (version, set_bytes(pristine) / mib)
        report(label, results)

    # A map with its textures packed into it.
    pristine = os.path.join(options.workdir, "map-%d" % options.map_textures, "de_bench.bsp")
    if not os.path.exists(pristine):
        generate_map(pristine, options.map_textures, options.map_texture_bytes)
    work = os.path.join(options.workdir, "work.bsp")
    results = {"copy": [], "dry run": [], "real run": []}
    for _ in range(options.rounds):
        if os.path.exists(work):
            os.remove(work)
        results["copy"].append(measure(["cp", "-a", pristine, work]))
        os.sync()
        results["dry run"].append(measure([options.cli, "-n", work]))
        results["real run"].append(measure([options.cli, work]))
    os.remove(work)
    report("map %.0f MiB" % (os.path.getsize(pristine) / mib), results)


def report(label, results):
    mib = 1024 * 1024
    for run, samples in results.items():
        wall, read, written, peak = (statistics.median(column) for column in zip(*samples))
        print("%-12s %-8s %9.3f %11.1f %11.1f %9.1f" % (label, run, wall, read / mib,
                                                        written / mib, peak))


if __name__ == "__main__":
    main()
