#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# imgtool.1: groff finds nothing to warn about, man renders it, and it
# covers every command, option and exit status of imgtool (its own help
# names the options), and the README's quick start's examples.
# The host guide names every delivered depth of img.h with its layout.
#   test_manual.sh MANUAL_PAGE README IMGTOOL VERSION HOST_GUIDE IMG_H
set -uo pipefail
page=$1
readme=$2
imgtool=$3
version=$4
guide=$5
header=$6
# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

warnings=$(groff -man -ww -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff -man -ww -z: $warnings"
rendered=$(MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l $page"
# One line, single spaces, no hyphenation marks: phrases can be looked for.
# (Searched as here-strings: with pipefail, "echo | grep -q" fails when grep
# has its match and exits before echo has written everything.)
flat=$(echo "$rendered" | tr -s ' \n' '  ')

for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS PIPES "EXIT STATUS" EXAMPLES; do
  grep -qx "$section" <<<"$rendered" || fail "no section $section"
done
grep -q "^\.TH IMGTOOL 1 .*\"imgflt $version\"" "$page" || fail ".TH does not name imgflt $version"

# What imgtool's help lists, for the tool and each command.
names=""
for help in "--help" "info --help" "convert --help"; do
  # shellcheck disable=SC2086 # the words of the help request
  names+=$'\n'$("$imgtool" $help | grep -o -- '^ *-[-a-z]*\(, --[a-z]*\)\?' | tr ',' '\n' | tr -d ' ')
done
for name in $(echo "$names" | sort -u); do
  grep -q -- "$name" <<<"$flat" || fail "the option $name is not in the manual page"
done
for command in info convert; do
  grep -q "^       $command" <<<"$rendered" || fail "the command $command has no entry"
done

# Exit statuses, each with its own entry: those imgtool exits with (done,
# a file failed, usage, internal error).
for status in 0 1 2 70; do
  grep -q "^       $status " <<<"$(sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$rendered")" || fail "no exit status $status"
done

# The README's examples, without the build folder's path.
examples=$(grep '^ *build/host/tool/imgtool' "$readme" | sed 's|^ *build/host/tool/||')
[ -n "$examples" ] || fail "no imgtool example found in the README"
while read -r example; do
  grep -qF -- "$example" <<<"$flat" || fail "the example '$example' is not in the manual page"
done <<<"$examples"

# Each DEPTH_ value of img.h has a row of the guide's table of depths,
# and 24-bit lines their order and their palette count.
for depth in $(grep -o 'DEPTH_[0-9A-Z_]* = [0-9]*' "$header" | cut -d' ' -f1); do
  grep -q "^| \`$depth\` ([0-9]*) |" "$guide" || fail "the host guide has no row for $depth"
done
grep -q "DEPTH_24_BITS.*blue, green, red.*count 0" "$guide" ||
  fail "the host guide does not give 24-bit lines' order and palette count"
grep -q "2, 3 and 4 planes" "$guide" && grep -q "16-bit high colour" "$guide" ||
  fail "the host guide does not say how 2-, 3- and 16-plane files are delivered"

finish "manual page"
