// img_load.h - the chunk reader and the loader behind fltLoad.
//
// The loader opens the file itself, installs the palette of the file's
// number of planes (img_palette.h), and hands the host one line at a time
// at the file's depth: each line's records decoded (img_decode.h), its
// planes assembled into pixels (img_planes.h).
#ifndef IMG_LOAD_H
#define IMG_LOAD_H

#include <cstdint>
#include <cstring>

#include "img.h"

namespace img {

// The loader's chunked input: the file read in chunks of the host's size
// into one buffer. It knows how many bytes each read placed, so running
// out of data is told apart from data.
//
// The refill follows at once when the last byte of a full chunk is taken,
// before another byte is needed. A read that places fewer bytes than the
// chunk size (a negative count places none) ends the data after those
// bytes: no further read is made.
struct ChunkReader {
  int32_t fileHandle;
  uint8_t* buffer;     // chunkSize bytes
  uint32_t chunkSize;  // byte count of every read
  uint32_t position;   // next byte to take
  uint32_t filled;     // bytes the last read placed in buffer
};

// Sets the reader up over an open file and reads the first chunk.
void StartChunkReader(ChunkReader* reader, int32_t fileHandle, uint8_t* buffer, uint32_t chunkSize);

// True when every byte of the file has been taken.
bool ChunkReaderExhausted(ChunkReader* reader);

// Reads the next chunk into the buffer and takes from its start.
void RefillChunkReader(ChunkReader* reader);

// After bytes were taken: the last byte of a full chunk brings the next.
// A short chunk is the end of the data and is never followed by a read.
inline void AfterTaking(ChunkReader* reader) {
  if (reader->position == reader->chunkSize) RefillChunkReader(reader);
}

// Takes one byte; false when the data has ended.
inline bool TakeByte(ChunkReader* reader, uint8_t* byte) {
  if (reader->position >= reader->filled) return false;
  *byte = reader->buffer[reader->position++];
  AfterTaking(reader);
  return true;
}

// Takes count bytes into destination, within each chunk in one piece
// (nullptr: takes them and drops them). False when the data ends first;
// the bytes up to the end are taken.
inline bool CopyFromReader(ChunkReader* reader, uint8_t* destination, uint32_t count) {
  while (count > 0) {
    uint32_t available = reader->filled - reader->position;
    if (available == 0) return false;
    uint32_t piece = count < available ? count : available;
    if (destination != nullptr) {
      std::memcpy(destination, reader->buffer + reader->position, piece);
      destination += piece;
    }
    reader->position += piece;
    count -= piece;
    AfterTaking(reader);
  }
  return true;
}

// Bytes of each of the loader's two line buffers: 4 x the larger of the
// two widths (a negative bitmap width counting as 0) + 16, exactly, in 64
// bits so that no width can wrap it.
uint64_t LineBufferBytes(int32_t fileWidth, int32_t bitmapWidth);

// fltLoad's work.
int32_t LoadImage(LoadRequest* request);

}  // namespace img

#endif  // IMG_LOAD_H
