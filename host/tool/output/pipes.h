// SPDX-License-Identifier: MIT
// pipes.h - "-" as a file name: standard input for IN, standard output for
// OUT, as netpbm's tools take it. The filter opens its files by name, so
// what passes through a pipe is held in a temporary file that no folder
// lists: it is unlinked as soon as it is made, and no exit, not even a
// kill, leaves it behind. The filter reaches it by this process's name for
// the open descriptor (/proc/self/fd/N).
#ifndef IMGTOOL_PIPES_H
#define IMGTOOL_PIPES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace imgtool {

constexpr char STANDARD_STREAM_NAME[] = "-";
constexpr char STANDARD_INPUT_TEXT[] = "standard input";
constexpr char STANDARD_OUTPUT_TEXT[] = "standard output";

bool IsStandardStream(const std::string& name);

// Opens a new, empty, unnamed temporary file for reading and writing, in
// $TMPDIR (else /tmp); -1 with *error when it cannot.
int OpenUnnamedFile(std::string* error);

// Opens a stream's node (a named pipe, a device) as the shell's < or >
// does, again where a signal interrupts the wait for the pipe's other end;
// -1 with *error ("cannot open: REASON") when it cannot.
int OpenStreamNode(const std::string& path, int access, std::string* error);

// The name by which this process opens the file behind descriptor.
std::string DescriptorPath(int descriptor);

// Copies the whole file behind descriptor, from its start, to standard
// output; false with *error when a write fails.
bool CopyToStandardOutput(int descriptor, std::string* error);

// True for an input that can be read only once: standard input ("-"),
// or a named pipe (a FIFO, or the /dev/fd/N of a pipe that the shell's
// <(...) makes), through any links. The filter and the readers open an
// input by name, some of them more than once, so such an input is read
// into a SpooledInput first.
bool IsReadOnce(const std::string& name);

// "standard input" for "-", else the name itself.
std::string InputText(const std::string& name);

// An input that can be read once (standard input for "-", or a named
// pipe), read to its end (or its start) into an unnamed temporary file.
class SpooledInput {
 public:
  SpooledInput() = default;
  ~SpooledInput();
  SpooledInput(const SpooledInput&) = delete;
  SpooledInput& operator=(const SpooledInput&) = delete;

  bool Spool(const std::string& name, std::string* error);
  // Only the first bytes (or all there are), for a reader that looks at no
  // more: the rest stays unread, as netpbm's pnmfile leaves it.
  bool SpoolStart(const std::string& name, size_t bytes, std::string* error);
  // The name that opens the copy, for the filter and the readers.
  const std::string& Path() const { return path_; }

 private:
  bool SpoolUpTo(const std::string& name, uint64_t bytes, std::string* error);
  bool CopyFrom(int source, uint64_t bytes, std::string* error);

  int descriptor_ = -1;
  std::string path_;
};

}  // namespace imgtool

#endif  // IMGTOOL_PIPES_H
