// SPDX-License-Identifier: MIT
// tool.h - what every part of imgtool shares: exit statuses, how a failure
// is described and reported, and the words for the filter's results.
#ifndef IMGTOOL_TOOL_H
#define IMGTOOL_TOOL_H

#include <cstdint>
#include <string>

#include "img.h"

namespace imgtool {

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = 1;     // a file could not be read or written
constexpr int STATUS_USAGE = 2;      // the command line is wrong
constexpr int STATUS_INTERNAL = 70;  // the filter or the tool broke a rule

// Any callback result other than CALLBACK_GO_ON ends a load or a save and
// comes back as its result. The tool stops with this one, which no filter code uses,
// and keeps its own description of why.
constexpr int32_t HOST_STOPPED = -1000;

// Text as one line of a message: each control character (a byte below
// 0x20, and 0x7F) of a file name becomes \n, \r, \t or \xHH, so that a
// name with a newline cannot pass for two messages.
std::string OneLine(const std::string& text);

// One failed file: reported as "imgtool: FILE: WHAT", on one line.
struct Failure {
  std::string file;
  std::string what;
  bool internal = false;  // a broken contract rather than a bad file
};

void Report(const Failure& failure);
// "imgtool: TEXT"
void ReportText(const std::string& text);
// A usage error: the text, then where the command's help is.
void ReportUsage(const std::string& command, const std::string& text);

int StatusOf(const Failure& failure);

// Words for a result of fltInfo, fltLoad or fltSave.
std::string DescribeResult(int32_t result);

std::string SystemErrorText(int error);

// "imgtool: standard output: cannot write: REASON", the one wording of a
// write to standard output that failed, whatever was written there (an
// image, info's descriptions, the help).
void ReportStandardOutputFailure(int error);

// Fails, in the system's words, for an input that is missing or a folder.
bool CheckInputFile(const std::string& path, Failure* failure);

}  // namespace imgtool

#endif  // IMGTOOL_TOOL_H
