// command_info.cpp - imgtool info: what fltInfo says about each file.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "commands.h"
#include "memory_budget.h"
#include "options.h"
#include "tool.h"

namespace imgtool {

const char INFO_HELP[] =
    "Usage: imgtool info [--json] FILE...\n"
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
    "\n"
    "Options:\n"
    "  --json         one JSON object per file and line, with the FileInfo\n"
    "                 fields formatCode, width, height, bitsPerPixel,\n"
    "                 imageSize, compressionName, xResolution, yResolution;\n"
    "                 then header (\"basic\", \"XIMG palette\", \"XIMG grey\",\n"
    "                 \"XIMG 16-bit\" or \"XIMG 24-bit\"), planes and\n"
    "                 paletteColours (the file's own palette; 0 without one)\n"
    "  --filter PATH  use this filter module\n"
    "  -h, --help     show this help\n"
    "\n"
    "A file that cannot be described is reported and the others are still\n"
    "described; the exit status is then 1.\n";

namespace {

// What the header says beyond FileInfo. The filter has accepted the file,
// so its header is either the basic one (length 8 or 9 words) or an XIMG
// one, marked at bytes 16-19, whose length tells palette from none.
constexpr size_t HEADER_BYTES_READ = 20;
constexpr int HEADER_LENGTH_AT = 2;
constexpr int PLANES_AT = 4;
constexpr int XIMG_MARK_AT = 16;
constexpr char XIMG_MARK[] = "XIMG";
constexpr unsigned BASIC_WORDS = 8;
constexpr unsigned BASIC_WORDS_WITH_NINTH = 9;
constexpr unsigned XIMG_WORDS_WITHOUT_PALETTE = 11;
constexpr unsigned HIGH_COLOUR_PLANES = 16;
constexpr unsigned TRUE_COLOUR_PLANES = 24;

enum class HeaderKind { BASIC, XIMG_PALETTE, XIMG_GREY, XIMG_HIGH_COLOUR, XIMG_TRUE_COLOUR };

struct HeaderDescription {
  HeaderKind kind = HeaderKind::BASIC;
  unsigned planes = 0;
  unsigned paletteColours = 0;  // the file's own palette; 0 without one
};

unsigned WordAt(const uint8_t* bytes, int at) { return unsigned{bytes[at]} << 8 | bytes[at + 1]; }

// Reads the file's first bytes itself; a file too short for an XIMG header
// has the basic one.
HeaderDescription DescribeHeader(const std::string& path) {
  HeaderDescription description;
  uint8_t bytes[HEADER_BYTES_READ] = {};
  FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) return description;
  size_t count = std::fread(bytes, 1, sizeof bytes, stream);
  std::fclose(stream);
  unsigned words = WordAt(bytes, HEADER_LENGTH_AT);
  bool marked = std::equal(XIMG_MARK, XIMG_MARK + 4, bytes + XIMG_MARK_AT,
                           [](char mark, uint8_t byte) { return static_cast<uint8_t>(mark) == byte; });
  description.planes = WordAt(bytes, PLANES_AT);
  if (count < HEADER_BYTES_READ || !marked || words == BASIC_WORDS || words == BASIC_WORDS_WITH_NINTH)
    return description;
  if (description.planes == TRUE_COLOUR_PLANES) {
    description.kind = HeaderKind::XIMG_TRUE_COLOUR;
  } else if (description.planes == HIGH_COLOUR_PLANES) {
    description.kind = HeaderKind::XIMG_HIGH_COLOUR;
  } else if (words == XIMG_WORDS_WITHOUT_PALETTE) {
    description.kind = HeaderKind::XIMG_GREY;
  } else {
    description.kind = HeaderKind::XIMG_PALETTE;
    description.paletteColours = 1u << description.planes;
  }
  return description;
}

// "XIMG palette", "XIMG grey", "XIMG 24-bit".
const char* KindName(HeaderKind kind) {
  switch (kind) {
    case HeaderKind::XIMG_PALETTE:
      return "XIMG palette";
    case HeaderKind::XIMG_GREY:
      return "XIMG grey";
    case HeaderKind::XIMG_HIGH_COLOUR:
      return "XIMG 16-bit";
    case HeaderKind::XIMG_TRUE_COLOUR:
      return "XIMG 24-bit";
    default:
      return "basic";
  }
}

std::string KindText(const HeaderDescription& header) {
  switch (header.kind) {
    case HeaderKind::XIMG_PALETTE:
      return "XIMG, its own " + std::to_string(header.paletteColours) + "-colour palette";
    case HeaderKind::XIMG_GREY:
      return "XIMG, grey (no palette)";
    case HeaderKind::XIMG_HIGH_COLOUR:
      return "XIMG, 16-bit high colour";
    case HeaderKind::XIMG_TRUE_COLOUR:
      return "XIMG, 24-bit colour";
    default:
      return "basic";
  }
}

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

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The FileInfo fields, then what the header says beyond them.
void PrintJson(const std::string& file, const FileInfo& info, const HeaderDescription& header) {
  std::printf(
      "{\"file\":%s,\"formatCode\":%d,\"width\":%d,\"height\":%d,\"bitsPerPixel\":%d,\"imageSize\":%llu,"
      "\"compressionName\":%s,\"xResolution\":%d,\"yResolution\":%d",
      JsonString(file).c_str(), info.formatCode, info.width, info.height, info.bitsPerPixel,
      static_cast<unsigned long long>(info.imageSize), JsonString(CompressionName(info)).c_str(),
      info.xResolution, info.yResolution);
  std::printf(",\"header\":\"%s\",\"planes\":%u,\"paletteColours\":%u", KindName(header.kind), header.planes,
              header.paletteColours);
  std::printf("}\n");
}

// The header kind comes last; a file's planes are given where its lines
// come at another depth.
void PrintText(const std::string& file, const FileInfo& info, const HeaderDescription& header) {
  std::printf("%s\n", file.c_str());
  std::printf("  size         %d x %d pixels\n", info.width, info.height);
  if (header.planes != static_cast<unsigned>(info.bitsPerPixel))
    std::printf("  planes       %u (lines of %d bits per pixel)\n", header.planes, info.bitsPerPixel);
  else
    std::printf("  planes       %d\n", info.bitsPerPixel);
  std::printf("  resolution   %d x %d dpi\n", info.xResolution, info.yResolution);
  std::printf("  image size   %llu bytes\n", static_cast<unsigned long long>(info.imageSize));
  std::printf("  compression  %s\n", CompressionName(info).c_str());
  std::printf("  header       %s\n", KindText(header).c_str());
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

bool TakeJson(const std::string&, const std::string&, CommandLine* line, std::string*) {
  line->info.json = true;
  return true;
}

const OptionRow INFO_OPTIONS[] = {
    {.name = "--json", .takesValue = false, .take = TakeJson},
};

bool FinishInfo(CommandLine* line, std::string* error) {
  line->info.files = std::move(line->files);
  if (!line->info.files.empty()) return true;
  *error = "info needs at least one FILE";
  return false;
}

// Each file's description goes out before the next file is probed, so
// that a failed write (a full disk, a closed descriptor) is told at once
// with its cause, and nothing more is tried. The C library drops what it
// could not write; the error, once told, is cleared, so that the end of
// the run does not tell it again.
bool FlushDescription() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  ReportText(CANNOT_WRITE_STANDARD_OUTPUT + SystemErrorText(errno));
  std::clearerr(stdout);
  return false;
}

}  // namespace

int RunInfo(const FilterModule& module, const InfoOptions& options) {
  int status = STATUS_OK;
  bool first = true;
  for (const std::string& file : options.files) {
    FileInfo info{};
    Failure failure;
    if (!ProbeOneFile(module, file, &info, &failure)) {
      std::fflush(stdout);
      Report(failure);
      status = std::max(status, StatusOf(failure));
      continue;
    }
    HeaderDescription header = DescribeHeader(file);
    if (options.json) {
      PrintJson(file, info, header);
    } else {
      if (!first) std::printf("\n");
      PrintText(file, info, header);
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
