#!/usr/bin/env bash
# Takes docs/screenshot.png and docs/results-window.png from a real run of
# Ostrevel.exe under Wine on a virtual display: textures hexed, one skipped
# (a format number no engine branch defines) and one that cannot be written (read-only, which
# only a user other than root meets), so that both pictures show problems.
# Usage: tests/window/take-screenshots.sh [build/windows/app/Ostrevel.exe]
set -euo pipefail
cd "$(dirname "$0")/../.."
exe="$(realpath "${1:-build/windows/app/Ostrevel.exe}")"
docs="$(realpath docs)"

source scripts/unprivileged-user.sh

stage="$(mktemp -d /tmp/ostrevel-screenshots.XXXXXX)"
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"
cp "$exe" "$stage/Ostrevel.exe"
cp cmake/wine-run tests/window/screenshot-steps.sh "$stage/"
python3 - "$stage/mod/materials" <<'PY'
import os, struct, sys
root = sys.argv[1]
def vtf(minor, image_format=0):
    data = bytearray((0xA0 + i % 32) for i in range(64))
    data[0:12] = b"VTF\0" + struct.pack("<II", 7, minor)
    data[52:56] = struct.pack("<I", image_format)
    data[56] = 1
    data[57:61] = b"\xff\xff\xff\xff"
    return bytes(data)
files = {
    "brick/brick01.vtf": vtf(5), "brick/brick02.vtf": vtf(5),
    "metal/plate.vtf": vtf(5), "metal/plate_normal.vtf": vtf(5),
    "skybox/sky_hdr.vtf": vtf(5, 72),
    "decals/graffiti.vtf": vtf(5),
}
for name, data in files.items():
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
os.chmod(os.path.join(root, "decals/graffiti.vtf"), 0o444)
PY
chown -R "$user" "$stage" 2>/dev/null || true
chmod 444 "$stage/mod/materials/decals/graffiti.vtf"

# A new Wine prefix: nothing remembered from an earlier start.
(cd "$stage" && "${runas[@]}" env HOME="$home" WINEPREFIX="$stage/prefix" \
    xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24 -nolisten tcp" \
    sh ./screenshot-steps.sh)
cp "$stage/screenshot.png" "$docs/screenshot.png"
cp "$stage/results-window.png" "$docs/results-window.png"
echo "docs/screenshot.png and docs/results-window.png updated"
