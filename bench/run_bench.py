#!/usr/bin/env python3
"""Benchmark ostrevel-cli against the file system's floor.

Generates a seeded tree (bench/make_tree.py) and times, on that tree, in
alternating order over several rounds:
  ostrevel-cli --dry-run TREE      reads every .vtf header, writes nothing
  ostrevel-cli TREE                real run, on a fresh `cp -a` copy each time
  find TREE -iname '*.vtf'         listing alone
  fdfind -u -e vtf . TREE          a fast parallel lister
  walk_and_read.py TREE            plain Python: os.walk + open/read each .vtf
Prints medians (wall, user, system, peak RSS), a ratio matrix and the targets.

  --memory-scale  also generates a 1,000,000-file tree for ostrevel-cli's peak RSS
  --syscalls      counts system calls per .vtf file with strace -f -c
  --update-docs   writes the figures into docs/benchmarks.md

With --floor, it times instead the dry run on plain threads (OSTREVEL_IO_URING=0)
and through io_uring against bench/floor.c, the least a program can do for the
same files without io_uring (built here with the system's C compiler), warm
and with the page cache dropped before each run; --syscalls and --callgrind
add counts that do not depend on the machine's load.

Documented commands (from the repository root):
  python3 bench/run_bench.py --memory-scale --syscalls --update-docs
  python3 bench/run_bench.py --floor --rounds 31 --cold-rounds 7 --syscalls --callgrind --update-docs
"""

import argparse
import datetime
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
REPO = BENCH.parent
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(BENCH))
import make_tree  # noqa: E402
import walk_and_read  # noqa: E402

BUILD_DIR = REPO / "build" / "bench-linux"
DOCS = REPO / "docs" / "benchmarks.md"
BEGIN, END = "<!-- bench:results:begin -->", "<!-- bench:results:end -->"
FLOOR_BEGIN, FLOOR_END = "<!-- bench:floor:begin -->", "<!-- bench:floor:end -->"

DRY, REAL, FIND, FD, PY = ("ostrevel-cli --dry-run", "ostrevel-cli (writes)",
                           "find -iname '*.vtf'", "fdfind -u -e vtf", "Python os.walk+read")


def run_quiet(argv, **kwargs):
    """Run a helper command; on failure show its output and stop."""
    done = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        sys.exit(f"run_bench.py: {shlex.join(map(str, argv))} failed:\n{done.stdout}{done.stderr}")
    return done.stdout


def build_cli():
    print("building ostrevel-cli (Release) in", BUILD_DIR, flush=True)
    run_quiet(["cmake", "--preset", "linux", "-B", BUILD_DIR, "-DCMAKE_BUILD_TYPE=Release",
               "-DOSTREVEL_BUILD_BENCH=OFF"], cwd=REPO)
    run_quiet(["cmake", "--build", BUILD_DIR, f"-j{os.cpu_count()}", "--target", "ostrevel-cli"],
              cwd=REPO)
    return BUILD_DIR / "cli" / "ostrevel-cli"


def build_floor():
    """bench/floor.c, compiled with the system's C compiler; no part of the product."""
    floor = BUILD_DIR / "bench" / "floor"
    floor.parent.mkdir(parents=True, exist_ok=True)
    print("building", floor, flush=True)
    run_quiet(["cc", "-O2", "-pthread", "-Wall", "-Wextra", "-Werror", "-o", floor,
               BENCH / "floor.c"])
    return floor


def measure(argv, env=None):
    """Wall seconds, peak RSS (KiB), user and system seconds of one child run.

    The peak RSS comes from GNU time, not from our own wait4: on Linux a child
    keeps its parent's high-water mark across exec, so every direct child of
    this Python process would report at least Python's own size.
    """
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as rss:
        start = time.perf_counter()
        child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss.name, *argv],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if child.returncode != 0:
            sys.exit(f"run_bench.py: {shlex.join(map(str, argv))} exited with {child.returncode}")
        peak = int(rss.read().split()[-1])
    return {"wall": wall, "rss": peak, "user": usage.ru_utime, "sys": usage.ru_stime}


