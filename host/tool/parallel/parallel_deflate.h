// SPDX-License-Identifier: MIT
// parallel_deflate.h - one zlib stream made of bands deflated side by
// side on the work pool.
//
// Every band but the first is primed with the 32 KiB of data before it as
// its dictionary, so matches reach back across the seam as in a serial
// stream. A band ends at the end of a deflate block, brought to a byte
// boundary with at most a few empty blocks (as pigz does); the last band
// ends the stream. Behind the zlib header, with the bands' Adler-32 sums
// combined into the trailer, the bands are one valid zlib stream.
//
// A seam costs little more than the block header the next band starts
// with, but that header is dear beside a band that deflates to little: a
// blank band's is a tenth of its output. So a light band is not written
// as zlib made it: its symbols are read back out of its blocks
// (deflate_symbols.h), and neighbouring light bands are written as one
// block, with one header, as one stream would hold them. Nothing is
// deflated twice, and a blank band (one byte over and over) is not
// deflated at all: its symbols are known. Which bands share a block
// depends on the bands' own deflated data alone, so the stream is the same
// whatever the number of threads and of bands held.
//
// Bands may also be rows of an image that a RowFilter makes into the bytes
// deflated (PNG's filtered rows), on the pool, as part of each band's work.
//
// Bands are handed to the sink in order, and at most a fixed number are
// held at once, so memory does not grow with the data.
#ifndef IMGTOOL_PARALLEL_DEFLATE_H
#define IMGTOOL_PARALLEL_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "parallel/deflate_symbols.h"
#include "parallel/work_pool.h"

namespace imgtool {

// The smallest band, and the PNG writer's: below this the cost of a seam
// starts to show in the size of ordinary pictures.
constexpr size_t SMALLEST_BAND_BYTES = size_t{128} << 10;

// Takes the stream's bytes in order; false stops the stream.
using DeflateSink = std::function<bool(const uint8_t* bytes, size_t count, std::string* error)>;

// zlib's search for matches: its default; its filtered one, which prefers
// literals to short matches, for data of small differences (as libpng
// uses it for filtered rows); or, band by band, the filtered search where
// a quick look finds strings that come again, else runs of one byte alone
// (zlib's Z_RLE). A grained picture's filtered rows hold few strings that
// come again, and deflate to as little with runs alone in a twentieth of
// the time (bench/RESULTS.md).
enum class DeflateStrategy { DEFAULT, FILTERED, FILTERED_OR_RUNS };

// Rows of an image made into the bytes a stream holds, each against the
// row above it. Called on the pool's threads at once: it holds nothing
// that changes.
class RowFilter {
 public:
  virtual ~RowFilter() = default;
  virtual size_t RowBytes() const = 0;          // a row as Add takes it
  virtual size_t FilteredRowBytes() const = 0;  // what one becomes
  // Filters count rows laid one after another into count filtered rows;
  // above is the row before the first, null for the image's first row.
  virtual void FilterRows(const uint8_t* above, const uint8_t* rows, size_t count,
                          uint8_t* filtered) const = 0;
};

class ParallelDeflate {
 public:
  // bandBytes at least SMALLEST_BAND_BYTES; bandsHeld at least 1. With a
  // row filter (which must outlive the stream) Add takes whole rows of its
  // RowBytes, and bands end on rows.
  ParallelDeflate(WorkPool* pool, int level, size_t bandBytes, size_t bandsHeld, DeflateSink sink,
                  DeflateStrategy strategy = DeflateStrategy::DEFAULT, const RowFilter* rows = nullptr);
  ~ParallelDeflate();  // waits for bands still on the pool
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // Appends data; a band that has reached its size goes to the pool.
  bool Add(const uint8_t* bytes, size_t count, std::string* error);
  // Ends the stream: the last band, then the Adler-32 trailer.
  bool Finish(std::string* error);

 private:
  struct Band;
  std::unique_ptr<Band> NewBand();
  void Submit(bool last);
  void KeepWhatTheNextBandNeeds(const Band& band, Band* next) const;
  bool TakeBlankBand(Band* band);
  void DeflateBand(Band* band) const;
  bool IsDone(const Band* band);
  bool WriteFinishedBands(size_t keepAtMost, std::string* error);
  bool WriteFront(std::string* error);
  bool WriteRun(bool last, std::string* error);
  bool Write(const uint8_t* bytes, size_t count, std::string* error);

  WorkPool* pool_;
  int level_;
  size_t bandBytes_;
  size_t bandsHeld_;
  DeflateSink sink_;
  DeflateStrategy strategy_;
  const RowFilter* rows_;
  size_t dictionaryRows_ = 0;  // with rows_: the rows whose filtered bytes make a dictionary
  std::unique_ptr<Band> filling_;
  std::deque<std::unique_ptr<Band>> held_;    // on the pool or done, in stream order
  std::vector<std::unique_ptr<Band>> spare_;  // written, their buffers kept
  DeflateSymbols run_;                        // of the light bands written since the last heavy one
  std::vector<uint8_t> runBlock_;             // the block they make
  uint32_t adler_;
  bool headerWritten_ = false;
};

// The two header bytes of a zlib stream with a 32 KiB window at this level.
void ZlibHeader(int level, uint8_t header[2]);

}  // namespace imgtool

#endif  // IMGTOOL_PARALLEL_DEFLATE_H
