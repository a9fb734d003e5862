#!/usr/bin/env python3
"""List and check the Windows resources linked into an Ostrevel executable.

usage: check-resources.py EXE [--gui] [--ico FILE] [--form FILE]
                              [--name NAME] [--description TEXT] [--version X.Y.Z]

Always: a version resource whose fixed part and string table agree
(and match --name / --description / --version when given).
--gui adds what only Ostrevel.exe carries: icon group MAINICON as the first
icon group, holding six 32-bit icons 256..16 px (the 256 one PNG), manifest
ID 1 asking for common controls v6, asInvoker and per-monitor DPI, and the
RCDATA TFORM1. --ico / --form also require the linked bytes to equal those files.

Prints the resource tree; exits 1 with the problems found.
Standard library only, so it runs on the build machine next to windres.
"""

import argparse
import struct
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24
TYPE_NAMES = {RT_ICON: "RT_ICON", RT_RCDATA: "RT_RCDATA", RT_GROUP_ICON: "RT_GROUP_ICON",
              RT_VERSION: "RT_VERSION", RT_MANIFEST: "RT_MANIFEST"}
ICON_SIZES = [256, 128, 64, 48, 32, 16]
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Bad(Exception):
    pass


class PE:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise Bad("not an MZ executable")
        pe, = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise Bad("no PE signature")
        nsections, = struct.unpack_from("<H", data, pe + 6)
        opt_size, = struct.unpack_from("<H", data, pe + 20)
        opt = pe + 24
        magic, = struct.unpack_from("<H", data, opt)
        ddir = opt + (96 if magic == 0x10B else 112)
        self.rsrc_rva, self.rsrc_size = struct.unpack_from("<II", data, ddir + 2 * 8)
        self.sections = []
        for i in range(nsections):
            s = opt + opt_size + 40 * i
            vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for vaddr, size, rawptr in self.sections:
            if vaddr <= rva < vaddr + size:
                return rawptr + rva - vaddr
        raise Bad(f"RVA {rva:#x} is in no section")

    def resources(self):
        """{type: [(name, bytes), ...]} in directory order; names are str or int."""
        if not self.rsrc_rva:
            raise Bad("no resource section")
        base = self.offset(self.rsrc_rva)
        d = self.data

        def entries(off):
            named, ids = struct.unpack_from("<HH", d, base + off + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", d, base + off + 16 + 8 * i)
                if name & 0x80000000:
                    p = base + (name & 0x7FFFFFFF)
                    n, = struct.unpack_from("<H", d, p)
                    name = d[p + 2:p + 2 + 2 * n].decode("utf-16-le")
                yield name, target

        tree = {}
        for rtype, t in entries(0):
            if not t & 0x80000000:
                raise Bad("malformed resource directory (type level)")
            for name, n in entries(t & 0x7FFFFFFF):
                for _lang, leaf in entries(n & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", d, base + leaf)
                    o = self.offset(rva)
                    tree.setdefault(rtype, []).append((name, d[o:o + size]))
        return tree


def version_strings(blob):
    """Parse VS_VERSIONINFO: returns (fixed FILEVERSION tuple, PRODUCTVERSION tuple, {key: value})."""
    def node(off):
        length, vlen, vtype = struct.unpack_from("<HHH", blob, off)
        p = off + 6
        end = blob.index(b"\0\0", p)
        while (end - p) % 2:
            end = blob.index(b"\0\0", end + 1)
        key = blob[p:end].decode("utf-16-le")
        p = (end + 2 + 3) & ~3
        return length, vlen, vtype, key, p

    length, vlen, _t, key, p = node(0)
    if key != "VS_VERSION_INFO":
        raise Bad(f"version resource key is {key!r}")
    if vlen < 52:
        raise Bad("version resource has no VS_FIXEDFILEINFO")
    sig, _sv, fvm, fvl, pvm, pvl = struct.unpack_from("<IIIIII", blob, p)
    if sig != 0xFEEF04BD:
        raise Bad("VS_FIXEDFILEINFO signature is wrong")
    filever = (fvm >> 16, fvm & 0xFFFF, fvl >> 16, fvl & 0xFFFF)
    prodver = (pvm >> 16, pvm & 0xFFFF, pvl >> 16, pvl & 0xFFFF)
    strings = {}

    def walk(off, stop):
        while off < stop:
            ln, vl, vt, k, vp = node(off)
            if ln == 0:
                break
            if vt == 1 and vl and k not in ("StringFileInfo", "VarFileInfo") and len(k) != 8:
                # Text value: vl counts UTF-16 characters, terminator included.
                strings[k] = blob[vp:vp + 2 * vl].decode("utf-16-le").rstrip("\0")
            else:
                walk(vp + (0 if vt == 1 else (vl + 3) & ~3), off + ln)
            off = (off + ln + 3) & ~3

    walk((p + vlen + 3) & ~3, length)
    return filever, prodver, strings


def check_version(res, args, problems):
    entries = res.get(RT_VERSION, [])
    if len(entries) != 1 or entries[0][0] != 1:
        problems.append(f"expected one RT_VERSION with ID 1, found {[n for n, _ in entries]}")
        return
    filever, prodver, s = version_strings(entries[0][1])
    print(f"  FILEVERSION {'.'.join(map(str, filever))}  PRODUCTVERSION {'.'.join(map(str, prodver))}")
    for k, v in s.items():
        print(f"    {k} = {v}")
    for key in ("CompanyName", "FileDescription", "FileVersion", "InternalName",
                "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"):
        if not s.get(key):
            problems.append(f"version string {key} is missing or empty")
        elif "@" in s[key]:
            problems.append(f"version string {key} = {s[key]!r} still holds an unconfigured @variable@")
    if s.get("ProductName") not in (None, "Ostrevel"):
        problems.append(f"ProductName is {s['ProductName']!r}")
    if filever != prodver:
        problems.append("FILEVERSION and PRODUCTVERSION differ")
    fv = s.get("FileVersion", "")
    if fv and ".".join(map(str, filever[:3])) != fv:
        problems.append(f"FileVersion string {fv!r} does not match FILEVERSION {filever}")
    if args.version and fv != args.version:
        problems.append(f"FileVersion is {fv!r}, expected {args.version!r}")
    if args.name and (s.get("OriginalFilename") != args.name):
        problems.append(f"OriginalFilename is {s.get('OriginalFilename')!r}, expected {args.name!r}")
    if args.description and s.get("FileDescription") != args.description:
        problems.append(f"FileDescription is {s.get('FileDescription')!r}, expected {args.description!r}")


def check_icons(res, args, problems):
    groups = res.get(RT_GROUP_ICON, [])
    if not groups or groups[0][0] != "MAINICON":
        problems.append(f"first icon group is {groups[0][0] if groups else None!r}, expected 'MAINICON'")
        return
    grp = groups[0][1]
    reserved, kind, count = struct.unpack_from("<HHH", grp, 0)
    icons = dict(res.get(RT_ICON, []))
    if (reserved, kind) != (0, 1) or count != len(ICON_SIZES):
        problems.append(f"MAINICON group holds {count} images, expected {len(ICON_SIZES)}")
    ico_images = []
    for i in range(count):
        w, h, _c, _r, _planes, bits, nbytes, icon_id = struct.unpack_from("<BBBBHHIH", grp, 6 + 14 * i)
        w, h = w or 256, h or 256
        img = icons.get(icon_id)
        if i < len(ICON_SIZES) and (w, h) != (ICON_SIZES[i],) * 2:
            problems.append(f"MAINICON image {i} is {w}x{h}, expected {ICON_SIZES[i]}")
        if bits != 32:
            problems.append(f"MAINICON image {i} ({w}px) has bit count {bits}")
        if img is None:
            problems.append(f"MAINICON image {i} points to RT_ICON {icon_id}, which is missing")
            continue
        if len(img) != nbytes:
            problems.append(f"RT_ICON {icon_id} is {len(img)} bytes, group says {nbytes}")
        is_png = img[:8] == PNG_SIGNATURE
        if (w == 256) != is_png:
            problems.append(f"RT_ICON {icon_id} ({w}px) is {'PNG' if is_png else 'DIB'}")
        if not is_png and struct.unpack_from("<IiiHH", img, 0) != (40, w, 2 * h, 1, 32):
            problems.append(f"RT_ICON {icon_id} ({w}px) has an unexpected BITMAPINFOHEADER")
        ico_images.append(img)
        print(f"    RT_ICON {icon_id}: {w}x{h} {bits}-bit {'PNG' if is_png else 'DIB'} {len(img)} bytes")
    if args.ico:
        with open(args.ico, "rb") as f:
            ico = f.read()
        n, = struct.unpack_from("<H", ico, 4)
        from_file = []
        for i in range(n):
            size, off = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
            from_file.append(ico[off:off + size])
        if from_file != ico_images:
            problems.append(f"linked icon images differ from {args.ico}")


def check_manifest(res, problems):
    entries = res.get(RT_MANIFEST, [])
    if [n for n, _ in entries] != [1]:
        problems.append(f"expected RT_MANIFEST ID 1 only, found {[n for n, _ in entries]}")
        return
    try:
        root = ET.fromstring(entries[0][1])
    except ET.ParseError as e:
        problems.append(f"manifest is not well-formed XML: {e}")
        return
    text = entries[0][1].decode("utf-8", "replace")
    wanted = {
        "common controls v6": 'name="Microsoft.Windows.Common-Controls"' in text
                              and 'version="6.0.0.0"' in text and "6595b64144ccf1df" in text,
        "asInvoker": any(e.get("level") == "asInvoker" for e in root.iter()
                         if e.tag.endswith("requestedExecutionLevel")),
        "per-monitor V2 DPI": any(e.tag.endswith("}dpiAwareness") and "PerMonitorV2" in (e.text or "")
                                  for e in root.iter()),
        "dpiAware fallback": any(e.tag.endswith("}dpiAware") and (e.text or "").strip() == "true/pm"
                                 for e in root.iter()),
    }
    for what, ok in wanted.items():
        if not ok:
            problems.append(f"manifest lacks {what}")


def check_form(res, args, problems):
    forms = dict(res.get(RT_RCDATA, []))
    if "TFORM1" not in forms:
        problems.append("RCDATA TFORM1 is missing")
    elif args.form:
        with open(args.form, "rb") as f:
            if f.read() != forms["TFORM1"]:
                problems.append(f"RCDATA TFORM1 differs from {args.form}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("exe")
    ap.add_argument("--gui", action="store_true", help="also require icon, manifest and TFORM1")
    ap.add_argument("--ico")
    ap.add_argument("--form")
    ap.add_argument("--name")
    ap.add_argument("--description")
    ap.add_argument("--version")
    args = ap.parse_args()

    problems = []
    try:
        with open(args.exe, "rb") as f:
            res = PE(f.read()).resources()
        print(f"{args.exe}:")
        for rtype, items in res.items():
            label = TYPE_NAMES.get(rtype, rtype if isinstance(rtype, str) else f"type {rtype}")
            print(f"  {label}: {', '.join(str(n) for n, _ in items)}")
        check_version(res, args, problems)
        if args.gui:
            check_icons(res, args, problems)
            check_manifest(res, problems)
            check_form(res, args, problems)
    except (OSError, Bad, struct.error, ValueError) as e:
        problems.append(str(e))
    for p in problems:
        print(f"check-resources: {args.exe}: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
