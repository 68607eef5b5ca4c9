#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The gemimg package installed as users install it, then used from there
# alone (no build tree, no PYTHONPATH but the install's own):
#
#   test_install.sh pip PYTHON SOURCE_DIR
#       `pip install --no-build-isolation ./python` from a copy of the
#       sources (python/ and the codec's folder, as a fresh checkout has
#       them) into a new virtual environment that sees the system's Pillow,
#       with no package index (docs/python.md);
#   test_install.sh cmake PYTHON SOURCE_DIR BUILD_DIR PACKAGE_DIR
#       `cmake --install BUILD_DIR --component python` into a new prefix,
#       the package in PREFIX/PACKAGE_DIR.
#
# Either way the guide's check must print "P (128, 96)", and Image.save
# must write a file that reads back the same.
set -euo pipefail
how=$1
python=$2
source_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset PYTHONPATH

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

install_with_pip() {
  mkdir -p "$work/tree/api/filters/img"
  cp -r "$source_dir/python" "$work/tree/python"
  cp -r "$source_dir/api/filters/img/common" "$work/tree/api/filters/img/common"
  rm -rf "$work/tree/python/build" "$work/tree/python/"*.egg-info
  "$python" -m venv --system-site-packages "$work/venv"
  (cd "$work/tree" && PIP_NO_INDEX=1 "$work/venv/bin/pip" install --quiet --no-build-isolation ./python) >"$work/pip.log" 2>&1 ||
    { cat "$work/pip.log"; fail "pip install ./python"; }
  run=("$work/venv/bin/python3")
  package=$("${run[@]}" -c 'import gemimg, os; print(os.path.dirname(gemimg.__file__))')
  case $package in
    "$work/venv/"*) ;;
    *) fail "gemimg imported from $package, not from the virtual environment" ;;
  esac
}

install_with_cmake() {
  local build_dir=$1 package_dir=$2
  "${CMAKE:-cmake}" --install "$build_dir" --component python --prefix "$work/prefix" >/dev/null
  local installed
  installed=$(cd "$work/prefix" && find . -type f | sort | tr '\n' ' ')
  echo "-- installed: $installed"
  for file in __init__.py pillow.py; do
    [ -f "$work/prefix/$package_dir/gemimg/$file" ] || fail "not installed: $package_dir/gemimg/$file"
  done
  ls "$work/prefix/$package_dir/gemimg/"_gemimg.*.so >/dev/null || fail "no extension in $package_dir/gemimg"
  [ "$(echo "$installed" | wc -w)" = 4 ] && [ -f "$work/prefix/share/doc/imgflt/python.md" ] ||
    fail "the component python installs more than the package and its guide: $installed"
  run=(env "PYTHONPATH=$work/prefix/$package_dir" "$python")
}

case $how in
  pip) install_with_pip ;;
  cmake) install_with_cmake "$4" "$5" ;;
  *) fail "usage: test_install.sh pip|cmake PYTHON SOURCE_DIR [BUILD_DIR PACKAGE_DIR]" ;;
esac

cd "$source_dir"
shown=$("${run[@]}" -c 'import gemimg.pillow; from PIL import Image; im = Image.open("samples/ximg/sunset.img"); print(im.mode, im.size)')
echo "-- $shown"
[ "$shown" = "P (128, 96)" ] || fail "sunset.img opened as '$shown', not 'P (128, 96)'"
"${run[@]}" - "$work/saved.img" <<'PYTHON' || fail "Image.save"
import sys
import gemimg.pillow
from PIL import Image
with Image.open("samples/ximg/sunset.img") as sunset:
    sunset.save(sys.argv[1])
    with Image.open(sys.argv[1]) as saved:
        assert saved.tobytes() == sunset.tobytes() and saved.getpalette() == sunset.getpalette()
PYTHON
echo "-- Image.save round trip"
