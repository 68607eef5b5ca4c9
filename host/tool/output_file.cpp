// output_file.cpp - temporary file, then rename.
#include "output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "pipes.h"
#include "signals.h"
#include "tool.h"

namespace imgtool {
namespace {

constexpr mode_t NEW_FILE_MODE = 0666;  // before the umask, as open(2) does
constexpr mode_t PERMISSION_BITS = 07777;
constexpr size_t STREAM_BUFFER_BYTES = size_t{1} << 18;

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The umask can only be read by setting it, which is a process-wide race
// between threads: it is read once, on the first call (the tool never
// changes it).
mode_t ProcessUmask() {
  static const mode_t mask = [] {
    mode_t current = umask(0);
    umask(current);
    return current;
  }();
  return mask;
}

// An output keeps the permissions of the file it replaces; a new one gets
// what a plainly created file would.
mode_t ModeFor(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0) return status.st_mode & PERMISSION_BITS;
  return NEW_FILE_MODE & ~ProcessUmask();
}

// Random letters and digits after the prefix make the name; so many that
// no other file has it.
constexpr size_t NAME_RANDOM_CHARACTERS = 16;
constexpr int NAME_ATTEMPTS = 8;
constexpr char NAME_CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t NAME_CHARACTER_COUNT = sizeof NAME_CHARACTERS - 1;

bool RandomNameCharacters(std::string* out) {
  uint8_t bytes[NAME_RANDOM_CHARACTERS];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
  for (uint8_t byte : bytes) *out += NAME_CHARACTERS[byte % NAME_CHARACTER_COUNT];
  return true;
}

// Creates a new file named prefix and random characters, and hands its
// name to the signal handlers first: a signal before the file exists
// removes a name that is not there, one after it removes the file, so no
// moment leaves a file the handlers do not know. Returns the descriptor,
// or -1 with errno set.
int CreateTemporaryFile(const std::string& prefix, std::string* name, int* signalSlot) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    *name = prefix;
    if (!RandomNameCharacters(name)) return -1;
    *signalSlot = RememberTemporaryFile(name->c_str());
    int descriptor = open(name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor >= 0) return descriptor;
    int openError = errno;
    ForgetTemporaryFile(*signalSlot);
    *signalSlot = NO_TEMPORARY_SLOT;
    errno = openError;
    if (openError != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

OutputFile::~OutputFile() {
  if (committed_) return;
  std::string ignored;
  CloseTemporary(false, &ignored);
  if (!temporaryPath_.empty() && !toStandardOutput_) unlink(temporaryPath_.c_str());
  // Forgotten only once gone: a signal in between unlinks a name that is
  // no longer there, which is harmless.
  ForgetTemporaryFile(signalSlot_);
}

bool OutputFile::CreateForStandardOutput(std::string* error) {
  int descriptor = OpenUnnamedFile(error);
  if (descriptor < 0) return false;
  path_ = std::string(STANDARD_STREAM_NAME);
  temporaryPath_ = DescriptorPath(descriptor);
  descriptor_ = descriptor;
  toStandardOutput_ = true;
  return true;
}

bool OutputFile::Create(const std::string& path, std::string* error) {
  if (IsStandardStream(path)) return CreateForStandardOutput(error);
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    *error = "is a folder, not a file";
    return false;
  }
  // Hidden, and unique in the output's folder, so that the rename replaces
  // the output in one step on the same file system.
  std::string name;
  int descriptor = CreateTemporaryFile(FolderOf(path) + "/." + BaseNameOf(path) + ".", &name, &signalSlot_);
  if (descriptor < 0) {
    *error = "cannot create a file in its folder: " + SystemErrorText(errno);
    return false;
  }
  path_ = path;
  temporaryPath_ = name;
  descriptor_ = descriptor;
  if (fchmod(descriptor_, ModeFor(path)) != 0) {
    *error = "cannot set the permissions of a new file: " + SystemErrorText(errno);
    return false;
  }
  return true;
}

FILE* OutputFile::Stream(std::string* error) {
  if (stream_ == nullptr) {
    stream_ = fdopen(descriptor_, "wb");
    if (stream_ == nullptr) {
      *error = "cannot write: " + SystemErrorText(errno);
      return nullptr;
    }
    // Rows are small; a large buffer turns a megabyte of them into a few
    // writes instead of hundreds. (The buffer must be given: with none,
    // the C library keeps its own of one disk block.)
    // Left uninitialised: the rows overwrite it before it is written.
    streamBuffer_ = std::make_unique_for_overwrite<char[]>(STREAM_BUFFER_BYTES);
    std::setvbuf(stream_, streamBuffer_.get(), _IOFBF, STREAM_BUFFER_BYTES);
  }
  return stream_;
}

bool OutputFile::CloseTemporary(bool sync, std::string* error) {
  bool closed = true;
  if (stream_ != nullptr) {
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
      *error = "cannot write: " + SystemErrorText(errno);
      closed = false;
    }
    if (closed && sync && fsync(fileno(stream_)) != 0) {
      *error = "cannot write: " + SystemErrorText(errno);
      closed = false;
    }
    if (std::fclose(stream_) != 0 && closed) {
      *error = "cannot write: " + SystemErrorText(errno);
      closed = false;
    }
    stream_ = nullptr;
    descriptor_ = -1;
  } else if (descriptor_ >= 0) {
    // The filter wrote through its own handle; this one only syncs.
    if (sync && fsync(descriptor_) != 0) {
      *error = "cannot write: " + SystemErrorText(errno);
      closed = false;
    }
    close(descriptor_);
    descriptor_ = -1;
  }
  return closed;
}

// Standard output gets the whole output or, on failure, nothing.
bool OutputFile::CommitToStandardOutput(std::string* error) {
  if (stream_ != nullptr && (std::fflush(stream_) != 0 || std::ferror(stream_))) {
    *error = "cannot write: " + SystemErrorText(errno);
    return false;
  }
  std::fflush(stdout);
  if (!CopyToStandardOutput(descriptor_, error)) return false;
  committed_ = true;
  return CloseTemporary(false, error);
}

bool OutputFile::Commit(std::string* error) {
  if (toStandardOutput_) return CommitToStandardOutput(error);
  // A file that replaces one must be on disk before the rename, or a crash
  // soon after could leave neither the old file nor the new one. With no
  // old file there is nothing such a crash could take, and a sync of every
  // new file would cost more than the conversion (milliseconds a megabyte).
  struct stat status;
  bool replacing = stat(path_.c_str(), &status) == 0;
  if (!CloseTemporary(replacing, error)) return false;
  if (rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    *error = "cannot replace the file: " + SystemErrorText(errno);
    return false;
  }
  committed_ = true;
  ForgetTemporaryFile(signalSlot_);
  return true;
}

}  // namespace imgtool
