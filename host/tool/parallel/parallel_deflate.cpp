// SPDX-License-Identifier: MIT
// parallel_deflate.cpp - bands, their deflate on the pool, runs of light
// bands, and the stream they make.
#include "parallel/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace imgtool {
namespace {

constexpr size_t DICTIONARY_BYTES = size_t{32} << 10;  // deflate's window
constexpr int WINDOW_BITS = 15;
constexpr int MEMORY_LEVEL = 8;  // zlib's default, as libpng uses it
constexpr int ZLIB_METHOD_DEFLATE_32K = 0x78;
constexpr int ZLIB_CHECK_DIVISOR = 31;
constexpr size_t ADLER_BYTES = 4;
constexpr int BITS_PER_BYTE = 8;
// Room kept free at the end of the output for a call to end a block and
// flush (an empty stored block: up to 5 bytes after the last partial one).
constexpr size_t FLUSH_MARGIN_BYTES = 16;
// An empty block of fixed codes, not the last: BFINAL 0, type 01, then the
// end-of-block code, seven 0 bits; least significant bit first, 2.
constexpr int EMPTY_FIXED_BLOCK_BITS = 10;
constexpr int EMPTY_FIXED_BLOCK = 2;

// A band that deflates to less than this holds fewer symbols than zlib
// puts in one block (16K at memory level 8), so that a seam beside it adds
// a block, and its header, that one stream would not have.
constexpr size_t LIGHT_BAND_BYTES = size_t{8} << 10;
// A run of light bands is deflated as one once their deflated sizes
// reach this: its seams then cost a fraction of a percent.
constexpr size_t RUN_BYTES = size_t{32} << 10;
// What a light band's seam is reckoned to cost, and the share of the
// stream placed so far that light seams may take: beyond it light bands
// are gathered into runs. (So a page's blank foot, after its text, goes
// out as it is, while a blank page is deflated in runs.)
constexpr size_t LIGHT_SEAM_BYTES = 64;
constexpr size_t LIGHT_SEAMS_SHARE = 400;
// The runs held on the pool (or done, not written yet) before the writer
// waits for the first: a light page's runs go side by side.
constexpr size_t RUNS_ON_THE_POOL = 2;
// A blank band (one byte over and over) deflates to a 258-byte match in
// 2 bits or so and a small block header; this is reckoned as its size.
constexpr size_t BLANK_BYTES_A_DEFLATED_BYTE = 1024;
constexpr size_t BLANK_BAND_HEADER_BYTES = 16;
constexpr size_t ADLER_PIECE_BYTES = 4096;

const char OUT_OF_MEMORY[] = "out of memory";

using Bytes = std::vector<uint8_t>;

}  // namespace

struct ParallelDeflate::Band {
  Bytes dictionary;  // the data just before this band
  Bytes input;
  Bytes output;  // raw deflate data, ending on a byte boundary
  // Its size as placing reckons it: the output's, or a blank band's own
  // reckoning, as a blank band is deflated by itself only when it goes out
  // by itself (otherwise its run deflates it).
  size_t reckonedBytes = 0;
  bool blank = false;
  bool deflatedAlone = false;  // or going to be: on the pool
  uint32_t adler = 0;
  bool last = false;
  bool done = false;       // under the pool's lock; false again while its run is on the pool
  size_t joinedBands = 0;  // the writer's: bands after this one whose data its run's output holds
  // A run's data (this band's and the joined ones'), the size its output
  // starts at, and whether a thread has taken it.
  std::vector<const Bytes*> runPieces;
  bool runLast = false;
  bool runBlank = false;  // every band of it blank
  size_t runOutputGuess = 0;
  std::shared_ptr<std::atomic<bool>> runTaken;
  std::string error;
};

namespace {

// A raw deflate stream per thread, kept from band to band, so that its
// state (a quarter of a megabyte) is allocated and faulted in once a
// thread rather than once a band.
class ThreadStream {
 public:
  ~ThreadStream() {
    if (ready_) deflateEnd(&stream_);
  }
  // Null when zlib cannot have its memory.
  z_stream* ResetFor(int level, int strategy) {
    if (ready_ && level_ == level) {
      // Parameters set before any data is given change nothing else.
      if (deflateReset(&stream_) != Z_OK) return nullptr;
      if (strategy_ != strategy && deflateParams(&stream_, level, strategy) != Z_OK) return nullptr;
      strategy_ = strategy;
      return &stream_;
    }
    if (ready_) deflateEnd(&stream_);
    stream_ = z_stream{};
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -WINDOW_BITS, MEMORY_LEVEL, strategy) == Z_OK;
    level_ = level;
    strategy_ = strategy;
    return ready_ ? &stream_ : nullptr;
  }

