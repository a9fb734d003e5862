#!/usr/bin/env bash
# Runs the hostile end-to-end tests against one ostrevel-cli binary.
# Usage: tests/hostile/run-hostile.sh CLI_PATH
# As root (as in CI) it also makes the unprivileged user that some cases run
# as, like scripts/run-unprivileged.sh does.
set -euo pipefail
if [ "$#" -ne 1 ]; then
    echo "usage: $0 CLI_PATH" >&2
    exit 2
fi
cli="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"

user="${OSTREVEL_TEST_USER:-ostrevel-test}"
if [ "$(id -u)" -eq 0 ]; then
    id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user"
fi
for tool in strace setfacl getfacl losetup; do
    command -v "$tool" >/dev/null 2>&1 || echo "note: $tool is missing; the cases that need it are skipped" >&2
done

# Unbuffered, so that the summary follows the test lines in order.
OSTREVEL_TEST_USER="$user" exec python3 -u "$here/hostile_test.py" "$cli"
