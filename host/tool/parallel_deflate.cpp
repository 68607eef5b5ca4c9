// parallel_deflate.cpp - bands, their deflate on the pool, and the stream
// they make.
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
// A sync flush adds an empty stored block (up to 5 bytes after the last
// partial byte); deflateBound counts a stream's end only.
constexpr size_t FLUSH_MARGIN_BYTES = 16;
const char OUT_OF_MEMORY[] = "out of memory";

}  // namespace

struct ParallelDeflate::Band {
  std::vector<uint8_t> dictionary;  // the data just before this band
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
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

// Deflates one band as raw deflate data (no zlib header or trailer).
bool DeflateBand(int level, const std::vector<uint8_t>& dictionary, const std::vector<uint8_t>& input,
                 bool last, std::vector<uint8_t>* output, std::string* error) {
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
  output->resize(deflateBound(&stream, static_cast<uLong>(input.size())) + FLUSH_MARGIN_BYTES);
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = output->data();
  stream.avail_out = static_cast<uInt>(output->size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  // With the bound as room one call does it; the loop only guards that.
  while (deflated) {
    int result = deflate(&stream, flush);
    if (result == Z_STREAM_ERROR) deflated = false;
    if (last ? result == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out != 0)) break;
    if (stream.avail_out == 0) {
      size_t used = output->size();
      output->resize(used * 2);
      stream.next_out = output->data() + used;
      stream.avail_out = static_cast<uInt>(output->size() - used);
    }
  }
  output->resize(output->size() - stream.avail_out);
  if (!deflated) *error = "deflate failed";
  return deflated;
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
    trailer[i] = static_cast<uint8_t>(adler_ >> (8 * (ADLER_BYTES - 1 - i)));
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
  band->error.clear();
  return band;
}

void ParallelDeflate::Submit(bool last) {
  std::unique_ptr<Band> next = NewBand();
  const std::vector<uint8_t>& input = filling_->input;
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
    // On a pool thread nothing would catch it: a refused allocation ends
    // this stream with a message instead.
    try {
      deflated = DeflateBand(level, band->dictionary, band->input, band->last, &band->output, &error);
    } catch (const std::bad_alloc&) {
      error = OUT_OF_MEMORY;
    }
    uint32_t adler = static_cast<uint32_t>(
        adler32(adler32(0, nullptr, 0), band->input.data(), static_cast<uInt>(band->input.size())));
    pool_->Completed([&] {
      band->adler = adler;
      if (!deflated) band->error = error;
      band->done = true;
    });
  });
}

// Hands the sink every band in order until at most keepAtMost are held,
// waiting (and deflating bands meanwhile) for those not done yet.
bool ParallelDeflate::WriteFinishedBands(size_t keepAtMost, std::string* error) {
  while (!held_.empty()) {
    Band* front = held_.front().get();
    if (held_.size() <= keepAtMost) {
      if (!pool_->Holds([front] { return front->done; })) return true;
    } else {
      pool_->HelpUntil([front] { return front->done; });
    }
    if (!WriteBand(*front, error)) return false;
    spare_.push_back(std::move(held_.front()));
    held_.pop_front();
  }
  return true;
}

bool ParallelDeflate::WriteBand(const Band& band, std::string* error) {
  if (!band.error.empty()) {
    *error = band.error;
    return false;
  }
  if (!headerWritten_) {
    uint8_t header[2];
    ZlibHeader(level_, header);
    if (!sink_(header, sizeof header, error)) return false;
    headerWritten_ = true;
  }
  adler_ =
      static_cast<uint32_t>(adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.input.size())));
  return band.output.empty() || sink_(band.output.data(), band.output.size(), error);
}

}  // namespace imgtool
