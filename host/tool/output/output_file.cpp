// SPDX-License-Identifier: MIT
// output_file.cpp - an unnamed temporary file linked into place, or a
// hidden one renamed into place.
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "output/pipes.h"
#include "output/signals.h"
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
// The prefix of a hidden name when ".OUT." would make it too long for the
// folder (an output's own name may be as long as NAME_MAX).
constexpr char SHORT_NAME_PREFIX[] = ".imgtool.";

bool RandomNameCharacters(std::string* out) {
  uint8_t bytes[NAME_RANDOM_CHARACTERS];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
  for (uint8_t byte : bytes) *out += NAME_CHARACTERS[byte % NAME_CHARACTER_COUNT];
  return true;
}

// Makes a new file under a hidden name beside path with make(name), which
// fails with errno as open(2) or link(2) do; the name is ".OUT." and random
// characters, or SHORT_NAME_PREFIX and random characters when that is too
// long. The name goes to the signal handlers first: a signal before the
// file exists removes a name that is not there, one after it removes the
// file, so no moment leaves a file the handlers do not know. False with
// errno set when no name would do.
bool MakeHiddenFile(const std::string& path, const std::function<bool(const std::string&)>& make,
                    std::string* name, int* signalSlot) {
  const std::string folder = FolderOf(path) + "/";
  std::string prefix = folder + "." + BaseNameOf(path) + ".";
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    *name = prefix;
    if (!RandomNameCharacters(name)) return false;
    *signalSlot = RememberTemporaryFile(name->c_str());
    if (make(*name)) return true;
    const int makeError = errno;
    ForgetTemporaryFile(*signalSlot);
    *signalSlot = NO_TEMPORARY_SLOT;
    errno = makeError;
    if (makeError == ENAMETOOLONG && prefix != folder + SHORT_NAME_PREFIX) {
      prefix = folder + SHORT_NAME_PREFIX;
      continue;
    }
    if (makeError != EEXIST) return false;
  }
  return false;
}

// As many links as the system itself follows in one path (Linux's
// MAXSYMLINKS) before it calls it a loop.
constexpr int MOST_LINKS_FOLLOWED = 40;

