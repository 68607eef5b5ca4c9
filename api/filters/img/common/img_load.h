// SPDX-License-Identifier: MIT
// img_load.h - the loader behind fltLoad: the file read in chunks of the
// host's size through the kernel, fed to the decoder (img_decode.h), and
// every line it hands out passed to the host's LineCallback.
#ifndef IMG_LOAD_H
#define IMG_LOAD_H

#include <cstdint>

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

// Counts count more bytes as taken; the last byte of a full chunk brings
// the next.
void TakeFromChunk(ChunkReader* reader, uint32_t count);

// True when every byte of the file has been taken.
bool ChunkReaderExhausted(const ChunkReader* reader);

// Bytes of each of the loader's two line buffers: 4 x the larger of the
// two widths (a negative bitmap width counting as 0) + 16, exactly, in 64
// bits so that no width can wrap it.
uint64_t LineBufferBytes(int32_t fileWidth, int32_t bitmapWidth);

// fltLoad's work.
int32_t LoadImage(LoadRequest* request);

}  // namespace img

#endif  // IMG_LOAD_H
