// SPDX-License-Identifier: MIT
// command_convert.cpp - imgtool convert: its help, its options and how
// they go together, and one pair of files (standard input and output
// among them); a batch is batch_runner's, each file's conversion is
// conversion's.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "cli/batch_runner.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "convert/conversion.h"
#include "output/pipes.h"
#include "output/signals.h"
#include "parallel/work_pool.h"
#include "tool.h"

namespace imgtool {

// Reads the words of a convert command line into ConvertOptions, checks them and starts the
// conversion. The option tables lead to small take functions that store one value at a time and
// judge only that value. FinishConvert then looks at the options together, settles the output type
// and refuses combinations that make no sense. RunConvert relies on that having happened: it
// reserves room for temporary files, then hands a batch to RunBatch and a pair of files to
// RunSingle. CONVERT_COMMAND at the end ties the help, the options and these two steps together.
const char CONVERT_HELP[] =
    "Usage: imgtool convert [OPTIONS] IN OUT\n"
    "       imgtool convert [OPTIONS] -o DIR --to TYPE FILE...\n"
    "       imgtool convert [OPTIONS] IN - --to TYPE\n"
    "\n"
    "Converts by the type of OUT (its extension):\n"
    "  IN.img to OUT.png   an indexed PNG of 1, 4 or 8 bits with the file's palette\n"
    "                      (its own palette for XIMG files), or RGB for 16- and\n"
    "                      24-bit ones\n"
    "  IN.img to OUT.pbm   1-plane files only; 1 is black, as the palette shows it\n"
    "  IN.img to OUT.pgm   files whose palette is all grey (not 24-bit ones)\n"
    "  IN.img to OUT.ppm   any file\n"
    "  IN.img to OUT.pnm   PBM, PGM or PPM by the file's palette, as netpbm's\n"
    "                      converters choose\n"
    "  IN.png, .pbm, .pgm or .ppm to OUT.img\n"
    "                      by the colours of its pixels: black and white as a\n"
    "                      1-plane file; up to 256 colours as XIMG with the\n"
    "                      image's own palette (1 plane for 2 colours, 4 for up\n"
    "                      to 16, else 8; more than 16 greys as a palette of\n"
    "                      the 256 greys); more colours as 24-bit XIMG; with\n"
    "                      --threshold always a 1-plane file. PBM may be plain\n"
    "                      (P1) or raw (P4), PGM and PPM too (P2, P3, P5, P6)\n"
    "  IN.img to OUT.img   re-saved: the image the filter loads, written as above\n"
    "                      (--vertical-replication, --dpi); it keeps its\n"
    "                      resolution unless --dpi gives another\n"
    "OUT is written to a temporary file in its folder, which replaces OUT only\n"
    "when the whole conversion succeeded: a failure leaves an existing OUT as it\n"
    "was. A symbolic link OUT stays a link: the file it leads to is replaced.\n"
    "An OUT that is a device or a pipe (/dev/null) is written into as > does.\n"
    "IN - reads standard input, whose type is told by its content; OUT - writes\n"
    "standard output (never a terminal), the type given by --to TYPE.\n"
    "\n"
    "Options for IMG input:\n"
    "  --chunk N      read the file in chunks of N bytes (default 32768)\n"
    "  --clip         a solid run stops at the end of its line (CLIP_SOLID_RUNS),\n"
    "                 as some writers' files need (the default)\n"
    "  --no-clip      refuse a file whose solid run passes its line's end\n"
    "Options for IMG output:\n"
    "  --dpi N        resolution to store, 0 to 50800 dots per inch (default:\n"
    "                 a PNG's own, else 0, which the file stores as 150)\n"
    "  --threshold T  a 1-plane file whatever the colours: a pixel whose\n"
    "                 luminance (0 to 255) is below T becomes black\n"
    "  --vertical-replication\n"
    "                 a line that repeats the one before is stored once, behind\n"
    "                 a vertical replication record where that saves bytes\n"
    "                 (smaller files of pages with blank or ruled stretches):\n"
    "                 the default for 1-plane files, asked for colour ones\n"
    "  --no-vertical-replication\n"
    "                 write a 1-plane file through the filter's fltSave, byte\n"
    "                 for byte its file: every line stored, none replicated\n"
    "Options for PNG output:\n"
    "  --compression N  zlib's level: 0 (none, fastest) to 9 (smallest\n"
    "                 files); default 6\n"
    "Outputs:\n"
    "  -n, --no-clobber\n"
    "                 leave an existing OUT as it is (the file is skipped)\n"
    "Several files:\n"
    "  -o DIR         convert every FILE into DIR (made when missing) under its\n"
    "                 own name; a failing file is reported and the rest go on\n"
    "  --to TYPE      the output type: png, pbm, pgm, ppm, pnm or img (also for\n"
    "                 OUT -)\n"
    "  -r, --recursive\n"
    "                 a FILE that is a folder stands for the files of its tree\n"
    "                 (.img ones, or for --to img .png, .pbm, .pgm, .ppm and\n"
    "                 .pnm ones), converted into the same tree under DIR\n"
    "Threads:\n"
    "  -j N, --jobs N use N threads (default: one per processor online): a\n"
    "                 batch converts N files at a time, its messages still in\n"
    "                 the order of the FILEs; one file uses them to compress\n"
    "                 a large PNG or to decode a PNG input; -j 1 does\n"
    "                 everything on one thread\n"
    "Messages:\n"
    "  -q, --quiet    nothing but failures: no progress, no summary\n"
    "  -v, --verbose  also a line for each file: what was written (the IMG\n"
    "                 header chosen), or that an existing OUT was left\n"
    "Other:\n"
    "  --filter PATH  use this filter module\n"
    "  --max-memory N\n"
    "                 hold at most N MB for each input (default 256), however\n"
    "                 many run at once: an interlaced PNG is held whole, at 1\n"
    "                 bit a pixel for a 1-plane IMG file, for a colour one at\n"
    "                 1 byte (grey or palette, opaque) or 3\n"
    "  -h, --help     show this help\n"
    "\n"
    "Lines in messages count from 0, the top line. The exit status is 1 when\n"
    "any file failed; a batch then ends with a line that says how many.\n";

namespace {

// 1 << 30 is 1073741824, which still fits the int32_t field the value ends up in; a limit past
// 2147483647 would be cut by the cast in TakeNumberOption.
constexpr int64_t LARGEST_CHUNK = 1 << 30;
// The top of the luminance scale. By the rule "below T becomes black", 0 makes no pixel black and
// 255 leaves only full white as it is.
constexpr int64_t LARGEST_THRESHOLD = 255;
constexpr int64_t LARGEST_COMPRESSION = 9;
constexpr int64_t LARGEST_JOBS = 1024;

// ---- options --------------------------------------------------------------

// An option whose value is a whole number from minimum to maximum, stored
// in field.
struct NumberOption {
  // Compared with the option as a whole word, so a short and a long spelling need a row each.
  const char* name;
  int64_t minimum;
  int64_t maximum;
  // A pointer to member lets one function store the number of any row; the field it names has to
  // be an int32_t.
  int32_t ConvertOptions::*field;
};

// A new number option needs only a row here, since AllOptions derives its OptionRow. -j and --jobs
// share one field, so a second value taken for either replaces the first.
constexpr NumberOption NUMBER_OPTIONS[] = {
    {.name = "--chunk", .minimum = 1, .maximum = LARGEST_CHUNK, .field = &ConvertOptions::chunkSize},
    {.name = "--dpi", .minimum = 0, .maximum = IMG_LARGEST_DPI, .field = &ConvertOptions::resolution},
    {.name = "--threshold", .minimum = 0, .maximum = LARGEST_THRESHOLD, .field = &ConvertOptions::threshold},
    {.name = "--compression",
     .minimum = 0,
     .maximum = LARGEST_COMPRESSION,
     .field = &ConvertOptions::compressionLevel},
    {.name = "-j", .minimum = 1, .maximum = LARGEST_JOBS, .field = &ConvertOptions::jobs},
    {.name = "--jobs", .minimum = 1, .maximum = LARGEST_JOBS, .field = &ConvertOptions::jobs},
};

// The one take function of the number rows: it looks its own row up again by the option's name to
// learn the range and the field.
bool TakeNumberOption(const std::string& option, const std::string& value, CommandLine* line,
                      std::string* error) {
  // The result is used without a test against the table's end, so the name must be one of
  // NUMBER_OPTIONS. AllOptions keeps to this by giving this function only to rows named from that
  // table.
  const NumberOption* number =
      std::find_if(std::begin(NUMBER_OPTIONS), std::end(NUMBER_OPTIONS),
                   [&option](const NumberOption& row) { return option == row.name; });
  int64_t taken = 0;
  // On a refused value the field keeps what it held, and TakeNumber's error goes back to the
  // caller.
  if (!TakeNumber(option, value, number->minimum, number->maximum, &taken, error)) return false;
  // Narrowed only after the range was applied, so the row's maximum is what keeps the number
  // whole.
  line->convert.*(number->field) = static_cast<int32_t>(taken);
  return true;
}

bool TakeOutputFolder(const std::string&, const std::string& value, CommandLine* line, std::string*) {
  // Taken as it stands: an empty name and "-" are refused later, in FinishConvert.
  line->convert.outputFolder = value;
  return true;
}

bool TakeTarget(const std::string&, const std::string& value, CommandLine* line, std::string* error) {
  // Stored before it is judged, so a refused TYPE leaves UNKNOWN behind; the false returned below
  // is what stops the command.
  line->convert.target = TypeNamed(value);
  if (line->convert.target != FileType::UNKNOWN) return true;
  *error = "--to takes png, pbm, pgm, ppm, pnm or img, not '" + value + "'";
  return false;
}

// Opposite switches such as --clip and --no-clip set a flag each, not one shared flag, so that
// FinishConvert can see that both were given. The names here must match those it passes to Given.
constexpr OptionRow OTHER_OPTIONS[] = {
    {.name = "--clip",
     .takesValue = false,
     .take = TurnOn<&CommandLine::convert, &ConvertOptions::clipSolidRuns>},
    {.name = "--no-clip",
     .takesValue = false,
     .take = TurnOn<&CommandLine::convert, &ConvertOptions::noClip>},
    {.name = "-o", .takesValue = true, .take = TakeOutputFolder},
    {.name = "--to", .takesValue = true, .take = TakeTarget},
    {.name = "--vertical-replication",
     .takesValue = false,
     .take = TurnOn<&CommandLine::convert, &ConvertOptions::verticalReplication>},
    {.name = "--no-vertical-replication",
     .takesValue = false,
     .take = TurnOn<&CommandLine::convert, &ConvertOptions::noVerticalReplication>},
    {.name = "-n", .takesValue = false, .take = TurnOn<&CommandLine::convert, &ConvertOptions::noClobber>},
    {.name = "--no-clobber",
     .takesValue = false,
     .take = TurnOn<&CommandLine::convert, &ConvertOptions::noClobber>},
    {.name = "-r", .takesValue = false, .take = TakeRecursive},
    {.name = "--recursive", .takesValue = false, .take = TakeRecursive},
    {.name = "-q", .takesValue = false, .take = TakeQuiet},
    {.name = "--quiet", .takesValue = false, .take = TakeQuiet},
    {.name = "-v", .takesValue = false, .take = TakeVerbose},
    {.name = "--verbose", .takesValue = false, .take = TakeVerbose},
};

// Every option of the command: the others, then a row for each number.
template <size_t OTHERS, size_t NUMBERS>
constexpr std::array<OptionRow, OTHERS + NUMBERS> AllOptions(const OptionRow (&others)[OTHERS],
                                                             const NumberOption (&numbers)[NUMBERS]) {
  // The sizes are deduced from the two tables, so adding a row to either needs no count changed.
  std::array<OptionRow, OTHERS + NUMBERS> rows{};
  for (size_t i = 0; i < OTHERS; ++i) rows[i] = others[i];
  // Number rows follow the others: with 14 others and 6 numbers, --chunk lands in rows[14] and
  // --jobs in rows[19].
  for (size_t i = 0; i < NUMBERS; ++i)
    rows[OTHERS + i] = {.name = numbers[i].name, .takesValue = true, .take = TakeNumberOption};
  return rows;
}

// Built as a constant, so the table is complete before any code runs that could read it through
// CONVERT_COMMAND.
constexpr std::array CONVERT_OPTIONS = AllOptions(OTHER_OPTIONS, NUMBER_OPTIONS);

// Returns false in every case, so that a check can set its message and leave in one return
// statement.
bool Refuse(const std::string& text, std::string* error) {
  *error = text;
  return false;
}

// The options together, once all are read.
bool FinishConvert(CommandLine* line, std::string* error) {
  ConvertOptions* options = &line->convert;
  // Moved, not copied: from here on the names are read from options->files, and line->files is no
  // longer to be relied on.
  options->files = std::move(line->files);
  options->memoryLimitBytes = line->memoryLimitBytes;
  options->verbosity = line->verbosity;
  options->recursive = line->recursive;
  // Decided by the option's presence, not by the folder's text, so that -o with an empty name
  // still counts as a batch and gets its own message below.
  options->batch = line->Given("-o");
  if (!CheckVerbosity(*line, error)) return false;
  if (options->recursive && !options->batch) return Refuse("-r (--recursive) goes with -o DIR", error);
  if (options->batch) {
    // A folder is named, not a stream: "-o -" would make a folder called "-".
    if (IsStandardStream(options->outputFolder))
      return Refuse("-o takes a folder, not - (standard output takes one file: convert IN - --to TYPE)",
                    error);
    // Being given is enough to ask for: a TYPE that TakeTarget did not know has already been
    // refused there.
    if (!line->Given("--to")) return Refuse("-o DIR needs --to TYPE", error);
    if (options->files.empty()) return Refuse("convert -o DIR --to TYPE needs at least one FILE", error);
    if (options->outputFolder.empty()) return Refuse("-o needs a folder", error);
    // A batch names its outputs after its inputs (BatchOutput takes the stem of the path), and a
    // stream has no name to take.
    if (std::any_of(options->files.begin(), options->files.end(), IsStandardStream))
      return Refuse("standard input (-) cannot be one of several files: convert it alone", error);
  } else {
    // RunSingle reads files[0] and files[1] without looking at the size, so exactly two must get
    // past here.
    if (options->files.size() != 2)
      return Refuse("convert takes IN and OUT, or -o DIR --to TYPE FILE...", error);
    // Standard output has no name to tell its type by.
    bool toStandardOutput = IsStandardStream(options->files[1]);
    if (toStandardOutput && !line->Given("--to")) return Refuse("OUT - needs --to TYPE", error);
    // A named OUT tells its type by its extension, so --to beside it could only repeat or
    // contradict it.
    if (!toStandardOutput && line->Given("--to")) return Refuse("--to TYPE goes with -o DIR or OUT -", error);
    // For OUT - the target stays what TakeTarget stored; for a name it is set here, and an
    // extension that is not known ends in the refusal below.
    if (!toStandardOutput) options->target = TypeNamed(ExtensionOf(options->files[1]));
    if (options->target == FileType::UNKNOWN)
      return Refuse(
          "cannot tell the type of " + options->files[1] + ": name it .png, .pbm, .pgm, .ppm, .pnm or .img",
          error);
  }
  // The target is settled for both forms by now, which the remaining checks need. They ask Given
  // where a value cannot tell a request from a default: --chunk 32768 looks the same as no
  // --chunk.
  if (options->target == FileType::IMG &&
      (line->Given("--chunk") || line->Given("--clip") || line->Given("--no-clip")))
    return Refuse("--chunk, --clip and --no-clip apply to IMG input, not to conversion to .img", error);
  // The help calls --clip the default, so its flag being on would not show that it was asked for;
  // hence Given for this one.
  if (line->Given("--clip") && options->noClip)
    return Refuse("--clip and --no-clip do not go together", error);
  // --no-clip sets only its own flag, so the default has to be turned off here, after the check
  // for both.
  if (options->noClip) options->clipSolidRuns = false;
  // 0 is a value that both options accept, so only Given can tell that they were used.
  if (options->target != FileType::IMG && (line->Given("--dpi") || line->Given("--threshold")))
    return Refuse("--dpi and --threshold apply to conversion to .img only", error);
  if (options->target != FileType::IMG && options->verticalReplication)
    return Refuse("--vertical-replication applies to conversion to .img only", error);
  if (options->target != FileType::IMG && options->noVerticalReplication)
    return Refuse("--no-vertical-replication applies to conversion to .img only", error);
  // Reached with both flags set only when the target is IMG; for other types the first of the two
  // checks above has already answered.
  if (options->verticalReplication && options->noVerticalReplication)
    return Refuse("--vertical-replication and --no-vertical-replication contradict each other", error);
  // Level 0 is a valid request, so the value alone would not show that the option was given.
  if (options->target != FileType::PNG && line->Given("--compression"))
    return Refuse("--compression applies to conversion to .png only", error);
  return true;
}

// Counts on FinishConvert for two names and a known target.
int RunSingle(const FilterModule& module, const ConvertOptions& options) {
  const std::string& input = options.files[0];
  const std::string& output = options.files[1];
  // Images are bytes a terminal would show as garbage, or act upon.
  if (IsStandardStream(output) && isatty(STDOUT_FILENO)) {
    ReportText("will not write an image to a terminal: redirect standard output or name OUT");
    // Refused before ConvertOne is called, so no input is read and no output begun.
    return STATUS_USAGE;
  }
  Failure failure;
  // One file: the other threads compress its PNG output, or decode its PNG
  // input ahead of the filter.
  const int jobs = JobsOf(options);
  // Stays null where no other thread is wanted, and ConvertOne is then handed a null pool.
  std::unique_ptr<WorkPool> pool;
  // This thread counts as one of the jobs: -j 4 makes a pool of 3, -j 1 none. The choice goes by
  // the target alone, so an IMG target gets a pool whatever its input turns out to be.
  if (jobs > 1 && (options.target == FileType::PNG || options.target == FileType::IMG))
    pool = std::make_unique<WorkPool>(jobs - 1);
  Done done;
  // Only one of the two results is read afterwards: done after true, failure after false.
  if (ConvertOne(module, options, input, output, pool.get(), &done, &failure)) {
    if (options.verbosity == Verbosity::VERBOSE)
      Report({InputText(input), DoneText(IsStandardStream(output) ? STANDARD_OUTPUT_TEXT : output, done)});
    // An OUT that -n left alone ends here too: ConvertOne counts it as a success and marks it in
    // done.keptExisting.
    return STATUS_OK;
  }
  // "-" as OUT is standard output (as IN, ConvertOne named it).
  if (IsStandardStream(failure.file)) failure.file = STANDARD_OUTPUT_TEXT;
  Report(failure);
  return StatusOf(failure);
}

// A batch writes as many outputs at once as it has jobs (or files), a
// single conversion one; each may have a named temporary file.
int OutputsAtOnce(const ConvertOptions& options) {
  // Must come first: the names of a single conversion are IN and OUT, so counting files would give
  // 2 for one output.
  if (!options.batch) return 1;
  // A folder (-r) may hold any number of files.
  if (options.recursive) return JobsOf(options);
  // -j 8 with 3 files gives 3, -j 2 with 10 files gives 2. With -r this count would be too low, as
  // one named folder may bring hundreds of files, so JobsOf was returned above. The smaller number
  // is never above JobsOf, so it fits an int again.
  return static_cast<int>(std::min<size_t>(static_cast<size_t>(JobsOf(options)), options.files.size()));
}

}  // namespace

int RunConvert(const FilterModule& module, const ConvertOptions& options) {
  // Done before either branch starts a conversion or a thread, with room for the whole run.
  ReserveTemporarySlots(OutputsAtOnce(options));
  if (options.batch) return RunBatch(module, options);
  return RunSingle(module, options);
}

// finish has to succeed before run is called: it fills in files, batch and the target that
// RunConvert goes by, and run gets the line as const.
const Command CONVERT_COMMAND = {
    .name = "convert",
    .help = CONVERT_HELP,
    .options = CONVERT_OPTIONS,
    .finish = FinishConvert,
    .run = [](const FilterModule& module,
              const CommandLine& line) { return RunConvert(module, line.convert); },
};

}  // namespace imgtool