// The file that path leads to through its chain of symbolic links, which
// need not exist yet (a dangling link); false with errno ELOOP for a loop,
// or errno of a link that cannot be read.
bool FollowLinks(const std::string& path, std::string* target) {
  std::string at = path;
  for (int followed = 0; followed <= MOST_LINKS_FOLLOWED; ++followed) {
    struct stat status;
    if (lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      *target = at;
      return true;
    }
    std::string link(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1, '\0');
    const ssize_t length = readlink(at.c_str(), link.data(), link.size());
    if (length < 0) return false;
    link.resize(static_cast<size_t>(length));
    // A relative link is read from the folder the link lies in.
    at = link.front() == '/' ? link : FolderOf(at) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

// O_TMPFILE names the folder; a file system without it fails (EOPNOTSUPP,
// or EISDIR on a kernel that predates it).
int OpenUnnamedIn(const std::string& folder) {
  return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

}  // namespace

OutputFile::~OutputFile() {
  if (committed_) return;
  std::string ignored;
  CloseTemporary(false, &ignored);
  if (!temporaryPath_.empty() && !unnamed_) unlink(temporaryPath_.c_str());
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
  unnamed_ = true;
  toStandardOutput_ = true;
  return true;
}

// The device or pipe itself, opened as the shell's > opens it (a named
// pipe waits for its reader); the filter reaches it by this process's name
// for the descriptor. A socket cannot be opened: that is the failure told.
// A terminal is refused, as standard output is when it is one.
bool OutputFile::CreateForStream(std::string* error) {
  const int descriptor = OpenStreamNode(path_, O_WRONLY, error);
  if (descriptor < 0) return false;
  if (isatty(descriptor) != 0) {
    close(descriptor);
    *error = "is a terminal: will not write an image to it";
    return false;
  }
  temporaryPath_ = DescriptorPath(descriptor);
  descriptor_ = descriptor;
  unnamed_ = true;
  toStream_ = true;
  return true;
}

// The filter and the commit reach an unnamed file by this process's name
// for its descriptor; without /proc that name does not work, and the file
// is given up for a named one.
bool OutputFile::CreateUnnamed(const std::string& folder) {
  int descriptor = OpenUnnamedIn(folder);
  if (descriptor < 0) return false;
  struct stat status;
  if (stat(DescriptorPath(descriptor).c_str(), &status) != 0) {
    close(descriptor);
    return false;
  }
  temporaryPath_ = DescriptorPath(descriptor);
  descriptor_ = descriptor;
  unnamed_ = true;
  return true;
}

// Hidden, and unique in the output's folder, so that the rename replaces
// the output in one step on the same file system.
bool OutputFile::CreateNamed(std::string* error) {
  int descriptor = -1;
  auto create = [&descriptor](const std::string& name) {
    descriptor = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    return descriptor >= 0;
  };
  std::string name;
  if (!MakeHiddenFile(path_, create, &name, &signalSlot_)) {
    *error = "cannot create a file in its folder: " + SystemErrorText(errno);
    return false;
  }
  temporaryPath_ = name;
  descriptor_ = descriptor;
  return true;
}

bool OutputFile::Create(const std::string& path, std::string* error) {
  if (IsStandardStream(path)) return CreateForStandardOutput(error);
  struct stat status;
  if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    *error = "is a folder, not a file";
    return false;
  }
  // The file a link leads to is the one replaced, in its own folder.
  if (!FollowLinks(path, &path_)) {
    *error = "cannot follow the link: " + SystemErrorText(errno);
    return false;
  }
  if (stat(path_.c_str(), &status) == 0 && IsStreamNode(status.st_mode)) return CreateForStream(error);
  // Where an unnamed file cannot be had for any reason, a named one is
  // tried, and its failure is the one told.
  if (!CreateUnnamed(FolderOf(path_)) && !CreateNamed(error)) return false;
  if (fchmod(descriptor_, ModeFor(path_)) != 0) {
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
    // the C library keeps its own of the file system's preferred size.)
    // Left uninitialised: the rows overwrite it before it is written.
    streamBuffer_ = std::make_unique_for_overwrite<char[]>(STREAM_BUFFER_BYTES);
    std::setvbuf(stream_, streamBuffer_.get(), _IOFBF, STREAM_BUFFER_BYTES);
  }
  return stream_;
}

// Everything written is in the file (and on disk, with sync); the file
// stays open.
bool OutputFile::FlushTemporary(bool sync, std::string* error) {
  if (stream_ != nullptr && (std::fflush(stream_) != 0 || std::ferror(stream_))) {
    *error = "cannot write: " + SystemErrorText(errno);
    return false;
  }
  if (sync && descriptor_ >= 0 && fsync(descriptor_) != 0) {
    *error = "cannot write: " + SystemErrorText(errno);
    return false;
  }
  return true;
}

bool OutputFile::CloseTemporary(bool sync, std::string* error) {
  bool closed = FlushTemporary(sync, error);
  if (stream_ != nullptr) {
    if (std::fclose(stream_) != 0 && closed) {
      *error = "cannot write: " + SystemErrorText(errno);
      closed = false;
    }
    stream_ = nullptr;
    descriptor_ = -1;
  } else if (descriptor_ >= 0) {
    // The filter wrote through its own handle; this one only syncs.
    close(descriptor_);
    descriptor_ = -1;
  }
  return closed;
}

// Standard output gets the whole output or, on failure, nothing.
bool OutputFile::CommitToStandardOutput(std::string* error) {
  if (!FlushTemporary(false, error)) return false;
  std::fflush(stdout);
  if (!CopyToStandardOutput(descriptor_, error)) return false;
  committed_ = true;
  return CloseTemporary(false, error);
}

// Renames from (a named temporary file) to the output, and with
// KeepExisting only where no file is: renameat2's RENAME_NOREPLACE, or
// where the file system lacks it, a hard link, which fails on a file that
// is there just as well. from is gone afterwards either way, but for a
// failure.
bool OutputFile::RenameIntoPlace(const std::string& from, std::string* error) {
  const char* source = from.c_str();
  const char* output = path_.c_str();
  if (!keepExisting_) {
    if (rename(source, output) == 0) return true;
    *error = "cannot replace the file: " + SystemErrorText(errno);
    return false;
  }
  bool placed = renameat2(AT_FDCWD, source, AT_FDCWD, output, RENAME_NOREPLACE) == 0;
  if (!placed && (errno == EINVAL || errno == ENOSYS)) {
    placed = link(source, output) == 0;
    if (placed) unlink(source);
  }
  if (placed) return true;
  if (errno != EEXIST) {
    *error = "cannot create the file: " + SystemErrorText(errno);
    return false;
  }
  unlink(source);
  leftExisting_ = true;
  return true;
}

bool OutputFile::CommitNamed(bool replacing, std::string* error) {
  if (!CloseTemporary(replacing, error)) return false;
  if (!RenameIntoPlace(temporaryPath_, error)) return false;
  committed_ = true;
  ForgetTemporaryFile(signalSlot_);
  return true;
}

// A new output is the unnamed file linked under its name. A link cannot
// replace a file, so an existing output is replaced as a named temporary
// file replaces it: the unnamed file is linked under a hidden name (which
// the signal handlers know for that moment) and renamed over the output.
bool OutputFile::LinkIntoPlace(bool replacing, std::string* error) {
  const char* unnamed = temporaryPath_.c_str();
  if (!replacing) {
    if (linkat(AT_FDCWD, unnamed, AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) {
      *error = "cannot create the file: " + SystemErrorText(errno);
      return false;
    }
    // Made by another meanwhile: kept with KeepExisting, else replaced as
    // any existing output.
    if (keepExisting_) {
      leftExisting_ = true;
      return true;
    }
  }
  auto link = [unnamed](const std::string& name) {
    return linkat(AT_FDCWD, unnamed, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  };
  std::string hidden;
  int slot = NO_TEMPORARY_SLOT;
  if (!MakeHiddenFile(path_, link, &hidden, &slot)) {
    *error = "cannot create a file in its folder: " + SystemErrorText(errno);
    return false;
  }
  const bool renamed = RenameIntoPlace(hidden, error);
  if (!renamed) unlink(hidden.c_str());
  ForgetTemporaryFile(slot);
  return renamed;
}

bool OutputFile::CommitUnnamed(bool replacing, std::string* error) {
  if (!FlushTemporary(replacing, error) || !LinkIntoPlace(replacing, error)) return false;
  committed_ = true;
  if (CloseTemporary(false, error)) return true;
  // What a late write error spoilt does not stay as a new output (an
  // output that was left as it was is not this one's).
  if (!replacing && !leftExisting_) unlink(path_.c_str());
  return false;
}

bool OutputFile::Commit(std::string* error) {
  if (toStandardOutput_) return CommitToStandardOutput(error);
  if (toStream_) {
    committed_ = true;
    return CloseTemporary(false, error);
  }
  // A file that replaces one must be on disk before the rename, or a crash
  // soon after could leave neither the old file nor the new one. With no
  // old file there is nothing such a crash could take, and a sync of every
  // new file would cost more than the conversion (milliseconds a megabyte).
  // With KeepExisting nothing is replaced: what is there at the commit stays.
  const bool replacing = !keepExisting_ && OutputExists(path_);
  return unnamed_ ? CommitUnnamed(replacing, error) : CommitNamed(replacing, error);
}

bool OutputExists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

bool IsStreamNode(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

}  // namespace imgtool
