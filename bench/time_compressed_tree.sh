#!/usr/bin/env bash
# Times ostrevel-cli over fresh copies (warm in the page cache) of trees made
# by make_compressed_tree.py: the lowering changes files in place, so every
# round starts from the tree as generated.
# Usage: bench/time_compressed_tree.sh CLI ROUNDS TREE...
set -euo pipefail
cli="$1"
rounds="$2"
shift 2
for tree in "$@"; do
    for round in $(seq "$rounds"); do
        rm -rf "$tree.work"
        cp -a "$tree" "$tree.work"
        sync
        /usr/bin/time -f "$(basename "$tree") round $round: %e s wall, %U s user, %S s sys, %M KB peak" \
            "$cli" -q "$tree.work"
    done
    rm -rf "$tree.work"
done
