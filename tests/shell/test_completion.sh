#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# imgtool's bash completion, driven as bash drives it:
#   test_completion.sh COMPLETION_FILE
set -uo pipefail
completion=$(realpath "$1")
helpers=/usr/share/bash-completion/bash_completion
[ -r "$helpers" ] || { echo "FAIL: $helpers missing (package bash-completion)" >&2; exit 1; }
# shellcheck source=/dev/null
source "$helpers"
# shellcheck source=/dev/null
source "$completion"
# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
cd "$work" || exit 1
mkdir folder
touch page.img scan.png scan.pbm grey.pgm colour.ppm any.pnm notes.txt other.so

# The words so far, the last one being completed; prints the offers sorted.
offers() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _imgtool imgtool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {  # expected offers, words...
  local expected=$1
  shift
  local have
  have=$(offers "$@")
  if [ "$have" = "$expected" ]; then
    echo "ok   imgtool ${*:2}| -> $have"
  else
    fail "imgtool ${*:2}|: have '$have', want '$expected'"
  fi
}

expect "convert info" imgtool ""
expect "--filter --help --max-memory --version" imgtool --
expect "--version" imgtool --v
expect "convert" imgtool --filter x.so con
expect "--json" imgtool info --j
expect "--brief" imgtool info --b
expect "--quiet" imgtool info --q
expect "" imgtool info -
expect "folder page.img" imgtool info ""
expect "--chunk --clip --compression" imgtool convert --c
expect "--verbose --vertical-replication" imgtool convert --ve
expect "--no-clip --no-clobber --no-vertical-replication" imgtool convert --no
expect "--recursive" imgtool convert -o out --rec
expect "img pbm pgm png pnm ppm" imgtool convert --to ""
expect "pbm pgm png pnm ppm" imgtool convert page.img - --to p
expect "any.pnm colour.ppm folder grey.pgm page.img scan.pbm scan.png" imgtool convert ""
expect "folder" imgtool convert -o ""
expect "folder other.so" imgtool --filter ""
expect "" imgtool convert --dpi ""
expect "" imgtool --max-memory ""
expect "info" imgtool --max-memory 64 inf

# Installed under a prefix of its own, the completion is found as the
# manual page says: bash-completion looks in every XDG_DATA_DIRS folder's
# bash-completion/completions for a file named after the command.
prefix="$work/prefix"
mkdir -p "$prefix/share/bash-completion/completions"
cp "$completion" "$prefix/share/bash-completion/completions/imgtool"
found=$(complete -r imgtool; XDG_DATA_DIRS="$prefix/share:/usr/share" __load_completion imgtool && complete -p imgtool)
if [ "$found" = "complete -F _imgtool imgtool" ]; then
  echo "ok   found under XDG_DATA_DIRS=PREFIX/share"
else
  fail "the completion under PREFIX/share was not found: '$found'"
fi

finish "completion"
