// SPDX-License-Identifier: MIT
// conversion.cpp - one file converted: the writer or the source its types
// need, the filter's load or save (or the library's writer) between them,
// and the output committed.
#include "convert/conversion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "cli/header_words.h"
#include "convert/colour_survey.h"
#include "convert/memory_budget.h"
#include "formats/file_kinds.h"
#include "formats/gemimg_files.h"
#include "formats/img_files.h"
#include "formats/png_files.h"
#include "formats/pnm_files.h"
#include "output/output_file.h"
#include "output/pipes.h"
#include "parallel/parallel_png.h"
#include "parallel/read_ahead.h"

namespace imgtool {
namespace {

constexpr size_t SIGNATURE_BYTES = 8;

struct TypeName {
  FileType type;
  const char* extension;
};

const TypeName TYPE_NAMES[] = {{FileType::IMG, "img"}, {FileType::PNG, "png"}, {FileType::PBM, "pbm"},
                               {FileType::PGM, "pgm"}, {FileType::PPM, "ppm"}, {FileType::PNM, "pnm"}};

const char NOT_AN_INPUT[] = "not a PNG, PBM, PGM or PPM file";
const char NOT_BILEVEL[] =
    "the image is not black and white; give --threshold 0..255 to choose which pixels become black";

// With a pool that has threads a large PNG is compressed on them; without
// (-j 1) it is libpng's file.
std::unique_ptr<ImageWriter> MakeWriter(FileType type, FILE* stream, int compressionLevel, WorkPool* pool) {
  switch (type) {
    case FileType::PBM:
      return MakePnmWriter(stream, PnmKind::PBM);
    case FileType::PGM:
      return MakePnmWriter(stream, PnmKind::PGM);
    case FileType::PPM:
      return MakePnmWriter(stream, PnmKind::PPM);
    case FileType::PNM:
      return MakePnmWriter(stream, PnmKind::BY_CONTENT);
    default:
      if (pool != nullptr && pool->Threads() > 0)
        return MakeParallelPngWriter(stream, pool, compressionLevel);
      return MakePngWriter(stream, compressionLevel);
  }
}

// What the output type cannot hold, told before anything is written.
bool CheckImageFits(const std::string& input, const FileInfo& info, FileType type, Failure* failure) {
  if (info.width <= 0 || info.height <= 0) {
    *failure = {input, EmptyImageText(info.width, info.height)};
    return false;
  }
  if (type == FileType::PBM && info.bitsPerPixel != 1) {
    *failure = {input, "has " + std::to_string(info.bitsPerPixel) +
                           " planes; PBM holds 1-plane images only (write .pgm, .ppm or .png)"};
    return false;
  }
  return true;
}

// Puts the output in place; with --no-clobber an output that appeared
// meanwhile stays, and done says so.
bool CommitOutput(OutputFile* out, const std::string& output, Done* done, Failure* failure) {
  std::string error;
  if (!out->Commit(&error)) {
    *failure = {output, error};
    return false;
  }
  done->keptExisting = out->LeftExisting();
  return true;
}

bool CreateOutput(const ConvertOptions& options, const std::string& output, OutputFile* out,
                  Failure* failure) {
  if (options.noClobber) out->KeepExisting();
  std::string error;
  if (out->Create(output, &error)) return true;
  *failure = {output, error};
  return false;
}

FILE* OutputStream(OutputFile* out, const std::string& output, Failure* failure) {
  std::string error;
  FILE* stream = out->Stream(&error);
  if (stream == nullptr) *failure = {output, error};
  return stream;
}

bool ConvertFromImg(const FilterModule& module, const ConvertOptions& options, const std::string& input,
                    const std::string& output, WorkPool* pool, Done* done, Failure* failure) {
  FileInfo info{};
  if (!ProbeImgFile(module, input, &info, failure)) return false;
  if (!CheckImageFits(input, info, options.target, failure)) return false;
  OutputFile out;
  FILE* stream = nullptr;
  if (!CreateOutput(options, output, &out, failure) ||
      (stream = OutputStream(&out, output, failure)) == nullptr)
    return false;
  std::unique_ptr<ImageWriter> writer = MakeWriter(options.target, stream, options.compressionLevel, pool);
  LoadJob job{input,        info,  static_cast<uint32_t>(options.chunkSize), options.clipSolidRuns,
              writer.get(), output};
  if (!LoadImgFile(module, job, failure)) return false;
  return CommitOutput(&out, output, done, failure);
}

// ---- to IMG -----------------------------------------------------------------

enum class InputFormat { PNG, PBM, PGM_OR_PPM };

// The input opened and its format told by its first bytes, whatever its
// name says; the stream is at the start again.
bool OpenInput(const std::string& input, FILE** stream, InputFormat* format, Failure* failure) {
  if (!CheckInputFile(input, failure)) return false;
  *stream = std::fopen(input.c_str(), "rb");
  if (*stream == nullptr) {
    *failure = {input, "cannot open: " + SystemErrorText(errno)};
    return false;
  }
  uint8_t signature[SIGNATURE_BYTES];
  size_t count = std::fread(signature, 1, sizeof signature, *stream);
  std::rewind(*stream);
  if (IsPngSignature(signature, count)) {
    *format = InputFormat::PNG;
  } else if (IsPbmSignature(signature, count)) {
    *format = InputFormat::PBM;
  } else if (IsPnmSignature(signature, count)) {
    *format = InputFormat::PGM_OR_PPM;
  } else {
    std::fclose(*stream);
    *failure = {input, WithKindLookedLike(NOT_AN_INPUT, input)};
    return false;
  }
  return true;
}

// The input's pixels in colour: a PNG or a PGM or PPM.
bool OpenColourSource(const std::string& input, const ConvertOptions& options,
                      std::unique_ptr<ColourSource>* source, Failure* failure) {
  FILE* stream = nullptr;
  InputFormat format = InputFormat::PNG;
  if (!OpenInput(input, &stream, &format, failure)) return false;
  std::string error;
  const bool opened = format == InputFormat::PNG
                          ? OpenPngColourSource(stream, options.memoryLimitBytes, source, &error)
                          : OpenPnmColourSource(stream, source, &error);
  if (!opened) *failure = {input, error};
  return opened;
}

// The input as 1-bit rows, by threshold (or black and white as they are,
// with NO_THRESHOLD). With a pool a PNG is decoded on it ahead of the
// filter.
bool OpenBilevelSource(const std::string& input, const ConvertOptions& options, int threshold, WorkPool* pool,
                       std::unique_ptr<BilevelSource>* source, Failure* failure) {
  FILE* stream = nullptr;
  InputFormat format = InputFormat::PNG;
  if (!OpenInput(input, &stream, &format, failure)) return false;
  std::string error;
  bool opened = false;
  switch (format) {
    case InputFormat::PNG:
      opened = OpenPngSource(stream, threshold, options.memoryLimitBytes, source, &error);
      if (opened && pool != nullptr) *source = MakeReadAheadSource(std::move(*source), pool);
      break;
    case InputFormat::PBM:
      opened = OpenPbmSource(stream, source, &error);
      break;
    case InputFormat::PGM_OR_PPM: {
      std::unique_ptr<ColourSource> colours;
      opened = OpenPnmColourSource(stream, &colours, &error);
      if (opened) *source = MakeInkSource(std::move(colours), threshold, NOT_BILEVEL);
      break;
    }
  }
  if (!opened) *failure = {input, error};
  return opened;
}

// The layout the input's colours make; a PBM, and any input with a
// threshold, is black and white by definition.
bool ChooseLayout(const std::string& input, const ConvertOptions& options, ImgChoice* choice,
                  Failure* failure) {
  *choice = ImgChoice{};
  if (options.threshold != NO_THRESHOLD) return true;
  FILE* stream = nullptr;
  InputFormat format = InputFormat::PNG;
  if (!OpenInput(input, &stream, &format, failure)) return false;
  std::fclose(stream);
  if (format == InputFormat::PBM) return true;
  std::unique_ptr<ColourSource> colours;
  if (!OpenColourSource(input, options, &colours, failure)) return false;
  if (colours->KnownBilevel()) return true;
  std::string error;
  if (SurveyColours(*colours, choice, &error)) return true;
  *failure = {input, error};
  return false;
}

// --dpi both ways, or else what the input records (a PNG's pHYs chunk).
Resolution ResolutionFor(const ConvertOptions& options, Resolution stored) {
  if (options.resolution == RESOLUTION_OF_INPUT) return stored;
  return {options.resolution, options.resolution};
}

// Whether the file's repeated lines are replicated: a 1-bit file's unless
// fltSave is to write it, a colour file's on request.
bool ReplicatesLines(const ConvertOptions& options, const ImgChoice& choice) {
  if (choice.layout == ImgLayout::BILEVEL) return !options.noVerticalReplication;
  return options.verticalReplication;
}

// A 1-bit file: the library's basic file, its lines replicated and its
// records the smallest, or with --no-vertical-replication fltSave's, as
// the filter writes it (and as this tool wrote every 1-bit file before);
// pixels that are not square need the library's file too, as fltSave
// stores one resolution for both ways.
bool SaveBilevel(const FilterModule& module, const ConvertOptions& options, const std::string& input,
                 const std::string& output, WorkPool* pool, Done* done, Failure* failure) {
  std::unique_ptr<BilevelSource> source;
  const int threshold = options.threshold;
  if (!OpenBilevelSource(input, options, threshold, pool, &source, failure)) return false;
  const Resolution resolution = ResolutionFor(options, source->StoredResolution());
  OutputFile out;
  if (!CreateOutput(options, output, &out, failure)) return false;
  if (!options.noVerticalReplication || resolution.across != resolution.down) {
    FILE* stream = OutputStream(&out, output, failure);
    LibrarySaveJob job{stream, output, input, resolution, !options.noVerticalReplication};
    if (stream == nullptr || !WriteBilevelImg(*source, job, failure)) return false;
  } else {
    // The filter opens the file by name without truncating it: the new,
    // empty temporary file is what it must get.
    SaveJob job{out.TemporaryPath(), output, source.get(), input, resolution.across};
    if (!SaveImgFile(module, job, failure)) return false;
  }
  return CommitOutput(&out, output, done, failure);
}

// A colour file through the library, its layout chosen: the input is read
// a second time, so that no image need be held whole.
bool SaveColour(const ConvertOptions& options, const std::string& input, const std::string& output,
                const ImgChoice& choice, Done* done, Failure* failure) {
  std::unique_ptr<ColourSource> source;
  if (!OpenColourSource(input, options, &source, failure)) return false;
  OutputFile out;
  FILE* stream = nullptr;
  if (!CreateOutput(options, output, &out, failure) ||
      (stream = OutputStream(&out, output, failure)) == nullptr)
    return false;
  LibrarySaveJob job{stream, output, input, ResolutionFor(options, source->StoredResolution()),
                     options.verticalReplication};
  if (!WriteColourImg(*source, choice, job, failure)) return false;
  return CommitOutput(&out, output, done, failure);
}

std::string WrittenText(const ImgChoice& choice, bool replicated) {
  const HeaderDescription header = DescribeWritten(KindOf(choice), choice.planes);
  const std::string planes = std::to_string(choice.planes) + (choice.planes == 1 ? " plane" : " planes");
  return KindText(header) + ", " + planes + (replicated ? ", lines replicated" : "");
}

// An IMG input to be written as IMG again: its image as the filter loads
// it, held in an unnamed temporary PNG, which the writers then read as any
// other input. A re-save so chooses its layout by the rules every input
// follows, and takes --vertical-replication and --dpi as they do.
class LoadedImg {
 public:
  LoadedImg() = default;
  ~LoadedImg() {
    if (stream_ != nullptr) std::fclose(stream_);
  }
  LoadedImg(const LoadedImg&) = delete;
  LoadedImg& operator=(const LoadedImg&) = delete;

