#!/usr/bin/env bash
# The Debian package on this machine: installed with dpkg, the installed client started by
# an ordinary user on a private X server against the demo service, where it must load the
# start page with its own bridge module; then removed and purged, which must leave nothing
# of the package while the user's own settings and downloads stay.
#   package_test.sh <source folder> <build folder>
# Exits with 77 (skipped) where a package cannot be installed: not root, no dpkg, or a
# quenda package that is not this test's is installed already. Runs on one machine wait
# for each other; a run that fails still removes what it installed.
set -euo pipefail
src=$1
build=$(cd "$2" && pwd)
skip() { echo "SKIPPED: $*"; exit 77; }
source "$src/tests/ship/common.sh"

[ "$(id -u)" = 0 ] || skip "installing a package needs root"
for tool in dpkg dpkg-deb cpack setpriv flock; do
  command -v "$tool" >/dev/null || skip "$tool is not available"
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quenda-package-test.XXXXXX")
installed=0 began=0
cleanup() {
  if [ "$installed" = 1 ]; then
    dpkg --purge quenda >/dev/null || echo "could not remove the package" >&2
  fi
  # Whatever a failed run left of the package goes too: none of it was there before.
  if [ "$began" = 1 ]; then
    rm -rf /opt/quenda
    tac "$tmp/new-paths" | while read -r p; do
      if [ -d "$p" ]; then rmdir --ignore-fail-on-non-empty "$p"; else rm -f "$p"; fi || true
    done
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

deb=$(build_deb "$build" "$tmp/pkg")

# One run at a time installs a quenda package on this machine.
lockdir=/run/lock
[ -d "$lockdir" ] || lockdir=/tmp
exec 9>"$lockdir/quenda-package-test.lock"
flock -w 900 9 || fail "another package test kept the machine for 15 minutes"
if dpkg-query -W -f='${Status}' quenda 2>/dev/null | grep -q 'ok installed'; then
  skip "a quenda package is installed already and is left alone (dpkg --purge quenda to run this test)"
fi
[ ! -e /opt/quenda ] || skip "/opt/quenda exists already and is left alone"

# What removal must take away: every path of the package that is not there before.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's:^\./:/:; s:/$::' | grep -v '^$' >"$tmp/paths"
while read -r p; do [ -e "$p" ] || echo "$p"; done <"$tmp/paths" >"$tmp/new-paths"
grep -qx /opt/quenda "$tmp/new-paths" || fail "the package does not bring /opt/quenda"

began=1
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
while read -r p; do [ -e "$p" ] || fail "$p was not installed"; done <"$tmp/paths"
entry=$(ls /usr/share/applications/*.desktop | xargs grep -lx 'Exec=/opt/quenda/quenda')
desktop-file-validate "$entry" || fail "the menu entry is not a valid desktop entry"
desktop-file-validate /opt/quenda/quenda.desktop || fail "the folder's launcher is not a valid desktop entry"
[ "$(identify -format '%w %h' "/usr/share/icons/hicolor/256x256/apps/$(basename "$entry" .desktop).png")" = "256 256" ] ||
  fail "the icon is not 256x256"

# The user's own settings and downloads, from before and for after the package.
uid=65534 gid=65534
user_data=$tmp/user-data
mkdir -p "$user_data/quenda/Downloads"
printf '[Config]\nNoShowLnk=1\n' >"$user_data/quenda/config.ini"
echo template >"$user_data/quenda/Downloads/12@report.docx"
(cd "$user_data" && find . | sort) >"$tmp/user-data.list"
chown -R "$uid:$gid" "$user_data"

# scripts/run makes the run's home and runtime folders as root; the wrapper hands them to
# the user, whose data folder is the one above, and starts the installed client as them.
cat >"$tmp/as-user" <<WRAPPER
#!/bin/sh
set -e
chmod o+x "\$(dirname "\$HOME")"
chown -R $uid:$gid "\$HOME" "\$XDG_RUNTIME_DIR"
export XDG_DATA_HOME=$user_data TMPDIR=\$XDG_RUNTIME_DIR
exec setpriv --reuid=$uid --regid=$gid --clear-groups -- /opt/quenda/quenda "\$@"
WRAPPER
chmod 755 "$tmp/as-user"
chmod 711 "$tmp"
mkdir -m 711 "$tmp/run"
run_headless "$build" "$tmp/run" "$tmp/page.png" QUENDA_RUN_CLIENT="$tmp/as-user"
grep -qx 'bridge module: /opt/quenda/webext/libquenda-webext.so' "$tmp/run/out" ||
  fail "the installed client did not use its own bridge module"

# The user's run wrote nothing into the package's folder.
find /opt/quenda | sort >"$tmp/opt-after-run"
grep '^/opt/quenda' "$tmp/paths" | sort | diff - "$tmp/opt-after-run" ||
  fail "the user's run changed /opt/quenda"

# An administrator's run keeps settings and downloads beside the executable, as the
# package's own: removing keeps them, purging takes them.
printf '[Config]\nNoShowLnk=1\n' >/opt/quenda/config.ini
mkdir /opt/quenda/Downloads
echo template >/opt/quenda/Downloads/7@plan.pptx
echo partial >/opt/quenda/Downloads/8@draft.pptx_temp

leftovers() { while read -r p; do [ ! -e "$p" ] || echo "$p"; done <"$tmp/new-paths"; }
dpkg -r quenda >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log"; fail "dpkg -r failed"; }
[ "$(leftovers)" = /opt/quenda ] || fail "removing left behind: $(leftovers)"
kept=$(cd /opt/quenda && find . | sort | tr '\n' ' ')
[ "$kept" = ". ./Downloads ./Downloads/7@plan.pptx ./Downloads/8@draft.pptx_temp ./config.ini " ] ||
  fail "removing kept other than the administrator's settings and downloads: $kept"

dpkg --purge quenda >"$tmp/purge.log" 2>&1 || { cat "$tmp/purge.log"; fail "dpkg --purge failed"; }
installed=0
[ -z "$(leftovers)" ] || fail "purging left behind: $(leftovers)"
! dpkg-query -W quenda >/dev/null 2>&1 || fail "dpkg still knows the package"

(cd "$user_data" && find . | sort) | diff "$tmp/user-data.list" - | grep '^<' &&
  fail "the user's settings or downloads went with the package"
echo "PASS"
