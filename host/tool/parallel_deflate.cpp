// parallel_deflate.cpp - bands, their deflate on the pool, runs of light
// bands, and the stream they make.
#include "parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace imgtool {
namespace {

constexpr size_t DICTIONARY_BYTES = size_t{32} << 10;  // deflate's window
constexpr int WINDOW_BITS = 15;
constexpr int MEMORY_LEVEL = 8;  // zlib's default, as libpng uses it
constexpr int ZLIB_METHOD_DEFLATE_32K = 0x78;
constexpr int ZLIB_CHECK_DIVISOR = 31;
constexpr size_t ADLER_BYTES = 4;
constexpr unsigned BITS_PER_BYTE = 8;
// Room kept free at the end of the output for a call to end a block and
// flush (an empty stored block: up to 5 bytes after the last partial one).
constexpr size_t FLUSH_MARGIN_BYTES = 16;
// The stream's final block, empty: BFINAL 1, fixed codes (01), then the
// end-of-block code, seven 0 bits; least significant bit first.
constexpr uint8_t FINAL_EMPTY_BLOCK[] = {0x03, 0x00};
constexpr uint64_t FINAL_EMPTY_BLOCK_BITS = 10;

// A band that deflates to less than this holds fewer symbols than zlib
// puts in one block (16K at memory level 8), so that a seam beside it adds
// a block, and its header, that one stream would not have.
constexpr uint64_t LIGHT_BAND_BITS = uint64_t{8 << 10} * BITS_PER_BYTE;
// A run of light bands is deflated as one once their deflated sizes
// reach this: its seams then cost a fraction of a percent.
constexpr uint64_t RUN_BITS = uint64_t{32 << 10} * BITS_PER_BYTE;
// What a light band's seam is reckoned to cost, and the share of the
// stream written so far that light seams may take: beyond it light bands
// are gathered into runs. (So a page's blank foot, after its text, goes
// out as it is, while a blank page is deflated in runs.)
constexpr uint64_t LIGHT_SEAM_BITS = 64 * BITS_PER_BYTE;
constexpr uint64_t LIGHT_SEAMS_SHARE = 400;
// The runs held on the pool (or done, not written yet) before the writer
// waits for the first: a light page's runs go side by side.
constexpr size_t RUNS_ON_THE_POOL = 2;

const char OUT_OF_MEMORY[] = "out of memory";

using Bytes = std::vector<uint8_t>;

}  // namespace

struct ParallelDeflate::Band {
  Bytes dictionary;  // the data just before this band
  Bytes input;
  Bytes output;             // deflate data, outputBits of it: its last byte
  uint64_t outputBits = 0;  // may hold fewer than 8
  uint32_t adler = 0;
  bool last = false;
  bool done = false;       // under the pool's lock; false again while its run is on the pool
  size_t joinedBands = 0;  // the writer's: bands after this one whose data its run's output holds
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
  z_stream* ResetFor(int level) {
    if (ready_ && level_ == level) return deflateReset(&stream_) == Z_OK ? &stream_ : nullptr;
    if (ready_) deflateEnd(&stream_);
    stream_ = z_stream{};
    ready_ =
        deflateInit2(&stream_, level, Z_DEFLATED, -WINDOW_BITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
    level_ = level;
    return ready_ ? &stream_ : nullptr;
  }

 private:
  z_stream stream_{};
  int level_ = 0;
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
    // Room left over: deflate has taken everything and done the flush.
    if (stream.avail_in == 0 && stream.avail_out != 0) return true;
  }
}

