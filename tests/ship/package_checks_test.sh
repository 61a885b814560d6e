#!/usr/bin/env bash
# The Debian package as Debian's package checker and a software centre see it: lintian
# reports nothing but the /opt location (chosen: a self-contained application folder), the
# AppStream metadata is valid, and the menu entry, icon and metadata share one application
# id. Needs no root: the package is only unpacked.
#   package_checks_test.sh <source folder> <build folder>
set -euo pipefail
src=$1
build=$(cd "$2" && pwd)
source "$src/tests/ship/common.sh"
for tool in cpack dpkg-deb lintian appstreamcli desktop-file-validate; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quenda-package-checks.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

deb=$(build_deb "$build" "$tmp/pkg")

# Errors and warnings fail; informational tags are shown for the record.
lintian --display-info --fail-on error,warning --suppress-tags dir-or-file-in-opt "$deb" ||
  fail "lintian found errors or warnings"

root=$tmp/root
dpkg-deb -x "$deb" "$root"

# One application id throughout: the metadata's file name and <id>, its launchable, the
# menu entry's file name and its icon.
metas=("$root"/usr/share/metainfo/*)
[ ${#metas[@]} = 1 ] && [ -f "${metas[0]}" ] || fail "not exactly one file in /usr/share/metainfo: ${metas[*]}"
meta=${metas[0]}
id=$(basename "$meta" .metainfo.xml)
[ "$id" != "$(basename "$meta")" ] || fail "$(basename "$meta") is not named <id>.metainfo.xml"
[[ "$id" =~ ^[a-z0-9]+(\.[a-z0-9_-]+){2,}$ ]] || fail "the application id $id is not a reverse-DNS name"
ids=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$meta")
[ "$ids" = "$id" ] || fail "the metadata's <id> is \"$ids\", its file is named for $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" ||
  fail "the metadata does not launch $id.desktop"
entries=$(cd "$root/usr/share/applications" && ls)
[ "$entries" = "$id.desktop" ] || fail "the menu entries are \"$entries\", not $id.desktop alone"
entry=$root/usr/share/applications/$id.desktop
desktop-file-validate "$entry" || fail "the menu entry is not a valid desktop entry"
grep -qx "Icon=$id" "$entry" || fail "the menu entry's icon is not named $id"
[ -f "$root/usr/share/icons/hicolor/256x256/apps/$id.png" ] || fail "no icon $id.png in the hicolor theme"
grep -qx 'Exec=/opt/quenda/quenda' "$entry" || fail "the menu entry does not start /opt/quenda/quenda"
[ -x "$root/opt/quenda/quenda" ] || fail "the entry's program is not in the package"

# Valid alone, and together with the menu entry and icon it points at.
appstreamcli validate --no-net --pedantic "$meta" || fail "the AppStream metadata is not valid"
appstreamcli validate-tree --no-net "$root" || fail "the package's AppStream tree is not valid"
for tag in name summary description screenshot content_rating; do
  grep -q "<$tag[ >/]" "$meta" || fail "the metadata has no <$tag>"
done
echo "PASS"
