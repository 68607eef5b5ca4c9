// parallel_deflate.h - one zlib stream made of bands deflated side by
// side on the work pool.
//
// Every band but the first is primed with the 32 KiB of data before it as
// its dictionary, so matches reach back across the seam as in a serial
// stream, and ends with a sync flush, so the next band's deflate blocks
// start on a byte boundary; the last band ends the stream. Concatenated
// behind the zlib header, with the bands' Adler-32 sums combined into the
// trailer, the bands are one valid zlib stream. Bands are handed to the
// sink in order, and at most a fixed number are held at once, so memory
// does not grow with the data.
#ifndef IMGTOOL_PARALLEL_DEFLATE_H
#define IMGTOOL_PARALLEL_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "work_pool.h"

namespace imgtool {

// The smallest band, and the PNG writer's: below this the cost of a seam
// (a flush and a new block's code tables) starts to show in the size.
constexpr size_t SMALLEST_BAND_BYTES = size_t{128} << 10;

// Takes the stream's bytes in order; false stops the stream.
using DeflateSink = std::function<bool(const uint8_t* bytes, size_t count, std::string* error)>;

class ParallelDeflate {
 public:
  // bandBytes at least SMALLEST_BAND_BYTES; bandsHeld at least 1.
  ParallelDeflate(WorkPool* pool, int level, size_t bandBytes, size_t bandsHeld, DeflateSink sink);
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
  bool WriteFinishedBands(size_t keepAtMost, std::string* error);
  bool WriteBand(const Band& band, std::string* error);

  WorkPool* pool_;
  int level_;
  size_t bandBytes_;
  size_t bandsHeld_;
  DeflateSink sink_;
  std::unique_ptr<Band> filling_;
  std::deque<std::unique_ptr<Band>> held_;    // on the pool or done, in stream order
  std::vector<std::unique_ptr<Band>> spare_;  // written, their buffers kept
  uint32_t adler_;
  bool headerWritten_ = false;
};

// The two header bytes of a zlib stream with a 32 KiB window at this level.
void ZlibHeader(int level, uint8_t header[2]);

}  // namespace imgtool

#endif  // IMGTOOL_PARALLEL_DEFLATE_H
