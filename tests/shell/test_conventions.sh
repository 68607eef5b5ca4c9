#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# imgtool as netpbm, ImageMagick and coreutils users expect it, each case
# done as a user does it at a shell:
#   test_conventions.sh IMGTOOL SAMPLES_DIR
# Standard input for info, PGM, PPM and PNM both ways, symbolic links as
# outputs, -n, -o -, -r, -q and -v, info --brief, the kind of a file that is
# not GEM IMG, and the summary of a batch whose files failed.
set -uo pipefail
imgtool=$(realpath "$1")
samples=$(realpath "$2")
# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# what, expected status, actual status
status_is() {
  [ "$3" = "$2" ] || fail "$1: status $3, not $2"
}

# what, the text expected, the file holding the text
has_line() {
  grep -qxF -- "$2" "$3" || fail "$1: no line '$2' in: $(cat "$3")"
}

# ---- standard input, as netpbm reads it -----------------------------------
"$imgtool" info "$samples/page.img" | sed "s|^$samples/page.img\$|-|" >"$work/named"
cat "$samples/page.img" | "$imgtool" info - >"$work/dash"
status_is "cat page.img | info -" 0 $?
cmp -s "$work/named" "$work/dash" || fail "cat page.img | info -: $(cat "$work/dash")"
"$imgtool" info <"$samples/page.img" >"$work/none"
status_is "info < page.img" 0 $?
cmp -s "$work/named" "$work/none" || fail "info < page.img: $(cat "$work/none")"
# Only the header is read: a writer that goes on is not waited for (and
# ends by SIGPIPE, as it would after head).
yes | cat "$samples/page.img" - | timeout 10 "$imgtool" info --brief >"$work/brief"
status_is "an endless stream | info --brief" 0 "${PIPESTATUS[2]}"
has_line "an endless stream | info --brief" "-: 260 x 260, 1 plane, 100 x 100 dpi, basic" "$work/brief"
echo "no image" | "$imgtool" info 2>"$work/err"
status_is "echo no image | info" 1 $?
has_line "echo no image | info" "imgtool: standard input: not a GEM IMG file (too short for a header)" "$work/err"
# A terminal is not read: the user meant to name a file.
if command -v script >/dev/null; then
  script -qec "'$imgtool' info" /dev/null >"$work/terminal" 2>&1
  status_is "info on a terminal" 2 $?
  grep -q "info needs a FILE, or standard input that is not a terminal" "$work/terminal" ||
    fail "info on a terminal: $(cat "$work/terminal")"
else
  fail "script(1) is missing: info on a terminal is not tested"
fi

# ---- netpbm's formats both ways -----------------------------------------
pgmramp -lr 64 16 >"$work/ramp.pgm"
"$imgtool" convert "$work/ramp.pgm" "$work/ramp1.img" --threshold 128
status_is "convert x.pgm y.img --threshold 128" 0 $?
"$imgtool" info --json "$work/ramp1.img" | grep -q '"header":"basic","planes":1,' ||
  fail "convert x.pgm y.img --threshold 128: $("$imgtool" info --brief "$work/ramp1.img")"
"$imgtool" convert "$work/ramp.pgm" "$work/ramp8.img"
"$imgtool" convert "$work/ramp8.img" "$work/ramp8.pnm"
status_is "convert x.img y.pnm" 0 $?
cmp -s "$work/ramp.pgm" "$work/ramp8.pnm" || fail "a PGM to IMG and back to .pnm is not the same PGM"
"$imgtool" convert "$samples/page.img" "$work/page.pnm"
[ "$(head -c 2 "$work/page.pnm")" = P4 ] || fail "a 1-plane file as .pnm is not a PBM"
"$imgtool" convert "$samples/colours.img" "$work/colours.pnm"
[ "$(head -c 2 "$work/colours.pnm")" = P6 ] || fail "a 16-colour file as .pnm is not a PPM"

# ---- a symbolic link as OUT -----------------------------------------------
mkdir "$work/real" "$work/links"
echo "old image" >"$work/real/page.png"
ln -s ../real/page.png "$work/links/page.png"
"$imgtool" convert "$samples/page.img" "$work/links/page.png"
status_is "convert to a symbolic link" 0 $?
[ -L "$work/links/page.png" ] || fail "the link became a regular file"
[ "$(readlink "$work/links/page.png")" = ../real/page.png ] || fail "the link leads elsewhere now"
"$imgtool" convert "$samples/page.img" "$work/direct.png"
cmp -s "$work/direct.png" "$work/real/page.png" || fail "the link's target does not hold the new image"
[ "$(ls -A "$work/links")" = page.png ] || fail "left beside the link: $(ls -A "$work/links")"
[ "$(ls -A "$work/real")" = page.png ] || fail "left beside the target: $(ls -A "$work/real")"
# A dangling link gets its target made, as the shell's > does.
ln -s ../real/new.pbm "$work/links/new.pbm"
"$imgtool" convert "$samples/page.img" "$work/links/new.pbm" && [ -L "$work/links/new.pbm" ] &&
  [ -s "$work/real/new.pbm" ] || fail "a dangling link's target was not made"

# ---- -n / --no-clobber -----------------------------------------------------
echo "keep me" >"$work/kept.png"
"$imgtool" convert -n "$samples/page.img" "$work/kept.png" 2>"$work/err"
status_is "convert -n onto an existing OUT" 0 $?
[ "$(cat "$work/kept.png")" = "keep me" ] || fail "-n replaced an existing OUT"
[ ! -s "$work/err" ] || fail "-n said: $(cat "$work/err")"
"$imgtool" convert --no-clobber -v "$samples/page.img" "$work/links/page.png" 2>"$work/err"
has_line "--no-clobber -v onto a link" \
  "imgtool: $samples/page.img: $work/links/page.png exists; left as it is (--no-clobber)" "$work/err"
