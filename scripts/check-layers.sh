#!/usr/bin/env bash
# The layers' rule, checked on every include: platform/ knows nothing above
# it, patcher/vtf/ and patcher/vpk/ (pure format code) know nothing of
# patcher/run/ (nor vpk/ of vtf/ or of files), and the
# core knows neither front end, and the tests' readers of archives know none
# of the program. A violation names the file and the include.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
forbid() {  # forbid FOLDER PATTERN REASON
    local hits
    hits="$(git ls-files "$1" | grep -E '\.(cpp|h)$' | xargs grep -nE "#include \"($2)" || true)"
    if [ -n "$hits" ]; then
        echo "$3:"
        echo "$hits"
        status=1
    fi
}
forbid platform/ 'patcher/|cli/|app/|\.\./\.\./' "platform/ must not include the core or the front ends"
forbid patcher/vtf/ 'patcher/run/|\.\./run/|cli/|app/' "patcher/vtf/ must not include patcher/run/ or the front ends"
forbid patcher/vpk/ 'patcher/run/|patcher/vtf/|platform/|\.\./|cli/|app/' "patcher/vpk/ (pure format code) must not include the rest"
forbid patcher/bsp/ 'patcher/run/|patcher/vtf/|patcher/vpk/|platform/|\.\./|cli/|app/' "patcher/bsp/ (pure format code) must not include the rest"
forbid patcher/bytes/ 'patcher/|platform/|\.\./|cli/|app/' "patcher/bytes/ (the formats' numbers) must include nothing of the project"
forbid patcher/run/ 'cli/|app/' "patcher/run/ must not include the front ends"
forbid cli/ 'app/' "cli/ must not include app/"
# The tests' readers check what the program wrote: they share none of its code.
for reader in 'tests/support/*_reader.*' 'tests/support/md5_sum.*' 'tests/support/lzma_decode*'; do
    forbid "$reader" 'patcher/|platform/|\.\./' "the tests' readers must not include the program's code"
done
exit "$status"
