// SPDX-License-Identifier: MIT
// gemimg_files.cpp - the library's encoder fed a row at a time, its bytes
// going to the output's stream.
#include "formats/gemimg_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "convert/memory_budget.h"

namespace imgtool {
namespace {

struct StreamSink {
  FILE* stream;
  int error = 0;  // errno of the write that failed
};

int WriteToStream(void* user, const void* bytes, size_t count) {
  auto* sink = static_cast<StreamSink*>(user);
  if (std::fwrite(bytes, 1, count, sink->stream) == count) return 0;
  sink->error = errno;
  return 1;
}

struct EncoderFree {
  void operator()(gemimg_encoder* encoder) const { gemimg_encoder_free(encoder); }
};
using Encoder = std::unique_ptr<gemimg_encoder, EncoderFree>;

// The library's failures in the tool's words: a write is the output's,
// a refused allocation the input's, as elsewhere; anything else is the
// tool's own mistake in driving the encoder.
Failure DescribeEncoderFailure(gemimg_result result, const LibrarySaveJob& job, const StreamSink& sink) {
  switch (result) {
    case GEMIMG_ERR_WRITE:
      return {job.outputName, "cannot write: " + SystemErrorText(sink.error)};
    case GEMIMG_ERR_NO_MEMORY:
      return {job.sourceName, OutOfMemoryText(0)};
    default:
      return {job.outputName, std::string("the library refused the image: ") + gemimg_strerror(result), true};
  }
}

gemimg_encoder_options OptionsFor(const LibrarySaveJob& job, int32_t width, int32_t height) {
  gemimg_encoder_options options{};
  options.width = static_cast<uint32_t>(width);
  options.height = static_cast<uint32_t>(height);
  options.x_dpi = static_cast<uint32_t>(job.resolution.across);
  options.y_dpi = static_cast<uint32_t>(job.resolution.down);
  // The tool's own files are as small as the records allow; the filter's
  // fltSave keeps its greedy coding.
  options.flags = GEMIMG_ENCODE_SMALLEST_RECORDS;
  if (job.verticalReplication) options.flags |= GEMIMG_ENCODE_VERTICAL_REPLICATION;
  options.write = WriteToStream;
  return options;
}

// Row after row: read turns the source's next row into the encoder's line.
template <typename ReadLine>
bool EncodeRows(const gemimg_encoder_options& options, const LibrarySaveJob& job, StreamSink* sink,
                ReadLine readLine, Failure* failure) {
  gemimg_encoder* created = nullptr;
  gemimg_result result = gemimg_encoder_new(&options, &created);
  Encoder encoder(created);
  // At least a byte, so that a line of width 0 has an address.
  std::vector<uint8_t> line(std::max<size_t>(1, gemimg_encoder_line_bytes(&options)));
  std::string error;
  for (uint32_t y = 0; result == GEMIMG_OK && y < options.height; ++y) {
    if (!readLine(line.data(), &error)) {
      *failure = {job.sourceName, error};
      return false;
    }
    result = gemimg_encoder_write_line(encoder.get(), line.data());
  }
  if (result == GEMIMG_OK) result = gemimg_encoder_finish(encoder.get());
  if (result == GEMIMG_OK) return true;
  *failure = DescribeEncoderFailure(result, job, *sink);
  return false;
}

// A palette layout's indices from a run of red, green, blue: each pixel
// looked up in the colour table unless it repeats the one before.
void IndexRgbRun(const PixelRun& run, const ColourTable& colours, uint8_t* line) {
  uint32_t previous = NO_COLOUR;
  uint8_t index = 0;
  const uint8_t* rgb = run.bytes;
  for (size_t x = 0; x < run.count; ++x, rgb += RGB_BYTES) {
    const uint32_t colour = PackedColour(rgb);
    if (colour != previous) index = colours.IndexOf(colour);
    previous = colour;
    line[x] = index;
  }
}

// The lines of the layout chosen, from the source's runs. A run with a
// table (a PNG's palette, a grey image's greys) is mapped a byte at a
// time through what its table's entries become, worked out once.
class LineMaker {
 public:
  explicit LineMaker(const ImgChoice& choice) : choice_(choice) {}

  void Make(const PixelRun& run, uint8_t* line) {
    if (choice_.layout == ImgLayout::TRUE_COLOUR) {
      ExpandRun(run, line);
      return;
    }
    if (run.table == nullptr) {
      if (choice_.layout == ImgLayout::GREY)
        for (size_t x = 0; x < run.count; ++x) line[x] = run.bytes[RGB_BYTES * x];  // its red is its grey
      else
        IndexRgbRun(run, choice_.colours, line);
      return;
    }
    if (run.table != mappedTable_) MapTable(run.table);
    for (size_t x = 0; x < run.count; ++x) line[x] = map_[run.bytes[x]];
  }

 private:
  // Only the entries the survey met are ever looked up.
  void MapTable(const uint32_t* table) {
    for (size_t i = 0; i < PIXEL_TABLE_ENTRIES; ++i) {
      const uint32_t colour = table[i];
      map_[i] =
          choice_.layout == ImgLayout::GREY ? static_cast<uint8_t>(colour) : choice_.colours.IndexOf(colour);
    }
    mappedTable_ = table;
  }

  const ImgChoice& choice_;
  const uint32_t* mappedTable_ = nullptr;
  std::array<uint8_t, PIXEL_TABLE_ENTRIES> map_{};
};

}  // namespace

bool WriteColourImg(ColourSource& source, const ImgChoice& choice, const LibrarySaveJob& job,
                    Failure* failure) {
  StreamSink sink{job.stream};
  gemimg_encoder_options options = OptionsFor(job, source.Width(), source.Height());
  options.kind = KindOf(choice);
  options.planes = choice.planes;
  const std::vector<gemimg_rgb> palette = PaletteOf(choice);
  options.palette = palette.empty() ? nullptr : palette.data();
  options.palette_count = static_cast<uint32_t>(palette.size());
  options.write_user = &sink;
  LineMaker maker(choice);
  auto readLine = [&](uint8_t* line, std::string* error) {
    PixelRun run;
    if (!source.ReadRun(&run, error)) return false;
    maker.Make(run, line);
    return true;
  };
  return EncodeRows(options, job, &sink, readLine, failure);
}

bool WriteBilevelImg(BilevelSource& source, const LibrarySaveJob& job, Failure* failure) {
  StreamSink sink{job.stream};
  gemimg_encoder_options options = OptionsFor(job, source.Width(), source.Height());
  options.kind = GEMIMG_KIND_BASIC;
  options.planes = 1;
  options.write_user = &sink;
  auto readLine = [&](uint8_t* line, std::string* error) { return source.ReadRow(line, error); };
  return EncodeRows(options, job, &sink, readLine, failure);
}

}  // namespace imgtool
