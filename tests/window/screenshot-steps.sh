#!/bin/sh
# The steps of take-screenshots.sh on the virtual display, in the stage folder.
# Usage: screenshot-steps.sh DPI
set -eu
dpi=${1:-96}
./wine-run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
./wine-run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null 2>&1
wineserver -w
here=$(pwd | sed 's|/|\\|g')
./wine-run Ostrevel.exe "Z:$here\\mod\\pak01_dir.vpk" "Z:$here\\mod\\materials\\brick" \
    "Z:$here\\mod\\materials\\metal\\" "Z:$here\\mod\\materials\\decals" &

# The largest visible window of that title: the application's own window,
# which carries the taskbar button, has the main window's title and no size.
window() {
    i=0
    while :; do
        best="" best_area=0
        for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null); do
            eval "$(xdotool getwindowgeometry --shell "$id")"
            if [ $((WIDTH * HEIGHT)) -gt "$best_area" ]; then
                best=$id best_area=$((WIDTH * HEIGHT))
            fi
        done
        if [ "$best_area" -gt 2500 ]; then
            echo "$best"
            return
        fi
        i=$((i + 1)); [ $i -lt 100 ] || { echo "no window $1" >&2; exit 1; }
        sleep 0.2
    done
}
# The error report, the largest window of that title while it is up: OK.
# Enter on the main window would press its button.
report=$(window '^Ostrevel - 7.5 to 7.4$')
sleep 2
xdotool windowfocus --sync "$report" key Return 2>/dev/null || true
sleep 2
main=$(window '^Ostrevel - 7.5 to 7.4$')
import -window "$main" screenshot.png
# Details, by keyboard: Tab to the link, Enter; then every row, not only the
# problems (Alt+P), so that the archive's textures hexed show too.
xdotool windowfocus --sync "$main" key Tab key Return
results=$(window '^Ostrevel - Results$')
sleep 1
xdotool windowfocus --sync "$results" key alt+p
sleep 1
import -window "$results" results-window.png
xdotool windowfocus --sync "$main" key alt+F4 || true
wineserver -k 2>/dev/null || true
