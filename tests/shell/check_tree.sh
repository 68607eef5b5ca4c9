#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Uses an installed imgflt tree on its own, as a user and a host author
# would, with no build tree and no LD_LIBRARY_PATH:
#   check_tree.sh PREFIX SAMPLES_DIR VERSION WORK_DIR
# PREFIX holds bin/imgtool; the module, imgflt.pc and the CMake package are
# looked for under PREFIX/lib (lib/imgflt or Debian's lib/TRIPLET/imgflt).
# For packages unpacked into a folder, whose .pc files name /usr,
# PKG_CONFIG_SYSROOT_DIR names that folder.
# Prints each check; the exit status is 1 when any failed.
set -uo pipefail
prefix=$1
samples=$2
version=$3
work=$4
mkdir -p "$work"
unset LD_LIBRARY_PATH
imgtool=$prefix/bin/imgtool
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

step() { echo "-- $*"; }

module=$(find "$prefix/lib" -path '*/imgflt/imgflt.so' -print -quit)
pcfile=$(find "$prefix/lib" -name imgflt.pc -print -quit)
[ -n "$module" ] || fail "no imgflt/imgflt.so under $prefix/lib"
[ -e "$(dirname "$module")/libhostkernel.so" ] || fail "no libhostkernel.so beside $module"
[ -n "$pcfile" ] || fail "no imgflt.pc under $prefix/lib"

step "run paths stay inside the tree"
for binary in "$imgtool" "$module" "$(dirname "$module")/libhostkernel.so"; do
  runpath=$(readelf -d "$binary" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  case $runpath in
    '$ORIGIN'*) echo "   $(basename "$binary"): $runpath" ;;
    *) fail "$binary: run path '$runpath' is not relative to \$ORIGIN" ;;
  esac
done

step "imgtool --version"
"$imgtool" --version | tee "$work/version"
expected=$(printf 'imgtool %s\nfilter module: %s' "$version" "$(realpath "$module")")
[ "$(cat "$work/version")" = "$expected" ] || fail "--version: expected: $expected"

step "imgtool info"
"$imgtool" info "$samples"/*.img || fail "info"
"$imgtool" info --json "$samples"/*.img >"$work/info" || fail "info --json"
[ "$(wc -l <"$work/info")" = "$(ls "$samples"/*.img | wc -l)" ] || fail "info --json: one line per sample"

step "conversions of the samples"
for sample in "$samples"/*.img; do
  name=$(basename "$sample" .img)
  "$imgtool" convert "$sample" "$work/$name.png" || fail "convert $name.img $name.png"
  size=$(pngtopnm "$work/$name.png" 2>/dev/null | pnmfile | sed -n 's/.*, \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
  grep "/$name.img\"" "$work/info" | grep -q "\"width\":${size% *},\"height\":${size#* }," ||
    fail "$name.png is $size, not as info says"
  echo "   $name.img -> $name.png (${size/ / x })"
done
"$imgtool" convert -o "$work/batch" --to ppm "$samples"/*.img || fail "convert -o DIR --to ppm"

step "imgtool convert samples/page.img - --to pbm | pnmtopng > x.png"
"$imgtool" convert "$samples/page.img" - --to pbm | pnmtopng >"$work/x.png"
[ "${PIPESTATUS[*]}" = "0 0" ] || fail "the pipe to pnmtopng: ${PIPESTATUS[*]}"
pngtopnm "$work/x.png" >"$work/x.pbm" || fail "x.png is not a PNG"
"$imgtool" convert "$samples/page.img" "$work/page.pbm"
cmp "$work/x.pbm" "$work/page.pbm" || fail "the piped image differs"

step "cat x.pbm | imgtool convert - x.img"
cat "$work/x.pbm" | "$imgtool" convert - "$work/x.img" || fail "cat x.pbm | imgtool convert - x.img"
"$imgtool" convert "$work/x.img" "$work/x-again.pbm" && cmp "$work/x.pbm" "$work/x-again.pbm" ||
  fail "x.img does not hold x.pbm"

# The example host, copying page.img through fltLoad and fltSave.
run_host() {  # how, host program, module path
  "$2" "$3" "$samples/page.img" "$work/copy-$1.img" || fail "$1: host on page.img"
  "$2" "$3" "$samples/colours.img" >/dev/null || fail "$1: host on colours.img"
  "$imgtool" convert "$work/copy-$1.img" "$work/copy-$1.pbm" && cmp "$work/page.pbm" "$work/copy-$1.pbm" ||
    fail "$1: the host's copy differs from page.img"
  [ "$(realpath "$3")" = "$(realpath "$module")" ] || fail "$1: the module path $3 is not $module"
}
# The example host beside the host guide: share/doc/imgflt/example, or the
# -dev package's documentation folder.
example=$(dirname "$(find "$prefix/share/doc" -path '*/example/host.c' -print -quit)")

step "the example host via find_package(imgflt)"
"${CMAKE:-cmake}" -S "$example" -B "$work/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/host-cmake.log" 2>&1 &&
  "${CMAKE:-cmake}" --build "$work/host-cmake" >>"$work/host-cmake.log" 2>&1 || {
  cat "$work/host-cmake.log"
  fail "building the example with find_package(imgflt)"
}
run_host find_package "$work/host-cmake/host" "$(cat "$work/host-cmake/module-path")"

step "the example host via pkg-config"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pcfile")
echo "   cflags: $(pkg-config --cflags imgflt); libs: $(pkg-config --libs imgflt)"
echo "   module: $(pkg-config --variable=module imgflt)"
[ "$(pkg-config --modversion imgflt)" = "$version" ] || fail "pkg-config --modversion"
# shellcheck disable=SC2046 # the flags are words
cc -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags imgflt) "$example/host.c" -o "$work/host-pc" \
  $(pkg-config --libs imgflt) || fail "building the example with pkg-config"
run_host pkg-config "$work/host-pc" "$(pkg-config --variable=module imgflt)"

step "man imgtool"
page=$(find "$prefix/share/man/man1" -name 'imgtool.1*' -print -quit)
grep -q "^NAME" <<<"$(MANWIDTH=80 man -l "$page" 2>&1)" || fail "man -l $page"
[ -f "$prefix/share/bash-completion/completions/imgtool" ] || fail "no bash completion"

[ $failures = 0 ] && echo "the installed tree works on its own"
exit $((failures > 0))
