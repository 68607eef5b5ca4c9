// command_info.cpp - imgtool info: what fltInfo says about each file.
#include <algorithm>
#include <cstdio>
#include <string>

#include "commands.h"
#include "options.h"
#include "tool.h"

namespace imgtool {

const char INFO_HELP[] =
    "Usage: imgtool info [--json] FILE...\n"
    "\n"
    "Describes each GEM IMG file as the filter reads its header: width and\n"
    "height in pixels, planes (bits per pixel), horizontal and vertical\n"
    "resolution in dots per inch, the image size in bytes (lines rounded up\n"
    "to 4 bytes) and the compression.\n"
    "\n"
    "Options:\n"
    "  --json         one JSON object per file and line, with the FileInfo\n"
    "                 fields formatCode, width, height, bitsPerPixel,\n"
    "                 imageSize, compressionName, xResolution, yResolution\n"
    "  --filter PATH  use this filter module\n"
    "  -h, --help     show this help\n"
    "\n"
    "A file that cannot be described is reported and the others are still\n"
    "described; the exit status is then 1.\n";

namespace {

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

void PrintJson(const std::string& file, const FileInfo& info) {
  std::printf(
      "{\"file\":%s,\"formatCode\":%d,\"width\":%d,\"height\":%d,\"bitsPerPixel\":%d,\"imageSize\":%llu,"
      "\"compressionName\":%s,\"xResolution\":%d,\"yResolution\":%d}\n",
      JsonString(file).c_str(), info.formatCode, info.width, info.height, info.bitsPerPixel,
      static_cast<unsigned long long>(info.imageSize), JsonString(CompressionName(info)).c_str(),
      info.xResolution, info.yResolution);
}

void PrintText(const std::string& file, const FileInfo& info) {
  std::printf("%s\n", file.c_str());
  std::printf("  size         %d x %d pixels\n", info.width, info.height);
  std::printf("  planes       %d\n", info.bitsPerPixel);
  std::printf("  resolution   %d x %d dpi\n", info.xResolution, info.yResolution);
  std::printf("  image size   %llu bytes\n", static_cast<unsigned long long>(info.imageSize));
  std::printf("  compression  %s\n", CompressionName(info).c_str());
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

}  // namespace

int RunInfo(const FilterModule& module, const InfoOptions& options) {
  int status = STATUS_OK;
  bool first = true;
  for (const std::string& file : options.files) {
    FileInfo info{};
    Failure failure;
    if (!ProbeImgFile(module, file, &info, &failure)) {
      std::fflush(stdout);
      Report(failure);
      status = std::max(status, StatusOf(failure));
      continue;
    }
    if (options.json) {
      PrintJson(file, info);
    } else {
      if (!first) std::printf("\n");
      PrintText(file, info);
    }
    first = false;
  }
  return status;
}

const CommandSpec INFO_COMMAND = {
    .name = "info",
    .help = INFO_HELP,
    .options = INFO_OPTIONS,
    .finish = FinishInfo,
    .run = [](const FilterModule& module, const CommandLine& line) { return RunInfo(module, line.info); },
};

}  // namespace imgtool
