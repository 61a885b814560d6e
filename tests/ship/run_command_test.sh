#!/usr/bin/env bash
# The README's run command without a display, on a build folder that is already built: it
# must end by itself, and its screenshot must show the loaded page in the frameless window
# with the caption buttons.
#   run_command_test.sh <source folder> <build folder>
set -euo pipefail
src=$1
build=$(cd "$2" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quenda-run-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
source "$src/tests/ship/common.sh"

mkdir "$tmp/t"
run_headless "$build" "$tmp/t" "$tmp/shots/page.png"
grep -qx "bridge module: $build/app/webext/libquenda-webext.so" "$tmp/t/out" ||
  fail "the page's bridge is not the module of this build"
grep -qx "screenshot: $tmp/shots/page.png" "$tmp/t/out" || fail "the screenshot's path was not printed"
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
