#!/bin/sh
# Rebuild resources/ostrevel.ico from the SVG sources in this folder.
#
# Needs the Debian packages
#   librsvg2-bin  (rsvg-convert: SVG -> PNG)
#   python3       (make-ico.py / check-icon.py, standard library only)
# When one is missing and we run as root, they are installed with apt-get;
# otherwise the script says what to install and stops.
#
# usage: build-icon.sh [OUT.ico]          default: ../ostrevel.ico
#   OSTREVEL_ICON_PNGS=DIR build-icon.sh  also keeps the rendered PNGs in DIR
#
# Sizes 256..48 come from ostrevel.svg; 32 and 16 px have their own
# pixel-aligned drawings, since the big one scaled down looks blurry there.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../ostrevel.ico"}

missing=
command -v rsvg-convert >/dev/null 2>&1 || missing="$missing librsvg2-bin"
command -v python3 >/dev/null 2>&1 || missing="$missing python3"
if [ -n "$missing" ]; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "build-icon.sh: installing$missing" >&2
        apt-get update -qq
        # shellcheck disable=SC2086 # word splitting of the package list is wanted
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null
    else
        echo "build-icon.sh: please install:$missing (apt-get install$missing)" >&2
        exit 1
    fi
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

render() { # render SVG SIZE
    rsvg-convert --width "$2" --height "$2" --format png --output "$tmp/$2.png" "$here/$1"
}
for size in 256 128 64 48; do
    render ostrevel.svg "$size"
done
render ostrevel-32.svg 32
render ostrevel-16.svg 16

python3 "$here/make-ico.py" "$out" \
    "$tmp/256.png" "$tmp/128.png" "$tmp/64.png" "$tmp/48.png" "$tmp/32.png" "$tmp/16.png"
python3 "$here/check-icon.py" "$out"

if [ -n "${OSTREVEL_ICON_PNGS:-}" ]; then
    mkdir -p "$OSTREVEL_ICON_PNGS"
    cp "$tmp"/*.png "$OSTREVEL_ICON_PNGS"/
fi
