#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install on its own: a fresh build of the sources, installed into a
# temporary prefix; the build removed and the tree moved elsewhere, then
# used from there alone (check_tree.sh). The same build, configured for
# /usr/local, refuses to make Debian packages.
#   test_install.sh SOURCE_DIR VERSION [CMAKE_OPTIONS...]
set -euo pipefail
source_dir=$1
version=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"${CMAKE:-cmake}" -S "$source_dir" -B "$work/build" -G Ninja -DIMG_BUILD_TESTS=OFF "$@" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
"${CMAKE:-cmake}" --build "$work/build" -j "${IMG_INSTALL_TEST_JOBS:-4}" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
"${CMAKE:-cmake}" --install "$work/build" --prefix "$work/stage" >/dev/null
# Configured for /usr/local, the build makes no Debian package: cpack stops
# and names the command that makes them.
if (cd "$work/build" && "${CPACK:-cpack}" -G DEB >"$work/cpack.log" 2>&1); then
  echo "FAIL: cpack -G DEB made packages of a build configured for /usr/local" >&2
  exit 1
fi
grep -q "configured for /usr/local: make them with cmake -S .* -DCMAKE_INSTALL_PREFIX=/usr" "$work/cpack.log" ||
  { cat "$work/cpack.log"; echo "FAIL: cpack -G DEB does not say how to make the packages" >&2; exit 1; }
[ -z "$(find "$work/build" -maxdepth 1 -name '*.deb')" ] || { echo "FAIL: cpack left a package" >&2; exit 1; }
echo "-- cpack -G DEB refused: $(grep -o 'Debian packages install under /usr.*' "$work/cpack.log")"
rm -rf "$work/build"
mkdir "$work/elsewhere"
mv "$work/stage" "$work/elsewhere/imgflt"
prefix=$work/elsewhere/imgflt

missing=0
for file in bin/imgtool lib/imgflt/imgflt.so lib/imgflt/libhostkernel.so include/imgflt/img.h \
            lib/cmake/imgflt/imgfltConfig.cmake lib/cmake/imgflt/imgfltConfigVersion.cmake \
            lib/pkgconfig/imgflt.pc share/man/man1/imgtool.1 share/doc/imgflt/README.md \
            share/doc/imgflt/hosts.md share/doc/imgflt/LICENSE share/doc/imgflt/example/host.c \
            share/doc/imgflt/example/CMakeLists.txt share/doc/imgflt/library.md share/doc/imgflt/example/gemimg2pnm.c \
            share/bash-completion/completions/imgtool; do
  [ -e "$prefix/$file" ] || { echo "FAIL: not installed: $file" >&2; missing=1; }
done
echo "-- installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
"$here/check_tree.sh" "$prefix" "$source_dir/samples" "$version" "$work/check"
exit $missing
