#!/usr/bin/env python3
"""Generate a reproducible texture tree for benchmarking ostrevel-cli.

The tree looks like a game's or mod's content folder: materials/<category>/...
and models/<category>/..., folders 2 to 6 levels deep holding 10 to 200 files
each. About 85% of the files are .vtf (a few spelled .VTF); of those about 20%
are version 7.5, a few are older or not VTF at all, the rest 7.4. The other
files are .vmt text materials and some odds and ends. A few hidden folders
(.svn, .git) hold .vtf files that must be left alone.

The same --files and --seed always give the same tree, byte for byte.
"""

import argparse
import json
import math
import os
import random
import struct
import sys

CATEGORIES = [
    "brick", "building", "concrete", "cs_havana", "de_dust", "de_nuke", "decals",
    "dev", "effects", "glass", "hud", "lights", "metal", "nature", "overlays",
    "particle", "plaster", "props", "signs", "skybox", "sprites", "stone",
    "tile", "tools", "vgui", "water", "wood", "characters", "weapons", "vehicles",
]
SUBFOLDERS = [
    "walls", "floors", "trim", "detail", "props", "damaged", "clean", "dirty",
    "night", "day", "hdr", "ldr", "lod", "old", "new", "set01", "set02", "set03",
    "interior", "exterior", "blend", "normal", "gloss", "ui", "icons", "fx",
]
STEMS = [
    "wall", "floor", "ceiling", "door", "window", "crate", "barrel", "pipe",
    "panel", "rock", "grass", "dirt", "sand", "roof", "fence", "sign", "light",
    "glow", "smoke", "spark", "metal", "plank", "tile", "brick", "vent",
]
SUFFIXES = ["", "_normal", "_gloss", "_mask", "_detail", "_blend", "_dx80", "_hdr"]
OTHER_NAMES = ["readme.txt", "thumbs.db", "desktop.ini", "notes.txt", "{stem}.psd",
               "{stem}.vtf.bak", "{stem}.tga", "{stem}.vtf_"]
HIDDEN_NAMES = [".svn", ".git", ".backup"]

MIN_DEPTH, MAX_DEPTH = 2, 6
MIN_FILES, MAX_FILES = 10, 200


def vtf_bytes(rng, minor):
    """A VTF header (signature, major 7, minor) followed by 52-500 filler bytes."""
    size = rng.randint(64, 512)
    return b"VTF\0" + struct.pack("<II", 7, minor) + bytes(size - 12)


def pick_vtf(rng):
    """Content of one .vtf file: mostly 7.4, ~20% 7.5, a few 7.2/7.3 or broken."""
    r = rng.random()
    if r < 0.20:
        return vtf_bytes(rng, 5), "7.5"
    if r < 0.97:
        return vtf_bytes(rng, 4), "7.4"
    if r < 0.99:
        return vtf_bytes(rng, rng.choice((2, 3))), "older"
    # Truncated or not a VTF at all: the tool must read and leave them.
    return rng.choice((b"VTF\0\x07", b"DDS |" + bytes(123))), "not-vtf"


def plan_folders(rng, total):
    """Folder paths (relative, '/'-separated) with the number of files each holds."""
    folders = []
    remaining = total
    round_no = 0
    while remaining > 0:
        for category in CATEGORIES:
            if remaining <= 0:
                break
            top = "models" if rng.random() < 0.2 else "materials"
            name = category if round_no == 0 else f"{category}_{round_no}"
            stack = [(f"{top}/{name}", 2)]
            while stack and remaining > 0:
                path, depth = stack.pop()
                count = min(remaining, round(math.exp(rng.uniform(math.log(MIN_FILES),
                                                                  math.log(MAX_FILES)))))
                folders.append((path, count))
                remaining -= count
                if depth < MAX_DEPTH:
                    fan_out = rng.randint(0, max(1, 7 - depth))
                    for sub in rng.sample(SUBFOLDERS, fan_out):
                        stack.append((f"{path}/{sub}", depth + 1))
        round_no += 1
    return folders


def plan(total, seed):
    """Yield (relative path, content, kind) for every file of the tree."""
    rng = random.Random(seed)
    for folder, count in plan_folders(rng, total):
        hidden = rng.random() < 0.02
        if hidden:
            hidden_count = min(count, rng.randint(1, 5))
            hidden_dir = f"{folder}/{rng.choice(HIDDEN_NAMES)}"
            count -= hidden_count
            for i in range(hidden_count):
                yield f"{hidden_dir}/hidden_{i}.vtf", vtf_bytes(rng, 5), "hidden"
        for i in range(count):
            stem = f"{rng.choice(STEMS)}{i:03d}{rng.choice(SUFFIXES)}"
            r = rng.random()
            if r < 0.85:
                extension = ".VTF" if rng.random() < 0.02 else ".vtf"
                content, kind = pick_vtf(rng)
                yield f"{folder}/{stem}{extension}", content, kind
            elif r < 0.97:
                text = f'"LightmappedGeneric"\n{{\n\t"$basetexture" "{folder}/{stem}"\n}}\n'
                yield f"{folder}/{stem}.vmt", text.encode(), "other"
            else:
                name = rng.choice(OTHER_NAMES).format(stem=stem)
                yield f"{folder}/{i:03d}_{name}", bytes(rng.randint(0, 300)), "other"


def generate(total, seed, out):
    """Write the tree under `out` (which must not exist) and return counts by kind."""
    os.makedirs(out)
    counts = {"files": 0, "folders": 0}
    made = set()
    for relative, content, kind in plan(total, seed):
        path = os.path.join(out, relative)
        parent = os.path.dirname(path)
        if parent not in made:
            os.makedirs(parent, exist_ok=True)
            made.add(parent)
        with open(path, "wb") as f:
            f.write(content)
        counts["files"] += 1
        counts[kind] = counts.get(kind, 0) + 1
    counts["folders"] = sum(1 for _ in os.walk(out)) - 1
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", help="folder to create (must not exist)")
    parser.add_argument("--files", type=int, default=100_000, help="number of files (default 100000)")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    args = parser.parse_args()
    if os.path.exists(args.out):
        sys.exit(f"make_tree.py: {args.out} already exists")
    print(json.dumps(generate(args.files, args.seed, args.out), indent=1))


if __name__ == "__main__":
    main()
