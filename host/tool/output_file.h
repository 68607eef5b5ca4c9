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
// The output "-" is standard output: it is written to an unnamed temporary
// file, which Commit copies to standard output, so that a failed
// conversion writes nothing there either.
#ifndef IMGTOOL_OUTPUT_FILE_H
#define IMGTOOL_OUTPUT_FILE_H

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

  // Creates the empty temporary file in path's folder (for "-", in the
  // temporary folder).
  bool Create(const std::string& path, std::string* error);
  // A name that opens the temporary file, for a writer that opens it
  // itself: /proc/self/fd/N when it has no name of its own.
  const std::string& TemporaryPath() const { return temporaryPath_; }
  // A stdio stream over the temporary file.
  FILE* Stream(std::string* error);
  // Finishes what was written (synced to disk first when it replaces an
  // existing output) and puts it in the output's place.
  bool Commit(std::string* error);

 private:
  bool CreateUnnamed(const std::string& folder);
  bool CreateNamed(std::string* error);
  bool CreateForStandardOutput(std::string* error);
  bool FlushTemporary(bool sync, std::string* error);
  bool CloseTemporary(bool sync, std::string* error);
  bool CommitNamed(bool replacing, std::string* error);
  bool CommitUnnamed(bool replacing, std::string* error);
  bool LinkIntoPlace(bool replacing, std::string* error);
  bool CommitToStandardOutput(std::string* error);

  std::string path_;
  std::string temporaryPath_;
  int descriptor_ = -1;
  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> streamBuffer_;  // the stream's buffer, alive as long as the stream
  bool committed_ = false;
  bool unnamed_ = false;           // no name to remove: O_TMPFILE, or standard output's copy
  bool toStandardOutput_ = false;  // Commit copies it to standard output
  int signalSlot_ = -1;            // where the signal handlers find a named temporary file
};

}  // namespace imgtool

#endif  // IMGTOOL_OUTPUT_FILE_H
