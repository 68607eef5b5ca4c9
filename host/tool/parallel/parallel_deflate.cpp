// SPDX-License-Identifier: MIT
// parallel_deflate.cpp - bands, their deflate on the pool, the blocks of
// light bands, and the stream they make.
#include "parallel/parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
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

// A band that deflates to less than this holds fewer symbols than zlib
// puts in one block (16K at memory level 8), so that a seam beside it
// would add a block, and its header, that one stream would not have.
constexpr size_t LIGHT_BAND_BYTES = size_t{8} << 10;
// The symbols one block of light bands gathers before it is written, as
// many as zlib's own blocks hold: the block's codes then fit its part of
// the data as well as one stream's would.
constexpr size_t RUN_SYMBOLS = (size_t{1} << 14) - 1;
constexpr size_t ADLER_PIECE_BYTES = 4096;

const char OUT_OF_MEMORY[] = "out of memory";

using Bytes = std::vector<uint8_t>;

}  // namespace

struct ParallelDeflate::Band {
  // What the band needs of the data before it: the dictionary, or, with a
  // row filter, the rows whose filtered bytes give it (the first of them
  // only the row above the others, unless beforeFromTop: they start at
  // the image's first row).
  Bytes before;
  bool beforeFromTop = true;
  Bytes input;
  Bytes filtered;  // with a row filter: the rows before, then the band's, filtered
  Bytes output;    // raw deflate data, ending on a byte boundary, in its first outputBytes
  size_t outputBytes = 0;
  size_t dataBytes = 0;  // of the stream's data: the input, or its filtered rows
  bool light = false;    // written from its symbols, in a block with its light neighbours
  DeflateSymbols symbols;
  uint32_t adler = 0;
  bool last = false;
  bool done = false;  // under the pool's lock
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

// How the filtered search is told from runs: a quick search over the
// first 32 KiB of a band (one candidate a hash of 4 bytes, the first
// match of 6 bytes or more taken, as zlib's filtered search keeps none
// shorter) finds matches further back than one byte over a quarter of
// the bytes or more. A grained picture's filtered rows give a tenth,
// smooth pictures three quarters (bench/RESULTS.md).
constexpr size_t SAMPLE_BYTES = size_t{32} << 10;
constexpr int SAMPLE_HASH_BITS = 13;
constexpr uint32_t SAMPLE_HASH_FACTOR = 2654435761u;  // Knuth's multiplicative hash
constexpr size_t SAMPLE_WORD_BYTES = 4;
constexpr size_t SAMPLE_SHORTEST_MATCH = 6;
constexpr size_t MATCHES_FOR_SEARCH_ONE_IN = 4;

bool MatchesCoverMuch(const uint8_t* data, size_t count) {
  const size_t end = std::min(count, SAMPLE_BYTES);
  std::array<int32_t, size_t{1} << SAMPLE_HASH_BITS> latest;
  latest.fill(-1);
  size_t covered = 0;
  for (size_t at = 0; at + SAMPLE_WORD_BYTES <= end;) {
    uint32_t word = 0;
    std::memcpy(&word, data + at, SAMPLE_WORD_BYTES);
    const uint32_t hash = word * SAMPLE_HASH_FACTOR >> (32 - SAMPLE_HASH_BITS);
    const int32_t candidate = latest[hash];
    latest[hash] = static_cast<int32_t>(at);
    if (candidate >= 0 && at - static_cast<size_t>(candidate) > 1) {
      size_t length = 0;
      while (at + length < end && length < LONGEST_MATCH &&
             data[static_cast<size_t>(candidate) + length] == data[at + length])
        ++length;
      if (length >= SAMPLE_SHORTEST_MATCH) {
        covered += length;
        at += length;
        continue;
      }
    }
    ++at;
  }
  return covered * MATCHES_FOR_SEARCH_ONE_IN >= end;
}

int ZlibStrategy(DeflateStrategy strategy, const uint8_t* data, size_t count) {
  switch (strategy) {
    case DeflateStrategy::DEFAULT:
      return Z_DEFAULT_STRATEGY;
    case DeflateStrategy::FILTERED:
      return Z_FILTERED;
    case DeflateStrategy::FILTERED_OR_RUNS:
      return MatchesCoverMuch(data, count) ? Z_FILTERED : Z_RLE;
  }
  return Z_DEFAULT_STRATEGY;
}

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
// (an empty stored block: 3 bits, the padding and 4 bytes). The blocks
// written from symbols end the same way (deflate_symbols.cpp).
bool EndOnAByte(z_stream& stream, Bytes* output, size_t* used) {
  int heldBits = 0;
  if (deflatePending(&stream, nullptr, &heldBits) != Z_OK) return false;
  if (heldBits == 0) return true;
  if (heldBits % 2 != 0) return DeflateAll(stream, nullptr, 0, Z_SYNC_FLUSH, output, used);
  while (heldBits % BITS_PER_BYTE != 0) {
    if (deflatePrime(&stream, EMPTY_FIXED_BLOCK_BITS, static_cast<int>(EMPTY_FIXED_BLOCK)) != Z_OK ||
        deflatePending(&stream, nullptr, &heldBits) != Z_OK)
      return false;
  }
  return DeflateAll(stream, nullptr, 0, Z_BLOCK, output, used);  // puts out the bytes they completed
}

// Deflates the data as one stretch of raw deflate data primed with the
// dictionary into the first *outputBytes of output: the stream's end if
// last, else ending on a byte boundary after a whole block. The output
// only grows, so that a band's buffer serving again is not cleared again.
bool DeflateStretch(int level, int strategy, const uint8_t* dictionary, size_t dictionaryBytes,
                    const uint8_t* data, size_t count, bool last, Bytes* output, size_t* outputBytes,
                    std::string* error) {
  z_stream* found = threadStream.ResetFor(level, strategy);
  if (found == nullptr) {
    *error = OUT_OF_MEMORY;
    return false;
  }
  z_stream& stream = *found;
  // Stored blocks (level 0) never look back: no dictionary to hash. Runs
  // look back one byte only.
  const bool primed = dictionaryBytes != 0 && level != 0;
  if (strategy == Z_RLE && primed) {
    dictionary += dictionaryBytes - 1;
    dictionaryBytes = 1;
  }
  bool deflated =
      !primed || deflateSetDictionary(&stream, dictionary, static_cast<uInt>(dictionaryBytes)) == Z_OK;
  const size_t room = deflateBound(&stream, static_cast<uLong>(count)) + FLUSH_MARGIN_BYTES;
  if (output->size() < room) output->resize(room);
  size_t used = 0;
  if (deflated) deflated = DeflateAll(stream, data, count, last ? Z_FINISH : Z_BLOCK, output, &used);
  if (deflated && !last) deflated = EndOnAByte(stream, output, &used);
  if (!deflated) {
    *error = "deflate failed";
    return false;
  }
  *outputBytes = used;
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
                                 DeflateSink sink, DeflateStrategy strategy, const RowFilter* rows)
    : pool_(pool),
      level_(level),
      bandBytes_(std::max(bandBytes, SMALLEST_BAND_BYTES)),
      bandsHeld_(std::max<size_t>(bandsHeld, 1)),
      sink_(std::move(sink)),
      strategy_(strategy),
      rows_(rows),
      adler_(static_cast<uint32_t>(adler32(0, nullptr, 0))) {
  if (rows_ != nullptr)
    dictionaryRows_ = (DICTIONARY_BYTES + rows_->FilteredRowBytes() - 1) / rows_->FilteredRowBytes();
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
  band->outputBytes = 0;
  band->dataBytes = 0;
  band->light = false;
  band->symbols.Clear();
  band->adler = 0;
  band->last = false;
  band->done = false;
  band->error.clear();
  return band;
}

void ParallelDeflate::Submit(bool last) {
  std::unique_ptr<Band> next = NewBand();
  KeepWhatTheNextBandNeeds(*filling_, next.get());
  Band* band = filling_.get();
  band->last = last;
  held_.push_back(std::move(filling_));
  filling_ = std::move(next);
  if (TakeBlankBand(band)) return;
  // The task has the band to itself until it sets done.
  pool_->SubmitBand([this, band] {
    // On a pool thread nothing would catch it: a refused allocation ends
    // this stream with a message instead.
    try {
      DeflateBand(band);
    } catch (const std::bad_alloc&) {
      band->error = OUT_OF_MEMORY;
    }
    pool_->Completed([band] { band->done = true; });
  });
}

// The next band's dictionary: the last 32 KiB of this band's data; with a
// row filter, the rows whose filtered bytes make up that much (taken from
// the rows before this band too when this band has fewer) and the row
// above them.
void ParallelDeflate::KeepWhatTheNextBandNeeds(const Band& band, Band* next) const {
  const Bytes& input = band.input;
  if (rows_ == nullptr) {
    const size_t kept = std::min(input.size(), DICTIONARY_BYTES);
    next->before.assign(input.end() - static_cast<std::ptrdiff_t>(kept), input.end());
    next->beforeFromTop = false;
    return;
  }
  const size_t rowBytes = rows_->RowBytes();
  const size_t wanted = dictionaryRows_ + 1;
  const size_t inputRows = input.size() / rowBytes;
  const size_t beforeRows = band.before.size() / rowBytes;
  const size_t fromInput = std::min(wanted, inputRows);
  const size_t fromBefore = std::min(wanted - fromInput, beforeRows);
  next->before.assign(band.before.end() - static_cast<std::ptrdiff_t>(fromBefore * rowBytes),
                      band.before.end());
  next->before.insert(next->before.end(), input.end() - static_cast<std::ptrdiff_t>(fromInput * rowBytes),
                      input.end());
  next->beforeFromTop = band.beforeFromTop && fromBefore == beforeRows && fromInput == inputRows;
}

// A blank band (one byte over and over) needs no deflate: its symbols are
// a literal and matches one byte back, its sum is known. Stored blocks
// (level 0) and filtered rows are deflated as they come.
bool ParallelDeflate::TakeBlankBand(Band* band) {
  if (rows_ != nullptr || level_ == 0 || !IsBlank(band->input)) return false;
  const int previous = band->before.empty() ? -1 : band->before.back();
  AddRepeatedByte(band->input[0], band->input.size(), previous, &band->symbols);
  band->light = true;
  band->dataBytes = band->input.size();
  band->adler = AdlerOfRepeated(band->input[0], band->input.size());
  band->done = true;  // no thread has seen the band
  return true;
}

// On the pool: the band's data (its rows filtered, with a row filter),
// deflated once, and a light band's symbols read back.
void ParallelDeflate::DeflateBand(Band* band) const {
  const uint8_t* data = band->input.data();
  size_t count = band->input.size();
  const uint8_t* dictionary = band->before.data();
  size_t dictionaryBytes = band->before.size();
  if (rows_ != nullptr) {
    const size_t rowBytes = rows_->RowBytes();
    const size_t filteredRowBytes = rows_->FilteredRowBytes();
    const size_t beforeRows = band->before.size() / rowBytes;
    const size_t aboveRows = band->beforeFromTop || beforeRows == 0 ? 0 : 1;
    const size_t contextRows = beforeRows - aboveRows;
    const size_t bandRows = band->input.size() / rowBytes;
    const uint8_t* before = band->before.data();
    band->filtered.resize((contextRows + bandRows) * filteredRowBytes);
    if (contextRows > 0)
      rows_->FilterRows(aboveRows != 0 ? before : nullptr, before + aboveRows * rowBytes, contextRows,
                        band->filtered.data());
    const size_t contextBytes = contextRows * filteredRowBytes;
    rows_->FilterRows(beforeRows != 0 ? before + (beforeRows - 1) * rowBytes : nullptr, band->input.data(),
                      bandRows, band->filtered.data() + contextBytes);
    dictionaryBytes = std::min(contextBytes, DICTIONARY_BYTES);
    dictionary = band->filtered.data() + contextBytes - dictionaryBytes;
    data = band->filtered.data() + contextBytes;
    count = bandRows * filteredRowBytes;
  }
  if (!DeflateStretch(level_, ZlibStrategy(strategy_, data, count), dictionary, dictionaryBytes, data, count,
                      band->last, &band->output, &band->outputBytes, &band->error))
    return;
  band->dataBytes = count;
  band->adler = static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), data, static_cast<uInt>(count)));
  // Stored blocks are never light. Should zlib's data not read back (it
  // always does), the band goes out as zlib made it.
  if (level_ != 0 && band->outputBytes < LIGHT_BAND_BYTES)
    band->light = ReadDeflateSymbols(band->output.data(), band->outputBytes, &band->symbols);
}

