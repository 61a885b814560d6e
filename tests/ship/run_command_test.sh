#!/usr/bin/env bash
# The README's run command without a display, on a build folder that is already built: it
# must end by itself, and its screenshot must show the loaded page in the frameless window
# with the caption buttons.
#   run_command_test.sh <source folder> <build folder>
set -euo pipefail
src=$1
build=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quenda-run-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$tmp/t"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$tmp/t" BUILD_DIR="$build" QUENDA_RUN_NO_BUILD=1 \
  timeout 240 "$src/scripts/run" --port 0 --screenshot "$tmp/shots/page.png" >"$tmp/out" 2>&1 || status=$?
cat "$tmp/out"
[ "$status" = 0 ] || fail "scripts/run exited with $status"
grep -q '^page loaded: .*(bridge: yes)$' "$tmp/out" || fail "the start page did not load with the bridge"
grep -qx "screenshot: $tmp/shots/page.png" "$tmp/out" || fail "the screenshot's path was not printed"
[ -s "$tmp/shots/page.png" ] || fail "no screenshot"
[ "$(identify -format '%m %w %h' "$tmp/shots/page.png")" = "PNG 1024 768" ] || fail "not a PNG of the whole screen"

# The window is all that is on the empty screen: trimming the background leaves it alone.
read -r w h x y < <(convert "$tmp/shots/page.png" -trim -format '%w %h %X %Y\n' info:)
[ "$w $h" = "800 572" ] || fail "the window is ${w}x${h}, not 800x572"
# A drawn page has text and pictures; an empty window has a handful of flat colours.
colours=$(convert "$tmp/shots/page.png" -crop "800x572$x$y" +repage -format '%k' info:)
[ "$colours" -gt 500 ] || fail "the window shows no page ($colours colours)"
# The caption buttons, three of 30x30 in the top right corner: dark glyphs on a light ground.
light=$(convert "$tmp/shots/page.png" -crop "90x30+$((${x#+} + 710))+${y#+}" +repage \
          -colorspace Gray -threshold 50% -format '%[fx:mean]' info:)
awk -v l="$light" 'BEGIN { exit !(l > 0.6 && l < 0.995) }' || fail "no caption buttons (light share $light)"

# The run's private home and server files are gone with it.
if compgen -G "$tmp/t/quenda-run.*" >/dev/null; then fail "the run left its folder behind"; fi
echo "PASS"
