// SPDX-License-Identifier: MIT
// options.h - reading a command's arguments: options with values, whole
// numbers in a range, and the parts of file names the tool looks at.
#ifndef IMGTOOL_OPTIONS_H
#define IMGTOOL_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

namespace imgtool {

struct Argument {
  std::string text;     // for "--name=value" only "--name"
  bool option;          // false for a file name, and for everything after "--"
  std::string written;  // the whole argument, "--name=value"
};

// Walks the command line. An option's value is the next argument, or
// follows '=' in the same one (--chunk 64, --chunk=64). Short options may
// be bundled as getopt programs take them: "-rn" is "-r -n", and the rest
// of a bundle after an option that takes a value is that value ("-j4",
// "-no out" is "-n -o out"). "--" ends a command's options; before the
// command's name it is an unknown option.
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}

  // The next argument; false when there is none.
  bool Next(Argument* argument);
  // After Next returned an option that takes a value: the value.
  bool TakeValue(const std::string& option, std::string* value, std::string* error);
  // The command's name has been read: what follows are its arguments.
  void BeginCommand() { inCommand_ = true; }
  bool InCommand() const { return inCommand_; }

 private:
  std::vector<std::string> arguments_;
  size_t index_ = 0;
  std::string pendingValue_;
  bool hasPendingValue_ = false;
  std::string bundleRest_;  // the letters of "-rn" still to hand out, "n"
  bool inCommand_ = false;
  bool optionsEnded_ = false;
};

bool IsOption(const std::string& argument);

// A decimal whole number from minimum to maximum, nothing else.
bool ParseNumber(const std::string& text, int64_t minimum, int64_t maximum, int64_t* value);

// "png" for "a/b.PNG"; "" when the name has no extension.
std::string ExtensionOf(const std::string& path);

// "a/b" for "a/b//"; "/" stays.
std::string WithoutTrailingSlashes(std::string folder);

// "b" for "a/b.img".
std::string StemOf(const std::string& path);

}  // namespace imgtool

#endif  // IMGTOOL_OPTIONS_H