def fresh_copy(tree, copy):
    """Outside the timed region: replace `copy` with a new copy of `tree`, flushed to disk."""
    if copy.exists():
        run_quiet(["rm", "-rf", copy])
    run_quiet(["cp", "-a", tree, copy])
    os.sync()


def tree_counts(root):
    """Files and folders of the tree; folders and .vtf files inside hidden folders."""
    counts = {"files": 0, "folders": -1, "visible_folders": 0, "hidden_vtf": 0}
    hidden = set()
    for folder, subfolders, names in os.walk(root):
        inside_hidden = folder in hidden
        hidden.update(os.path.join(folder, d) for d in subfolders
                      if inside_hidden or d.startswith("."))
        counts["files"] += len(names)
        counts["folders"] += 1
        counts["visible_folders"] += not inside_hidden
        if inside_hidden:
            counts["hidden_vtf"] += sum(n.lower().endswith(".vtf") for n in names)
    counts["vtf"], counts["changed"] = walk_and_read.scan(root)
    return counts


def make_tree_in(workdir, name, files, seed):
    """Generate workdir/name, or reuse it if a kept earlier run made it with the same files and seed."""
    path, stamp = Path(workdir) / name, Path(workdir) / f"{name}.stamp"
    wanted = f"files={files} seed={seed}\n"
    if path.exists() and stamp.exists() and stamp.read_text() == wanted:
        print(f"reusing {path}", flush=True)
        return path
    if path.exists():
        sys.exit(f"run_bench.py: {path} exists but was not made with --files {files} --seed {seed}")
    check_space(workdir, files)
    print(f"generating {files} files (seed {seed}) in {path}", flush=True)
    make_tree.generate(files, seed, str(path))
    os.sync()
    stamp.write_text(wanted)
    return path


def check_space(workdir, files):
    stat = os.statvfs(workdir)
    free_bytes = stat.f_bavail * stat.f_frsize
    need_bytes = files * 6 * 1024  # one 4 KiB block per small file, plus folders and slack
    if free_bytes < need_bytes or stat.f_favail < files * 1.1:
        sys.exit(f"run_bench.py: {workdir} needs {need_bytes >> 30} GiB and {int(files * 1.1)} "
                 f"inodes free for {files} files; has {free_bytes >> 30} GiB, {stat.f_favail}")


def bench_rounds(cli, tree, copy, rounds):
    contenders = {
        DRY: ([cli, "--dry-run", tree], None),
        REAL: ([cli, copy], lambda: fresh_copy(tree, copy)),
        FIND: (["find", tree, "-iname", "*.vtf"], None),
        FD: (["fdfind", "-u", "-e", "vtf", ".", tree], None),
        PY: ([sys.executable, BENCH / "walk_and_read.py", tree], None),
    }
    names = list(contenders)
    print("warm-up: every contender once", flush=True)
    for name in names:
        argv, prepare = contenders[name]
        if prepare:
            prepare()
        measure(argv)
    results = {name: [] for name in names}
    for r in range(rounds):
        order = names[r % len(names):] + names[:r % len(names)]
        for name in order:
            argv, prepare = contenders[name]
            if prepare:
                prepare()
            results[name].append(measure(argv))
        print(f"round {r + 1}/{rounds}: " +
              ", ".join(f"{n} {results[n][-1]['wall']:.3f}s" for n in names), flush=True)
    return results


def summarise(samples):
    walls = [s["wall"] for s in samples]
    return {"wall": statistics.median(walls), "min": min(walls), "max": max(walls),
            "user": statistics.median(s["user"] for s in samples),
            "sys": statistics.median(s["sys"] for s in samples),
            "rss": max(s["rss"] for s in samples)}


def parse_strace_summary(text):
    """{syscall: calls} from the table that `strace -c` prints."""
    calls = {}
    for line in text.splitlines():
        fields = line.split()
        if len(fields) in (5, 6) and fields[0][0].isdigit() and fields[-1] != "total":
            calls[fields[-1]] = int(fields[3])
    return calls


