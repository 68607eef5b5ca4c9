// SPDX-License-Identifier: MIT
// tool_helpers.h - running the built imgtool and netpbm's converters, and
// reading and writing the files they exchange (PNG through libpng, PBM,
// IMG headers) for the tool's tests.
#ifndef TESTS_TOOL_HELPERS_H
#define TESTS_TOOL_HELPERS_H

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Test support in which the outside world is reached through plain values: a child process becomes
// a RunResult, and images become Bitmap, Png or PngInput structs that a test can fill in or
// compare. RunImgtool puts the tool's path in front of its arguments and hands over to Run, which
// spawns the child, drains both of its output streams until they close, and only then reaps it.
// File helpers work on paths, which a TempFolder can supply and later delete with everything
// inside it. Failures come back as a false result, a status of -1 or empty data instead of an
// error message, so callers have to check them.
extern char** environ;

namespace tooltest {

using Bytes = std::vector<uint8_t>;

// ---- running programs -----------------------------------------------------

// imgtool's exit status when a conversion or an input fails.
constexpr int STATUS_FAILED = 1;

// A status still at -1 means that no exit was collected, for instance because a pipe could not be
// made or the program did not start.
struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  long peakKilobytes = 0;  // the program's largest resident set
};

// Makes a single read, which blocks if nothing is waiting, so Run calls it only after poll has
// reported the descriptor. An interrupted read leaves *open true and is tried again on the next
// round.
inline void DrainInto(int descriptor, std::string* text, bool* open) {
  char buffer[4096];
  ssize_t count = read(descriptor, buffer, sizeof buffer);
  if (count > 0)
    text->append(buffer, static_cast<size_t>(count));
  else if (count == 0 || errno != EINTR)
    *open = false;  // end of data (a terminal's master answers EIO)
}