// Deflates the pieces one after the other as one stretch of raw deflate
// data, primed with the dictionary and ended at the end of a block, not
// the stream's; *bits is its length in bits, as it may end inside a byte.
// outputGuess sizes the output to begin with.
bool DeflateStretch(int level, const Bytes& dictionary, const std::vector<const Bytes*>& pieces,
                    size_t outputGuess, Bytes* output, uint64_t* bits, std::string* error) {
  z_stream* found = threadStream.ResetFor(level);
  if (found == nullptr) {
    *error = OUT_OF_MEMORY;
    return false;
  }
  z_stream& stream = *found;
  // Stored blocks (level 0) never look back: no dictionary to hash.
  const bool primed = !dictionary.empty() && level != 0;
  bool deflated = !primed || deflateSetDictionary(&stream, dictionary.data(),
                                                  static_cast<uInt>(dictionary.size())) == Z_OK;
  output->clear();
  output->resize(outputGuess + FLUSH_MARGIN_BYTES);
  size_t used = 0;
  for (size_t i = 0; deflated && i < pieces.size(); ++i) {
    const int flush = i + 1 < pieces.size() ? Z_NO_FLUSH : Z_BLOCK;
    deflated = DeflateAll(stream, pieces[i]->data(), pieces[i]->size(), flush, output, &used);
  }
  // Z_BLOCK keeps up to 7 bits of the block's end; a sync flush puts them
  // out, in the low bits of the next byte, ahead of an empty stored block
  // that is then dropped.
  unsigned pendingBytes = 0;
  int heldBits = 0;
  deflated = deflated && deflatePending(&stream, &pendingBytes, &heldBits) == Z_OK && pendingBytes == 0;
  const size_t wholeBytes = used;
  if (deflated && heldBits > 0) deflated = DeflateAll(stream, nullptr, 0, Z_SYNC_FLUSH, output, &used);
  if (!deflated) {
    *error = "deflate failed";
    return false;
  }
  output->resize(wholeBytes + (heldBits > 0 ? 1 : 0));
  *bits = wholeBytes * BITS_PER_BYTE + static_cast<uint64_t>(heldBits);
  return true;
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
  if (!WriteFinishedBands(0, error) || !WriteBits(FINAL_EMPTY_BLOCK, FINAL_EMPTY_BLOCK_BITS, error))
    return false;
  // The last bits, padded to a byte, then the trailer.
  uint8_t trailer[1 + ADLER_BYTES];
  size_t length = 0;
  if (pendingCount_ > 0) trailer[length++] = static_cast<uint8_t>(pendingBits_);
  for (size_t i = 0; i < ADLER_BYTES; ++i)
    trailer[length++] = static_cast<uint8_t>(adler_ >> (BITS_PER_BYTE * (ADLER_BYTES - 1 - i)));
  return sink_(trailer, length, error);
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
  band->outputBits = 0;
  band->adler = 0;
  band->last = false;
  band->done = false;
  band->joinedBands = 0;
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
  const int level = level_;
  // The task has the band to itself until it sets done.
  pool_->SubmitBand([this, band, level] {
    std::string error;
    bool deflated = false;
    uint64_t bits = 0;
    // On a pool thread nothing would catch it: a refused allocation ends
    // this stream with a message instead.
    try {
      const size_t guess = deflateBound(nullptr, static_cast<uLong>(band->input.size()));
      deflated = DeflateStretch(level, band->dictionary, {&band->input}, guess, &band->output, &bits, &error);
    } catch (const std::bad_alloc&) {
      error = OUT_OF_MEMORY;
    }
    uint32_t adler = static_cast<uint32_t>(
        adler32(adler32(0, nullptr, 0), band->input.data(), static_cast<uInt>(band->input.size())));
    pool_->Completed([&] {
      band->outputBits = bits;
      band->adler = adler;
      if (!deflated) band->error = error;
      band->done = true;
    });
  });
}

