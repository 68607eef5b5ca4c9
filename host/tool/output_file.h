// output_file.h - an output written through a fresh temporary file in its
// own folder. The temporary file takes the output's place (by rename) only
// when Commit is called, that is when the whole output was written; in
// every other case it is removed and an existing output stays as it was.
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

  // Creates the empty temporary file beside path (for "-", in the
  // temporary folder).
  bool Create(const std::string& path, std::string* error);
  // The temporary file's name, for a writer that opens it itself.
  const std::string& TemporaryPath() const { return temporaryPath_; }
  // A stdio stream over the temporary file.
  FILE* Stream(std::string* error);
  // Closes what was written (synced to disk first when it replaces an
  // existing output) and renames it over the output.
  bool Commit(std::string* error);

 private:
  bool CloseTemporary(bool sync, std::string* error);
  bool CreateForStandardOutput(std::string* error);
  bool CommitToStandardOutput(std::string* error);

  std::string path_;
  std::string temporaryPath_;
  int descriptor_ = -1;
  FILE* stream_ = nullptr;
  std::unique_ptr<char[]> streamBuffer_;  // the stream's buffer, alive as long as the stream
  bool committed_ = false;
  bool toStandardOutput_ = false;  // the temporary file has no name to remove
  int signalSlot_ = -1;            // where the signal handlers find temporaryPath_
};

}  // namespace imgtool

#endif  // IMGTOOL_OUTPUT_FILE_H