// Runs a program with these arguments and no shell, in this process's
// environment and the NAME=VALUE settings given. Its standard error goes
// to a pipe, or to a pseudo-terminal when errorToTerminal is set, so that
// the program finds isatty(2) true.
inline RunResult Run(const std::vector<std::string>& command, bool errorToTerminal = false,
                     const std::vector<std::string>& settings = {}) {
  RunResult result;
  int outPipe[2];
  int errPipe[2] = {-1, -1};
  int terminal = -1;
  if (pipe(outPipe) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as standard input, a program that reads it gets end of file at once and cannot
  // hang the test waiting for input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  if (errorToTerminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    // The terminal's other side can be opened by the child only after grantpt and unlockpt have
    // succeeded.
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return result;
    posix_spawn_file_actions_addopen(&actions, 2, ptsname(terminal), O_RDWR | O_NOCTTY, 0);
  } else {
    if (pipe(errPipe) != 0) return result;
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  }
  std::vector<char*> argv;
  // The argument pointers borrow the strings in command, which must stay alive and unchanged until
  // posix_spawn returns.
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> environment;
  for (char** setting = environ; *setting != nullptr; ++setting) environment.push_back(*setting);
  for (const std::string& setting : settings) environment.push_back(const_cast<char*>(setting.c_str()));
  environment.push_back(nullptr);
  pid_t child = -1;
  // posix_spawn does not search PATH, so the first element of command has to be a usable path to
  // the program.
  int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copies of the write ends. While one is open the pipe never reports
  // end of file, and the loop below would wait forever after the child has gone.
  close(outPipe[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);
  const int errRead = errorToTerminal ? terminal : errPipe[0];
  bool outOpen = spawned == 0;
  bool errOpen = spawned == 0;
  while (outOpen || errOpen) {
    // Both streams are watched together, because a child blocked on a full pipe for one would
    // never finish writing the other. A descriptor of -1 makes poll skip that entry, which is how
    // a finished stream drops out.
    pollfd watched[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errRead : -1, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0 && errno != EINTR) break;
    // Any event bit counts, not just POLLIN: a closed far end may be reported as POLLHUP alone,
    // and the read is what turns that into the end of the stream.
    if (watched[0].revents) DrainInto(outPipe[0], &result.out, &outOpen);
    if (watched[1].revents) DrainInto(errRead, &result.err, &errOpen);
  }
  close(outPipe[0]);
  close(errRead);
  int status = 0;
  rusage usage{};
  // Waiting comes after draining, since a child with more output than a pipe holds cannot exit
  // until it is read. wait4 is used because it also returns the resource usage of this one child.
  if (spawned == 0 && wait4(child, &status, 0, &usage) == child) {
    // A child killed by signal 11 gives 139, the convention shells use.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peakKilobytes = usage.ru_maxrss;
  }
  return result;
}

inline RunResult RunImgtool(std::vector<std::string> arguments, bool errorToTerminal = false,
                            const std::vector<std::string>& settings = {}) {
  // The vector was taken by value, so the insertion does not touch the caller's list.
  arguments.insert(arguments.begin(), IMGTOOL_PATH);
  return Run(arguments, errorToTerminal, settings);
}

// The folder that holds the built imgtool.
inline std::string ToolFolder() { return std::filesystem::path(IMGTOOL_PATH).parent_path().string(); }

// ---- files ----------------------------------------------------------------

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/imgtool_test.XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and holds the
    // real name afterwards.
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    // The overload with an error code is used so that a failed removal does not throw out of the
    // destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would share the path, and the first of the two to be destroyed would delete the folder
  // under the other.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

  // Every name in the folder, dot files (temporary files) included.
  std::vector<std::string> Names() const { return NamesOf(path_); }

  // The same for any folder.
  static std::vector<std::string> NamesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes ReadBytes(const std::string& path) {
  std::string text = ReadText(path);
  return Bytes(text.begin(), text.end());
}

// The container's elements must be one byte each, because size() is passed on as the byte count.
template <typename Container>
inline void WriteFile(const std::string& path, const Container& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

// ---- 1-bit images and PBM -------------------------------------------------

// Rows of ceil(width / 8) bytes, pixel 0 in the most significant bit,
// 1 = black.
struct Bitmap {
  int width = 0;
  int height = 0;
  Bytes bits;

  Bitmap() = default;
  // bits can call RowBytes() here only because width is declared, and so initialised, before it.
  Bitmap(int w, int h) : width(w), height(h), bits(RowBytes() * static_cast<size_t>(h), 0) {}
  // A width of 9 gives (9 + 7) / 8 = 2 bytes, the second holding one pixel and seven padding bits.
  size_t RowBytes() const { return (static_cast<size_t>(width) + 7) / 8; }
  // Pixel x = 10 lies in byte 1 of its row and is shifted down by 7 - 2 = 5. Neither this nor Set
  // checks its coordinates.
  bool Get(int x, int y) const { return (bits[y * RowBytes() + x / 8] >> (7 - x % 8)) & 1; }
  void Set(int x, int y, bool black) {
    uint8_t mask = static_cast<uint8_t>(0x80 >> (x % 8));
    uint8_t& byte = bits[y * RowBytes() + x / 8];
    byte = black ? (byte | mask) : (byte & ~mask);
  }
  // Whole bytes are compared, so padding bits at the end of a row must match as well as the
  // pixels.
  bool operator==(const Bitmap& other) const = default;
};

// Bitmap already has the row layout and polarity of raw PBM, so the bits follow the header
// unchanged.
inline std::string RawPbm(const Bitmap& bitmap) {
  std::string out = "P4\n" + std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
  out.append(bitmap.bits.begin(), bitmap.bits.end());
  return out;
}

inline std::string PlainPbm(const Bitmap& bitmap) {
  std::string out =
      "P1\n# a plain PBM\n" + std::to_string(bitmap.width) + " " + std::to_string(bitmap.height) + "\n";
  for (int y = 0; y < bitmap.height; ++y) {
    for (int x = 0; x < bitmap.width; ++x) out += bitmap.Get(x, y) ? "1 " : "0 ";
    out += "\n";
  }
  return out;
}

// Reads a raw PBM as netpbm and imgtool write it: "P4\nW H\n" then rows.
inline bool ParseRawPbm(const std::string& bytes, Bitmap* bitmap) {
  int width = 0;
  int height = 0;
  int consumed = 0;
  // %n stores the characters used so far but is not counted in the result, hence the comparison
  // with 2.
  if (std::sscanf(bytes.c_str(), "P4 %d %d%n", &width, &height, &consumed) != 2) return false;
  Bitmap parsed(width, height);
  size_t start = static_cast<size_t>(consumed) + 1;  // one white space ends the header
  // The size must match exactly, so both truncated and trailing data are refused. For "P4\n16 2\n"
  // consumed is 7, start is 8, and two rows of 2 bytes make 12 in total. *bitmap is left alone on
  // failure.
  if (bytes.size() != start + parsed.bits.size()) return false;
  std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end(), parsed.bits.begin());
  *bitmap = parsed;
  return true;
}

// ---- PNG ------------------------------------------------------------------

struct Png {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int interlace = 0;
  std::vector<png_color> palette;
  std::vector<Bytes> rows;  // as stored, unpacked by nothing
  // Both densities stay 0 when the file has no pHYs chunk or gives one without the metre as its
  // unit.
  uint32_t xPixelsPerMetre = 0;
  uint32_t yPixelsPerMetre = 0;

  // A palette index or grey value of an image of 1 channel.
  uint32_t Value(uint32_t x, uint32_t y) const {
    const Bytes& row = rows[y];
    // Samples are packed from the high bits down. At depth 2, x = 5 is in byte 1 with a shift of
    // 4; at depth 4, x = 3 is in byte 1 with a shift of 0.
    switch (bitDepth) {
      case 1:
        return (row[x / 8] >> (7 - x % 8)) & 1;
      case 2:
        return (row[x / 4] >> (6 - 2 * (x % 4))) & 3;
      case 4:
        return (row[x / 2] >> (4 - 4 * (x % 2))) & 15;
      default:
        return row[x];
    }
  }
};

// libpng reports errors by jumping back to the setjmp, which then returns false. The file and the
// libpng structs belong to ReadPng, which releases them on either outcome; *out may be partly
// filled after a failure.
inline bool ReadPngRows(png_structp png, png_infop info, FILE* file, Png* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  out->bitDepth = png_get_bit_depth(png, info);
  out->colourType = png_get_color_type(png, info);
  out->interlace = png_get_interlace_type(png, info);
  png_colorp palette = nullptr;
  int count = 0;
  // The palette pointer refers to storage held by info, so the entries are copied before ReadPng
  // destroys it.
  if (png_get_PLTE(png, info, &palette, &count)) out->palette.assign(palette, palette + count);
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
    out->xPixelsPerMetre = x;
    out->yPixelsPerMetre = y;
  }
  // Interlace handling has to be requested before png_read_update_info, which settles the row size
  // used below. No other transformation is asked for, so samples keep their stored depth and
  // packing.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  out->rows.assign(out->height, Bytes(png_get_rowbytes(png, info)));
  std::vector<png_bytep> pointers;
  for (Bytes& row : out->rows) pointers.push_back(row.data());
  png_read_image(png, pointers.data());
  png_read_end(png, nullptr);
  return true;
}