  bool Load(const FilterModule& module, const ConvertOptions& options, const std::string& input,
            Failure* failure) {
    FileInfo info{};
    if (!ProbeImgFile(module, input, &info, failure) || !CheckImageFits(input, info, FileType::PNG, failure))
      return false;
    std::string error;
    const int descriptor = OpenUnnamedFile(&error);
    if (descriptor < 0 || (stream_ = fdopen(descriptor, "w+b")) == nullptr) {
      if (descriptor >= 0) close(descriptor);
      *failure = {input, error.empty() ? "cannot hold its image: " + SystemErrorText(errno) : error};
      return false;
    }
    path_ = DescriptorPath(descriptor);
    std::unique_ptr<ImageWriter> writer = MakePngWriter(stream_, HELD_PNG_COMPRESSION);
    LoadJob job{input,        info, static_cast<uint32_t>(options.chunkSize), options.clipSolidRuns,
                writer.get(), input};
    if (!LoadImgFile(module, job, failure)) return false;
    if (std::fflush(stream_) != 0) {
      *failure = {input, "cannot hold its image: " + SystemErrorText(errno)};
      return false;
    }
    return true;
  }
  // The name that opens the PNG.
  const std::string& Path() const { return path_; }

 private:
  // Held for a moment: zlib's fastest level.
  static constexpr int HELD_PNG_COMPRESSION = 1;

