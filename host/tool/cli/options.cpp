// SPDX-License-Identifier: MIT
// options.cpp - argument walking and file name parts.
#include "cli/options.h"

#include <cctype>

namespace imgtool {

namespace {

// "-rn" but not "-r", "--recursive" or "-".
bool IsShortBundle(const std::string& text) { return text.size() > 2 && text[0] == '-' && text[1] != '-'; }

}  // namespace

// Letters left from a bundle go out before a new argument is read: "-rn" yields "-r" and leaves
// "n", which the next call returns as "-n". A value after '=' that TakeValue did not collect is
// dropped here.
bool Arguments::Next(Argument* argument) {
  hasPendingValue_ = false;
  if (!bundleRest_.empty()) {
    const std::string text = {'-', bundleRest_[0]};
    bundleRest_.erase(0, 1);
    *argument = {text, true, text};
    return true;
  }
  // Only the first "--" is swallowed; a second one comes out as a plain operand.
  if (index_ < arguments_.size() && inCommand_ && !optionsEnded_ && arguments_[index_] == "--") {
    optionsEnded_ = true;
    ++index_;
  }
  if (index_ >= arguments_.size()) return false;
  const std::string written = arguments_[index_++];
  std::string text = written;
  // Before the command's name even "-" is an option: no command is named so.
  bool option = !optionsEnded_ && (IsOption(text) || (!inCommand_ && text == "-"));
  size_t equals = text.find('=');
  // The flag, not the text, marks a pending value, so "--chunk=" still carries an empty one. Only
  // long options split at '=': "-j=4" is a bundle whose rest is "=4".
  if (option && text.compare(0, 2, "--") == 0 && equals != std::string::npos) {
    pendingValue_ = text.substr(equals + 1);
    hasPendingValue_ = true;
    text.erase(equals);
  } else if (option && IsShortBundle(text)) {
    bundleRest_ = text.substr(2);
    text.erase(2);
    *argument = {text, option, text};
    return true;
  }
  *argument = {text, option, written};
  return true;
}

// The next argument is taken as it stands, even when it begins with '-'.
bool Arguments::TakeValue(const std::string& option, std::string* value, std::string* error) {
  if (hasPendingValue_) {
    *value = pendingValue_;
    hasPendingValue_ = false;
    return true;
  }
  if (!bundleRest_.empty()) {
    *value = std::move(bundleRest_);
    // A moved-from string has unspecified content; leftovers would come out of Next as further
    // options.
    bundleRest_.clear();
    return true;
  }
  if (index_ >= arguments_.size()) {
    *error = "option " + option + " needs a value";
    return false;
  }
  *value = arguments_[index_++];
  return true;
}

bool IsOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

bool ParseNumber(const std::string& text, int64_t minimum, int64_t maximum, int64_t* value) {
  // Twelve digits reach at most 999999999999, so the sum below cannot overflow int64_t. Leading
  // zeros count towards the limit.
  constexpr size_t MOST_DIGITS = 12;
  if (text.empty() || text.size() > MOST_DIGITS) return false;
  int64_t number = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    number = number * 10 + (c - '0');
  }
  if (number < minimum || number > maximum) return false;
  *value = number;
  return true;
}

std::string ExtensionOf(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "a.b/c" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string StemOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // Only the last extension goes, "a.tar.gz" to "a.tar"; a name like ".png" stays whole, so the
  // stem is not empty.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace imgtool
