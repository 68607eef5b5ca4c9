// conversion.cpp - one file converted: the writer or the source its types
// need, the filter's load or save between them, and the output committed.
#include "conversion.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "img_files.h"
#include "memory_budget.h"
#include "output_file.h"
#include "parallel_png.h"
#include "png_files.h"
#include "pnm_files.h"
#include "read_ahead.h"

namespace imgtool {
namespace {

constexpr size_t SIGNATURE_BYTES = 8;

struct TypeName {
  FileType type;
  const char* extension;
};

const TypeName TYPE_NAMES[] = {{FileType::IMG, "img"},
                               {FileType::PNG, "png"},
                               {FileType::PBM, "pbm"},
                               {FileType::PGM, "pgm"},
                               {FileType::PPM, "ppm"}};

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
    default:
      if (pool != nullptr && pool->Threads() > 0)
        return MakeParallelPngWriter(stream, pool, compressionLevel);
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
  LoadJob job{input,        info,  static_cast<uint32_t>(options.chunkSize), options.clipSolidRuns,
              writer.get(), output};
  if (!LoadImgFile(module, job, failure)) return false;
  if (!out.Commit(&error)) {
    *failure = {output, error};
    return false;
  }
  return true;
}

// Opens a PBM or a PNG by its first bytes, whatever its name says. With a
// pool a PNG is decoded on it ahead of the filter.
bool OpenBilevelSource(const std::string& input, const ConvertOptions& options, WorkPool* pool,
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
    opened = OpenPngSource(stream, options.threshold, options.memoryLimitBytes, source, &error);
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
  if (!OpenBilevelSource(input, options, pool, &source, failure)) return false;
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

// A batch's pool runs other files: no thread of it is sure to be free for
// a read ahead.
bool ConvertOneFile(const FilterModule& module, const ConvertOptions& options, const std::string& input,
                    const std::string& output, WorkPool* pool, Failure* failure) {
  if (options.target == FileType::IMG)
    return ConvertToImg(module, options, input, output, options.batch ? nullptr : pool, failure);
  return ConvertFromImg(module, options, input, output, options.target, pool, failure);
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
                const std::string& output, WorkPool* pool, Failure* failure) {
  try {
    return ConvertOneFile(module, options, input, output, pool, failure);
  } catch (const std::bad_alloc&) {
    *failure = {input, OutOfMemoryText(0)};
    return false;
  }
}

}  // namespace imgtool