 private:
  z_stream stream_{};
  int level_ = 0;
  int strategy_ = Z_DEFAULT_STRATEGY;
  bool ready_ = false;
};

thread_local ThreadStream threadStream;

// Gives deflate the bytes with this flush, growing the output as it fills;
// *used counts the output bytes written.
bool DeflateAll(z_stream& stream, const uint8_t* bytes, size_t count, int flush, Bytes* output,
                size_t* used) {
  stream.next_in = const_cast<Bytef*>(bytes);
  stream.avail_in = static_cast<uInt>(count);
  for (;;) {
    if (output->size() - *used < FLUSH_MARGIN_BYTES)
      output->resize(std::max(output->size() * 2, *used + FLUSH_MARGIN_BYTES));
    stream.next_out = output->data() + *used;
    stream.avail_out = static_cast<uInt>(output->size() - *used);
    int result = deflate(&stream, flush);
    *used = output->size() - stream.avail_out;
    if (result == Z_STREAM_ERROR) return false;
    // For the other flushes, room left over means that all is done.
    if (flush == Z_FINISH ? result == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0))
      return true;
  }
}

// Ends a stretch that is not the stream's end on a byte boundary, at
// little cost, as pigz does: Z_BLOCK ends the block but may hold back up
// to 7 bits; an even count of them is made whole with empty blocks of
// fixed codes (10 bits each, three at most), an odd one with a sync flush
// (an empty stored block: 3 bits, the padding and 4 bytes).
bool EndOnAByte(z_stream& stream, Bytes* output, size_t* used) {
  int heldBits = 0;
  if (deflatePending(&stream, nullptr, &heldBits) != Z_OK) return false;
  if (heldBits == 0) return true;
  if (heldBits % 2 != 0) return DeflateAll(stream, nullptr, 0, Z_SYNC_FLUSH, output, used);
  while (heldBits % BITS_PER_BYTE != 0) {
    if (deflatePrime(&stream, EMPTY_FIXED_BLOCK_BITS, EMPTY_FIXED_BLOCK) != Z_OK ||
        deflatePending(&stream, nullptr, &heldBits) != Z_OK)
      return false;
  }
  return DeflateAll(stream, nullptr, 0, Z_BLOCK, output, used);  // puts out the bytes they completed
}

// Deflates the pieces one after the other as one stretch of raw deflate
// data primed with the dictionary: the stream's end if last, else ending
// on a byte boundary after a whole block. Blank pieces (each one byte over
// and over) are searched for runs only (Z_RLE): for such data those are
// the very matches the default search finds, at well under half its time.
// outputGuess sizes the output to begin with; 0 asks for zlib's bound of
// the pieces, which they cannot outgrow.
bool DeflateStretch(int level, bool blank, const Bytes& dictionary, const std::vector<const Bytes*>& pieces,
                    bool last, size_t outputGuess, Bytes* output, std::string* error) {
  z_stream* found = threadStream.ResetFor(level, blank ? Z_RLE : Z_DEFAULT_STRATEGY);
  if (found == nullptr) {
    *error = OUT_OF_MEMORY;
    return false;
  }
  z_stream& stream = *found;
  // Stored blocks (level 0) never look back: no dictionary to hash.
  const bool primed = !dictionary.empty() && level != 0;
  bool deflated = !primed || deflateSetDictionary(&stream, dictionary.data(),
                                                  static_cast<uInt>(dictionary.size())) == Z_OK;
  if (outputGuess == 0) {
    uLong total = 0;
    for (const Bytes* piece : pieces) total += static_cast<uLong>(piece->size());
    outputGuess = deflateBound(&stream, total);
  }
  output->clear();
  output->resize(outputGuess + FLUSH_MARGIN_BYTES);
  size_t used = 0;
  for (size_t i = 0; deflated && i < pieces.size(); ++i) {
    const int flush = i + 1 < pieces.size() ? Z_NO_FLUSH : last ? Z_FINISH : Z_BLOCK;
    deflated = DeflateAll(stream, pieces[i]->data(), pieces[i]->size(), flush, output, &used);
  }
  if (deflated && !last) deflated = EndOnAByte(stream, output, &used);
  if (!deflated) {
    *error = "deflate failed";
    return false;
  }
  output->resize(used);
  return true;
}

bool IsBlank(const Bytes& bytes) {
  return !bytes.empty() && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0;
}

