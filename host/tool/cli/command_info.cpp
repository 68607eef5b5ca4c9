// SPDX-License-Identifier: MIT
// command_info.cpp - imgtool info: what fltInfo says about each file.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "cli/commands.h"
#include "cli/folder_walk.h"
#include "cli/header_words.h"
#include "cli/options.h"
#include "convert/memory_budget.h"
#include "formats/file_kinds.h"
#include "output/pipes.h"
#include "tool.h"

namespace imgtool {

const char INFO_HELP[] =
    "Usage: imgtool info [OPTIONS] [FILE...]\n"
    "\n"
    "Describes each GEM IMG file as the filter reads its header: width and\n"
    "height in pixels, planes (bits per pixel), horizontal and vertical\n"
    "resolution in dots per inch, the image size in bytes (lines rounded up\n"
    "to 4 bytes) and the compression. A file with the XIMG header extension\n"
    "is named as such, with the planes its header gives and its colours: its\n"
    "own palette of 2 to 256 colours, grey (8 planes, no palette), 16-bit high\n"
    "colour or 24-bit colour; a file without one has the basic header. Where\n"
    "the lines come at another depth than the file's planes (2 or 3 planes as\n"
    "4 bits, 16 planes as 24), both are given.\n"
    "FILE - (or no FILE at all) reads standard input, unless it is a terminal.\n"
    "\n"
    "Options:\n"
    "  --brief        one line a file: FILE: size, planes, resolution, header\n"
    "  --json         one JSON object per file and line, with the FileInfo\n"
    "                 fields formatCode, width, height, bitsPerPixel,\n"
    "                 imageSize, compressionName, xResolution, yResolution;\n"
    "                 then header (\"basic\", \"XIMG palette\", \"XIMG grey\",\n"
    "                 \"XIMG 16-bit\" or \"XIMG 24-bit\"), planes and\n"
    "                 paletteColours (the file's own palette; 0 without one)\n"
    "  -r, --recursive\n"
    "                 a FOLDER stands for every .img file in its tree\n"
    "  -q, --quiet    describe nothing: only failures and the exit status\n"
    "                 say whether every FILE is a GEM IMG file\n"
    "  -v, --verbose  also the header's length and its pattern length\n"
    "  --filter PATH  use this filter module\n"
    "  -h, --help     show this help\n"
    "\n"
    "A file that cannot be described is reported and the others are still\n"
    "described; the exit status is then 1.\n";

namespace {

// Said after "is a folder, not a file" where info was not given -r.
constexpr char FOLDER_HINT[] = " (use -r to walk it)";

// Standard input is read as far as this: the header fltInfo and the probe
// read, and what tells another format.
static_assert(KIND_SNIFF_BYTES >= GEMIMG_PROBE_BYTES, "a header's bytes are read from standard input");

// How each description is printed.
enum class InfoForm { TEXT, BRIEF, JSON };

// Appends a code point as UTF-8.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The compression name: up to its terminator, at most the field's 20 wide
// characters; a surrogate without its partner becomes U+FFFD.
std::string CompressionName(const FileInfo& info) {
  constexpr uint32_t REPLACEMENT = 0xFFFD;
  std::string out;
  for (int i = 0; i < IMG_COMPRESSION_NAME_LENGTH && info.compressionName[i] != 0; ++i) {
    uint32_t unit = info.compressionName[i];
    bool high = unit >= 0xD800 && unit < 0xDC00;
    bool low = unit >= 0xDC00 && unit < 0xE000;
    if (high && i + 1 < IMG_COMPRESSION_NAME_LENGTH && info.compressionName[i + 1] >= 0xDC00 &&
        info.compressionName[i + 1] < 0xE000) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (info.compressionName[++i] - 0xDC00));
    } else {
      AppendUtf8(out, high || low ? REPLACEMENT : unit);
    }
  }
  return out;
}

// A UTF-8 sequence by its first byte: the bits that mark it, the bits of
// the code point it carries, and the smallest code point of its length
// (a smaller one in it is an overlong form).
struct Utf8Lead {
  uint8_t markMask;
  uint8_t mark;
  size_t length;
  uint32_t smallest;
};

constexpr Utf8Lead UTF8_LEADS[] = {
    {.markMask = 0xE0, .mark = 0xC0, .length = 2, .smallest = 0x80},
    {.markMask = 0xF0, .mark = 0xE0, .length = 3, .smallest = 0x800},
    {.markMask = 0xF8, .mark = 0xF0, .length = 4, .smallest = 0x10000},
};

constexpr uint32_t LARGEST_CODE_POINT = 0x10FFFF;

