#!/usr/bin/env bash
# Installs what is missing, builds ostrevel-cli natively and runs it with the
# arguments given (its help when none are given).
# Usage: scripts/build-and-run.sh [ostrevel-cli options] [FOLDER...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build
cmake --preset linux -DOSTREVEL_BUILD_TESTS=OFF >/dev/null
cmake --build --preset linux --target ostrevel-cli

if [ "$#" -eq 0 ]; then
    set -- --help
fi
exec build/linux/cli/ostrevel-cli "$@"
