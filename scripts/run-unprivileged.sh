#!/usr/bin/env bash
# Runs test programs as an unprivileged user, so that the tests that need file
# permissions to be enforced really run: root, and Wine run by root, ignore the
# read-only attribute. A test that finds permissions not enforced fails here
# instead of skipping (OSTREVEL_REQUIRE_UNPRIVILEGED=1).
# Usage: scripts/run-unprivileged.sh PROGRAM... (.exe programs run under Wine)
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/unprivileged-user.sh

# The programs are copied where the user can reach them, whatever the
# permissions of the checkout's folders.
stage="$(mktemp -d /tmp/ostrevel-unprivileged.XXXXXX)"
trap 'rm -rf "$stage"' EXIT
cp cmake/wine-run "$stage/"
chmod 755 "$stage"

status=0
for program in "$@"; do
    name="$(basename "$program")"
    cp "$program" "$stage/$name"
    chmod 755 "$stage/$name"
    command=("$stage/$name")
    case "$name" in
        *.exe) command=("$stage/wine-run" "$stage/$name") ;;
    esac
    echo "--- $name, run as $user"
    if ! (cd "$stage" && "${runas[@]}" env HOME="$home" TMPDIR=/tmp \
            OSTREVEL_REQUIRE_UNPRIVILEGED=1 "${command[@]}"); then
        status=1
    fi
done
exit "$status"
