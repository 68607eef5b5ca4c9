// SPDX-License-Identifier: MIT
// conversion.h - one conversion of imgtool convert: an IMG file to PNG,
// PBM, PGM, PPM or PNM through fltLoad, or a PNG, PBM, PGM or PPM file to
// IMG (black and white through fltSave, colour through libgemimg), into an
// output that replaces OUT only once it is whole.
#ifndef IMGTOOL_CONVERSION_H
#define IMGTOOL_CONVERSION_H

#include <string>

#include "cli/commands.h"
#include "formats/filter_module.h"
#include "parallel/work_pool.h"
#include "tool.h"

namespace imgtool {

// The type an extension names ("png"), and the extension of a type.
FileType TypeNamed(const std::string& extension);
const char* ExtensionFor(FileType type);

// -j N, or one job for each processor online.
int JobsOf(const ConvertOptions& options);

// What a conversion that succeeded did, for -v.
struct Done {
  bool keptExisting = false;  // --no-clobber found OUT and left it as it was
  std::string written;        // what an IMG output holds ("XIMG, 24-bit colour, 24 planes")
};

// "written to OUT as ...", or what --no-clobber did: the text of a -v line.
std::string DoneText(const std::string& output, const Done& done);

// Converts input to output, of the type options.target. With a pool that
// has threads a large PNG output is compressed on it, and (outside a
// batch) a PNG input is decoded on it ahead of the filter. Safe on several
// threads at once: the filter keeps no state and the kernel locks its
// books; each conversion has its own records and files. A refused
// allocation fails this conversion only.
bool ConvertOne(const FilterModule& module, const ConvertOptions& options, const std::string& input,
                const std::string& output, WorkPool* pool, Done* done, Failure* failure);

}  // namespace imgtool

#endif  // IMGTOOL_CONVERSION_H
