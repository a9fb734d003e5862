#!/usr/bin/env python3
"""The plain-Python baseline: what a user would write instead of ostrevel-cli.

Walks each FOLDER with os.walk (hidden folders skipped), opens every file whose
name ends in .vtf (any case) and reads its 12-byte header. Nothing is written;
it prints how many files are VTF 7.x with a version byte above 4 (those that
ostrevel-cli would change) and how many .vtf files it read.
"""

import argparse
import os


def scan(root):
    """Return (.vtf files read, files that would change) under root."""
    read = changed = 0
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = [d for d in subfolders if not d.startswith(".")]
        for name in names:
            if not name.lower().endswith(".vtf"):
                continue
            with open(os.path.join(folder, name), "rb") as f:
                header = f.read(12)
            read += 1
            if (len(header) == 12 and header[:4] == b"VTF\0"
                    and int.from_bytes(header[4:8], "little") == 7
                    and int.from_bytes(header[8:9], "little", signed=True) > 4):
                changed += 1
    return read, changed


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folders", nargs="+", metavar="FOLDER")
    args = parser.parse_args()
    read = changed = 0
    for folder in args.folders:
        r, c = scan(folder)
        read, changed = read + r, changed + c
    print(f"{changed} of {read} .vtf files would change")


if __name__ == "__main__":
    main()