// The length of the UTF-8 sequence at text[at], or 0 where none starts
// (a stray continuation byte, an overlong form, a surrogate, a code point
// past U+10FFFF, a sequence cut short).
size_t Utf8SequenceAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  if (byte(at) < 0x80) return 1;
  for (const Utf8Lead& lead : UTF8_LEADS) {
    if ((byte(at) & lead.markMask) != lead.mark) continue;
    if (at + lead.length > text.size()) return 0;
    uint32_t code = byte(at) & static_cast<uint8_t>(~lead.markMask);
    for (size_t i = 1; i < lead.length; ++i) {
      if ((byte(at + i) & 0xC0) != 0x80) return 0;
      code = code << 6 | (byte(at + i) & 0x3Fu);
    }
    const bool surrogate = code >= 0xD800 && code < 0xE000;
    return code < lead.smallest || surrogate || code > LARGEST_CODE_POINT ? 0 : lead.length;
  }
  return 0;
}

bool IsUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// A JSON string of text: quotes, backslashes and control characters
// escaped, and each byte that is not part of a UTF-8 sequence (a name in
// another encoding) as U+FFFD, so that the line is valid JSON whatever
// the name; fileBytes keeps such a name's bytes.
std::string JsonString(const std::string& text) {
  constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    const size_t length = Utf8SequenceAt(text, at);
    if (length == 0) {
      out += REPLACEMENT;
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out.append(text, at, length);
    }
    at += length;
  }
  return out + "\"";
}

// Two lowercase hexadecimal digits a byte.
std::string HexOf(const std::string& bytes) {
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += DIGITS[byte >> 4];
    out += DIGITS[byte & 0x0F];
  }
  return out;
}

// "file", and for a name that is not UTF-8 "fileBytes" too: the name's
// bytes in hexadecimal, from which it is had back exactly.
std::string JsonFileFields(const std::string& file) {
  std::string fields = "\"file\":" + JsonString(file);
  if (!IsUtf8(file)) fields += ",\"fileBytes\":\"" + HexOf(file) + "\"";
  return fields;
}

// The planes of the file: the probe's, or without it the depth of the
// lines.
uint32_t PlanesOf(const FileInfo& info, const HeaderDescription& header) {
  return header.known ? header.info.planes : static_cast<uint32_t>(info.bitsPerPixel);
}

// The FileInfo fields, then what the header says beyond them.
void PrintJson(const std::string& file, const FileInfo& info, const HeaderDescription& header) {
  std::printf(
      "{%s,\"formatCode\":%d,\"width\":%d,\"height\":%d,\"bitsPerPixel\":%d,\"imageSize\":%llu,"
      "\"compressionName\":%s,\"xResolution\":%d,\"yResolution\":%d",
      JsonFileFields(file).c_str(), info.formatCode, info.width, info.height, info.bitsPerPixel,
      static_cast<unsigned long long>(info.imageSize), JsonString(CompressionName(info)).c_str(),
      info.xResolution, info.yResolution);
  std::printf(",\"header\":\"%s\",\"planes\":%u,\"paletteColours\":%u", KindName(header),
              PlanesOf(info, header), header.paletteColours);
  std::printf("}\n");
}

// The header kind comes last; a file's planes are given where its lines
// come at another depth.
void PrintText(const std::string& file, const FileInfo& info, const HeaderDescription& header,
               Verbosity verbosity) {
  const uint32_t planes = PlanesOf(info, header);
  std::printf("%s\n", OneLine(file).c_str());
  std::printf("  size         %d x %d pixels\n", info.width, info.height);
  if (planes != static_cast<uint32_t>(info.bitsPerPixel))
    std::printf("  planes       %u (lines of %d bits per pixel)\n", planes, info.bitsPerPixel);
  else
    std::printf("  planes       %d\n", info.bitsPerPixel);
  std::printf("  resolution   %d x %d dpi\n", info.xResolution, info.yResolution);
  std::printf("  image size   %llu bytes\n", static_cast<unsigned long long>(info.imageSize));
  std::printf("  compression  %s\n", CompressionName(info).c_str());
  std::printf("  header       %s\n", KindText(header).c_str());
  if (verbosity != Verbosity::VERBOSE || !header.known) return;
  std::printf("  header words %u\n", header.info.header_words);
  std::printf("  pattern      %u byte%s\n", header.info.pattern_length,
              header.info.pattern_length == 1 ? "" : "s");
}

// "page.img: 2480 x 3508, 1 plane, 300 x 300 dpi, basic", as ImageMagick's
// identify gives one line a file.
void PrintBrief(const std::string& file, const FileInfo& info, const HeaderDescription& header) {
  const uint32_t planes = PlanesOf(info, header);
  std::string depth = std::to_string(planes) + (planes == 1 ? " plane" : " planes");
  if (planes != static_cast<uint32_t>(info.bitsPerPixel))
    depth += " (" + std::to_string(info.bitsPerPixel) + "-bit lines)";
  std::printf("%s: %d x %d, %s, %d x %d dpi, %s\n", OneLine(file).c_str(), info.width, info.height,
              depth.c_str(), info.xResolution, info.yResolution, KindText(header).c_str());
}

