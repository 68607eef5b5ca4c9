#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's first hour, as a newcomer has it: a fresh clone of the
# repository (with what is not committed yet, so that the README is tested
# as it stands), then, word for word as the README gives them:
#   - the plain build, the quick start (which runs scripts/run-main in the
#     same folder) and the plain build again, then the other way round:
#     scripts/run-main on a new build/, the plain build, scripts/run-main;
#     a preset configures beside them;
#   - the install block and the block that uses what it installed, in one
#     shell, checked afterwards from that shell: imgtool and its manual
#     page, gemimg2pnm built with pkg-config, a thumbnail through
#     gdk-pixbuf, Pillow, and QImageReader through the installed Qt plug-in.
#   test_readme.sh SOURCE_DIR [QT_READER]
# QT_READER is tests/qt's qt_reads_like_imgtool. IMG_INSTALL_TEST_JOBS
# (default 4) bounds the builds' jobs: run-main's JOBS and nproc's answer.
# Exits 77 (skipped) where SOURCE_DIR is not a git checkout.
set -euo pipefail
source_dir=$1
qt_reader=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1 || { echo "-- not a git checkout: skipped"; exit 77; }
clone=$work/clone
git clone --quiet "$source_dir" "$clone"
git -C "$clone" checkout --quiet --detach "$(git -C "$source_dir" rev-parse HEAD)"
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=all)" ]; then
  git -C "$source_dir" diff HEAD --binary >"$work/changes.diff"
  [ ! -s "$work/changes.diff" ] || git -C "$clone" apply --whitespace=nowarn "$work/changes.diff"
  while IFS= read -r -d '' file; do
    mkdir -p "$clone/$(dirname "$file")"
    cp -p "$source_dir/$file" "$clone/$file"
  done < <(git -C "$source_dir" ls-files -z --others --exclude-standard)
  echo "-- the clone has the changes not yet committed"
fi
readme=$clone/README.md

# The fenced sh blocks of one README section, as they stand.
blocks_of() {
  awk -v section="## $1" '
    $0 == section { inside = 1; next }
    inside && /^## / { exit }
    inside && /^```sh$/ { block = 1; next }
    inside && block && /^```$/ { block = 0; next }
    inside && block { print }' "$readme"
}
quick_start=$(blocks_of "Quick start")
install_block=$(blocks_of "Installing into a prefix")
[ -n "$quick_start" ] || fail "the README has no quick start block"
[ -n "$install_block" ] || fail "the README has no install block"
# shellcheck disable=SC2016 # the backquotes of Markdown, not a command
plain_build=$(grep -o '`cmake -B build && cmake --build build[^`]*`' "$readme" | head -n 1 | tr -d '`')
[ -n "$plain_build" ] || fail "the README gives no plain build"

# A newcomer's shell: nothing of this project on any path, CMake's default
# generator, a home of its own.
mkdir "$work/home"
newcomer=(env -u CMAKE_GENERATOR -u PYTHONPATH -u QT_PLUGIN_PATH -u GDK_PIXBUF_MODULE_FILE -u PKG_CONFIG_PATH
          -u LD_LIBRARY_PATH -u MANPATH -u XDG_DATA_DIRS -u BUILD_DIR HOME="$work/home"
          JOBS="${IMG_INSTALL_TEST_JOBS:-4}" OMP_NUM_THREADS="${IMG_INSTALL_TEST_JOBS:-4}")
step() {  # name commands
  local name=$1
  echo "-- $name"
  (cd "$clone" && "${newcomer[@]}" bash -euo pipefail -c "$2") >"$work/$name.log" 2>&1 ||
    { tail -n 40 "$work/$name.log"; fail "$name"; }
}

step plain-build "$plain_build"
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$clone/build/CMakeCache.txt")
echo "   generator: $generator"
step quick-start "$quick_start"
step plain-build-again "$plain_build"

out_pngs=$(find "$clone/out" -name '*.png' | wc -l)
samples=$(find "$clone/samples" -name '*.img' | wc -l)
[ "$out_pngs" = "$samples" ] || fail "out/ holds $out_pngs PNG files for $samples samples"
grep -q "^Qt plug-in: .*libqgemimg.so$" "$work/quick-start.log" || fail "run-main does not tell where the Qt plug-in is"
grep -q "^Python extension: .*_gemimg\.cpython-" "$work/quick-start.log" ||
  fail "run-main does not tell where the Python extension is"
grep -q "written to colours.img as XIMG, its own 16-colour palette, 4 planes" "$work/quick-start.log" ||
  fail "the quick start's conversion to IMG did not say what it wrote"
echo "   out/: $out_pngs PNG files, one for each sample"

# Then the install block, and the checks, in the shell it leaves.
cat >"$work/check-install.sh" <<'CHECKS'
check() {  # what command...
  local what=$1
  shift
  "$@" || { echo "FAIL: $what" >&2; exit 1; }
}
library_of() { realpath "$(ldd "$1" | sed -n "s/.*$2 => \(.*\) (.*/\1/p")"; }
check "imgtool from the prefix" test "$(command -v imgtool)" = "$P/bin/imgtool"
check "imgtool's module from the prefix" grep -qx "filter module: $P/lib/imgflt/imgflt.so" <(imgtool --version)
check "man finds the prefix's page" test "$(man -w imgtool)" = "$P/share/man/man1/imgtool.1"
check "gemimg2pnm makes a PGM of the page" test "$(head -c 11 page.pgm)" = "$(printf 'P5\n260 260')"
check "gemimg2pnm runs with the prefix's libgemimg" \
  test "$(library_of gemimg2pnm libgemimg.so.1)" = "$(realpath "$P/lib/libgemimg.so.1")"
check "the thumbnail is a PNG" test "$(head -c 8 colours-thumbnail.png | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a
check "Python imports gemimg from the prefix" /usr/bin/python3 -c \
  'import gemimg, os, sys; sys.exit(not gemimg.__file__.startswith(os.environ["P"] + "/"))'
if [ -n "$QT_READER" ]; then
  imgtool convert samples/colours.img colours.ppm
  QT_DEBUG_PLUGINS=1 QT_QPA_PLATFORM=offscreen "$QT_READER" samples/colours.img colours.ppm >qt.log 2>&1 ||
    cat qt.log
  check "QImageReader offers img" grep -q "^formats: .* img " qt.log
  check "Qt loads the prefix's plug-in" grep -q "\"$P/lib/.*/imageformats/libqgemimg.so\" loaded library" qt.log
  check "QImageReader reads the sample as imgtool does" grep -q "^same: samples/colours.img" qt.log
fi
CHECKS
step install "$install_block
export P QT_READER='$qt_reader'
$(cat "$work/check-install.sh")"
grep -qx "(128, 96)" "$work/install.log" || fail "the README's Python line did not print (128, 96)"
if [ -n "$qt_reader" ]; then echo "   QImageReader read samples/colours.img through the installed plug-in"; fi

# The other way round: the main job on a new build folder, the plain build
# after it, the main job again; and a preset beside them.
rm -rf "$clone/build"
step run-main-first "scripts/run-main"
step plain-build-after-run-main "$plain_build"
step run-main-after-plain-build "scripts/run-main"
step preset-beside "cmake --preset product >/dev/null"
echo "   build/: $(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$clone/build/CMakeCache.txt"); build-product/ configured"
echo "README: all checks passed"
