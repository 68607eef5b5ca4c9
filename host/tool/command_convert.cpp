// command_convert.cpp - imgtool convert: IMG files to PNG, PBM, PGM or PPM
// through fltLoad, PBM and PNG files to IMG through fltSave, one pair or a
// batch into a folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "commands.h"
#include "img_files.h"
#include "memory_budget.h"
#include "options.h"
#include "output_file.h"
#include "parallel_png.h"
#include "pipes.h"
#include "png_files.h"
#include "pnm_files.h"
#include "read_ahead.h"
#include "tool.h"
#include "work_pool.h"

namespace imgtool {

const char CONVERT_HELP[] =
    "Usage: imgtool convert [OPTIONS] IN OUT\n"
    "       imgtool convert [OPTIONS] -o DIR --to TYPE FILE...\n"
    "       imgtool convert [OPTIONS] IN - --to TYPE\n"
    "\n"
    "Converts by the type of OUT (its extension):\n"
    "  IN.img to OUT.png   an indexed PNG of 1, 4 or 8 bits with the file's palette\n"
    "                      (its own palette for XIMG files), or RGB for 24-bit ones\n"
    "  IN.img to OUT.pbm   1-plane files only; 1 is black, as the palette shows it\n"
    "  IN.img to OUT.pgm   files whose palette is all grey (not 24-bit ones)\n"
    "  IN.img to OUT.ppm   any file\n"
    "  IN.pbm or IN.png to OUT.img\n"
    "                      a 1-plane IMG file, top line first; PBM may be plain\n"
    "                      (P1) or raw (P4); a PNG must be black and white\n"
    "                      unless --threshold is given\n"
    "OUT is written to a temporary file in its folder, which replaces OUT only\n"
    "when the whole conversion succeeded: a failure leaves an existing OUT as it\n"
    "was.\n"
    "IN - reads standard input, whose type is told by its content; OUT - writes\n"
    "standard output (never a terminal), the type given by --to TYPE.\n"
    "\n"
    "Options for IMG input:\n"
    "  --chunk N      read the file in chunks of N bytes (default 32768)\n"
    "  --clip         a solid run stops at the end of its line (CLIP_SOLID_RUNS)\n"
    "Options for IMG output:\n"
    "  --dpi N        resolution to store, 0 to 50800 dots per inch (default 0,\n"
    "                 which the file stores as 150)\n"
    "  --threshold T  for a PNG that is not black and white: a pixel whose\n"
    "                 luminance (0 to 255) is below T becomes black\n"
    "Options for PNG output:\n"
    "  --compression N  zlib's level: 0 (none, fastest) to 9 (smallest\n"
    "                 files); default 6\n"
    "Several files:\n"
    "  -o DIR         convert every FILE into DIR (made when missing) under its\n"
    "                 own name; a failing file is reported and the rest go on\n"
    "  --to TYPE      the output type: png, pbm, pgm, ppm or img (also for OUT -)\n"
    "Threads:\n"
    "  -j N, --jobs N use N threads (default: one per processor online): a\n"
    "                 batch converts N files at a time, its messages still in\n"
    "                 the order of the FILEs; one file uses them to compress\n"
    "                 a large PNG or to decode a PNG input; -j 1 does\n"
    "                 everything on one thread\n"
    "Other:\n"
    "  --filter PATH  use this filter module\n"
    "  --max-memory N\n"
    "                 hold at most N MB for one input (default 256): an\n"
    "                 interlaced PNG is held whole, at 1 bit a pixel\n"
    "  -h, --help     show this help\n"
    "\n"
    "Lines in messages count from 0, the top line. The exit status is 1 when\n"
    "any file failed.\n";

namespace {

constexpr int64_t LARGEST_CHUNK = 1 << 30;
// Above this the header's pixel size rounds to 0 microns, which reads back
// as 150 dpi.
constexpr int64_t LARGEST_DPI = 50800;
constexpr int64_t LARGEST_THRESHOLD = 255;
constexpr int64_t LARGEST_COMPRESSION = 9;
constexpr int64_t LARGEST_JOBS = 1024;
constexpr size_t SIGNATURE_BYTES = 8;
constexpr mode_t NEW_FOLDER_MODE = 0777;

const char* const PROGRESS_CLEAR = "\r\033[K";  // back to the line's start, erase it

struct TypeName {
  FileType type;
  const char* extension;
};

const TypeName TYPE_NAMES[] = {{FileType::IMG, "img"},
                               {FileType::PNG, "png"},
                               {FileType::PBM, "pbm"},
                               {FileType::PGM, "pgm"},
                               {FileType::PPM, "ppm"}};

FileType TypeNamed(const std::string& extension) {
  for (const TypeName& name : TYPE_NAMES)
    if (extension == name.extension) return name.type;
  return FileType::UNKNOWN;
}

const char* ExtensionFor(FileType type) {
  for (const TypeName& name : TYPE_NAMES)
    if (type == name.type) return name.extension;
  return "";
}

// ---- options --------------------------------------------------------------

bool TakeChunk(const std::string& option, const std::string& value, CommandLine* line, std::string* error) {
  int64_t number = 0;
  if (!TakeNumber(option, value, 1, LARGEST_CHUNK, &number, error)) return false;
  line->convert.chunkSize = static_cast<uint32_t>(number);
  return true;
}

bool TakeClip(const std::string&, const std::string&, CommandLine* line, std::string*) {
  line->convert.clipSolidRuns = true;
  return true;
}

bool TakeDpi(const std::string& option, const std::string& value, CommandLine* line, std::string* error) {
  int64_t number = 0;
  if (!TakeNumber(option, value, 0, LARGEST_DPI, &number, error)) return false;
  line->convert.resolution = static_cast<int32_t>(number);
  return true;
}

bool TakeThreshold(const std::string& option, const std::string& value, CommandLine* line,
                   std::string* error) {
  int64_t number = 0;
  if (!TakeNumber(option, value, 0, LARGEST_THRESHOLD, &number, error)) return false;
  line->convert.threshold = static_cast<int>(number);
  return true;
}

bool TakeCompression(const std::string& option, const std::string& value, CommandLine* line,
                     std::string* error) {
  int64_t number = 0;
  if (!TakeNumber(option, value, 0, LARGEST_COMPRESSION, &number, error)) return false;
  line->convert.compressionLevel = static_cast<int>(number);
  return true;
}

bool TakeJobs(const std::string& option, const std::string& value, CommandLine* line, std::string* error) {
  int64_t number = 0;
  if (!TakeNumber(option, value, 1, LARGEST_JOBS, &number, error)) return false;
  line->convert.jobs = static_cast<int>(number);
  return true;
}

// Takes any text. An empty name and "-" are refused later, in FinishConvert, once it is known how
// the options go together.
bool TakeOutputFolder(const std::string&, const std::string& value, CommandLine* line, std::string*) {
  line->convert.outputFolder = value;
  return true;
}

bool TakeTarget(const std::string&, const std::string& value, CommandLine* line, std::string* error) {
  line->convert.target = TypeNamed(value);
  if (line->convert.target != FileType::UNKNOWN) return true;
  *error = "--to takes png, pbm, pgm, ppm or img, not '" + value + "'";
  return false;
}

const OptionRow CONVERT_OPTIONS[] = {
    {.name = "--chunk", .takesValue = true, .take = TakeChunk},
    {.name = "--clip", .takesValue = false, .take = TakeClip},
    {.name = "--dpi", .takesValue = true, .take = TakeDpi},
    {.name = "--threshold", .takesValue = true, .take = TakeThreshold},
    {.name = "-o", .takesValue = true, .take = TakeOutputFolder},
    {.name = "--to", .takesValue = true, .take = TakeTarget},
    {.name = "--compression", .takesValue = true, .take = TakeCompression},
    {.name = "-j", .takesValue = true, .take = TakeJobs},
    {.name = "--jobs", .takesValue = true, .take = TakeJobs},
};

// Returns false in every case, so that a check can set its message and leave in one return
// statement.
bool Refuse(const std::string& text, std::string* error) {
  *error = text;
  return false;
}

// The options together, once all are read.
bool FinishConvert(CommandLine* line, std::string* error) {
  ConvertOptions* options = &line->convert;
  options->files = std::move(line->files);
  options->batch = line->Given("-o");
  if (options->batch) {
    if (!line->Given("--to")) return Refuse("-o DIR needs --to TYPE", error);
    if (options->files.empty()) return Refuse("convert -o DIR --to TYPE needs at least one FILE", error);
    if (options->outputFolder.empty()) return Refuse("-o needs a folder", error);
    if (std::any_of(options->files.begin(), options->files.end(), IsStandardStream))
      return Refuse("standard input (-) cannot be one of several files: convert it alone", error);
  } else {
    if (options->files.size() != 2)
      return Refuse("convert takes IN and OUT, or -o DIR --to TYPE FILE...", error);
    // Standard output has no name to tell its type by.
    bool toStandardOutput = IsStandardStream(options->files[1]);
    if (toStandardOutput && !line->Given("--to")) return Refuse("OUT - needs --to TYPE", error);
    if (!toStandardOutput && line->Given("--to")) return Refuse("--to TYPE goes with -o DIR or OUT -", error);
    if (!toStandardOutput) options->target = TypeNamed(ExtensionOf(options->files[1]));
    if (options->target == FileType::UNKNOWN)
      return Refuse(
          "cannot tell the type of " + options->files[1] + ": name it .png, .pbm, .pgm, .ppm or .img", error);
  }
  if (options->target == FileType::IMG && (line->Given("--chunk") || line->Given("--clip")))
    return Refuse("--chunk and --clip apply to IMG input, not to conversion to .img", error);
  if (options->target != FileType::IMG && (line->Given("--dpi") || line->Given("--threshold")))
    return Refuse("--dpi and --threshold apply to conversion to .img only", error);
  if (options->target != FileType::PNG && line->Given("--compression"))
    return Refuse("--compression applies to conversion to .png only", error);
  return true;
}

// ---- one conversion -------------------------------------------------------

// With a pool a large PNG is compressed on it.
std::unique_ptr<ImageWriter> MakeWriter(FileType type, FILE* stream, int compressionLevel, WorkPool* pool) {
  switch (type) {
    case FileType::PBM:
      return MakePnmWriter(stream, PnmKind::PBM);
    case FileType::PGM:
      return MakePnmWriter(stream, PnmKind::PGM);
    case FileType::PPM:
      return MakePnmWriter(stream, PnmKind::PPM);
    default:
      if (pool != nullptr) return MakeParallelPngWriter(stream, pool, compressionLevel);
      return MakePngWriter(stream, compressionLevel);
  }
}

// What the output type cannot hold, told before anything is written.
bool CheckImageFits(const std::string& input, const FileInfo& info, FileType type, Failure* failure) {
  if (info.width <= 0 || info.height <= 0) {
    *failure = {input,
                "the image is empty (" + SizeText(info.width, info.height) + "); there is nothing to write"};
    return false;
  }
  if (type == FileType::PBM && info.bitsPerPixel != 1) {
    *failure = {input, "has " + std::to_string(info.bitsPerPixel) +
                           " planes; PBM holds 1-plane images only (write .pgm, .ppm or .png)"};
    return false;
  }
  return true;
}

bool ConvertFromImg(const FilterModule& module, const ConvertOptions& options, const std::string& input,
                    const std::string& output, FileType type, WorkPool* pool, Failure* failure) {
  FileInfo info{};
  if (!ProbeImgFile(module, input, &info, failure)) return false;
  if (!CheckImageFits(input, info, type, failure)) return false;
  OutputFile out;
  std::string error;
  FILE* stream = nullptr;
  if (!out.Create(output, &error) || (stream = out.Stream(&error)) == nullptr) {
    *failure = {output, error};
    return false;
  }
  std::unique_ptr<ImageWriter> writer = MakeWriter(type, stream, options.compressionLevel, pool);
  LoadJob job{input, info, options.chunkSize, options.clipSolidRuns, writer.get(), output};
  if (!LoadImgFile(module, job, failure)) return false;
  if (!out.Commit(&error)) {
    *failure = {output, error};
    return false;
  }
  return true;
}

// Opens a PBM or a PNG by its first bytes, whatever its name says. With a
// pool a PNG is decoded on it ahead of the filter.
bool OpenBilevelSource(const std::string& input, int threshold, WorkPool* pool,
                       std::unique_ptr<BilevelSource>* source, Failure* failure) {
  if (!CheckInputFile(input, failure)) return false;
  FILE* stream = std::fopen(input.c_str(), "rb");
  if (stream == nullptr) {
    *failure = {input, "cannot open: " + SystemErrorText(errno)};
    return false;
  }
  uint8_t signature[SIGNATURE_BYTES];
  size_t count = std::fread(signature, 1, sizeof signature, stream);
  std::rewind(stream);
  std::string error;
  bool opened = false;
  if (IsPngSignature(signature, count)) {
    opened = OpenPngSource(stream, threshold, source, &error);
    if (opened && pool != nullptr) *source = MakeReadAheadSource(std::move(*source), pool);
  } else if (IsPbmSignature(signature, count)) {
    opened = OpenPbmSource(stream, source, &error);
  } else {
    std::fclose(stream);
    error = "not a PBM (P1 or P4) or PNG file";
  }
  if (!opened) *failure = {input, error};
  return opened;
}

bool ConvertToImg(const FilterModule& module, const ConvertOptions& options, const std::string& input,
                  const std::string& output, WorkPool* pool, Failure* failure) {
  std::unique_ptr<BilevelSource> source;
  if (!OpenBilevelSource(input, options.threshold, pool, &source, failure)) return false;
  OutputFile out;
  std::string error;
  if (!out.Create(output, &error)) {
    *failure = {output, error};
    return false;
  }
  // The filter opens the file by name without truncating it: the new,
  // empty temporary file is what it must get.
  SaveJob job{out.TemporaryPath(), output, source.get(), input, options.resolution};
  if (!SaveImgFile(module, job, failure)) return false;
  if (!out.Commit(&error)) {
    *failure = {output, error};
    return false;
  }
  return true;
}

// Safe on several threads at once: the filter keeps no state and the
// kernel locks its books; each conversion has its own records and files.
bool ConvertOneFile(const FilterModule& module, const ConvertOptions& options, const std::string& input,
                    const std::string& output, WorkPool* pool, Failure* failure) {
  // A batch's pool runs other files: no thread of it is sure to be free for
  // a read ahead.
  if (options.target == FileType::IMG)
    return ConvertToImg(module, options, input, output, options.batch ? nullptr : pool, failure);
  return ConvertFromImg(module, options, input, output, options.target, pool, failure);
}

// A refused allocation ends this file's conversion only: its temporary
// output goes as the stack unwinds, and a batch goes on with the next file.
bool ConvertOne(const FilterModule& module, const ConvertOptions& options, const std::string& input,
                const std::string& output, WorkPool* pool, Failure* failure) {
  try {
    return ConvertOneFile(module, options, input, output, pool, failure);
  } catch (const std::bad_alloc&) {
    *failure = {input, OutOfMemoryText(0)};
    return false;
  }
}

// ---- several files --------------------------------------------------------

std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool PrepareFolder(const std::string& folder, Failure* failure) {
  if (mkdir(folder.c_str(), NEW_FOLDER_MODE) != 0 && errno != EEXIST) {
    *failure = {folder, "cannot create the folder: " + SystemErrorText(errno)};
    return false;
  }
  struct stat status;
  if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    *failure = {folder, "is not a folder"};
    return false;
  }
  return true;
}

// A progress line on a terminal, rewritten for every file; nothing when
// the messages go to a file or a pipe.
class Progress {
 public:
  explicit Progress(size_t total) : shown_(isatty(STDERR_FILENO) != 0), total_(total) {}