  FILE* stream_ = nullptr;
  std::string path_;
};

bool IsImgInput(const std::string& input) { return KindOfFile(input) == GEM_IMG_KIND; }

bool ConvertToImg(const FilterModule& module, const ConvertOptions& options, const std::string& input,
                  const std::string& output, WorkPool* pool, Done* done, Failure* failure) {
  LoadedImg loaded;
  std::string source = input;
  if (IsImgInput(input)) {
    // The held PNG records the file's resolution, both ways (pHYs), which
    // a re-save keeps unless --dpi says another.
    if (!loaded.Load(module, options, input, failure)) return false;
    source = loaded.Path();
  }
  ImgChoice choice;
  bool saved = ChooseLayout(source, options, &choice, failure);
  if (saved) {
    done->written = WrittenText(choice, ReplicatesLines(options, choice));
    saved = choice.layout == ImgLayout::BILEVEL
                ? SaveBilevel(module, options, source, output, pool, done, failure)
                : SaveColour(options, source, output, choice, done, failure);
  }
  if (!saved && failure->file == source) failure->file = input;
  return saved;
}

// A batch's pool runs other files: no thread of it is sure to be free for
// a read ahead.
bool ConvertReadable(const FilterModule& module, const ConvertOptions& options, const std::string& input,
                     const std::string& output, WorkPool* pool, Done* done, Failure* failure) {
  if (options.target == FileType::IMG)
    return ConvertToImg(module, options, input, output, options.batch ? nullptr : pool, done, failure);
  return ConvertFromImg(module, options, input, output, pool, done, failure);
}

// An output that is the input itself, by another name or through a link,
// would lose the input as it is written. One IMG file re-saved as IMG is
// the exception: it is loaded whole into a temporary file before its
// output is made, so it may be re-saved in place (a batch may not: it
// would rewrite a folder's files unasked).
bool WouldOverwriteInput(const ConvertOptions& options, const std::string& input, const std::string& output,
                         Failure* failure) {
  struct stat in;
  struct stat out;
  if (IsStandardStream(input) || IsStandardStream(output) || stat(input.c_str(), &in) != 0 ||
      stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode) || in.st_dev != out.st_dev ||
      in.st_ino != out.st_ino)
    return false;
  if (!options.batch && options.target == FileType::IMG && IsImgInput(input)) return false;
  *failure = {output, "is the input file itself (" + input + "); nothing was written"};
  return true;
}

// With --no-clobber an existing output is not even made, nor its input
// read. An input that can be read once is read into a copy first, which
// failures name as the input.
bool ConvertOneFile(const FilterModule& module, const ConvertOptions& options, const std::string& input,
                    const std::string& output, WorkPool* pool, Done* done, Failure* failure) {
  if (options.noClobber && !IsStandardStream(output) && OutputExists(output)) {
    done->keptExisting = true;
    return true;
  }
  if (WouldOverwriteInput(options, input, output, failure)) return false;
  if (!IsReadOnce(input)) return ConvertReadable(module, options, input, output, pool, done, failure);
  SpooledInput spool;
  std::string error;
  if (!spool.Spool(input, &error)) {
    *failure = {InputText(input), error};
    return false;
  }
  if (ConvertReadable(module, options, spool.Path(), output, pool, done, failure)) return true;
  if (failure->file == spool.Path()) failure->file = InputText(input);
  return false;
}

}  // namespace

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

int JobsOf(const ConvertOptions& options) { return options.jobs == 0 ? OnlineProcessors() : options.jobs; }

// The temporary output goes as the stack unwinds, and a batch goes on
// with the next file.
bool ConvertOne(const FilterModule& module, const ConvertOptions& options, const std::string& input,
                const std::string& output, WorkPool* pool, Done* done, Failure* failure) {
  try {
    return ConvertOneFile(module, options, input, output, pool, done, failure);
  } catch (const std::bad_alloc&) {
    *failure = {input, OutOfMemoryText(0)};
    return false;
  }
}

std::string DoneText(const std::string& output, const Done& done) {
  if (done.keptExisting) return output + " exists; left as it is (--no-clobber)";
  return "written to " + output + (done.written.empty() ? "" : " as " + done.written);
}

}  // namespace imgtool
