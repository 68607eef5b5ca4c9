#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The filter module and libgemimg need nothing beyond their own: every
# library a process maps costs its start (bench/RESULTS.md), and a helper
# the compiler calls out to (libgcc's __popcountdi2 for std::popcount
# without POPCNT, say) would make the module need libgcc_s.
#   test_module_needs.sh IMGFLT_SO LIBGEMIMG_SO
set -uo pipefail
module=$1
library=$2
# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

needs() {  # the NEEDED entries of a file, one a line
  readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort
}

[ "$(needs "$module")" = "$(printf 'libc.so.6\nlibhostkernel.so')" ] ||
  fail "$module needs $(needs "$module" | tr '\n' ' ')"
[ "$(needs "$library")" = "libc.so.6" ] || fail "$library needs $(needs "$library" | tr '\n' ' ')"
finish test_module_needs