inline bool ReadPng(const std::string& path, Png* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  bool read = ReadPngRows(png, info, file, out);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return read;
}

// A PNG to feed the tool: rows as PNG stores them for the colour type and
// bit depth given.
struct PngInput {
  uint32_t width = 0;
  uint32_t height = 0;
  int colourType = PNG_COLOR_TYPE_GRAY;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  Bytes transparency;  // tRNS alpha per palette entry
  std::vector<Bytes> rows;
  // A pHYs chunk when either is set; PNG_RESOLUTION_UNKNOWN gives only the
  // pixels' aspect.
  uint32_t xPixelsPerUnit = 0;
  uint32_t yPixelsPerUnit = 0;
  int resolutionUnit = PNG_RESOLUTION_METER;
};

inline bool WritePngRows(png_structp png, png_infop info, FILE* file, const PngInput* input,
                         png_bytep* pointers) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, input->width, input->height, input->bitDepth, input->colourType,
               input->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!input->palette.empty())
    png_set_PLTE(png, info, input->palette.data(), static_cast<int>(input->palette.size()));
  if (!input->transparency.empty())
    png_set_tRNS(png, info, input->transparency.data(), static_cast<int>(input->transparency.size()),
                 nullptr);
  if (input->xPixelsPerUnit != 0 || input->yPixelsPerUnit != 0)
    png_set_pHYs(png, info, input->xPixelsPerUnit, input->yPixelsPerUnit, input->resolutionUnit);
  png_write_info(png, info);
  png_write_image(png, pointers);
  png_write_end(png, info);
  return true;
}

inline bool WritePng(const std::string& path, const PngInput& input) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // png_write_image takes pointers to non-const bytes, so it is given a copy of the constant
  // input's rows.
  std::vector<Bytes> rows = input.rows;
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  bool written = WritePngRows(png, info, file, &input, pointers.data());
  png_destroy_write_struct(&png, &info);
  // fclose comes first in the expression so that it runs even after a failed write. It flushes
  // buffered data, so its own result counts towards success.
  return std::fclose(file) == 0 && written;
}

// ---- IMG headers ----------------------------------------------------------

struct ImgHeaderWords {
  int planes = 0;
  int pixelWidth = 0;  // microns
  int pixelHeight = 0;
  int width = 0;
  int height = 0;
};

// Joins two bytes with the high one first: 0x01, 0x2C gives 300. The casts keep bytes of 0x80 and
// above from turning negative where char is signed.
inline int Word(const std::string& bytes, size_t at) {
  return (static_cast<uint8_t>(bytes[at]) << 8) | static_cast<uint8_t>(bytes[at + 1]);
}

inline ImgHeaderWords ReadImgHeader(const std::string& bytes) {
  // The last word read starts at offset 14 and ends at byte 15, so 16 bytes are needed; shorter
  // input yields a header of zeros.
  if (bytes.size() < 16) return {};
  return {Word(bytes, 4), Word(bytes, 8), Word(bytes, 10), Word(bytes, 12), Word(bytes, 14)};
}

// Dots per inch for a pixel size in microns, as the format converts it.
inline int DotsPerInch(int microns) { return microns == 0 ? 150 : (microns / 2 + 25400) / microns; }

}  // namespace tooltest

#endif  // TESTS_TOOL_HELPERS_H