  void Start(size_t index, const std::string& file) {
    if (shown_) std::fprintf(stderr, "%s[%zu/%zu] %s", PROGRESS_CLEAR, index + 1, total_, file.c_str());
  }
  // With files converted side by side: how many are finished, and the
  // last one that finished.
  void Finished(size_t count, const std::string& file) {
    if (shown_) std::fprintf(stderr, "%s[%zu/%zu] %s", PROGRESS_CLEAR, count, total_, file.c_str());
  }
  void Fail(const Failure& failure) {
    if (shown_) std::fputs(PROGRESS_CLEAR, stderr);
    Report(failure);
  }
  void End(size_t converted, const std::string& folder) {
    if (shown_)
      std::fprintf(stderr, "%sconverted %zu of %zu files into %s\n", PROGRESS_CLEAR, converted, total_,
                   folder.c_str());
  }

 private:
  bool shown_;
  size_t total_;
};

std::string BatchOutput(const std::string& folder, const std::string& input, FileType target) {
  return folder + "/" + StemOf(input) + "." + ExtensionFor(target);
}

// One file after the other on this thread: the plain batch, which the
// side-by-side one below must match message for message.
int RunBatchInTurn(const FilterModule& module, const ConvertOptions& options, const std::string& folder) {
  Failure failure;
  int status = STATUS_OK;
  size_t converted = 0;
  std::map<std::string, std::string> madeFrom;  // output -> input
  Progress progress(options.files.size());
  for (size_t i = 0; i < options.files.size(); ++i) {
    const std::string& input = options.files[i];
    const std::string output = BatchOutput(folder, input, options.target);
    progress.Start(i, input);
    auto earlier = madeFrom.find(output);
    bool done = false;
    if (earlier != madeFrom.end())
      failure = {input, "would replace " + output + ", made from " + earlier->second};
    else
      done = ConvertOne(module, options, input, output, nullptr, &failure);
    if (done) {
      madeFrom[output] = input;
      ++converted;
    } else {
      progress.Fail(failure);
      status = std::max(status, StatusOf(failure));
    }
  }
  progress.End(converted, folder);
  return status;
}

constexpr size_t NO_FILE = SIZE_MAX;

// One file of a side-by-side batch. Its task fills the fields after
// `finished` and then sets it through the pool; other threads read them
// only once they have seen it set.
struct BatchFile {
  std::string input;
  std::string output;
  size_t sameOutputBefore = NO_FILE;  // the last earlier file with the same output
  bool finished = false;              // under the pool's lock
  bool converted = false;
  Failure failure;
};

std::vector<BatchFile> PlanBatch(const ConvertOptions& options, const std::string& folder) {
  std::vector<BatchFile> files(options.files.size());
  std::map<std::string, size_t> lastWithOutput;
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].input = options.files[i];
    files[i].output = BatchOutput(folder, files[i].input, options.target);
    auto earlier = lastWithOutput.find(files[i].output);
    if (earlier != lastWithOutput.end()) files[i].sameOutputBefore = earlier->second;
    lastWithOutput[files[i].output] = i;
  }
  return files;
}

