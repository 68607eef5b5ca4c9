#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages: a fresh build of the sources as a distribution builds
# them (prefix /usr, Debian's compiler and linker flags, the system's shared
# libpng), cpack -G DEB, and then, of every package: its control fields, the
# files it holds (each file in one package only), the C++ runtime its
# objects need (the system's shared libstdc++), lintian (no error, warning
# or information tag beyond the overrides each carries with its reason);
# all of them unpacked into one tree and used from there alone
# (check_tree.sh). Where IMG_TEST_DEB_INSTALL=1 and the test runs as root
# (CI's throw-away machine), they are also installed with apt-get, used,
# purged, and nothing of theirs may be left (test_deb_install.sh); CTest
# then runs the test alone (IMG_DEB_INSTALL_ALONE, set where the build was
# configured with IMG_TEST_DEB_INSTALL=1).
#   test_deb.sh SOURCE_DIR VERSION [CMAKE_OPTIONS...]
# IMG_QT_READER names the Qt test reader (tests/qt) for the install test.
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
build=$work/build
"${CMAKE:-cmake}" -S "$source_dir" -B "$build" -G Ninja -DIMG_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DIMG_EMBED_LIBPNG=OFF "$@" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
"${CMAKE:-cmake}" --build "$build" -j "${IMG_INSTALL_TEST_JOBS:-4}" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
(cd "$build" && "${CPACK:-cpack}" -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
debs=$work/debs
mkdir "$debs"
mv "$build"/*.deb "$debs/"

# The optional parts this build made: each has a package exactly when it
# was built.
built_parts=always
[ -n "$(find "$build" -name libpixbufloader-gemimg.so -print -quit)" ] && built_parts+=" pixbuf"
[ -n "$(find "$build" -name libqgemimg.so -print -quit)" ] && built_parts+=" qt"
[ -n "$(find "$build" -name '_gemimg.cpython-*.so' -print -quit)" ] && built_parts+=" python"
imgtool_needs_libgemimg=false
readelf -d "$build/host/tool/imgtool" >"$work/imgtool-dynamic"
grep -q 'NEEDED.*\[libgemimg\.so\.' "$work/imgtool-dynamic" && imgtool_needs_libgemimg=true
rm -rf "$build"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Every package, by the part it belongs to: its section, what its Depends
# must hold (entries that start so, separated by commas; {V} is the version)
# and the files it holds besides usr/share/doc/PACKAGE/{copyright,
# changelog.gz} (patterns; T is the multiarch triplet). Each file must
# match a pattern, and each pattern a file.
packages_table='
always |libgemimg1              |libs     |libc6
       |usr/lib/T/libgemimg.so.1 usr/lib/T/libgemimg.so.1.*
always |libgemimg-dev           |libdevel |libgemimg1 (= {V})
       |usr/include/gemimg.h usr/lib/T/libgemimg.so usr/lib/T/libgemimg.a usr/lib/T/cmake/gemimg/*.cmake
        usr/lib/T/pkgconfig/gemimg.pc usr/share/doc/libgemimg-dev/library.md
        usr/share/doc/libgemimg-dev/example/gemimg2pnm.c
always |imgflt                  |graphics |libc6,libpng16-16,libstdc++6
       |usr/bin/imgtool usr/lib/T/imgflt/imgflt.so usr/lib/T/imgflt/libhostkernel.so
        usr/share/man/man1/imgtool.1.gz usr/share/bash-completion/completions/imgtool
        usr/share/doc/imgflt/README.md usr/share/lintian/overrides/imgflt
always |imgflt-dev              |libdevel |imgflt (= {V})
       |usr/include/imgflt/img.h usr/lib/T/cmake/imgflt/*.cmake usr/lib/T/pkgconfig/imgflt.pc
        usr/share/doc/imgflt-dev/hosts.md usr/share/doc/imgflt-dev/example/host.c
        usr/share/doc/imgflt-dev/example/CMakeLists.txt
pixbuf |gemimg-gdk-pixbuf       |graphics |libc6,libgdk-pixbuf-2.0-0,libglib2.0-0,libstdc++6
       |usr/lib/T/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-gemimg.so usr/share/mime/packages/gemimg.xml
        usr/share/thumbnailers/gemimg.thumbnailer
        usr/share/doc/gemimg-gdk-pixbuf/pixbuf.md
qt     |qt6-gemimg-image-plugin |libs     |libc6,libqt6core6,libqt6gui6,libstdc++6
       |usr/lib/T/qt6/plugins/imageformats/libqgemimg.so usr/share/doc/qt6-gemimg-image-plugin/qt.md
python |python3-gemimg          |python   |libc6,python3 (>= 3.,python3 (<< 3.
       |usr/lib/python3/dist-packages/gemimg/__init__.py usr/lib/python3/dist-packages/gemimg/pillow.py
        usr/lib/python3/dist-packages/gemimg/_gemimg.cpython-3*.so usr/share/doc/python3-gemimg/python.md
'
# The control files beyond control and md5sums, where a package has any.
declare -A control_members=(
  [libgemimg1]="shlibs symbols triggers"
  [python3-gemimg]="postinst prerm"
)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# The table's records, one line each: part|package|section|depends|files.
table_records() {
  sed 's/[[:space:]]*$//' <<<"$packages_table" | awk '
    /^[a-z]/ { if (record) print record; record = $0; next }
    /^ *\|/  { sub(/^ *\|/, "|"); record = record $0; next }
    /^ +/    { sub(/^ +/, " "); record = record $0 }
    END      { if (record) print record }' | sed 's/ *|/|/g'
}

deb_of() { ls "$debs/$1_${version}_"*.deb 2>/dev/null; }

check_control() {  # package section depends
  local deb=$(deb_of "$1") field expected depends entry
  for field in Package:"$1" Version:"$version" Section:"$2" Architecture:"$(dpkg --print-architecture)"; do
    expected=${field#*:}
    [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "$expected" ] || fail "$1: ${field%%:*} is not $expected"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  IFS=, read -ra wanted <<<"${3//\{V\}/$version}"
  if [ "$1" = imgflt ] && $imgtool_needs_libgemimg; then wanted+=("libgemimg1 (>= "); fi
  for entry in "${wanted[@]}"; do
    grep -qF ", $entry" <<<", $depends" || fail "$1: Depends lacks $entry: $depends"
  done
  local members
  members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | { grep -vxE 'control|md5sums|' || true; } |
    sort | xargs)
  [ "$members" = "${control_members[$1]:-}" ] || fail "$1: control files '$members', not '${control_members[$1]:-}'"
}

check_files() {  # package patterns...
  local package=$1 deb file pattern matched
  shift
  deb=$(deb_of "$package")
  local patterns=("usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz")
  for pattern in "$@"; do patterns+=("${pattern//\/T\//\/$triplet\/}"); done
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' >"$work/files-$package"
  while read -r file; do
    matched=false
    for pattern in "${patterns[@]}"; do
      # shellcheck disable=SC2053 # the pattern is a glob
      [[ $file == $pattern ]] && matched=true
    done
    $matched || fail "$package holds $file, which is not its own"
  done <"$work/files-$package"
  for pattern in "${patterns[@]}"; do
    matched=false
    while read -r file; do
      # shellcheck disable=SC2053
      [[ $file == $pattern ]] && matched=true
    done <"$work/files-$package"
    $matched || fail "$package lacks /$pattern"
  done
  cmp -s "$source_dir/cmake/debian/copyright" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright") ||
    fail "$package: the copyright file is not cmake/debian/copyright"
}

packages=()
while IFS='|' read -r part package section depends files; do
  deb=$(deb_of "$package")
  if [[ " $built_parts " != *" $part "* ]]; then
    [ -z "$deb" ] || fail "$package made, but its part ($part) was not built"
    continue
  fi
  [ -n "$deb" ] || { fail "no package $package"; continue; }
  packages+=("$package")
  echo "-- $(basename "$deb"): $(stat -c %s "$deb") bytes, Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB"
  echo "   Depends: $(dpkg-deb -f "$deb" Depends)"
  check_control "$package" "$section" "$depends"
  # shellcheck disable=SC2086 # the patterns are words
  check_files "$package" $files
done < <(table_records)
[ "$(ls "$debs" | wc -l)" = ${#packages[@]} ] || fail "packages beyond the table: $(ls "$debs")"

echo "-- each file in one package"
duplicates=$(cat "$work"/files-* | sort | uniq -d)
[ -z "$duplicates" ] || fail "in two packages: $duplicates"

echo "-- libgemimg1's shlibs and trigger"
[ "$(dpkg-deb -I "$(deb_of libgemimg1)" shlibs)" = "libgemimg 1 libgemimg1 (>= $version)" ] || fail "libgemimg1: shlibs"
[ "$(dpkg-deb -I "$(deb_of libgemimg1)" triggers)" = "activate-noawait ldconfig" ] || fail "libgemimg1: triggers"

echo "-- the packages unpacked into one tree"
unpacked=$work/unpacked
for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$unpacked"; done
# Plain paths of the /usr install, as every package's .pc file has them.
pkgconfig() { PKG_CONFIG_PATH=$unpacked/usr/lib/$triplet/pkgconfig pkg-config "$@" | xargs; }
[ "$(pkgconfig --cflags imgflt)" = "-I/usr/include/imgflt" ] || fail "imgflt.pc: cflags $(pkgconfig --cflags imgflt)"
[ "$(pkgconfig --variable=module imgflt)" = "/usr/lib/$triplet/imgflt/imgflt.so" ] ||
  fail "imgflt.pc: module $(pkgconfig --variable=module imgflt)"
[ "$(pkgconfig --variable=includedir gemimg)" = /usr/include ] ||
  fail "gemimg.pc: includedir $(pkgconfig --variable=includedir gemimg)"
# pkg-config reads the unpacked tree's files as under /usr.
PKG_CONFIG_SYSROOT_DIR=$unpacked "$here/check_tree.sh" "$unpacked/usr" "$source_dir/samples" "$version" "$work/check" ||
  failures=$((failures + 1))

# The C++ runtime is the system's shared one (Depends above: libstdc++6), as
# for every program of the distribution; an object that needs none names
# none.
echo "-- the shared libraries each object needs"
while read -r object; do
  [ "$(head -c 4 "$object" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
  echo "   ${object#"$unpacked"}: $(readelf -d "$object" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | xargs)"
done < <(find "$unpacked" -type f \( -name '*.so*' -o -path '*/bin/*' \) | sort)

echo "-- lintian --display-info --pedantic"
# Run as root in CI, which lintian only warns about on its standard error.
lintian --display-info --pedantic "$debs"/*.deb 2>&1 | grep -v "running with root privileges" |
  tee "$work/lintian.txt" || true
if grep -q '^[EWI]: ' "$work/lintian.txt"; then
  fail "lintian reports errors, warnings or information tags"
fi
[ -s "$work/lintian.txt" ] || echo "   (nothing to report)"

if [ "${IMG_TEST_DEB_INSTALL:-0}" = 1 ] && [ "${IMG_DEB_INSTALL_ALONE:-0}" != 1 ]; then
  echo "-- not installed: configure with IMG_TEST_DEB_INSTALL=1 in the environment, so that the test runs alone"
elif [ "${IMG_TEST_DEB_INSTALL:-0}" = 1 ] && [ "$(id -u)" = 0 ]; then
  "$here/test_deb_install.sh" "$debs" "$source_dir/samples" "$version" "$work/install" "${IMG_QT_READER:-}" ||
    failures=$((failures + 1))
else
  echo "-- not installed (apt-get install needs root and IMG_TEST_DEB_INSTALL=1)"
fi
exit $((failures > 0))