// The Adler-32 sum of count bytes of one value, from that of a piece of
// them combined as often as it fits.
uint32_t AdlerOfRepeated(uint8_t value, size_t count) {
  uint8_t piece[ADLER_PIECE_BYTES];
  std::memset(piece, value, sizeof piece);
  const uLong pieceAdler = adler32(adler32(0, nullptr, 0), piece, sizeof piece);
  uLong adler = adler32(0, nullptr, 0);
  for (; count >= sizeof piece; count -= sizeof piece)
    adler = adler32_combine(adler, pieceAdler, static_cast<z_off_t>(sizeof piece));
  const uLong rest = adler32(adler32(0, nullptr, 0), piece, static_cast<uInt>(count));
  return static_cast<uint32_t>(adler32_combine(adler, rest, static_cast<z_off_t>(count)));
}

}  // namespace

void ZlibHeader(int level, uint8_t header[2]) {
  // The level field as zlib itself fills it: 0 fastest, 1 fast, 2 default,
  // 3 best.
  int levelField = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  int flags = levelField << 6;
  int check = (ZLIB_METHOD_DEFLATE_32K * 256 + flags) % ZLIB_CHECK_DIVISOR;
  if (check != 0) flags += ZLIB_CHECK_DIVISOR - check;
  header[0] = ZLIB_METHOD_DEFLATE_32K;
  header[1] = static_cast<uint8_t>(flags);
}

ParallelDeflate::ParallelDeflate(WorkPool* pool, int level, size_t bandBytes, size_t bandsHeld,
                                 DeflateSink sink)
    : pool_(pool),
      level_(level),
      bandBytes_(std::max(bandBytes, SMALLEST_BAND_BYTES)),
      bandsHeld_(std::max<size_t>(bandsHeld, 1)),
      sink_(std::move(sink)),
      adler_(static_cast<uint32_t>(adler32(0, nullptr, 0))) {
  filling_ = NewBand();
}

ParallelDeflate::~ParallelDeflate() {
  // The tasks point at the held bands: none may outlive them.
  pool_->HelpUntil([this] {
    return std::all_of(held_.begin(), held_.end(),
                       [](const std::unique_ptr<Band>& band) { return band->done; });
  });
}

bool ParallelDeflate::Add(const uint8_t* bytes, size_t count, std::string* error) {
  filling_->input.insert(filling_->input.end(), bytes, bytes + count);
  if (filling_->input.size() < bandBytes_) return true;
  Submit(false);
  return WriteFinishedBands(bandsHeld_ - 1, error);
}

bool ParallelDeflate::Finish(std::string* error) {
  Submit(true);
  if (!WriteFinishedBands(0, error)) return false;
  uint8_t trailer[ADLER_BYTES];
  for (size_t i = 0; i < ADLER_BYTES; ++i)
    trailer[i] = static_cast<uint8_t>(adler_ >> (BITS_PER_BYTE * (ADLER_BYTES - 1 - i)));
  return sink_(trailer, sizeof trailer, error);
}

// A written band's buffers serve again, so that a stream touches fresh
// memory for its first bands only.
std::unique_ptr<ParallelDeflate::Band> ParallelDeflate::NewBand() {
  if (spare_.empty()) {
    auto band = std::make_unique<Band>();
    band->input.reserve(bandBytes_);
    return band;
  }
  std::unique_ptr<Band> band = std::move(spare_.back());
  spare_.pop_back();
  band->input.clear();
  band->adler = 0;
  band->last = false;
  band->done = false;
  band->joinedBands = 0;
  band->reckonedBytes = 0;
  band->blank = false;
  band->deflatedAlone = false;
  band->runTaken.reset();
  band->error.clear();
  return band;
}

void ParallelDeflate::Submit(bool last) {
  std::unique_ptr<Band> next = NewBand();
  const Bytes& input = filling_->input;
  size_t kept = std::min(input.size(), DICTIONARY_BYTES);
  next->dictionary.assign(input.end() - static_cast<std::ptrdiff_t>(kept), input.end());

  Band* band = filling_.get();
  band->last = last;
  held_.push_back(std::move(filling_));
  filling_ = std::move(next);
  // A blank band is light for certain: it waits for its run, or for
  // going out by itself, before it is deflated at all; though where light
  // seams are affordable already, as on the blank foot of a page of text,
  // it will most likely go out by itself, and is deflated so at once.
  // (Which way it goes is placing's to say, on its reckoned size: this
  // only saves waiting.)
  if (IsBlank(band->input)) {
    band->blank = true;
    band->reckonedBytes = band->input.size() / BLANK_BYTES_A_DEFLATED_BYTE + BLANK_BAND_HEADER_BYTES;
    band->adler = AdlerOfRepeated(band->input[0], band->input.size());
    if (!LightSeamAffordable(*band)) {
      band->done = true;  // no thread has seen the band yet
      return;
    }
  }
  SubmitAlone(band);
}

