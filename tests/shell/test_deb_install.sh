#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages installed for real, as a user installs them: apt-get
# install of every package, then each used as its users use it (imgtool and
# the example host, a program built with libgemimg-dev, a thumbnail through
# gdk-pixbuf, a Qt program reading through QImageReader, Pillow through
# gemimg.pillow), then apt-get purge, after which nothing they installed
# may be left and nothing may still read GEM IMG files through them.
# Run as root on a machine that may be changed (test_deb.sh runs it where
# IMG_TEST_DEB_INSTALL=1):
#   test_deb_install.sh DEB_DIR SAMPLES_DIR VERSION WORK_DIR [QT_READER]
# QT_READER is tests/qt's qt_reads_like_imgtool, which reads each sample
# with QImageReader and holds it to imgtool's PPM.
set -uo pipefail
debs=$1
samples=$2
version=$3
work=$4
qt_reader=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
unset LD_LIBRARY_PATH QT_PLUGIN_PATH GDK_PIXBUF_MODULE_FILE PYTHONPATH PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
export DEBIAN_FRONTEND=noninteractive
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

step() { echo "-- $*"; }

packages=()
for deb in "$debs"/*.deb; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
has_package() { [[ " ${packages[*]} " == *" $1 "* ]]; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q ' installed$'; }

for package in "${packages[@]}"; do
  if installed "$package"; then
    echo "FAIL: $package is installed already; purge it before this test" >&2
    exit 1
  fi
done

# Every path the packages hold that the machine lacks now: none of them
# may be left after the purge.
for deb in "$debs"/*.deb; do dpkg-deb -c "$deb"; done | awk '{ print $6 }' | sed 's|^\.||; s|/$||' |
  grep -v '^$' | sort -u | while read -r path; do [ -e "$path" ] || echo "$path"; done >"$work/new-paths"

purge() { apt-get purge -y "${packages[@]}" >"$work/purge.log" 2>&1; }
# Whatever happens, the machine is left without the packages.
trap 'for p in "${packages[@]}"; do if installed "$p"; then purge; break; fi; done' EXIT

step "apt-get install ${packages[*]}"
apt-get install -y "$debs"/*.deb >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; exit 1; }
grep -E '^[0-9]+ upgraded' "$work/install.log" | sed 's/^/   /'
grep '^Processing triggers' "$work/install.log" | sed 's/^/   /'
for package in "${packages[@]}"; do installed "$package" || fail "$package not installed"; done
# The loader's and the MIME type's caches are the system's, rebuilt by the
# triggers of gdk-pixbuf and shared-mime-info; the library is in ld.so's.
has_package libgemimg1 && ! grep -q '^Processing triggers for libc-bin' "$work/install.log" && fail "no ldconfig trigger"
loaders_cache=/usr/lib/$triplet/gdk-pixbuf-2.0/2.10.0/loaders.cache
if has_package gemimg-gdk-pixbuf; then
  grep -q 'libpixbufloader-gemimg\.so' "$loaders_cache" || fail "the loader is not in $loaders_cache"
  grep -qx 'image/x-gem' /usr/share/mime/types || fail "image/x-gem is not in the MIME database"
fi

# imgtool's PPM of every sample, which the plug-ins' images are held to.
mkdir -p "$work/ppm"
sample_list=$(find "$samples" -name '*.img' | sort)
for sample in $sample_list; do
  /usr/bin/imgtool convert "$sample" "$work/ppm/$(basename "$sample" .img).ppm" || fail "imgtool convert $sample"
done

step "imgflt, imgflt-dev: the installed tree under /usr"
"$here/check_tree.sh" /usr "$samples" "$version" "$work/check" || failures=$((failures + 1))

step "libgemimg-dev: gemimg2pnm built with pkg-config gemimg, run on every sample"
if has_package libgemimg-dev; then
  # shellcheck disable=SC2046 # the flags are words
  cc -std=c11 -Wall -Wextra -Werror /usr/share/doc/libgemimg-dev/example/gemimg2pnm.c -o "$work/gemimg2pnm" \
    $(pkg-config --cflags --libs gemimg) || fail "building gemimg2pnm"
  readelf -d "$work/gemimg2pnm" | grep -q 'NEEDED.*\[libgemimg\.so\.1\]' || fail "gemimg2pnm does not link libgemimg.so.1"
  for sample in $sample_list; do
    name=$(basename "$sample" .img)
    "$work/gemimg2pnm" <"$sample" | ppmtoppm >"$work/$name.gemimg.ppm" 2>/dev/null &&
      ppmtoppm <"$work/ppm/$name.ppm" | cmp -s - "$work/$name.gemimg.ppm" ||
      fail "gemimg2pnm $name.img differs from imgtool's"
  done
fi

thumbnail() {  # IMG PNG: gdk-pixbuf-thumbnailer of IMG at 64 pixels
  gdk-pixbuf-thumbnailer -s 64 "$1" "$2" 2>/dev/null
}
qt_reads() {  # qt_reads_like_imgtool on every sample, through the system's plug-ins
  local pairs=() sample
  for sample in $sample_list; do pairs+=("$sample" "$work/ppm/$(basename "$sample" .img).ppm"); done
  QT_QPA_PLATFORM=offscreen "$qt_reader" "${pairs[@]}" >"$work/qt.log" 2>&1
}
# Debian's Python, the one python3-gemimg is for (not one a version manager
# put first on the PATH).
python=/usr/bin/python3
# Pillow reads every sample through gemimg.pillow as imgtool converts it.
pillow_script='
import sys, gemimg.pillow
from PIL import Image
assert gemimg.__file__.startswith("/usr/lib/python3/dist-packages/"), gemimg.__file__
for img, ppm in zip(sys.argv[1::2], sys.argv[2::2]):
    have = Image.open(img).convert("RGB")
    assert have.tobytes() == Image.open(ppm).convert("RGB").tobytes(), img
print("  ", len(sys.argv) // 2, "samples read as imgtool converts them, by", gemimg.__file__)
'
pillow_reads() {
  local pairs=() sample
  for sample in $sample_list; do pairs+=("$sample" "$work/ppm/$(basename "$sample" .img).ppm"); done
  (cd "$work" && "$python" -c "$pillow_script" "${pairs[@]}")
}

if has_package gemimg-gdk-pixbuf; then
  step "gemimg-gdk-pixbuf: gdk-pixbuf-thumbnailer -s 64 of every sample"
  for sample in $sample_list; do
    name=$(basename "$sample" .img)
    thumbnail "$sample" "$work/$name.thumb.png" || { fail "no thumbnail of $name.img"; continue; }
    size=$(pngtopnm "$work/$name.thumb.png" | pnmfile | sed -n 's/.*, \([0-9]*\) by \([0-9]*\).*/\1 \2/p')
    [ "${size% *}" -le 64 ] && [ "${size#* }" -le 64 ] || fail "the thumbnail of $name.img is $size"
  done