// The one-after-the-other rule: a file may not replace the output that an
// earlier file of the batch made. Which earlier file made it is known once
// they are finished; files are taken in order, so those are running or
// done, never waiting behind this one.
bool ReplacesEarlierOutput(WorkPool* pool, const std::vector<BatchFile>& files, size_t index,
                           Failure* failure) {
  const size_t latest = files[index].sameOutputBefore;
  if (latest == NO_FILE) return false;
  // The latest earlier file waited for its own earlier ones before it finished.
  pool->WaitUntil([&] { return files[latest].finished; });
  for (size_t earlier = latest; earlier != NO_FILE; earlier = files[earlier].sameOutputBefore)
    if (files[earlier].converted) {
      *failure = {files[index].input,
                  "would replace " + files[index].output + ", made from " + files[earlier].input};
      return true;
    }
  return false;
}

// What the calling thread has seen of a side-by-side batch.
struct BatchView {
  size_t finished = 0;      // files finished, in any order
  size_t lastFinished = 0;  // the one that finished last
  size_t inOrder = 0;       // files 0 to inOrder - 1 are all finished
};

// Files on the pool's threads, each whole; this thread prints the progress
// and, in the order of the files, their messages.
int RunBatchSideBySide(const FilterModule& module, const ConvertOptions& options, const std::string& folder,
                       int jobs) {
  std::vector<BatchFile> files = PlanBatch(options, folder);
  WorkPool pool(jobs);
  size_t finishedCount = 0;  // under the pool's lock, as the two below
  size_t lastFinished = 0;
  for (size_t i = 0; i < files.size(); ++i)
    pool.SubmitFile([&, i] {
      Failure failure;
      bool converted = !ReplacesEarlierOutput(&pool, files, i, &failure) &&
                       ConvertOne(module, options, files[i].input, files[i].output, &pool, &failure);
      pool.Completed([&] {
        files[i].converted = converted;
        files[i].failure = std::move(failure);
        files[i].finished = true;
        ++finishedCount;
        lastFinished = i;
      });
    });

  int status = STATUS_OK;
  size_t converted = 0;
  size_t reported = 0;
  BatchView view;
  Progress progress(files.size());
  while (reported < files.size()) {
    pool.WaitUntil([&] {
      if (finishedCount == view.finished) return false;
      view.finished = finishedCount;
      view.lastFinished = lastFinished;
      while (view.inOrder < files.size() && files[view.inOrder].finished) ++view.inOrder;
      return true;
    });
    for (; reported < view.inOrder; ++reported) {
      if (files[reported].converted) {
        ++converted;
      } else {
        progress.Fail(files[reported].failure);
        status = std::max(status, StatusOf(files[reported].failure));
      }
    }
    progress.Finished(view.finished, files[view.lastFinished].input);
  }
  progress.End(converted, folder);
  return status;
}

