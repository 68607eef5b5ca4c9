#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# imgtool with files that are not plain ones, each case done as a user
# does it at a shell:
#   test_unusual_files.sh IMGTOOL SAMPLES_DIR
# Devices, named pipes and sockets as OUT (written into as > writes, never
# replaced), pipes as IN (read once, as standard input), an OUT that is
# IN, folders that cannot be searched or are deeper than the longest path,
# files that may not be read, a full device under every writer, names that
# are not plain text in messages and in info --json, and -n in a batch's
# summary.
#
# The device nodes are copies of /dev/null and /dev/full made in the work
# folder (as root; otherwise links to the real ones, which no one but root
# could replace), so that a tool that replaced its OUT could never replace
# the system's.
set -uo pipefail
imgtool=$(realpath "$1")
samples=$(realpath "$2")
# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

status_is() {  # what, expected status, actual status
  [ "$3" = "$2" ] || fail "$1: status $3, not $2"
}

has_line() {  # what, the line expected, the file holding the text
  grep -qxF -- "$2" "$3" || fail "$1: no line '$2' in: $(cat "$3")"
}

one_line() {  # what, the file holding the text
  [ "$(wc -l <"$2")" = 1 ] || fail "$1: not one line: $(cat "$2")"
}

is_char_device() {  # what, path
  [ -c "$2" ] || fail "$1: $2 is no longer a character device: $(ls -l "$2")"
}

# Run as a user the permissions apply to: root keeps its uid but gives up
# the capabilities that pass over them.
unprivileged() {
  if [ "$(id -u)" = 0 ]; then
    setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search -- "$@"
  else
    "$@"
  fi
}

wait_limit=10  # seconds: a tool that hangs on a pipe is stopped, and fails

null_before=$(stat -c '%t:%T' /dev/null)
if [ "$(id -u)" = 0 ]; then
  { mknod "$work/null" c 1 3 && mknod "$work/full" c 1 7; } || fail "mknod of the device copies"
  chmod 666 "$work/null" "$work/full"
else
  ln -s /dev/null "$work/null"
  ln -s /dev/full "$work/full"
fi

"$imgtool" convert "$samples/page.img" "$work/page.pbm" || fail "named page.pbm"
"$imgtool" convert "$samples/page.img" "$work/page.png" || fail "named page.png"
"$imgtool" convert "$samples/colours.img" "$work/colours.png" || fail "named colours.png"
for from in page.pbm colours.png; do
  "$imgtool" convert "$work/$from" "$work/${from%.*}.img" || fail "named ${from%.*}.img"
done
"$imgtool" convert "$work/page.png" "$work/page_png.img" || fail "named page_png.img"

# ---- devices, named pipes and sockets as OUT --------------------------------
mkdir "$work/out"
ln -s ../null "$work/out/linked.png"
"$imgtool" convert "$samples/page.img" "$work/out/linked.png" 2>"$work/err"
status_is "convert to a link to a null device" 0 $?
[ -L "$work/out/linked.png" ] || fail "the link to the null device is no longer a link"
is_char_device "convert to a link to a null device" "$work/null"
ln -s null "$work/null.img"
"$imgtool" convert "$work/page.pbm" "$work/null.img"
status_is "convert x.pbm link.img (the filter writes the device)" 0 $?
is_char_device "the filter writing a null device" "$work/null"
"$imgtool" convert -n -v "$samples/page.img" "$work/out/linked.png" 2>"$work/err"
status_is "convert -n to a device" 0 $?
has_line "convert -n to a device" \
  "imgtool: $samples/page.img: $work/out/linked.png exists; left as it is (--no-clobber)" "$work/err"
[ "$(ls -A "$work/out")" = linked.png ] || fail "left beside the link: $(ls -A "$work/out")"

# Each writer into a named pipe gives the bytes it gives a named file.
mkfifo "$work/pipe"
for conversion in "$samples/page.img page.png" "$samples/page.img page.pbm" \
  "$work/page.pbm page.img" "$work/colours.png colours.img"; do
  read -r input expected <<<"$conversion"
  ln -sf pipe "$work/pipe.${expected#*.}"
  timeout "$wait_limit" cat "$work/pipe" >"$work/from_pipe" &
  reader=$!
  timeout "$wait_limit" "$imgtool" convert "$input" "$work/pipe.${expected#*.}" 2>"$work/err"
  status_is "convert into a named pipe, $expected" 0 $?
  wait $reader
  cmp -s "$work/from_pipe" "$work/$expected" || fail "a named pipe got other bytes than $expected"
  [ -p "$work/pipe" ] || fail "the named pipe was replaced: $(ls -l "$work/pipe")"
  rm "$work/pipe.${expected#*.}"
