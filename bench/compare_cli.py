#!/usr/bin/env python3
"""Time two ostrevel-cli commands against each other on one tree.

A change that must not slow the tool down (say, "the dry run grows by at most
10%") is checked here: both commands run `--dry-run TREE` in alternating order
over many rounds, after one warm-up run each, and the medians and their ratio
are printed. Alternating spreads the machine's drift over both.

Each command is a program with, optionally, its own arguments, as one
shell-quoted string: two builds, or one build with two settings:

    python3 bench/compare_cli.py --tree TREE OLD_CLI NEW_CLI [--rounds 15]
    python3 bench/compare_cli.py --tree TREE "cmake/wine-run ostrevel-cli.exe -j 1" \
        "cmake/wine-run ostrevel-cli.exe"
"""

import argparse
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import time


def run_once(command, tree, extra):
    start = time.perf_counter()
    subprocess.run([*shlex.split(command), "--dry-run", *extra, tree],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--tree", required=True)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--jobs", help="passed on as -j")
    args = parser.parse_args()
    extra = ["-j", args.jobs] if args.jobs else []
    for command in (args.old, args.new):
        program = shlex.split(command)[0]
        if not (os.access(program, os.X_OK) or shutil.which(program)):
            sys.exit(f"not a program: {program}")
        run_once(command, args.tree, extra)
    times = {args.old: [], args.new: []}
    for round_number in range(args.rounds):
        order = (args.old, args.new) if round_number % 2 == 0 else (args.new, args.old)
        for cli in order:
            times[cli].append(run_once(cli, args.tree, extra))
    old = statistics.median(times[args.old])
    new = statistics.median(times[args.new])
    print(f"rounds: {args.rounds}, tree: {args.tree}")
    print(f"old  {args.old}: median {old * 1000:.0f} ms "
          f"(best {min(times[args.old]) * 1000:.0f} ms)")
    print(f"new  {args.new}: median {new * 1000:.0f} ms "
          f"(best {min(times[args.new]) * 1000:.0f} ms)")
    print(f"new / old: {new / old:.3f}")


if __name__ == "__main__":
    main()
