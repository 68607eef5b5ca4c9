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
// blank band's is a tenth of its output. Such light bands are deflated
// once more, neighbours together as one run, unless the stream placed so
// far is large enough for their seams not to matter. Which bands a run
// holds depends on the bands' deflated sizes alone, so the stream is the
// same whatever the number of threads and of bands held.
//
// Bands are handed to the sink in order, and at most a fixed number are
// held at once besides those of a few runs, so memory does not grow with
// the data.
#ifndef IMGTOOL_PARALLEL_DEFLATE_H
#define IMGTOOL_PARALLEL_DEFLATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "parallel/work_pool.h"

namespace imgtool {

// The smallest band, and the PNG writer's: below this the cost of a seam
// starts to show in the size of ordinary pictures.
constexpr size_t SMALLEST_BAND_BYTES = size_t{128} << 10;
// The most bands one run of light bands holds: a run is deflated on one
// thread, so longer runs cost speed, shorter ones size (16 bands, 2 MiB:
// a blank page's seams cost it 0.4 %; see bench/RESULTS.md).
constexpr size_t LONGEST_RUN_BANDS = 16;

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
  void SubmitAlone(Band* band);
  void SubmitRun(size_t count);
  void TakeWaitingRun();
  void DeflateRun(Band* head);
  bool MustWait(size_t keepAtMost) const;
  bool IsDone(const Band* band);
  bool WriteFinishedBands(size_t keepAtMost, std::string* error);
  bool PlaceNextBand(std::string* error);
  void EndRun();
  void PlaceAlone(Band* band);
  bool LightSeamAffordable(const Band& band) const;
  bool WriteFront(std::string* error);
  bool WriteHeader(std::string* error);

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

  // held_ from the front: placed_ bands whose way out is decided (by
  // themselves, or in a run on the pool), then gathered_ light bands of a
  // run that has not gone to the pool yet, then the bands not placed yet.
  size_t placed_ = 0;
  size_t gathered_ = 0;
  size_t bandsInRuns_ = 0;    // of the placed ones, in runs
  size_t placedBytes_ = 0;    // the placed bands' sizes deflated by themselves
  size_t gatheredBytes_ = 0;  // and the gathered ones'
  size_t lightSeams_ = 0;     // light bands placed by themselves
  // Runs on the pool, and whether a thread has taken each, for the bands'
  // tasks to take first.
  std::mutex waitingRunsLock_;
  std::deque<std::pair<Band*, std::shared_ptr<std::atomic<bool>>>> waitingRuns_;
};

// The two header bytes of a zlib stream with a 32 KiB window at this level.
void ZlibHeader(int level, uint8_t header[2]);

}  // namespace imgtool

#endif  // IMGTOOL_PARALLEL_DEFLATE_H
