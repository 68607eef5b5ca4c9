#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# imgtool with "-" for IN and OUT, through real pipes:
#   test_pipes.sh IMGTOOL SAMPLES_DIR
# Each conversion through a pipe must give the bytes the same conversion
# gives between named files; standard input's copy must leave nothing
# behind on any exit; standard output gets nothing from a failure and is
# never a terminal.
set -uo pipefail
imgtool=$1
samples=$2
# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
private_tmpdir  # TMPDIR of every run: it must stay empty

same_files() {  # what, expected file, file
  cmp -s "$2" "$3" || fail "$1: $3 differs from $2"
}

# ---- conversions through pipes equal the named ones ----------------------
"$imgtool" convert "$samples/page.img" "$work/page.pbm" || fail "named page.pbm"
"$imgtool" convert "$work/page.pbm" "$work/page.img" || fail "named page.img"

# IMG to standard output, the type from --to; read back by netpbm.
"$imgtool" convert "$samples/page.img" - --to pbm | pnmtopng >"$work/pipe.png"
[ "${PIPESTATUS[*]}" = "0 0" ] || fail "convert page.img - --to pbm | pnmtopng: ${PIPESTATUS[*]}"
pngtopnm "$work/pipe.png" >"$work/pipe.pbm" || fail "pngtopnm of the piped PNG"
same_files "page.img - --to pbm | pnmtopng | pngtopnm" "$work/page.pbm" "$work/pipe.pbm"

# Every sample, from standard input to standard output and to named files,
# in every type it converts to: the input's type is told by its content.
for sample in "$samples"/*.img; do
  name=$(basename "$sample" .img)
  for type in png ppm; do
    "$imgtool" convert "$sample" "$work/$name.$type" || fail "named $name.$type"
    "$imgtool" convert - - --to "$type" <"$sample" | cat >"$work/$name.both.$type"
    [ "${PIPESTATUS[0]}" = 0 ] || fail "$name: - - --to $type"
    same_files "$name: - - --to $type" "$work/$name.$type" "$work/$name.both.$type"
    cat "$sample" | "$imgtool" convert - "$work/$name.in.$type" || fail "$name: - to a named $type"
    same_files "$name: - to .$type" "$work/$name.$type" "$work/$name.in.$type"
  done
done
spool_empty "the sample conversions"

# PBM and PNG from standard input to IMG, named and on standard output.
cat "$work/page.pbm" | "$imgtool" convert - "$work/stdin.img" || fail "cat page.pbm | convert - stdin.img"
same_files "cat x.pbm | convert - x.img" "$work/page.img" "$work/stdin.img"
cat "$work/page.pbm" | "$imgtool" convert - - --to img | cat >"$work/both.img"
same_files "convert - - --to img" "$work/page.img" "$work/both.img"
"$imgtool" convert "$samples/page.img" "$work/page.png" || fail "named page.png"
"$imgtool" convert "$work/page.png" "$work/named_png.img" || fail "named page.png to IMG"
cat "$work/page.png" | "$imgtool" convert - "$work/from_png.img" || fail "a PNG on standard input"
same_files "a PNG on standard input" "$work/named_png.img" "$work/from_png.img"
spool_empty "the conversions to IMG"

# ---- failures ------------------------------------------------------------
# Not an image: named as standard input, nothing on standard output, the
# copy gone.
echo "not an image" | "$imgtool" convert - - --to png >"$work/nothing.png" 2>"$work/err"
status=$?
[ $status = 1 ] || fail "garbage on standard input: status $status"
grep -qx "imgtool: standard input: .*" "$work/err" || fail "garbage: message $(cat "$work/err")"
[ ! -s "$work/nothing.png" ] || fail "a failed conversion wrote to standard output"
spool_empty "a failed conversion"

# A failure leaves a named output as it was.
echo "old" >"$work/kept.img"
echo "P4 not a bitmap" | "$imgtool" convert - "$work/kept.img" 2>/dev/null && fail "a bad PBM converted"
[ "$(cat "$work/kept.img")" = old ] || fail "a failing conversion from standard input replaced OUT"

# Killed while it reads standard input: the copy is gone all the same.
mkfifo "$work/fifo"
"$imgtool" convert - "$work/killed.img" <"$work/fifo" &
reader=$!
exec 3>"$work/fifo"
head -c 1000 "$work/page.pbm" >&3
sleep 0.3
kill -KILL $reader
wait $reader 2>/dev/null
exec 3>&-
spool_empty "a kill while reading standard input"
[ ! -e "$work/killed.img" ] || fail "a killed conversion left its output"

# Standard output that cannot take the image.
if [ -w /dev/full ]; then
  "$imgtool" convert "$samples/page.img" - --to pbm >/dev/full 2>"$work/err"
  status=$?
  [ $status = 1 ] || fail "write to /dev/full: status $status"
  [ "$(wc -l <"$work/err")" = 1 ] || fail "write to /dev/full: $(cat "$work/err")"
fi

# ---- usage ---------------------------------------------------------------
usage() {  # expected text, arguments...
  local text=$1
  shift
  "$imgtool" "$@" >/dev/null 2>"$work/err" </dev/null
  local status=$?
  [ $status = 2 ] || fail "$*: status $status, not 2"
  grep -qF -- "$text" "$work/err" || fail "$*: no '$text' in: $(cat "$work/err")"
}
usage "OUT - needs --to TYPE" convert "$samples/page.img" -
usage "--to TYPE goes with -o DIR or OUT -" convert --to png "$samples/page.img" "$work/x.png"
usage "standard input (-) cannot be one of several files" convert -o "$work/out" --to png - "$samples/page.img"

# A terminal as standard output: one line, status 2, no image.
if command -v script >/dev/null; then
  script -qec "'$imgtool' convert '$samples/page.img' - --to pbm" /dev/null >"$work/terminal" 2>&1 </dev/null
  status=$?
  [ $status = 2 ] || fail "output to a terminal: status $status"
  lines=$(tr -d '\r' <"$work/terminal" | grep -c .)
  [ "$lines" = 1 ] || fail "output to a terminal: $lines lines: $(cat "$work/terminal")"
  grep -q "will not write an image to a terminal" "$work/terminal" || fail "terminal: $(cat "$work/terminal")"
else
  fail "script(1) is missing: the terminal case is not tested"
fi

finish "pipes"