// Deflates the band by itself on the pool; the task has the band to
// itself until it sets done.
void ParallelDeflate::SubmitAlone(Band* band) {
  if (band->done) pool_->Completed([band] { band->done = false; });  // a blank band, waiting undeflated
  band->deflatedAlone = true;
  const int level = level_;
  pool_->SubmitBand([this, band, level] {
    TakeWaitingRun();
    std::string error;
    bool deflated = false;
    // On a pool thread nothing would catch it: a refused allocation ends
    // this stream with a message instead.
    try {
      deflated = DeflateStretch(level, band->blank, band->dictionary, {&band->input}, band->last, 0,
                                &band->output, &error);
    } catch (const std::bad_alloc&) {
      error = OUT_OF_MEMORY;
    }
    const bool blank = band->blank;  // its sum is known already
    const uint32_t adler = blank ? band->adler
                                 : static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), band->input.data(),
                                                                 static_cast<uInt>(band->input.size())));
    pool_->Completed([&] {
      if (!blank) band->reckonedBytes = band->output.size();
      band->adler = adler;
      if (!deflated) band->error = error;
      band->done = true;
    });
  });
}

// Deflates count held bands from the first one not placed yet again as
// one stretch, into that band's output, on the pool: by its own task, or
// first thing by the next band's task to start (see TakeWaitingRun),
// whichever comes first.
void ParallelDeflate::SubmitRun(size_t count) {
  Band* head = held_[placed_].get();
  head->runPieces.clear();
  head->runOutputGuess = 0;
  for (size_t i = placed_; i < placed_ + count; ++i) {
    head->runPieces.push_back(&held_[i]->input);
    head->runOutputGuess += held_[i]->reckonedBytes;
  }
  head->runLast = held_[placed_ + count - 1]->last;
  head->runBlank = std::all_of(held_.begin() + static_cast<std::ptrdiff_t>(placed_),
                               held_.begin() + static_cast<std::ptrdiff_t>(placed_ + count),
                               [](const std::unique_ptr<Band>& band) { return band->blank; });
  head->joinedBands = count - 1;
  head->runTaken = std::make_shared<std::atomic<bool>>(false);
  bandsInRuns_ += count;
  pool_->Completed([head] { head->done = false; });
  // The band may be written and serve again before this task starts: it
  // touches the band only once it has taken the run.
  {
    std::lock_guard<std::mutex> guard(waitingRunsLock_);
    waitingRuns_.emplace_back(head, head->runTaken);
  }
  pool_->SubmitBand([this, head, taken = head->runTaken] {
    if (!taken->exchange(true)) DeflateRun(head);
  });
}

// A run's own task is queued behind the bands already waiting, enough to
// keep every thread busy for a while, and the writer writes nothing past
// the run until it is done; so a band's task deflates a waiting run
// first.
void ParallelDeflate::TakeWaitingRun() {
  Band* head = nullptr;
  {
    std::lock_guard<std::mutex> guard(waitingRunsLock_);
    while (head == nullptr && !waitingRuns_.empty()) {
      if (!waitingRuns_.front().second->exchange(true)) head = waitingRuns_.front().first;
      waitingRuns_.pop_front();
    }
  }
  if (head != nullptr) DeflateRun(head);
}

void ParallelDeflate::DeflateRun(Band* head) {
  std::string error;
  bool deflated = false;
  try {
    deflated = DeflateStretch(level_, head->runBlank, head->dictionary, head->runPieces, head->runLast,
                              head->runOutputGuess, &head->output, &error);
  } catch (const std::bad_alloc&) {
    error = OUT_OF_MEMORY;
  }
  pool_->Completed([&] {
    if (!deflated) head->error = error;
    head->done = true;
  });
}

// Bands in runs have a budget of their own: a run that holds more bands
// than keepAtMost must not stop the bands after it, or light pages would
// be deflated one run at a time. A run being gathered does not count, so
// that what it gathers does not depend on how many bands may be held.
// Once the last band is in, everything is waited for.
bool ParallelDeflate::MustWait(size_t keepAtMost) const {
  if (held_.back()->last) return true;
  return held_.size() - gathered_ - bandsInRuns_ > keepAtMost ||
         bandsInRuns_ > RUNS_ON_THE_POOL * LONGEST_RUN_BANDS;
}