// A refused allocation fails this file only.
bool ProbeOneFile(const FilterModule& module, const std::string& file, FileInfo* info, Failure* failure) {
  try {
    return ProbeImgFile(module, file, info, failure);
  } catch (const std::bad_alloc&) {
    *failure = {file, OutOfMemoryText(0)};
    return false;
  }
}

const OptionRow INFO_OPTIONS[] = {
    {.name = "--json", .takesValue = false, .take = TurnOn<&CommandLine::info, &InfoOptions::json>},
    {.name = "--brief", .takesValue = false, .take = TurnOn<&CommandLine::info, &InfoOptions::brief>},
    {.name = "-r", .takesValue = false, .take = TakeRecursive},
    {.name = "--recursive", .takesValue = false, .take = TakeRecursive},
    {.name = "-q", .takesValue = false, .take = TakeQuiet},
    {.name = "--quiet", .takesValue = false, .take = TakeQuiet},
    {.name = "-v", .takesValue = false, .take = TakeVerbose},
    {.name = "--verbose", .takesValue = false, .take = TakeVerbose},
};

// No FILE is standard input, as netpbm's tools read it, but never a
// terminal: that would wait for a user who meant to name a file.
bool FinishInfo(CommandLine* line, std::string* error) {
  InfoOptions* options = &line->info;
  options->files = std::move(line->files);
  options->verbosity = line->verbosity;
  options->recursive = line->recursive;
  if (!CheckVerbosity(*line, error)) return false;
  if (options->json && options->brief) {
    *error = "--json and --brief do not go together";
    return false;
  }
  if (std::count_if(options->files.begin(), options->files.end(), IsStandardStream) > 1) {
    *error = "standard input (-) can be read once";
    return false;
  }
  const bool readsStandardInput =
      options->files.empty() || std::any_of(options->files.begin(), options->files.end(), IsStandardStream);
  if (readsStandardInput && isatty(STDIN_FILENO)) {
    *error = "info needs a FILE, or standard input that is not a terminal";
    return false;
  }
  if (options->files.empty()) options->files.push_back(STANDARD_STREAM_NAME);
  return true;
}

// Each file's description goes out before the next file is probed, so
// that a failed write (a full disk, a closed descriptor) is told at once
// with its cause, and nothing more is tried. The C library drops what it
// could not write; the error, once told, is cleared, so that the end of
// the run does not tell it again.
bool FlushDescription() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  ReportStandardOutputFailure(errno);
  std::clearerr(stdout);
  return false;
}

bool IsImgExtension(const std::string& extension) { return extension == "img"; }

// One file's description, or its failure. Standard input is read only as
// far as its header: no description needs more.
bool DescribeFile(const FilterModule& module, const InputFile& input, const InfoOptions& options,
                  InfoForm form, bool first, Failure* failure) {
  if (input.failed) {
    *failure = input.failure;
    return false;
  }
  std::string path = input.path;
  SpooledInput spool;
  std::string error;
  if (IsReadOnce(path)) {
    if (!spool.SpoolStart(path, KIND_SNIFF_BYTES, &error)) {
      *failure = {InputText(input.path), error};
      return false;
    }
    path = spool.Path();
  }
  FileInfo info{};
  if (!ProbeOneFile(module, path, &info, failure)) {
    if (path == spool.Path()) failure->file = InputText(input.path);
    // A folder named without -r was most likely meant to be walked.
    std::error_code ignored;
    if (!options.recursive && std::filesystem::is_directory(path, ignored)) failure->what += FOLDER_HINT;
    return false;
  }
  if (options.verbosity == Verbosity::QUIET) return true;
  const HeaderDescription header = DescribeHeaderOfFile(path);
  switch (form) {
    case InfoForm::JSON:
      PrintJson(input.path, info, header);
      break;
    case InfoForm::BRIEF:
      PrintBrief(input.path, info, header);
      break;
    case InfoForm::TEXT:
      // Text descriptions are paragraphs, a blank line between two.
      if (!first) std::printf("\n");
      PrintText(input.path, info, header, options.verbosity);
      break;
  }
  return true;
}

}  // namespace

int RunInfo(const FilterModule& module, const InfoOptions& options) {
  const InfoForm form = options.json ? InfoForm::JSON : options.brief ? InfoForm::BRIEF : InfoForm::TEXT;
  int status = STATUS_OK;
  bool first = true;
  for (const InputFile& input : ExpandInputs(options.files, options.recursive, IsImgExtension)) {
    Failure failure;
    if (!DescribeFile(module, input, options, form, first, &failure)) {
      std::fflush(stdout);
      Report(failure);
      status = std::max(status, StatusOf(failure));
      continue;
    }
    first = false;
    if (!FlushDescription()) return STATUS_FAILED;
  }
  return status;
}

const Command INFO_COMMAND = {
    .name = "info",
    .help = INFO_HELP,
    .options = INFO_OPTIONS,
    .finish = FinishInfo,
    .run = [](const FilterModule& module, const CommandLine& line) { return RunInfo(module, line.info); },
};

}  // namespace imgtool