// Deflates count held bands from the first one not placed yet again as
// one stretch, into that band's output.
void ParallelDeflate::SubmitRun(size_t count) {
  Band* head = held_[placed_].get();
  std::vector<const Bytes*> inputs;
  size_t guess = 0;
  for (size_t i = placed_; i < placed_ + count; ++i) {
    inputs.push_back(&held_[i]->input);
    guess += held_[i]->output.size();
  }
  head->joinedBands = count - 1;
  bandsInRuns_ += count;
  pool_->Completed([head] { head->done = false; });
  const int level = level_;
  pool_->SubmitBand([this, head, inputs = std::move(inputs), guess, level] {
    std::string error;
    bool deflated = false;
    uint64_t bits = 0;
    try {
      deflated = DeflateStretch(level, head->dictionary, inputs, guess, &head->output, &bits, &error);
    } catch (const std::bad_alloc&) {
      error = OUT_OF_MEMORY;
    }
    pool_->Completed([&] {
      head->outputBits = bits;
      if (!deflated) head->error = error;
      head->done = true;
    });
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
  const bool light = next.outputBits < LIGHT_BAND_BITS;
  if (gathered_ == 0) {
    if (!light || LightSeamAffordable(next)) {
      if (light) ++lightSeams_;
      ++placed_;
      placedBits_ += next.outputBits;
      return true;
    }
  } else if (!light) {
    EndRun();
    return true;
  }
  ++gathered_;
  gatheredBits_ += next.outputBits;
  if (gathered_ == LONGEST_RUN_BANDS || gatheredBits_ >= RUN_BITS || next.last) EndRun();
  return true;
}

void ParallelDeflate::EndRun() {
  if (gathered_ > 1)
    SubmitRun(gathered_);
  else
    ++lightSeams_;  // a run of one is the band as it was deflated
  placed_ += gathered_;
  placedBits_ += gatheredBits_;
  gathered_ = 0;
  gatheredBits_ = 0;
}

// Reckoned on the bands' own deflated sizes, as placing must not depend
// on what is written yet.
bool ParallelDeflate::LightSeamAffordable(const Band& band) const {
  return (lightSeams_ + 1) * LIGHT_SEAM_BITS * LIGHT_SEAMS_SHARE <= placedBits_ + band.outputBits;
}

// Writes the front band's output, which holds its own data and that of
// the bands joined to it, and lets their buffers serve again.
bool ParallelDeflate::WriteFront(std::string* error) {
  const Band& front = *held_.front();
  if (!front.error.empty()) {
    *error = front.error;
    return false;
  }
  if (!WriteHeader(error) || !WriteBits(front.output.data(), front.outputBits, error)) return false;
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

// Appends the first `bits` bits of bytes (deflate's order: the least
// significant bit of a byte first) to the stream, behind the bits still
// pending; the whole bytes go to the sink.
bool ParallelDeflate::WriteBits(const uint8_t* bytes, uint64_t bits, std::string* error) {
  const size_t whole = static_cast<size_t>(bits / BITS_PER_BYTE);
  const unsigned rest = static_cast<unsigned>(bits % BITS_PER_BYTE);
  if (pendingCount_ == 0) {
    if (whole > 0 && !sink_(bytes, whole, error)) return false;
  } else {
    shifted_.resize(whole);
    uint32_t carry = pendingBits_;
    for (size_t i = 0; i < whole; ++i) {
      const uint32_t joined = carry | static_cast<uint32_t>(bytes[i]) << pendingCount_;
      shifted_[i] = static_cast<uint8_t>(joined);
      carry = joined >> BITS_PER_BYTE;
    }
    pendingBits_ = carry;
    if (whole > 0 && !sink_(shifted_.data(), whole, error)) return false;
  }
  if (rest == 0) return true;
  const uint32_t restBits = bytes[whole] & ((1u << rest) - 1);
  pendingBits_ |= restBits << pendingCount_;
  pendingCount_ += rest;
  if (pendingCount_ < BITS_PER_BYTE) return true;
  const uint8_t full = static_cast<uint8_t>(pendingBits_);
  pendingBits_ >>= BITS_PER_BYTE;
  pendingCount_ -= BITS_PER_BYTE;
  return sink_(&full, 1, error);
}

}  // namespace imgtool
