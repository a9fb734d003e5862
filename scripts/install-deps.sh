#!/usr/bin/env bash
# Installs the Debian packages that building and testing Ostrevel need, when
# they are missing. Usage: scripts/install-deps.sh [build|test]
#   build: the native build of ostrevel-cli and its Debian package
#   test:  everything: native, sanitizers, the Windows cross build (and npm,
#          which fetches zstd's sources for it), Wine, Xvfb, the fuzzer, the
#          hostile suite's tools (strace, ACLs, attributes), lintian for the
#          Debian package, the shells whose completions the tests run, and
#          Pillow, the independent BC7 and BC6H decoder the tests compare with
set -euo pipefail

what="${1:-test}"
packages=(cmake make g++ libgtest-dev liburing-dev zlib1g-dev libzstd-dev lzma-dev liblzma-dev
          python3 dpkg-dev)
if [ "$what" = test ]; then
    packages+=(googletest g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64
               xvfb xauth xdotool imagemagick clang libclang-rt-14-dev passwd
               strace acl attr util-linux clang-format libz-mingw-w64-dev zstd
               lintian zsh fish python3-pil)
    # npm fetches zstd's sources for the Windows build. A Node.js from elsewhere
    # (NodeSource's nodejs) brings its own npm, which Debian's npm conflicts with.
    if ! command -v npm >/dev/null; then
        packages+=(npm)
    fi
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
