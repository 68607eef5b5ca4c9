# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# checks.sh - what the shell tests share, sourced by each of them:
#   source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# A work folder ($work) removed on exit; fail, which says what failed and
# counts it; finish NAME, which says when every check passed and exits
# with status 1 when any failed. private_tmpdir gives the test an empty
# TMPDIR ($spool) of its own, and spool_empty checks that nothing was left
# in it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

finish() {  # the test's name
  [ $failures = 0 ] && echo "$1: all checks passed"
  exit $((failures > 0))
}

private_tmpdir() {
  spool="$work/spool"
  mkdir "$spool"
  export TMPDIR=$spool
}

spool_empty() {  # after what
  [ -z "$(ls -A "$spool")" ] || fail "$1: left in TMPDIR: $(ls -A "$spool")"
}