done

if command -v python3 >/dev/null; then
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$work/socket.png"
  "$imgtool" convert "$samples/page.img" "$work/socket.png" 2>"$work/err"
  status_is "convert to a socket" 1 $?
  has_line "convert to a socket" "imgtool: $work/socket.png: cannot open: No such device or address" "$work/err"
  [ -S "$work/socket.png" ] || fail "the socket was replaced: $(ls -l "$work/socket.png")"
else
  fail "python3 is missing: a socket as OUT is not tested"
fi

# A terminal is a device that gets no image, named or not.
if command -v script >/dev/null; then
  script -qec "ln -s \$(tty) '$work/terminal.png' && '$imgtool' convert '$samples/page.img' '$work/terminal.png'" \
    /dev/null >"$work/terminal" 2>&1
  status_is "convert to a link to a terminal" 1 $?
  grep -q "^imgtool: $work/terminal.png: is a terminal: will not write an image to it" "$work/terminal" ||
    fail "convert to a link to a terminal: $(cat "$work/terminal")"
else
  fail "script(1) is missing: a terminal as OUT is not tested"
fi

# ---- a full device, under every writer ----------------------------------------
# Noise, so that the PNG is far larger than any buffer: libpng's own write
# fails, not the last flush.
head -c 300000 /dev/urandom | { printf 'P4\n800 3000\n'; cat; } >"$work/noise.pbm"
"$imgtool" convert "$work/noise.pbm" "$work/noise.img" || fail "named noise.img"
for conversion in "png $samples/page.img" "png $work/noise.img" "pbm $samples/page.img" \
  "pgm $samples/greys.img" "ppm $samples/colours.img" "img $work/page.pbm" "img $work/colours.png"; do
  read -r type input <<<"$conversion"
  ln -sf full "$work/full.$type"
  for jobs in 1 4; do
    "$imgtool" convert -j $jobs "$input" "$work/full.$type" 2>"$work/err"
    status=$?
    status_is "convert -j $jobs $(basename "$input") to a full device as .$type" 1 $status
    one_line "a full device as .$type" "$work/err"
    grep -qE "^imgtool: $work/full\.$type: cannot write( the PNG)?: No space left on device$" "$work/err" ||
      fail "a full device as .$type, -j $jobs: $(cat "$work/err")"
  done
  is_char_device "a full device as .$type" "$work/full"
done

# ---- pipes as IN: read once ---------------------------------------------------
timeout "$wait_limit" "$imgtool" convert <(cat "$work/page.png") "$work/substituted.img" 2>"$work/err"
status_is "convert <(cat x.png) y.img" 0 $?
cmp -s "$work/substituted.img" "$work/page_png.img" || fail "convert <(cat x.png) y.img: $(cat "$work/err")"
timeout "$wait_limit" "$imgtool" convert <(cat "$work/page.pbm") "$work/substituted.img" 2>"$work/err"
cmp -s "$work/substituted.img" "$work/page.img" || fail "convert <(cat x.pbm) y.img: $(cat "$work/err")"
timeout "$wait_limit" "$imgtool" convert <(cat "$samples/page.img") "$work/substituted.pbm" 2>"$work/err"
cmp -s "$work/substituted.pbm" "$work/page.pbm" || fail "convert <(cat x.img) y.pbm: $(cat "$work/err")"
"$imgtool" info --brief "$samples/page.img" | sed 's|^[^:]*: ||' >"$work/named"
timeout "$wait_limit" "$imgtool" info --brief <(cat "$samples/page.img") >"$work/substituted" 2>"$work/err"
status_is "info <(cat x.img)" 0 $?
sed 's|^[^:]*: ||' "$work/substituted" | cmp -s - "$work/named" ||
  fail "info <(cat x.img): $(cat "$work/substituted" "$work/err")"