int JobsOf(const ConvertOptions& options) { return options.jobs == 0 ? OnlineProcessors() : options.jobs; }

int RunBatch(const FilterModule& module, const ConvertOptions& options) {
  const std::string folder = WithoutTrailingSlashes(options.outputFolder);
  Failure failure;
  if (!PrepareFolder(folder, &failure)) {
    Report(failure);
    return StatusOf(failure);
  }
  const int jobs = JobsOf(options);
  if (jobs == 1) return RunBatchInTurn(module, options, folder);
  return RunBatchSideBySide(module, options, folder, jobs);
}

}  // namespace

// A failure names "standard input" or "standard output" instead of the
// temporary copy or "-".
void NameStandardStreams(const SpooledInput& spool, Failure* failure) {
  // The path is empty when nothing was spooled, and the first test keeps a failure without a file
  // name from being blamed on standard input.
  if (!spool.Path().empty() && failure->file == spool.Path()) failure->file = STANDARD_INPUT_TEXT;
  // A "-" still here can only be OUT, since ConvertOne was given the spooled copy's path in place
  // of an input "-".
  if (IsStandardStream(failure->file)) failure->file = STANDARD_OUTPUT_TEXT;
}

int RunSingle(const FilterModule& module, const ConvertOptions& options) {
  std::string input = options.files[0];
  const std::string& output = options.files[1];
  // Images are bytes a terminal would show as garbage, or act upon.
  if (IsStandardStream(output) && isatty(STDOUT_FILENO)) {
    ReportText("will not write an image to a terminal: redirect standard output or name OUT");
    return STATUS_USAGE;
  }
  SpooledInput spool;
  Failure failure;
  std::string error;
  if (IsStandardStream(input)) {
    if (!spool.Spool(&error)) {
      Report({STANDARD_INPUT_TEXT, error});
      return STATUS_FAILED;
    }
    input = spool.Path();
  }
  // One file: the other threads compress its PNG output, or decode its PNG
  // input ahead of the filter.
  const int jobs = JobsOf(options);
  std::unique_ptr<WorkPool> pool;
  if (jobs > 1 && (options.target == FileType::PNG || options.target == FileType::IMG))
    pool = std::make_unique<WorkPool>(jobs - 1);
  if (ConvertOne(module, options, input, output, pool.get(), &failure)) return STATUS_OK;
  NameStandardStreams(spool, &failure);
  Report(failure);
  return StatusOf(failure);
}

int RunConvert(const FilterModule& module, const ConvertOptions& options) {
  if (options.batch) return RunBatch(module, options);
  return RunSingle(module, options);
}

const CommandSpec CONVERT_COMMAND = {
    .name = "convert",
    .help = CONVERT_HELP,
    .options = CONVERT_OPTIONS,
    .finish = FinishConvert,
    .run = [](const FilterModule& module,
              const CommandLine& line) { return RunConvert(module, line.convert); },
};

}  // namespace imgtool
