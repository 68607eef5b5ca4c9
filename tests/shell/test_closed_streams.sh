#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# imgtool started with standard input, output or error closed (<&-, >&-,
# 2>&-) or with standard output on a full disk:
#   test_closed_streams.sh IMGTOOL SAMPLES_DIR
# No file the tool opens may take a closed descriptor's place, so nothing
# lands in the wrong file; what cannot be read or written fails with one
# line and status 1.
set -uo pipefail
imgtool=$1
samples=$2
# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
private_tmpdir  # TMPDIR of every run: it must stay empty
# A tool that copied a file into itself would fill the disk: every run is
# held to files of 64 MB, and to a minute.
file_blocks=65536  # of 1024 bytes
seconds=60

bounded() {  # command...: runs it within the limits above
  (
    ulimit -f $file_blocks
    exec timeout $seconds "$@"
  )
}

expect() {  # what, expected status, expected standard error, actual status
  [ "$4" = "$2" ] || fail "$1: status $4, not $2"
  [ "$(cat "$work/err")" = "$3" ] || fail "$1: standard error '$(cat "$work/err")', not '$3'"
}

# ---- standard output closed or full ---------------------------------------
# An image for standard output has nowhere to go (and must not be copied
# into the file that took descriptor 1).
bounded "$imgtool" convert "$samples/page.img" - --to pbm >&- 2>"$work/err"
expect "convert page.img - >&-" 1 "imgtool: standard output: cannot write: Bad file descriptor" $?
spool_empty "convert page.img - >&-"

# What info prints must arrive, as a converted file must.
bounded "$imgtool" info "$samples/page.img" "$samples/colours.img" >&- 2>"$work/err"
expect "info >&-" 1 "imgtool: standard output: cannot write: Bad file descriptor" $?
if [ -w /dev/full ]; then
  bounded "$imgtool" info "$samples/page.img" >/dev/full 2>"$work/err"
  expect "info >/dev/full" 1 "imgtool: standard output: cannot write: No space left on device" $?
  bounded "$imgtool" info --json "$samples/page.img" >/dev/full 2>"$work/err"
  expect "info --json >/dev/full" 1 "imgtool: standard output: cannot write: No space left on device" $?
  # One wording for every write to standard output, an image's included.
  for words in "convert --help" "--help" "--version"; do
    # shellcheck disable=SC2086 # the words of the request
    bounded "$imgtool" $words >/dev/full 2>"$work/err"
    expect "$words >/dev/full" 1 "imgtool: standard output: cannot write: No space left on device" $?
  done
  bounded "$imgtool" convert "$samples/page.img" - --to pbm >/dev/full 2>"$work/err"
  expect "convert page.img - >/dev/full" 1 "imgtool: standard output: cannot write: No space left on device" $?
else
  fail "/dev/full is missing: the full disk is not tested"
fi

# ---- standard input closed ------------------------------------------------
bounded "$imgtool" convert - "$work/from_closed.png" <&- 2>"$work/err"
expect "convert - x.png <&-" 1 "imgtool: standard input: cannot read: Bad file descriptor" $?
[ ! -e "$work/from_closed.png" ] || fail "convert - x.png <&- made x.png"
spool_empty "convert - x.png <&-"

# A conversion of named files needs none of the three.
bounded "$imgtool" convert "$samples/page.img" "$work/page.pbm" <&- >&- 2>&-
status=$?
[ $status = 0 ] || fail "convert page.img page.pbm <&- >&- 2>&-: status $status"
"$imgtool" convert "$samples/page.img" "$work/reference.pbm" || fail "convert page.img reference.pbm"
cmp -s "$work/page.pbm" "$work/reference.pbm" || fail "convert with every stream closed made another file"

# ---- standard error closed ------------------------------------------------
# A batch whose failures have nowhere to be told: every output holds its
# own image, not a message; several rounds, as files finish in any order.
inputs=()
for i in 1 2 3 4 5 6; do
  cp "$samples/page.img" "$work/good$i.img"
  echo "not an image $i" >"$work/bad$i.img"
  inputs+=("$work/good$i.img" "$work/bad$i.img")
done
"$imgtool" convert -j 1 -o "$work/reference" --to png "${inputs[@]}" 2>/dev/null
for round in 1 2 3 4 5; do
  rm -rf "$work/out"
  bounded "$imgtool" convert -j 4 -o "$work/out" --to png "${inputs[@]}" 2>&-
  status=$?
  [ $status = 1 ] || fail "batch 2>&-, round $round: status $status, not 1"
  for i in 1 2 3 4 5 6; do
    cmp -s "$work/reference/good$i.png" "$work/out/good$i.png" ||
      fail "batch 2>&-, round $round: good$i.png is not the image alone: $(head -c 40 "$work/out/good$i.png" | tr -c '[:print:]' .)"
  done
  [ "$(ls -A "$work/out" | wc -l)" = 6 ] || fail "batch 2>&-, round $round: $(ls -A "$work/out")"
done

finish "closed streams"
