// SPDX-License-Identifier: MIT
// tool.cpp - reporting failures and naming the filter's results.
#include "tool.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "img.h"
#include "output/pipes.h"

namespace imgtool {
namespace {

// Turns failures into single-line messages on standard error, exit statuses and words for result
// codes. The report functions pass their variable text through OneLine before printing.
// CheckInputFile fills a Failure in the form that Report prints and StatusOf maps to an exit
// status, with SystemErrorText wording the errno value.
constexpr size_t ERROR_TEXT_BYTES = 256;

}  // namespace

std::string OneLine(const std::string& text) {
  constexpr unsigned char FIRST_PRINTABLE = 0x20;
  constexpr unsigned char DELETE = 0x7F;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and get escaped; as 195 it
    // passes the range test and is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= FIRST_PRINTABLE && byte != DELETE) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      // The literal's size counts its terminating null: 5 bytes, just enough for byte 0x1B written
      // as \x1B.
      char escaped[sizeof "\\xHH"];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out;
}

void Report(const Failure& failure) {
  const char* prefix = failure.internal ? "internal error: " : "";
  // The strings OneLine returns live until the end of this statement, so their c_str pointers stay
  // valid throughout the call.
  std::fprintf(stderr, "imgtool: %s: %s%s\n", OneLine(failure.file).c_str(), prefix,
               OneLine(failure.what).c_str());
}

void ReportText(const std::string& text) { std::fprintf(stderr, "imgtool: %s\n", OneLine(text).c_str()); }

void ReportUsage(const std::string& command, const std::string& text) {
  std::string help = command.empty() ? "imgtool --help" : "imgtool " + command + " --help";
  std::fprintf(stderr, "imgtool: %s\nTry '%s'.\n", OneLine(text).c_str(), OneLine(help).c_str());
}

void ReportStandardOutputFailure(int error) {
  Report({STANDARD_OUTPUT_TEXT, "cannot write: " + SystemErrorText(error)});
}

int StatusOf(const Failure& failure) { return failure.internal ? STATUS_INTERNAL : STATUS_FAILED; }

std::string DescribeResult(int32_t result) {
  switch (result) {
    case SUCCESS:
      return "success";
    case ERR_NOMEM:
      return "out of memory";
    case ERR_WRITE:
      return "writing the file failed";
    case ERR_READ:
      return "not a GEM IMG file (too short for a header)";
    case ERR_FORMAT:
      return "not a GEM IMG file";
    case ERR_OPEN:
      return "cannot open the file";
    case ERR_CREATE:
      return "cannot create the file";
    case ERR_BPP:
      return "bits per pixel not supported";
    case ERR_CORRUPT:
      return "file is corrupt or truncated";
    default:
      return "the filter failed with result " + std::to_string(result);
  }
}

// strerror may share one buffer between threads; batches report from
// several.
std::string SystemErrorText(int error) {
  char buffer[ERROR_TEXT_BYTES];
  // This strerror_r returns a pointer that need not point into buffer, so the result is what gets
  // copied, before buffer goes out of scope.
  return strerror_r(error, buffer, sizeof buffer);
}

bool CheckInputFile(const std::string& path, Failure* failure) {
  struct stat status;
  // stat follows symbolic links and needs no read permission on the file, so an unreadable file
  // still passes here.
  if (stat(path.c_str(), &status) != 0) {
    *failure = {path, "cannot open: " + SystemErrorText(errno)};
    return false;
  }
  // Only folders are refused; pipes and devices pass, and *failure is then left untouched.
  if (S_ISDIR(status.st_mode)) {
    *failure = {path, "is a folder, not a file"};
    return false;
  }
  return true;
}

}  // namespace imgtool