bool ParallelDeflate::IsDone(const Band* band) {
  return pool_->Holds([band] { return band->done; });
}

// Hands the sink every band that is done, in order; waits (deflating bands
// meanwhile) only while more than keepAtMost are held.
bool ParallelDeflate::WriteFinishedBands(size_t keepAtMost, std::string* error) {
  while (!held_.empty()) {
    Band* front = held_.front().get();
    if (IsDone(front)) {
      if (!WriteFront(error)) return false;
    } else if (held_.size() <= keepAtMost) {
      return true;
    } else {
      pool_->HelpUntil([front] { return front->done; });
    }
  }
  return true;
}

// A heavy band goes out as zlib made it, after the block of the light
// bands before it; a light band's symbols join that block, which is
// written once it holds as many as a block of zlib's, or at the end.
bool ParallelDeflate::WriteFront(std::string* error) {
  const Band& front = *held_.front();
  if (!front.error.empty()) {
    *error = front.error;
    return false;
  }
  adler_ = static_cast<uint32_t>(adler32_combine(adler_, front.adler, static_cast<z_off_t>(front.dataBytes)));
  bool written = true;
  if (front.light) {
    run_.Append(front.symbols);
    if (front.last || run_.Count() >= RUN_SYMBOLS) written = WriteRun(front.last, error);
  } else {
    written = WriteRun(false, error) && Write(front.output.data(), front.outputBytes, error);
  }
  spare_.push_back(std::move(held_.front()));
  held_.pop_front();
  return written;
}

// The light bands' symbols gathered so far as one block: the stream's
// last if last (written even when empty, to end the stream).
bool ParallelDeflate::WriteRun(bool last, std::string* error) {
  if (run_.Empty() && !last) return true;
  runBlock_.clear();
  WriteDeflateBlock(run_, last, &runBlock_);
  run_.Clear();
  return Write(runBlock_.data(), runBlock_.size(), error);
}

// The zlib header goes first.
bool ParallelDeflate::Write(const uint8_t* bytes, size_t count, std::string* error) {
  if (!headerWritten_) {
    uint8_t header[2];
    ZlibHeader(level_, header);
    if (!sink_(header, sizeof header, error)) return false;
    headerWritten_ = true;
  }
  return count == 0 || sink_(bytes, count, error);
}

}  // namespace imgtool