mkfifo "$work/in_pipe"
# A writer that gives up with the tool, should the tool never read.
feed_pipe() {  # file
  # shellcheck disable=SC2016 # the arguments are the inner shell's
  timeout "$wait_limit" sh -c 'cat "$1" >"$2"' - "$1" "$work/in_pipe" &
}
feed_pipe "$work/page.pbm"
timeout "$wait_limit" "$imgtool" convert "$work/in_pipe" "$work/from_fifo.img" 2>"$work/err"
status_is "convert FIFO y.img" 0 $?
wait
cmp -s "$work/from_fifo.img" "$work/page.img" || fail "convert FIFO y.img: $(cat "$work/err")"
feed_pipe "$work/page.png"
timeout "$wait_limit" "$imgtool" convert -o "$work/batch_pipes" --to img "$work/in_pipe" 2>"$work/err"
status_is "convert -o DIR --to img FIFO" 0 $?
wait
[ -s "$work/batch_pipes/in_pipe.img" ] || fail "a batch of a FIFO: $(cat "$work/err")"
echo "no image" >"$work/text"
timeout "$wait_limit" "$imgtool" info <(cat "$work/text") 2>"$work/err"
status_is "info <(echo no image)" 1 $?
grep -qx "imgtool: /dev/fd/[0-9]*: not a GEM IMG file (too short for a header)" "$work/err" ||
  fail "info <(echo no image): $(cat "$work/err")"

# ---- IN as OUT ----------------------------------------------------------------
cp "$work/page.png" "$work/same.png"
cp "$samples/page.img" "$work/same_in.img"
ln -s same.png "$work/same.img"
ln "$work/same.png" "$work/hard.img"
ln -s same_in.img "$work/same_in.png"
for conversion in "same.png same.img" "same.png hard.img" "same_in.img same_in.png"; do
  read -r input output <<<"$conversion"
  cp "$work/$input" "$work/before"
  "$imgtool" convert "$work/$input" "$work/$output" 2>"$work/err"
  status_is "convert $input $output (the same file)" 1 $?
  has_line "IN as OUT" "imgtool: $work/$output: is the input file itself ($work/$input); nothing was written" \
    "$work/err"
  cmp -s "$work/$input" "$work/before" || fail "convert $input $output: the input was changed"
done
# A batch into the input's own folder, of the input's own type.
mkdir "$work/resave"
cp "$samples/page.img" "$work/resave/page.img"
"$imgtool" convert -o "$work/resave" --to img "$work/resave/page.img" 2>"$work/err"
status_is "a batch into the input's own folder and type" 1 $?
cmp -s "$work/resave/page.img" "$samples/page.img" || fail "a batch over its input changed it"

# ---- folders that cannot be searched, or are too deep ----------------------------
mkdir -p "$work/tree/locked/inner"
cp "$samples/page.img" "$work/tree/top.img"
cp "$samples/page.img" "$work/tree/locked/hidden.img"
chmod 600 "$work/tree/locked"
unprivileged "$imgtool" info -r --brief "$work/tree" >"$work/out.txt" 2>"$work/err"
status_is "info -r over a folder without search permission" 1 $?
has_line "info -r, no search permission" "imgtool: $work/tree/locked/hidden.img: cannot examine: Permission denied" \
  "$work/err"
has_line "info -r, no search permission" "imgtool: $work/tree/locked/inner: cannot examine: Permission denied" \
  "$work/err"
[ "$(wc -l <"$work/err")" = 2 ] || fail "info -r, no search permission: $(cat "$work/err")"
grep -q "^$work/tree/top.img: " "$work/out.txt" || fail "info -r, no search permission: $(cat "$work/out.txt")"
unprivileged "$imgtool" convert -r -o "$work/mirror" --to png "$work/tree" 2>"$work/err"
status_is "convert -r over a folder without search permission" 1 $?
[ -s "$work/mirror/top.png" ] || fail "convert -r, no search permission: top.png was not made"
has_line "convert -r, no search permission" "imgtool: 2 of 3 files failed; 1 converted into $work/mirror" "$work/err"
chmod 700 "$work/tree/locked"

# A tree whose paths grow past PATH_MAX: the walk says where it stopped.
long=$(printf 'd%.0s' {1..200})
(
  cd "$work/tree" || exit 1
  for _ in {1..25}; do mkdir "$long" && cd "$long" || exit 1; done
  cp "$samples/page.img" deep.img
) || fail "making the deep tree"
"$imgtool" info -r --brief "$work/tree" >"$work/out.txt" 2>"$work/err"
status_is "info -r over a tree deeper than the longest path" 1 $?
one_line "info -r, deeper than the longest path" "$work/err"
grep -qE "^imgtool: $work/tree/($long/)+$long: cannot (examine|read the folder): File name too long$" "$work/err" ||
  fail "info -r, deeper than the longest path: $(cut -c1-300 "$work/err")"
