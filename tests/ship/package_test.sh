#!/usr/bin/env bash
# The Debian package: built with cpack from a built tree, installed with dpkg, and the
# installed client started on a private X server against the demo service, where it must
# load the start page with its own bridge module. Removes the package afterwards.
#   package_test.sh <source folder> <build folder>
# Exits with 77 (skipped) where a package cannot be installed: not root, no dpkg, or a
# quenda package that is not this test's is installed already.
set -euo pipefail
src=$1
build=$(cd "$2" && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
source "$src/tests/ship/common.sh"

[ "$(id -u)" = 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb cpack; do
  command -v "$tool" >/dev/null || skip "$tool is not available"
done
if dpkg-query -W -f='${Status}' quenda 2>/dev/null | grep -q 'ok installed'; then
  skip "a quenda package is installed already and is left alone (dpkg --purge quenda to run this test)"
fi
[ ! -e /opt/quenda ] || skip "/opt/quenda exists already and is left alone"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quenda-package-test.XXXXXX")
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    dpkg --purge quenda >/dev/null || echo "could not remove the package" >&2
    # The client made its download folder there; the folder was not there before.
    rm -rf /opt/quenda
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; fail "cpack failed"; }
debs=("$tmp"/pkg/quenda_*_amd64.deb)
[ -f "${debs[0]}" ] || fail "cpack made no quenda_<version>_amd64.deb"
deb=${debs[0]}
dpkg-deb -c "$deb"

# Another package manager run may hold the lock for a while: wait for it, within bounds.
for attempt in $(seq 60); do
  if dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1; then
    installed=1
    break
  fi
  grep -qi 'lock' "$tmp/dpkg.log" || { cat "$tmp/dpkg.log"; installed=1; fail "dpkg -i failed"; }
  [ "$attempt" -lt 60 ] || { cat "$tmp/dpkg.log"; fail "the package database stayed locked"; }
  sleep 2
done

# The application folder under /opt, the menu entry and the icon.
for f in /opt/quenda/quenda /opt/quenda/webext/libquenda-webext.so /opt/quenda/quenda.png \
         /opt/quenda/quenda.desktop /usr/share/applications/quenda.desktop \
         /usr/share/icons/hicolor/256x256/apps/quenda.png; do
  [ -f "$f" ] || fail "$f was not installed"
done
[ -x /opt/quenda/quenda ] || fail "the installed client is not executable"
entry=/usr/share/applications/quenda.desktop
grep -qx 'Exec=/opt/quenda/quenda' "$entry" || fail "the menu entry does not start /opt/quenda/quenda"
grep -qx 'Icon=quenda' "$entry" || fail "the menu entry does not name the icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "the menu entry is not a valid desktop entry"
  desktop-file-validate /opt/quenda/quenda.desktop || fail "the folder's launcher is not a valid desktop entry"
fi
[ "$(identify -format '%w %h' /usr/share/icons/hicolor/256x256/apps/quenda.png)" = "256 256" ] ||
  fail "the icon is not 256x256"

# The installed client against the demo service of this build.
mkdir "$tmp/run"
run_headless "$build" "$tmp/run" "$tmp/page.png" QUENDA_RUN_CLIENT=/opt/quenda/quenda
grep -qx 'bridge module: /opt/quenda/webext/libquenda-webext.so' "$tmp/run/out" ||
  fail "the installed client did not use its own bridge module"
echo "PASS"
