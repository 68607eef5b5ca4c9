// SPDX-License-Identifier: MIT
// pipes.cpp - standard input and output through unnamed temporary files.
#include "output/pipes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tool.h"

namespace imgtool {
namespace {

// Both copy loops move at most this much at a time (1 << 16 = 65536 bytes), so the length of the
// data does not change the memory they take.
constexpr size_t COPY_BUFFER_BYTES = size_t{1} << 16;
constexpr mode_t OWNER_ONLY_MODE = 0600;
constexpr char DEFAULT_TEMPORARY_FOLDER[] = "/tmp";

// An empty TMPDIR counts as unset; taken as it is, it would turn the pattern in OpenAndUnlink into
// a name in the root folder.
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : DEFAULT_TEMPORARY_FOLDER;
}

// Where O_TMPFILE is not supported (some file systems): a named file,
// unlinked at once, which leaves the same unnamed file.
int OpenAndUnlink(const std::string& folder, std::string* error) {
  std::string pattern = folder + "/imgtool.XXXXXX";
  // mkstemp writes the name it chose over the X's, so it needs a writable copy that ends in a null
  // byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int descriptor = mkstemp(name.data());
  if (descriptor < 0) {
    *error = "cannot create a temporary file in " + folder + ": " + SystemErrorText(errno);
    return -1;
  }
  unlink(name.data());
  return descriptor;
}

// A single write may take only part of the bytes: if 40000 of 65536 go out, the next round offers
// the other 25536. The callers build their message from errno, so nothing may disturb it after a
// failed write.
bool WriteAll(int descriptor, const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(descriptor, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

bool IsStandardStream(const std::string& name) { return name == STANDARD_STREAM_NAME; }

int OpenUnnamedFile(std::string* error) {
  const std::string folder = TemporaryFolder();
  int descriptor = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, OWNER_ONLY_MODE);
  if (descriptor >= 0) return descriptor;
  // Any failure of the open above leads here, not just a missing O_TMPFILE; the error told is then
  // the one from mkstemp.
  return OpenAndUnlink(folder, error);
}

int OpenStreamNode(const std::string& path, int access, std::string* error) {
  int descriptor = -1;
  do {
    // O_NOCTTY keeps a terminal opened by name from becoming the controlling terminal of this
    // process.
    descriptor = open(path.c_str(), access | O_CLOEXEC | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) *error = "cannot open: " + SystemErrorText(errno);
  return descriptor;
}

std::string DescriptorPath(int descriptor) { return "/proc/self/fd/" + std::to_string(descriptor); }

bool CopyToStandardOutput(int descriptor, std::string* error) {
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(COPY_BUFFER_BYTES);
  off_t offset = 0;
  for (;;) {
    // pread takes its own offset, so it starts at the first byte although writing has left the
    // descriptor's position elsewhere.
    ssize_t count = pread(descriptor, buffer.get(), COPY_BUFFER_BYTES, offset);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      *error = "cannot read the temporary copy: " + SystemErrorText(errno);
      return false;
    }
    if (count == 0) return true;
    if (!WriteAll(STDOUT_FILENO, buffer.get(), static_cast<size_t>(count))) {
      *error = "cannot write: " + SystemErrorText(errno);
      return false;
    }
    offset += count;
  }
}

SpooledInput::~SpooledInput() {
  // The file has no name, so this close lets its space go. Path() holds the descriptor's number
  // and must not be used after this.
  if (descriptor_ >= 0) close(descriptor_);
}

bool IsReadOnce(const std::string& name) {
  struct stat status;
  return IsStandardStream(name) || (stat(name.c_str(), &status) == 0 && S_ISFIFO(status.st_mode));
}

std::string InputText(const std::string& name) { return IsStandardStream(name) ? STANDARD_INPUT_TEXT : name; }

bool SpooledInput::Spool(const std::string& name, std::string* error) {
  return SpoolUpTo(name, UINT64_MAX, error);
}

bool SpooledInput::SpoolStart(const std::string& name, size_t bytes, std::string* error) {
  return SpoolUpTo(name, bytes, error);
}

// A named pipe is opened here once, and read as standard input is.
bool SpooledInput::SpoolUpTo(const std::string& name, uint64_t bytes, std::string* error) {
  // Standard input is only borrowed and stays open; a pipe opened below is closed whether or not
  // the copy succeeds.
  if (IsStandardStream(name)) return CopyFrom(STDIN_FILENO, bytes, error);
  const int source = OpenStreamNode(name, O_RDONLY, error);
  if (source < 0) return false;
  const bool copied = CopyFrom(source, bytes, error);
  close(source);
  return copied;
}

bool SpooledInput::CopyFrom(int source, uint64_t bytes, std::string* error) {
  // An object spools once: the descriptor is kept here, also after a failed copy, until the
  // destructor closes it.
  descriptor_ = OpenUnnamedFile(error);
  if (descriptor_ < 0) return false;
  std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(COPY_BUFFER_BYTES);
  uint64_t left = bytes;
  while (left > 0) {
    // Never asks for more than is left: with a limit of 100000 and a full first read, the requests
    // are 65536 and then 34464.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(left, COPY_BUFFER_BYTES));
    ssize_t count = read(source, buffer.get(), wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      *error = "cannot read: " + SystemErrorText(errno);
      return false;
    }
    // An input that ends before the limit is no error, and an empty one gives an empty copy.
    if (count == 0) break;
    if (!WriteAll(descriptor_, buffer.get(), static_cast<size_t>(count))) {
      *error = "cannot hold a copy in " + TemporaryFolder() + ": " + SystemErrorText(errno);
      return false;
    }
    left -= static_cast<uint64_t>(count);
  }
  // Set only after the whole copy succeeded, so Path() stays empty on failure.
  path_ = DescriptorPath(descriptor_);
  return true;
}

}  // namespace imgtool