[ "$(wc -l <"$work/out.txt")" = 2 ] || fail "info -r, deeper than the longest path: $(cat "$work/out.txt")"

# ---- files that may not be read -------------------------------------------------
cp "$samples/page.img" "$work/secret.img"
cp "$work/page.png" "$work/secret.png"
chmod 000 "$work/secret.img" "$work/secret.png"
unprivileged "$imgtool" convert "$work/secret.png" "$work/secret_out.img" 2>"$work/err"
status_is "convert an unreadable PNG" 1 $?
has_line "convert an unreadable PNG" "imgtool: $work/secret.png: cannot open: Permission denied" "$work/err"
unprivileged "$imgtool" info "$work/secret.img" 2>"$work/err"
status_is "info an unreadable IMG" 1 $?
has_line "info an unreadable IMG" "imgtool: $work/secret.img: cannot open: Permission denied" "$work/err"
unprivileged "$imgtool" convert "$work/secret.img" "$work/secret_out.png" 2>"$work/err"
status_is "convert an unreadable IMG" 1 $?
has_line "convert an unreadable IMG" "imgtool: $work/secret.img: cannot open: Permission denied" "$work/err"

# ---- names that are not plain text ----------------------------------------------
name=$'two\nlines\x01\t.img'
"$imgtool" info "$work/$name" 2>"$work/err"
status_is "info of a missing name with a newline" 1 $?
has_line "a name with control characters" \
  "imgtool: $work/two\\nlines\\x01\\t.img: cannot open: No such file or directory" "$work/err"
cp "$samples/page.img" "$work/$name"
"$imgtool" info --brief "$work/$name" >"$work/out.txt"
has_line "info --brief of a name with control characters" \
  "$work/two\\nlines\\x01\\t.img: 260 x 260, 1 plane, 100 x 100 dpi, basic" "$work/out.txt"
"$imgtool" convert -v -o "$work/odd_out" --to pbm "$work/$name" 2>"$work/err"
has_line "a batch's -v line of a name with control characters" \
  "imgtool: $work/two\nlines\x01\t.img: written to $work/odd_out/two\nlines\x01\t.pbm" "$work/err"

latin=$'caf\xe9.img'  # ISO 8859-1, not UTF-8
cp "$samples/page.img" "$work/$latin"
"$imgtool" info --json "$work/$latin" "$work/$name" >"$work/out.json"
status_is "info --json of names that are not UTF-8 text" 0 $?
iconv -f UTF-8 -t UTF-8 "$work/out.json" >/dev/null 2>&1 || fail "info --json wrote what is not UTF-8"
if command -v python3 >/dev/null; then
  python3 - "$work/out.json" "$work/$latin" "$work/$name" <<'EOF' || fail "info --json of names that are not UTF-8"
import json, os, sys
objects = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
latin, odd = (os.fsencode(name) for name in sys.argv[2:])
assert len(objects) == 2, objects
assert objects[0]["file"] == os.fsdecode(latin).replace("\udce9", "\ufffd"), objects[0]
assert bytes.fromhex(objects[0]["fileBytes"]) == latin, objects[0]
assert objects[1]["file"].encode() == odd and "fileBytes" not in objects[1], objects[1]
EOF
else
  fail "python3 is missing: info --json is not parsed"
fi

# ---- -n in a batch's summary -----------------------------------------------------
mkdir "$work/kept"
echo "kept" >"$work/kept/page.pbm"
echo "kept" >"$work/kept/checker.pbm"
"$imgtool" convert -n -o "$work/kept" --to pbm "$samples/page.img" "$samples/checker.img" "$work/missing.img" \
  2>"$work/err"
status_is "a batch with -n and a failure" 1 $?
[ "$(tail -n 1 "$work/err")" = \
  "imgtool: 1 of 3 files failed; 0 converted into $work/kept, 2 left as they were (--no-clobber)" ] ||
  fail "a batch's summary with -n: $(tail -n 1 "$work/err")"

if [ ! -c /dev/null ] || [ "$(stat -c '%t:%T' /dev/null)" != "$null_before" ]; then
  fail "/dev/null is not what it was"
fi
finish "unusual files"
