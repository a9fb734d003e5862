#!/usr/bin/env bash
# Takes the pictures of the README and the user guide from a real run of
# Ostrevel.exe under Wine on a virtual display, at 96 DPI (docs/screenshot.png,
# docs/results-window.png) and at 192 DPI (the same with -192): a VPK archive
# dropped with three folders, the archive's textures hexed but one skipped (a
# format number no engine branch defines), loose textures hexed, and one that
# cannot be written (read-only, which only a user other than root meets), so
# that both pictures show an archive's rows and problems.
# Usage: tests/window/take-screenshots.sh [build/windows/app/Ostrevel.exe]
set -euo pipefail
cd "$(dirname "$0")/../.."
exe="$(realpath "${1:-build/windows/app/Ostrevel.exe}")"
docs="$(realpath docs)"
writer="$(realpath tests/vpk)"

source scripts/unprivileged-user.sh

stage="$(mktemp -d /tmp/ostrevel-screenshots.XXXXXX)"
trap 'rm -rf "$stage"' EXIT
chmod 755 "$stage"
cp "$exe" "$stage/Ostrevel.exe"
cp cmake/wine-run tests/window/screenshot-steps.sh "$stage/"

# The same mod for each picture, as it was before any run.
make_mod() {
    rm -rf "$stage/mod"
    python3 - "$stage/mod" "$writer" <<'PY'
import os, struct, sys
root, writer = sys.argv[1], sys.argv[2]
sys.path.insert(0, writer)
import vpk_writer
def vtf(minor, image_format=0):
    data = bytearray((0xA0 + i % 32) for i in range(64))
    data[0:12] = b"VTF\0" + struct.pack("<II", 7, minor)
    data[52:56] = struct.pack("<I", image_format)
    data[56] = 1
    data[57:61] = b"\xff\xff\xff\xff"
    return bytes(data)
files = {
    "materials/brick/brick01.vtf": vtf(5), "materials/brick/brick02.vtf": vtf(5),
    "materials/metal/plate.vtf": vtf(5), "materials/metal/plate_normal.vtf": vtf(5),
    "materials/decals/graffiti.vtf": vtf(5),
}
for name, data in files.items():
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
vpk_writer.write_vpk(os.path.join(root, "pak01_dir.vpk"), [
    ("materials/props/crate01.vtf", vtf(5), "archive 0"),
    ("materials/props/crate01_normal.vtf", vtf(5), "archive 0"),
    ("materials/nature/grass_dry.vtf", vtf(5), "archive 0"),
    ("materials/skybox/sky_hdr.vtf", vtf(5, 72), "archive 0"),
])
PY
    chown -R "$user" "$stage/mod" 2>/dev/null || true
    chmod 444 "$stage/mod/materials/decals/graffiti.vtf"
}

chown "$user" "$stage" 2>/dev/null || true
for shot in "96 1024x768 " "192 2048x1536 -192"; do
    read -r dpi screen suffix <<<"$shot"
    make_mod
    # A new Wine prefix for each: nothing remembered from an earlier start.
    rm -rf "$stage/prefix"
    (cd "$stage" && "${runas[@]}" env HOME="$home" WINEPREFIX="$stage/prefix" \
        xvfb-run --auto-servernum --server-args="-screen 0 ${screen}x24 -nolisten tcp" \
        sh ./screenshot-steps.sh "$dpi")
    cp "$stage/screenshot.png" "$docs/screenshot${suffix:-}.png"
    cp "$stage/results-window.png" "$docs/results-window${suffix:-}.png"
done
echo "docs/screenshot.png, docs/results-window.png and their -192 versions updated"