bool ParallelDeflate::IsDone(const Band* band) {
  return pool_->Holds([band] { return band->done; });
}

// Places bands (decides whether each goes out as it is or in a run) and
// hands the sink every placed band that is done, in order; waits
// (deflating bands meanwhile) only while too many are held. Placing looks
// at the deflated sizes alone, so it does not depend on which bands happen
// to be done first, nor on how many may be held.
bool ParallelDeflate::WriteFinishedBands(size_t keepAtMost, std::string* error) {
  while (!held_.empty()) {
    Band* front = placed_ > 0 ? held_.front().get() : nullptr;
    const size_t nextIndex = placed_ + gathered_;
    Band* next = nextIndex < held_.size() ? held_[nextIndex].get() : nullptr;
    bool done = false;
    if (front != nullptr && IsDone(front)) {
      done = WriteFront(error);
    } else if (next != nullptr && IsDone(next)) {
      done = PlaceNextBand(error);
    } else if (next == nullptr && gathered_ > 0 && held_.back()->last) {
      EndRun();  // the stream's last band is in the run
      done = true;
    } else if (!MustWait(keepAtMost) || (front == nullptr && next == nullptr)) {
      return true;
    } else {
      pool_->HelpUntil(
          [front, next] { return (front != nullptr && front->done) || (next != nullptr && next->done); });
      continue;
    }
    if (!done) return false;
  }
  return true;
}

// The first band not placed yet, deflated by itself, goes out as it is,
// joins the run being gathered, or ends it.
bool ParallelDeflate::PlaceNextBand(std::string* error) {
  Band& next = *held_[placed_ + gathered_];
  if (!next.error.empty()) {
    *error = next.error;
    return false;
  }
  const bool light = next.reckonedBytes < LIGHT_BAND_BYTES;
  if (gathered_ == 0) {
    if (!light || LightSeamAffordable(next)) {
      if (light) ++lightSeams_;
      PlaceAlone(&next);
      return true;
    }
  } else if (!light) {
    EndRun();
    return true;
  }
  ++gathered_;
  gatheredBytes_ += next.reckonedBytes;
  if (gathered_ == LONGEST_RUN_BANDS || gatheredBytes_ >= RUN_BYTES || next.last) EndRun();
  return true;
}

void ParallelDeflate::EndRun() {
  const size_t count = gathered_;
  gathered_ = 0;
  gatheredBytes_ = 0;
  if (count == 1) {
    ++lightSeams_;  // a run of one is the band by itself
    PlaceAlone(held_[placed_].get());
    return;
  }
  SubmitRun(count);
  for (size_t i = placed_; i < placed_ + count; ++i) placedBytes_ += held_[i]->reckonedBytes;
  placed_ += count;
}

// The first band not placed goes out by itself: deflated so already (or
// on the pool), or, if blank, now.
void ParallelDeflate::PlaceAlone(Band* band) {
  if (!band->deflatedAlone) SubmitAlone(band);
  ++placed_;
  placedBytes_ += band->reckonedBytes;
}

// Reckoned on the bands' own deflated sizes, as placing must not depend
// on what is written yet.
bool ParallelDeflate::LightSeamAffordable(const Band& band) const {
  return (lightSeams_ + 1) * LIGHT_SEAM_BYTES * LIGHT_SEAMS_SHARE <= placedBytes_ + band.reckonedBytes;
}

// Writes the front band's output, which holds its own data and that of
// the bands joined to it, and lets their buffers serve again.
bool ParallelDeflate::WriteFront(std::string* error) {
  const Band& front = *held_.front();
  if (!front.error.empty()) {
    *error = front.error;
    return false;
  }
  if (!WriteHeader(error) ||
      (!front.output.empty() && !sink_(front.output.data(), front.output.size(), error)))
    return false;
  const size_t count = 1 + front.joinedBands;
  placed_ -= count;
  if (count > 1) bandsInRuns_ -= count;
  for (size_t i = 0; i < count; ++i) {
    const Band& band = *held_.front();
    adler_ =
        static_cast<uint32_t>(adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.input.size())));
    spare_.push_back(std::move(held_.front()));
    held_.pop_front();
  }
  return true;
}

bool ParallelDeflate::WriteHeader(std::string* error) {
  if (headerWritten_) return true;
  uint8_t header[2];
  ZlibHeader(level_, header);
  headerWritten_ = sink_(header, sizeof header, error);
  return headerWritten_;
}

}  // namespace imgtool
