// SPDX-License-Identifier: MIT
// batch_runner.h - imgtool convert -o DIR --to TYPE FILE...: every file
// converted into DIR under its own name, the rest going on after a failure,
// each failure one line in the order of the files.
#ifndef IMGTOOL_BATCH_RUNNER_H
#define IMGTOOL_BATCH_RUNNER_H

#include "cli/commands.h"
#include "formats/filter_module.h"

namespace imgtool {

// The exit status: the worst of the files'.
int RunBatch(const FilterModule& module, const ConvertOptions& options);

}  // namespace imgtool

#endif  // IMGTOOL_BATCH_RUNNER_H
