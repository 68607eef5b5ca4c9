// SPDX-License-Identifier: MIT
// output_file.h - an output written through a fresh temporary file in its
// own folder. The temporary file takes the output's place only when Commit
// is called, that is when the whole output was written; in every other
// case it goes and an existing output stays as it was.
//
// Where the file system can (O_TMPFILE), the temporary file has no name
// until Commit links it into place, so that no way of ending the process,
// not even a kill, leaves it behind. Elsewhere it is a hidden file beside
// the output, which the signal handlers remove (signals.h). Either way a
// name of up to NAME_MAX bytes can be written: a hidden name too long for
// its folder is made short.
//
// An output that is a symbolic link stays one: the file it leads to (at
// the end of a chain of links) is what is replaced, by a temporary file in
// that file's folder, so that the rename is still one step on one file
// system. A dangling link gets its target made, as the shell's > does.
//
// With no clobbering an existing output (after its links) is never
// replaced: the new file takes its place only if no file is there at the
// moment of the commit, which then says that it left the output alone.
//
// The output "-" is standard output: it is written to an unnamed temporary
// file, which Commit copies to standard output, so that a failed
// conversion writes nothing there either.
//
// An output that is no file at all (after its links): a character or block
// device, a named pipe or a socket, is written into as a stream, as the
// shell's > writes into it: opened for writing, with no temporary file and
// nothing renamed, so that the node stays what it is (a link to /dev/null
// swallows the output). What a failure has written into it stays there.
#ifndef IMGTOOL_OUTPUT_FILE_H
#define IMGTOOL_OUTPUT_FILE_H

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>

namespace imgtool {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the empty temporary file in the folder of path (of the file it
  // leads to; for "-", in the temporary folder).
  bool Create(const std::string& path, std::string* error);
  // Before Create: an existing output is left as it is.
  void KeepExisting() { keepExisting_ = true; }
  // A name that opens the temporary file, for a writer that opens it
  // itself: /proc/self/fd/N when it has no name of its own.
  const std::string& TemporaryPath() const { return temporaryPath_; }
  // A stdio stream over the temporary file.
  FILE* Stream(std::string* error);
  // Finishes what was written (synced to disk first when it replaces an
  // existing output) and puts it in the output's place; with KeepExisting
  // and an output there, drops it instead and says so through LeftExisting.
  bool Commit(std::string* error);
  // After a Commit that returned true: the output was there and is as it was.
  bool LeftExisting() const { return leftExisting_; }

 private:
  bool CreateUnnamed(const std::string& folder);
  bool CreateNamed(std::string* error);
  bool CreateForStandardOutput(std::string* error);
  bool CreateForStream(std::string* error);
  bool FlushTemporary(bool sync, std::string* error);
  bool CloseTemporary(bool sync, std::string* error);
  bool CommitNamed(bool replacing, std::string* error);
  bool CommitUnnamed(bool replacing, std::string* error);
  bool LinkIntoPlace(bool replacing, std::string* error);
  bool CommitToStandardOutput(std::string* error);
  bool RenameIntoPlace(const std::string& from, std::string* error);

  std::string path_;
  std::string temporaryPath_;
  int descriptor_ = -1;
  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> streamBuffer_;  // the stream's buffer, alive as long as the stream
  bool committed_ = false;
  bool unnamed_ = false;           // no name to remove: O_TMPFILE, or standard output's copy
  bool toStandardOutput_ = false;  // Commit copies it to standard output
  bool toStream_ = false;          // the output itself, a device or a pipe: nothing to commit
  int signalSlot_ = -1;            // where the signal handlers find a named temporary file
  bool keepExisting_ = false;      // --no-clobber
  bool leftExisting_ = false;      // the commit found an output and kept it
};

// True when path names a file (after its links): what --no-clobber keeps.
bool OutputExists(const std::string& path);

// True for a node that is written as a stream, not replaced: a character
// or block device, a named pipe or a socket.
bool IsStreamNode(mode_t mode);

}  // namespace imgtool

#endif  // IMGTOOL_OUTPUT_FILE_H