fi
if has_package qt6-gemimg-image-plugin; then
  step "qt6-gemimg-image-plugin: QImageReader of every sample"
  if [ -z "$qt_reader" ]; then
    fail "no Qt reader given (IMG_QT_READER)"
  else
    qt_reads || { cat "$work/qt.log"; fail "the Qt reader"; }
    tail -1 "$work/qt.log" | sed 's/^/   /'
  fi
fi
if has_package python3-gemimg; then
  step "python3-gemimg: Pillow with gemimg.pillow, every sample"
  pillow_reads || fail "Pillow through gemimg.pillow"
fi

step "apt-get purge"
purge || { cat "$work/purge.log"; fail "apt-get purge"; }
grep '^Processing triggers' "$work/purge.log" | sed 's/^/   /'
for package in "${packages[@]}"; do
  [ -z "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -v 'not-installed')" ] ||
    fail "$package: $(dpkg-query -W -f='${Status}' "$package")"
done
left=0
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    fail "left after the purge: $path"
    left=$((left + 1))
  fi
done <"$work/new-paths"
echo "   $(wc -l <"$work/new-paths") paths the packages added, $left left"
if has_package gemimg-gdk-pixbuf; then
  ! grep -q 'libpixbufloader-gemimg\.so' "$loaders_cache" || fail "the loader is still in $loaders_cache"
  ! grep -qx 'image/x-gem' /usr/share/mime/types || fail "image/x-gem is still in the MIME database"
  ! thumbnail "$samples/page.img" "$work/after.png" || fail "a thumbnail is still made after the purge"
fi
if has_package qt6-gemimg-image-plugin && [ -n "$qt_reader" ]; then
  ! qt_reads || fail "Qt still reads GEM IMG files after the purge"
fi
if has_package python3-gemimg; then
  ! (cd "$work" && "$python" -c 'import gemimg' 2>/dev/null) || fail "gemimg still imports after the purge"
fi

[ $failures = 0 ] && echo "the packages install, work and purge cleanly"
exit $((failures > 0))
