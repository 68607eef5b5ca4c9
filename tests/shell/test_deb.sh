#!/usr/bin/env bash
# The Debian package: a fresh build of the sources as a distribution builds
# them (prefix /usr, Debian's compiler and linker flags, the system's shared
# libpng), cpack -G DEB, the package unpacked with dpkg-deb -x and used from
# there alone (check_tree.sh), and lintian, which must find no error and no
# warning.
#   test_deb.sh SOURCE_DIR VERSION [CMAKE_OPTIONS...]
set -euo pipefail
source_dir=$1
version=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# What dpkg-buildpackage would hand the build: hardening and optimisation.
# hardening=+all as well: immediate binding (bindnow) and PIE.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
"${CMAKE:-cmake}" -S "$source_dir" -B "$work/build" -G Ninja -DIMG_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DIMG_EMBED_LIBPNG=OFF "$@" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
"${CMAKE:-cmake}" --build "$work/build" -j "${IMG_INSTALL_TEST_JOBS:-4}" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
(cd "$work/build" && "${CPACK:-cpack}" -G DEB >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
package=$(ls "$work"/build/imgflt_"$version"_*.deb)
mv "$package" "$work/"
package=$work/$(basename "$package")
rm -rf "$work/build"

echo "-- $(basename "$package")"
dpkg-deb -I "$package" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\|Section\): /   \1: /p'
failures=0
control() { dpkg-deb -f "$package" "$1"; }
[ "$(control Package)" = imgflt ] || { echo "FAIL: package name $(control Package)" >&2; failures=1; }
[ "$(control Version)" = "$version" ] || { echo "FAIL: version $(control Version)" >&2; failures=1; }
# Computed by dpkg-shlibdeps from what the programs need.
for needed in libc6 libpng16-16; do
  control Depends | grep -q "$needed" || { echo "FAIL: Depends lacks $needed" >&2; failures=1; }
done

dpkg-deb -x "$package" "$work/unpacked"
prefix=$work/unpacked/usr
# Debian's multiarch library folder, as GNUInstallDirs chose it for /usr.
triplet=$(basename "$(dirname "$(dirname "$(find "$prefix/lib" -path '*/imgflt/imgflt.so' -print -quit)")")")
for file in bin/imgtool "lib/$triplet/imgflt/imgflt.so" "lib/$triplet/imgflt/libhostkernel.so" \
            include/imgflt/img.h "lib/$triplet/cmake/imgflt/imgfltConfig.cmake" \
            "lib/$triplet/pkgconfig/imgflt.pc" share/man/man1/imgtool.1.gz share/doc/imgflt/README.md \
            share/doc/imgflt/hosts.md share/doc/imgflt/copyright share/doc/imgflt/changelog.gz \
            share/doc/imgflt/example/host.c share/bash-completion/completions/imgtool; do
  [ -e "$prefix/$file" ] || { echo "FAIL: not in the package: /usr/$file" >&2; failures=1; }
done
"$here/check_tree.sh" "$prefix" "$source_dir/samples" "$version" "$work/check" || failures=1

echo "-- lintian $(basename "$package")"
# Run as root in CI, which lintian only warns about on its standard error.
lintian --display-info --pedantic "$package" 2>&1 | grep -v "running with root privileges" |
  tee "$work/lintian.txt" || true
if grep -q '^[EW]: ' "$work/lintian.txt"; then
  echo "FAIL: lintian reports errors or warnings" >&2
  failures=1
fi
[ -s "$work/lintian.txt" ] || echo "   (nothing to report)"
exit $failures
