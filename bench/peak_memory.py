#!/usr/bin/env python3
"""Peak memory of ostrevel-cli runs: the most resident memory (VmHWM) and
the most address space (VmPeak) the process ever held, read from
/proc/PID/status while it runs (both are high-water marks the kernel keeps,
so the last reading before the exit is the peak), for each CLI and each -j
given. The address space counts what was reserved and never touched: with
many threads it is mostly the C library's arenas and the threads' stacks. A run that writes
works on a fresh copy of the tree, so every run starts from the same files.

    bench/peak_memory.py --tree /var/tmp/ostrevel-bench/huge-window \\
        --jobs 1 8 OLD_CLI NEW_CLI
"""

import argparse
import os
import shutil
import subprocess
import sys
import time


def high_water(pid):
    marks = {}
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                key, _, value = line.partition(":")
                if key in ("VmHWM", "VmPeak"):
                    marks[key] = int(value.split()[0])
    except OSError:
        pass
    return marks


def measure(command):
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peaks = {"VmHWM": 0, "VmPeak": 0}
    while True:
        pid, status = os.waitpid(process.pid, os.WNOHANG)
        if pid != 0:
            break
        for key, value in high_water(process.pid).items():
            peaks[key] = max(peaks[key], value)
        time.sleep(0.002)
    return peaks, os.waitstatus_to_exitcode(status)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tree", required=True)
    parser.add_argument("--jobs", type=int, nargs="+", default=[1, 8])
    parser.add_argument("--dry-run", action="store_true")
    parser.add_argument("cli", nargs="+")
    args = parser.parse_args()
    print("| program | -j | resident peak (VmHWM) | address space peak (VmPeak) | exit |")
    print("|---|---|---|---|---|")
    for cli in args.cli:
        for jobs in args.jobs:
            tree = args.tree
            if not args.dry_run:
                tree = args.tree.rstrip("/") + ".work"
                shutil.rmtree(tree, ignore_errors=True)
                shutil.copytree(args.tree, tree, symlinks=True)
            command = [cli, "-q", "-j", str(jobs)] + (["--dry-run"] if args.dry_run else []) + [tree]
            peaks, status = measure(command)
            print("| %s | %d | %.1f MiB | %.1f MiB | %d |" % (
                cli, jobs, peaks["VmHWM"] / 1024, peaks["VmPeak"] / 1024, status))
            if not args.dry_run:
                shutil.rmtree(tree, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