"$imgtool" convert -n "$samples/page.img" "$work/fresh.png" && [ -s "$work/fresh.png" ] ||
  fail "-n did not write a new OUT"

# ---- -o - ------------------------------------------------------------------
(cd "$work" && "$imgtool" convert -o - --to png "$samples/page.img" 2>"$work/err")
status_is "convert -o - --to png" 2 $?
grep -q "imgtool: -o takes a folder, not -" "$work/err" || fail "-o -: $(cat "$work/err")"
[ ! -e "$work/-" ] || fail "-o - made a folder called -"

# ---- folders: -r, mirrored under -o DIR; -q and -v -------------------------
"$imgtool" info "$work/*.img" 2>"$work/err"
status_is "info '*.img' (no shell glob)" 1 $?
has_line "info '*.img'" "imgtool: $work/*.img: cannot open: No such file or directory" "$work/err"
mkdir -p "$work/tree/a/b" "$work/tree/c"
cp "$samples/page.img" "$work/tree/top.img"
cp "$samples/colours.img" "$work/tree/a/colours.img"
cp "$samples/checker.img" "$work/tree/a/b/checker.img"
echo "not an image" >"$work/tree/c/notes.txt"
"$imgtool" convert -r -q -o "$work/mirror" --to png "$work/tree" 2>"$work/err"
status_is "convert -r -q -o DIR --to png FOLDER" 0 $?
[ ! -s "$work/err" ] || fail "-q said: $(cat "$work/err")"
(cd "$work/mirror" && find . -type f | sort) >"$work/found"
printf './a/b/checker.png\n./a/colours.png\n./top.png\n' | cmp -s - "$work/found" ||
  fail "-r mirrored the tree as: $(cat "$work/found")"
"$imgtool" convert -r -v -o "$work/mirror_img" --to img "$work/mirror" 2>"$work/err"
status_is "convert -r -v --to img" 0 $?
has_line "convert -r -v" "imgtool: $work/mirror/a/colours.png: written to $work/mirror_img/a/colours.img as XIMG, its own 16-colour palette, 4 planes" "$work/err"
"$imgtool" info -r --brief "$work/tree" >"$work/out"
status_is "info -r --brief FOLDER" 0 $?
[ "$(wc -l <"$work/out")" = 3 ] || fail "info -r: $(cat "$work/out")"
has_line "info -r --brief" "$work/tree/a/b/checker.img: 100 x 80, 1 plane, 150 x 150 dpi, basic" "$work/out"
"$imgtool" info -q "$samples/page.img" "$work/tree/c/notes.txt" >"$work/out" 2>"$work/err"
status_is "info -q with a file that is not GEM IMG" 1 $?
[ ! -s "$work/out" ] || fail "info -q described: $(cat "$work/out")"
[ "$(wc -l <"$work/err")" = 1 ] || fail "info -q: $(cat "$work/err")"

# ---- many files: info --brief, one line a file ------------------------------
"$imgtool" info --brief "$samples"/*.img "$samples"/ximg/*.img >"$work/out"
status_is "info --brief" 0 $?
files=$(ls "$samples"/*.img "$samples"/ximg/*.img | wc -l)
[ "$(wc -l <"$work/out")" = "$files" ] || fail "info --brief: $(wc -l <"$work/out") lines for $files files"
has_line "info --brief" "$samples/colours.img: 133 x 120, 4 planes, 72 x 72 dpi, basic" "$work/out"

# ---- what a file that is not GEM IMG looks like -----------------------------
"$imgtool" convert "$samples/page.img" "$work/fake.img.png"
mv "$work/fake.img.png" "$work/fake.img"
"$imgtool" info "$work/fake.img" 2>"$work/err"
status_is "info fake.img (a PNG)" 1 $?
has_line "info fake.img" "imgtool: $work/fake.img: not a GEM IMG file (it looks like a PNG image)" "$work/err"
printf '%%PDF-1.4\n%% a document\n' >"$work/paper.img"
"$imgtool" convert "$work/paper.img" "$work/paper.png" 2>"$work/err"
has_line "convert paper.img (a PDF)" "imgtool: $work/paper.img: not a GEM IMG file (it looks like a PDF document)" "$work/err"

# ---- a batch not on a terminal: one summary line when files failed ---------
"$imgtool" convert -o "$work/batch" --to pbm "$samples/page.img" "$work/fake.img" "$work/missing.img" \
  "$samples/checker.img" 2>"$work/err"
status_is "a batch with failures" 1 $?
[ "$(wc -l <"$work/err")" = 3 ] || fail "a batch with failures said: $(cat "$work/err")"
[ "$(tail -n 1 "$work/err")" = "imgtool: 2 of 4 files failed; 2 converted into $work/batch" ] ||
  fail "a batch's summary: $(tail -n 1 "$work/err")"
"$imgtool" convert -q -o "$work/batch" --to pbm "$samples/page.img" "$work/fake.img" 2>"$work/err"
[ "$(wc -l <"$work/err")" = 1 ] || fail "a batch with -q said: $(cat "$work/err")"
"$imgtool" convert -o "$work/batch" --to pbm "$samples/page.img" 2>"$work/err"
[ ! -s "$work/err" ] || fail "a batch without failures said: $(cat "$work/err")"

finish "conventions"
