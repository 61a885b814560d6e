# Shared by the end-to-end scripts here; sourced, with $src set to the source folder.

fail() { echo "FAIL: $*" >&2; exit 1; }

# run_headless <build folder> <temp folder> <screenshot> [NAME=value...]
# The README's run command without a display, on the built folder as it is, its temp files
# in <temp folder>. Its output is kept in <temp folder>/out. Fails unless it ended well and
# the start page loaded with the bridge.
run_headless() {
  local build=$1 tmp=$2 shot=$3
  shift 3
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY TMPDIR="$tmp" BUILD_DIR="$build" QUENDA_RUN_NO_BUILD=1 "$@" \
    timeout 240 "$src/scripts/run" --port 0 --screenshot "$shot" >"$tmp/out" 2>&1 || status=$?
  cat "$tmp/out"
  [ "$status" = 0 ] || fail "scripts/run exited with $status"
  grep -q '^page loaded: .*(bridge: yes)$' "$tmp/out" || fail "the start page did not load with the bridge"
  [ -s "$shot" ] || fail "no screenshot"
}

# build_deb <build folder> <output folder>
# The Debian package of a built tree, made by cpack in <output folder> (its staging too, so
# runs on the same build folder do not meet); prints the package's path.
build_deb() {
  local build=$1 out=$2
  mkdir -p "$out"
  (cd "$build" && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
  local debs=("$out"/quenda_*_amd64.deb)
  [ -f "${debs[0]}" ] || fail "cpack made no quenda_<version>_amd64.deb"
  echo "${debs[0]}"
}
