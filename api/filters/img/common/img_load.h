// img_load.h - the scan-line decoder and the loader behind fltLoad.
#ifndef IMG_LOAD_H
#define IMG_LOAD_H

#include <cstdint>

#include "img.h"

namespace img {

// The loader's chunked input: the file read in chunks of the host's size
// into one buffer. It knows how many bytes each read placed, so running
// out of data is told apart from data.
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

// Decodes the records of one line into destination[0, lineByteCount).
// Returns SUCCESS or ERR_CORRUPT (the line overruns its byte count or the
// capacity, or the data ends before the line is complete). *lineRepeat
// receives how many image lines the decoded bytes stand for (1 unless a
// vertical replication record opened the line).
int32_t DecodeScanLine(ChunkReader* reader, uint8_t* destination, uint32_t capacity, int32_t lineByteCount,
                       uint32_t patternLength, const LoadOptions* options, int32_t* lineRepeat);

// fltLoad's work.
int32_t LoadImage(LoadRequest* request);

}  // namespace img

#endif  // IMG_LOAD_H