def count_syscalls(argv, env=None):
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
        done = subprocess.run(["strace", "-f", "-c", "-o", out.name, *map(str, argv)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        if done.returncode != 0:
            sys.exit(f"run_bench.py: strace of {argv[0]} failed ({done.returncode})")
        return parse_strace_summary(out.read())


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def machine_info(tree, listers=True):
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem_kib = int(next(line for line in f if line.startswith("MemTotal")).split()[1])
    df = run_quiet(["df", "-T", tree]).splitlines()[-1].split()
    mount_point = df[-1]
    options = "?"
    with open("/proc/mounts") as f:
        for line in f:
            parts = line.split()
            if parts[1] == mount_point:
                options = parts[3]
    return [
        f"{os.cpu_count()} cores ({len(os.sched_getaffinity(0))} usable), {cpu}",
        f"{mem_kib / 1024 / 1024:.1f} GiB memory",
        f"tree on {df[1]} ({df[0]} at {mount_point}, options {options})",
        f"kernel {os.uname().release}",
        f"{run_quiet(['find', '--version']).splitlines()[0]}; "
        f"{run_quiet(['fdfind', '--version']).strip()}; Python {sys.version.split()[0]}"
        if listers else f"floor built with {run_quiet(['cc', '--version']).splitlines()[0]}",
    ]


def report(args, cli, results, counts, scale, syscalls):
    """The results as Markdown; also printed."""
    names = list(results)
    medians = {n: summarise(results[n]) for n in names}
    out = []
    out.append(f"Date: {datetime.datetime.now().astimezone():%Y-%m-%d %H:%M %Z}  ")
    out.append(f"Command: `{shlex.join(['python3', 'bench/run_bench.py', *sys.argv[1:]])}`  ")
    revision = subprocess.run(["git", "-C", REPO, "describe", "--always", "--dirty"],
                              capture_output=True, text=True).stdout.strip()
    out.append(f"ostrevel-cli: `{cli}` (commit {revision or 'unknown'})  ")
    out.append(f"Load average before/after: {args.load_before} / "
               f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    out.append("")
    out.append("Machine:\n")
    out += [f"- {line}" for line in args.machine]
    out.append("")
    out.append(f"Tree: {counts['files']:,} files in {counts['folders']:,} folders (seed {args.seed}); "
               f"{counts['vtf']:,} .vtf files outside hidden folders, {counts['changed']:,} of them "
               f"at 7.5; {counts['hidden_vtf']:,} .vtf files in hidden folders; "
               f"{counts['visible_folders']:,} folders outside hidden ones.")
    out.append("")
    out.append(f"### Medians over {args.rounds} rounds (warm cache)\n")
    rows = []
    for n in names:
        m = medians[n]
        rows.append([n, f"{m['wall'] * 1000:.0f} ms", f"{m['min'] * 1000:.0f}-{m['max'] * 1000:.0f} ms",
                     f"{m['user'] * 1000:.0f} ms", f"{m['sys'] * 1000:.0f} ms",
                     f"{m['rss'] / 1024:.1f} MiB",
                     f"{m['wall'] / counts['vtf'] * 1e6:.2f} µs"])
    out.append(table(["contender", "wall (median)", "wall (min-max)", "user", "system",
                      "peak RSS", "wall per .vtf"], rows))
    out.append("")
    out.append("### Ratios of median wall time (row ÷ column)\n")
    out.append(table(["", *names], [[n, *(f"{medians[n]['wall'] / medians[c]['wall']:.2f}"
                                          for c in names)] for n in names]))
    out.append("")
    out.append("### Targets\n")
    vs_fd = medians[DRY]["wall"] / medians[FD]["wall"]
    vs_py = medians[PY]["wall"] / medians[DRY]["wall"]
    targets = [
        ["dry run ≤ 1.5 × fdfind", f"{vs_fd:.2f} ×", "PASS" if vs_fd <= 1.5 else "MISS"],
        ["dry run ≥ 8 × faster than Python", f"{vs_py:.2f} ×", "PASS" if vs_py >= 8 else "MISS"],
    ]
    if scale:
        growth = (scale["rss"] - medians[DRY]["rss"]) / 1024
        targets.append([f"peak RSS at {scale['files']:,} files ≤ peak at {counts['files']:,} + 2 MiB",
                        f"{growth:+.2f} MiB", "PASS" if growth <= 2 else "MISS"])
    else:
        targets.append(["peak RSS at 1,000,000 files ≤ peak at 100,000 + 2 MiB",
                        "not measured (--memory-scale)", "-"])
    out.append(table(["target", "measured", "result"], targets))
    if scale:
        out.append("")
        out.append("### Peak memory at scale\n")
        out.append(table(["files", ".vtf read", "folders", "dry-run wall (median)", "load average",
                          "peak RSS"], [
            [f"{counts['files']:,}", f"{counts['vtf']:,}", f"{counts['folders']:,}",
             f"{medians[DRY]['wall'] * 1000:.0f} ms", "see above",
             f"{medians[DRY]['rss']:,} KiB ({medians[DRY]['rss'] / 1024:.2f} MiB)"],
            [f"{scale['files']:,}", f"{scale['vtf']:,}", f"{scale['folders']:,}",
             f"{scale['wall'] * 1000:.0f} ms", scale["load"],
             f"{scale['rss']:,} KiB ({scale['rss'] / 1024:.2f} MiB)"]]))
    if syscalls:
        out.append("")
        out.append("### System calls (strace -f -c), per .vtf file and per folder\n")
        cli_calls, find_calls, fd_calls = syscalls
        vtf, folders = counts["vtf"], counts["visible_folders"]
        rows = []
        for name in sorted(set(cli_calls) | set(find_calls) | set(fd_calls),
                           key=lambda s: -cli_calls.get(s, 0)):
            c = cli_calls.get(name, 0)
            rows.append([name, f"{c:,}", f"{c / vtf:.3f}", f"{c / folders:.2f}",
                         f"{find_calls.get(name, 0):,}", f"{fd_calls.get(name, 0):,}"])
        totals = [sum(d.values()) for d in (cli_calls, find_calls, fd_calls)]
        rows.append(["**total**", f"{totals[0]:,}", f"{totals[0] / vtf:.3f}",
                     f"{totals[0] / folders:.2f}", f"{totals[1]:,}", f"{totals[2]:,}"])
        out.append(table(["syscall", "ostrevel-cli --dry-run", "per .vtf", "per folder",
                          "find", "fdfind"], rows))
    return "\n".join(out) + "\n"


def update_docs(section, begin=BEGIN, end=END, heading="Latest figures"):
    """Replace a generated part of docs/benchmarks.md, keeping the written notes around it."""
    text = DOCS.read_text() if DOCS.exists() else ""
    block = f"{begin}\n{section}{end}"
    if begin in text and end in text:
        text = text[:text.index(begin)] + block + text[text.index(end) + len(end):]
    else:
        text = (text or "# Benchmarks\n") + f"\n## {heading}\n\n{block}\n"
    DOCS.write_text(text)
    print(f"wrote {DOCS}")


# --floor: the dry run's two paths against the floor program.

FLOOR, THREADS, URING = "floor (bench/floor.c)", "dry run, plain threads", "dry run, io_uring"


def floor_contenders(cli, floor, tree, baseline):
    """name -> (argv, environment); the floor gets as many threads as ostrevel-cli's default."""
    plain = {**os.environ, "OSTREVEL_IO_URING": "0"}
    contenders = {
        FLOOR: ([floor, "-j", str(len(os.sched_getaffinity(0))), tree], None),
        THREADS: ([cli, "--dry-run", tree], plain),
        URING: ([cli, "--dry-run", tree], None),
    }
    if baseline:
        contenders[f"{THREADS} (baseline)"] = ([baseline, "--dry-run", tree], plain)
        contenders[f"{URING} (baseline)"] = ([baseline, "--dry-run", tree], None)
    return contenders


def drop_caches():
    """Empties the page cache, dentries and inodes; False where that is not permitted."""
    os.sync()
    try:
        with open("/proc/sys/vm/drop_caches", "w") as control:
            control.write("3\n")
        return True
    except OSError:
        return False


def busy_fraction(interval=0.2):
    """How busy the processors were over `interval` seconds, from /proc/stat (0 to 1)."""
    def sample():
        with open("/proc/stat") as f:
            fields = [int(x) for x in f.readline().split()[1:9]]
        return sum(fields), fields[3] + fields[4]  # all, idle + iowait
    total, idle = sample()
    time.sleep(interval)
    total2, idle2 = sample()
    return 1 - (idle2 - idle) / max(1, total2 - total)


def wait_for_quiet(patience, stats):
    """Waits up to `patience` seconds until other programs leave the processors nearly idle.

    Other engineers' builds come in bursts; a run timed during one measures the
    share of the processors a program gets, which favours more threads."""
    deadline = time.monotonic() + patience
    while busy_fraction() > 0.10:
        if time.monotonic() > deadline:
            stats["busy"] += 1
            return
    stats["quiet"] += 1


def alternate(contenders, rounds, cold, patience, stats):
    """Every contender once a round, the order rotating each round; cold: caches dropped first."""
    names = list(contenders)
    results = {name: [] for name in names}
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            argv, env = contenders[name]
            if cold:
                drop_caches()
            if patience:
                wait_for_quiet(patience, stats)
            results[name].append(measure(argv, env))
        print(f"{'cold' if cold else 'warm'} round {r + 1}/{rounds}: " +
              ", ".join(f"{n} {results[n][-1]['wall']:.3f}s" for n in names), flush=True)
    return results


def count_instructions(argv, env):
    """Instructions run in user space (callgrind's "I refs"): the same from run to run."""
    done = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                           *map(str, argv)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True, env=env)
    for line in done.stderr.splitlines():
        if "I   refs:" in line or "I refs:" in line:
            return int(line.split()[-1].replace(",", ""))
    sys.exit(f"run_bench.py: callgrind of {argv[0]} failed:\n{done.stderr[-2000:]}")


def quartiles(values):
    q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    return q[0], q[2]


def floor_table(results, counts):
    floor = statistics.median(s["wall"] for s in results[FLOOR])
    rows = []
    for name, samples in results.items():
        walls = [s["wall"] for s in samples]
        median = statistics.median(walls)
        low, high = quartiles(walls)
        rows.append([name, f"{median * 1000:.0f} ms", f"{median / floor:.3f}",
                     f"{low * 1000:.0f}-{high * 1000:.0f} ms",
                     f"{min(walls) * 1000:.0f}-{max(walls) * 1000:.0f} ms",
                     f"{statistics.median(s['user'] for s in samples) * 1000:.0f} ms",
                     f"{statistics.median(s['sys'] for s in samples) * 1000:.0f} ms",
                     f"{max(s['rss'] for s in samples) / 1024:.2f} MiB",
                     f"{median / counts['vtf'] * 1e6:.2f} µs"])
    return table(["contender", "wall (median)", "÷ floor", "wall (middle half)", "wall (min-max)",
                  "user", "system", "peak RSS", "wall per .vtf"], rows)


def floor_report(args, cli, counts, warm, cold, cold_note, syscalls, instructions):
    out = []
    out.append(f"Date: {datetime.datetime.now().astimezone():%Y-%m-%d %H:%M %Z}  ")
    out.append(f"Command: `{shlex.join(['python3', 'bench/run_bench.py', *sys.argv[1:]])}`  ")
    revision = subprocess.run(["git", "-C", REPO, "describe", "--always", "--dirty"],
                              capture_output=True, text=True).stdout.strip()
    out.append(f"ostrevel-cli: `{cli}` (commit {revision or 'unknown'})"
               + (f"; baseline: `{args.baseline_cli}`" if args.baseline_cli else "") + "  ")
    out.append(f"Load average before/after: {args.load_before} / "
               f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}  ")
    stats = args.quiet_stats
    if args.quiet_wait:
        out.append(f"Runs started once the processors were at most 10% busy: {stats['quiet']}; "
                   f"started busier after waiting {args.quiet_wait:g} s: {stats['busy']}")
    else:
        out.append("Runs started without waiting for quiet (--quiet-wait 0)")
    out.append("")
    out += [f"- {line}" for line in args.machine]
    out.append("")
    out.append(f"Tree: {counts['files']:,} files in {counts['folders']:,} folders (seed {args.seed}); "
               f"{counts['vtf']:,} .vtf files read by each contender.")
    out.append("")
    out.append(f"### Warm cache, {args.rounds} alternating rounds\n")
    out.append(floor_table(warm, counts))
    out.append("")
    if cold:
        out.append(f"### Cold cache (page cache, dentries and inodes dropped before each run), "
                   f"{args.cold_rounds} alternating rounds\n")
        out.append(floor_table(cold, counts))
    else:
        out.append(f"### Cold cache\n\n{cold_note}")
    if instructions:
        out.append("")
        out.append("### Instructions in user space (callgrind)\n")
        floor = instructions[FLOOR]
        out.append(table(["contender", "instructions", "per .vtf", "÷ floor"], [
            [n, f"{i:,}", f"{i / counts['vtf']:.0f}", f"{i / floor:.2f}"]
            for n, i in instructions.items()]))
    if syscalls:
        out.append("")
        out.append(f"### System calls (strace -f -c) on the {counts['files']:,}-file tree\n")
        names = list(syscalls)
        every = sorted(set().union(*syscalls.values()),
                       key=lambda call: -max(c.get(call, 0) for c in syscalls.values()))
        rows = [[call, *(f"{syscalls[n].get(call, 0):,}" for n in names)]
                for call in every if max(c.get(call, 0) for c in syscalls.values()) >= 10]
        totals = [sum(syscalls[n].values()) for n in names]
        rows.append(["**total**", *(f"{t:,}" for t in totals)])
        rows.append(["per .vtf", *(f"{t / counts['vtf']:.3f}" for t in totals)])
        out.append(table(["syscall (10 calls or more)", *names], rows))
    return "\n".join(out) + "\n"


def run_floor_comparison(args, cli, tree):
    floor = build_floor()
    counts = tree_counts(tree)
    args.machine = machine_info(tree, listers=False)
    contenders = floor_contenders(cli, floor, tree, args.baseline_cli)
    print("warm-up: every contender once", flush=True)
    for argv, env in contenders.values():
        measure(argv, env)
    args.quiet_stats = {"quiet": 0, "busy": 0}
    warm = alternate(contenders, args.rounds, False, args.quiet_wait, args.quiet_stats)
    cold, cold_note = None, ""
    if args.cold_rounds:
        if drop_caches():
            cold = alternate(contenders, args.cold_rounds, True, args.quiet_wait, args.quiet_stats)
        else:
            cold_note = "Not measured: writing /proc/sys/vm/drop_caches was not permitted."
    else:
        cold_note = "Not measured (--cold-rounds 0)."
    syscalls = instructions = None
    if args.syscalls:
        print("counting system calls with strace", flush=True)
        syscalls = {name: count_syscalls(argv, env) for name, (argv, env) in contenders.items()}
    if args.callgrind:
        print("counting instructions with callgrind", flush=True)
        instructions = {name: count_instructions(argv, env)
                        for name, (argv, env) in contenders.items()}
    section = floor_report(args, cli, counts, warm, cold, cold_note, syscalls, instructions)
    print()
    print(section)
    if args.update_docs:
        update_docs(section, FLOOR_BEGIN, FLOOR_END, "The dry run against the floor")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", type=Path, help="ostrevel-cli to time (default: build it in "
                        "build/bench-linux, Release)")
    parser.add_argument("--files", type=int, default=100_000, help="files in the tree (default 100000)")
    parser.add_argument("--seed", type=int, default=1, help="tree seed (default 1)")
    parser.add_argument("--rounds", type=int, default=5, help="timed rounds (default 5)")
    parser.add_argument("--tree", type=Path, help="use this existing tree instead of generating one")
    parser.add_argument("--workdir", type=Path, help="where to put generated trees and copies "
                        "(default: a new folder under the system temporary folder)")
    parser.add_argument("--memory-scale", type=int, nargs="?", const=1_000_000, default=0,
                        metavar="N", help="also measure peak RSS of the dry run on an N-file tree "
                        "(default N: 1000000)")
    parser.add_argument("--syscalls", action="store_true", help="count system calls with strace")
    parser.add_argument("--update-docs", action="store_true", help="write docs/benchmarks.md")
    parser.add_argument("--keep", action="store_true", help="keep the generated trees; a later run "
                        "with the same --workdir, --files and --seed reuses them")
    parser.add_argument("--floor", action="store_true", help="time the dry run's two paths "
                        "against bench/floor.c instead of the usual contenders")
    parser.add_argument("--cold-rounds", type=int, default=5, help="with --floor: rounds with the "
                        "page cache dropped before each run, as root (default 5; 0: none)")
    parser.add_argument("--callgrind", action="store_true", help="with --floor: count user-space "
                        "instructions with valgrind's callgrind")
    parser.add_argument("--quiet-wait", type=float, default=30, metavar="SECONDS", help="with "
                        "--floor: before each run, wait up to this long for the processors to be "
                        "at most 10%% busy (default 30; 0: do not wait)")
    parser.add_argument("--baseline-cli", type=Path, help="with --floor: another ostrevel-cli "
                        "(an earlier build) timed in the same rounds")
    args = parser.parse_args()

    args.load_before = " ".join(f"{x:.2f}" for x in os.getloadavg())
    cli = (args.cli or build_cli()).resolve()
    workdir = Path(args.workdir or tempfile.mkdtemp(prefix="ostrevel-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    try:
        if args.tree:
            tree = args.tree.resolve()
        else:
            tree = make_tree_in(workdir, "tree", args.files, args.seed)
        if args.floor:
            run_floor_comparison(args, cli, tree)
            return
        counts = tree_counts(tree)
        args.machine = machine_info(tree)
        copy = workdir / "copy"

        results = bench_rounds(cli, tree, copy, args.rounds)
        # The real run must have done the work the dry run counts.
        left = walk_and_read.scan(copy)
        if left != (counts["vtf"], 0):
            sys.exit(f"run_bench.py: after the real run, {left[1]} of {left[0]} files still above 7.4")
        run_quiet(["rm", "-rf", copy])

        syscalls = None
        if args.syscalls:
            print("counting system calls with strace", flush=True)
            syscalls = (count_syscalls([cli, "--dry-run", tree]),
                        count_syscalls(["find", tree, "-iname", "*.vtf"]),
                        count_syscalls(["fdfind", "-u", "-e", "vtf", ".", tree]))

        scale = None
        if args.memory_scale:
            big = make_tree_in(workdir, "big", args.memory_scale, args.seed)
            measure([cli, "--dry-run", big])  # warm-up
            runs = [measure([cli, "--dry-run", big]) for _ in range(2)]
            scale = {**tree_counts(big),
                     "wall": statistics.median(r["wall"] for r in runs),
                     "rss": max(r["rss"] for r in runs),
                     "load": f"{os.getloadavg()[0]:.2f}"}
            if not args.keep:
                print("removing", big, flush=True)
                run_quiet(["rm", "-rf", big])
                (workdir / "big.stamp").unlink(missing_ok=True)

        section = report(args, cli, results, counts, scale, syscalls)
        print()
        print(section)
        if args.update_docs:
            update_docs(section)
    finally:
        if not args.keep and not args.workdir:
            shutil.rmtree(workdir, ignore_errors=True)
        elif not args.keep and not args.tree:
            shutil.rmtree(workdir / "tree", ignore_errors=True)
            (workdir / "tree.stamp").unlink(missing_ok=True)


if __name__ == "__main__":
    main()
