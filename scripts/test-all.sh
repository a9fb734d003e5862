#!/usr/bin/env bash
# Installs what is missing, checks the formatting, the layers and the links of
# the documentation, builds everything (native, native with
# AddressSanitizer + UndefinedBehaviorSanitizer, Windows cross build) and runs
# every test: native, sanitized, under Wine (window tests on a virtual X
# display), the permission tests as an unprivileged user, the hostile
# end-to-end suite (races, signals, closed descriptors, odd permissions) and a
# short fuzzing run. Works as root on a machine with no display.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

scripts/install-deps.sh test

step() { printf '\n=== %s\n' "$*"; }

step "formatting (clang-format, .clang-format), layers and documentation links"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
scripts/check-layers.sh
python3 scripts/check-links-test.py
scripts/check-links.py

for preset in linux linux-sanitize windows; do
    step "build: $preset"
    cmake --preset "$preset" -DOSTREVEL_BUILD_TESTS=ON -DOSTREVEL_WARNINGS_AS_ERRORS=ON >/dev/null
    cmake --build --preset "$preset"
done

# Wine's first start builds its prefix; do it once, outside the timed tests.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1 || true

for preset in linux linux-sanitize windows; do
    step "test: $preset"
    ctest --preset "$preset"
done

step "permission tests as an unprivileged user"
scripts/run-unprivileged.sh build/linux/tests/platform/platform_tests build/linux/tests/run/run_tests \
    build/linux/tests/vtf/vtf_tests build/windows/tests/platform/platform_tests.exe

step "hostile end-to-end suite"
tests/hostile/run-hostile.sh build/linux/cli/ostrevel-cli

if [ -x tests/fuzz/run-fuzz.sh ]; then
    step "fuzzing"
    tests/fuzz/run-fuzz.sh
fi

step "all tests passed"
