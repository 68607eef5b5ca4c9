// img_load.h - the scan-line decoder and the loader behind fltLoad.
//
// The loader opens the file itself, installs the palette of the file's
// number of planes, and hands the host one line at a time at the file's
// depth. Decoded line bytes (W the width, s = ceil(W / 8)):
//
//   planes  decoded bytes  layout
//   1       s              the line itself, pixel 0 in bit 7 of byte 0
//   4       4 x s          four byte-aligned planes; plane 0 is the value's
//                          highest bit, plane 3 its lowest
//   8       8 x s          eight byte-aligned planes; plane 0 is the value's
//                          lowest bit, plane 7 its highest
//
// Plane k holds pixel x in bit 7 - (x mod 8) of its byte k x s + x div 8;
// the bits after pixel W - 1 in a plane's last byte are padding and never
// reach a pixel.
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

// True when every byte of the file has been taken.
bool ChunkReaderExhausted(ChunkReader* reader);

// Takes count bytes into destination (nullptr: takes them and drops them).
// False when the data ends first; the bytes up to the end are taken.
bool TakeBytes(ChunkReader* reader, uint8_t* destination, uint32_t count);

// Decodes the records of one line into destination[0, lineByteCount).
// Returns SUCCESS or ERR_CORRUPT (the line overruns its byte count or the
// capacity, or the data ends before the line is complete). *lineRepeat
// receives how many image lines the decoded bytes stand for (1 unless a
// vertical replication record opened the line). Only the line's bytes are
// written, and only on SUCCESS are they all written.
int32_t DecodeScanLine(ChunkReader* reader, uint8_t* destination, uint32_t capacity, int32_t lineByteCount,
                       uint32_t patternLength, const LoadOptions* options, int32_t* lineRepeat);

// The code that assembles pixels from planes: tables only, 128-bit SSE2
// vectors, or 256-bit AVX2 vectors. Each gives the same bytes.
enum class PlaneCode { TABLES, SSE2, AVX2 };

// The widest code this build and this processor can run.
PlaneCode WidestPlaneCode();

// Builds a 4-bit line of (width + 1) / 2 bytes from four byte-aligned
// planes, and an 8-bit line of width bytes from eight; code no wider than
// WidestPlaneCode().
void AssembleFourPlanes(const uint8_t* planes, int32_t width, uint8_t* line, PlaneCode code);
void AssembleEightPlanes(const uint8_t* planes, int32_t width, uint8_t* line, PlaneCode code);

// Bytes of each of the loader's two line buffers: 4 x the larger of the
// two widths (a negative bitmap width counting as 0) + 16, exactly, in 64
// bits so that no width can wrap it.
uint64_t LineBufferBytes(int32_t fileWidth, int32_t bitmapWidth);

// fltLoad's work.
int32_t LoadImage(LoadRequest* request);

}  // namespace img

#endif  // IMG_LOAD_H
