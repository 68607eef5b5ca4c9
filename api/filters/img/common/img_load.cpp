// SPDX-License-Identifier: MIT
// img_load.cpp - the chunk reader and the loader behind fltLoad.
#include "img_load.h"

#include "img_decode.h"
#include "img_decode_lines.h"
#include "img_filter_results.h"
#include "img_format.h"
#include "img_host_calls.h"
#include "img_palette.h"

namespace img {
namespace {

constexpr char16_t SOURCE_FILE[] = u"img_load.cpp";

constexpr int32_t LOAD_OPEN_FLAGS = HOST_OPEN_READ;
constexpr int32_t LOAD_PERMISSION = HOST_PERMISSION_READ;

// Line buffers hold a line of the larger width at 32 bits per pixel, + 16.
constexpr uint64_t LINE_BUFFER_BYTES_PER_PIXEL = 4;
constexpr uint64_t LINE_BUFFER_SLACK = 16;
constexpr uint64_t LARGEST_BLOCK = UINT32_MAX;  // what HostAlloc can be asked for

// ---- the chunk reader ----------------------------------------------------

// The bytes a read placed: a negative count placed none, and a count above
// the chunk size cannot have placed more than the buffer holds.
uint32_t ReadChunk(int32_t fileHandle, uint8_t* buffer, uint32_t chunkSize) {
  int32_t count = HostRead(fileHandle, buffer, chunkSize);
  if (count < 0) return 0;
  return static_cast<uint32_t>(count) < chunkSize ? static_cast<uint32_t>(count) : chunkSize;
}

void RefillChunkReader(ChunkReader* reader) {
  reader->filled = ReadChunk(reader->fileHandle, reader->buffer, reader->chunkSize);
  reader->position = 0;
}

// ---- the loader ----------------------------------------------------------

struct LoadBuffers {
  uint8_t* input;   // chunk size bytes
  uint8_t* plane;   // LineBufferBytes; decoded planes of lines of more than one plane, then held bytes
  uint8_t* output;  // LineBufferBytes; the line the host receives
  uint32_t lineCapacity;
  uint32_t heldCapacity;
  uint64_t heldOffset;  // where in the plane buffer's block the held bytes start
};

// The format code and sizes the loader relies on, checked before the file
// is opened: widths of the format's 16 bits only (a negative one would make
// the line byte count negative), and a chunk size that can read something.
int32_t CheckRequest(const LoadRequest* request) {
  switch (request->bitmap->bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return ERR_BPP;
  }
  const FileInfo* info = request->fileInfo;
  if (info->formatCode != IMG_FORMAT_CODE) return ERR_FORMAT;
  if (info->width < 0 || info->width > IMG_MAX_DIMENSION) return ERR_FORMAT;
  if (request->chunkSize == 0) return ERR_READ;
  return SUCCESS;
}

// Before the header is read the loader knows the depth only: a file of 1,
// 4 or 8 bits per pixel gets the fixed palette of a basic file of that
// depth, which an XIMG file's own palette replaces once read; 24-bit lines
// have no palette.
void SetUpBitmap(BitmapDesc* bitmap, int32_t bitsPerPixel, int32_t colourOrderAtStart) {
  if (bitsPerPixel == TRUE_COLOUR_BITS) {
    bitmap->paletteCount = 0;
  } else {
    PaletteEntry palette[PALETTE_ENTRIES] = {};
    bitmap->paletteCount = FillFixedPalette(bitsPerPixel, palette);
    HostSetPalette(bitmap, palette, bitmap->paletteCount);
  }
  bitmap->lineOrder = ORDER_TOP_DOWN;
  // Colour orders 0 and 1 are the host's to keep; any other becomes 1.
  bitmap->colourOrder = colourOrderAtStart == 0 || colourOrderAtStart == 1 ? colourOrderAtStart : 1;
}

// Null when the host refuses the block, or when the size is more than a
// HostAlloc byte count can ask for.
uint8_t* AllocateBlock(uint64_t size, int32_t sourceLine) {
  if (size > LARGEST_BLOCK) return nullptr;
  return static_cast<uint8_t*>(
      HostAlloc(static_cast<uint32_t>(size), HOST_ALLOC_DEFAULT, sourceLine, SOURCE_FILE));
}

// The most planes a file of a delivered depth has: its lines' bytes at
// most, before the header tells.
int32_t MostPlanesOf(int32_t bitsPerPixel) {
  return bitsPerPixel == TRUE_COLOUR_BITS ? XRGB_PLANES : bitsPerPixel;
}

// A colour line (32 planes at most, its pixels padded to a multiple of 16)
// decodes to up to 60 bytes more than 4 bytes a pixel: more than 4 bytes a
// pixel + 16 at small widths. (Every planar kind fits 4 bytes a pixel + 16,
// word-padded planes included.)
uint64_t LoadLineBytes(const LoadRequest* request) {
  const FileInfo* info = request->fileInfo;
  uint64_t lineBytes = LineBufferBytes(info->width, request->bitmap->width);
  if (info->bitsPerPixel != TRUE_COLOUR_BITS) return lineBytes;
  uint64_t decoded = static_cast<uint64_t>(PaddedLineByteCount(XRGB_PLANES, info->width)) + LINE_BUFFER_SLACK;
  return decoded > lineBytes ? decoded : lineBytes;
}

// The bytes the padding decision may hold back (img_decode.h), for the
// most planes of the depth: none when the planes are whole words anyway.
uint64_t LoadHeldBytes(const FileInfo* info) {
  int32_t planes = MostPlanesOf(info->bitsPerPixel);
  if (LineByteCount(planes, info->width) == PaddedLineByteCount(planes, info->width)) return 0;
  return uint64_t{PADDING_DECISION_LINES} * static_cast<uint64_t>(PaddedLineByteCount(planes, info->width));
}

// Whether the held bytes may lie in the plane buffer itself: a 1-plane
// line is decoded into the output line, and the plane buffer serves only a
// version-3 file, which holds nothing back. (They fit: 4 padded lines of
// one plane are at most W / 2 + 8 bytes.)
bool HeldInPlaneBuffer(const FileInfo* info) { return info->bitsPerPixel == ONE_PLANE; }

int32_t AllocateBuffers(const LoadRequest* request, LoadBuffers* buffers) {
  uint64_t lineBytes = LoadLineBytes(request);
  uint64_t heldBytes = LoadHeldBytes(request->fileInfo);
  buffers->input = AllocateBlock(request->chunkSize, __LINE__);
  if (buffers->input == nullptr) return ERR_NOMEM;
  // The held bytes share the plane buffer's block, after it or in it:
  // three blocks a load.
  buffers->heldOffset = HeldInPlaneBuffer(request->fileInfo) ? 0 : lineBytes;
  buffers->plane = AllocateBlock(
      buffers->heldOffset + heldBytes > lineBytes ? buffers->heldOffset + heldBytes : lineBytes, __LINE__);
  if (buffers->plane == nullptr) return ERR_NOMEM;
  buffers->output = AllocateBlock(lineBytes, __LINE__);
  if (buffers->output == nullptr) return ERR_NOMEM;
  buffers->lineCapacity = static_cast<uint32_t>(lineBytes);
  buffers->heldCapacity = static_cast<uint32_t>(heldBytes);
  return SUCCESS;
}

// The one release path of a load that opened its file. A load that holds
// all three buffers frees the input, the output line and the plane buffer,
// then closes the file; one that stopped before (a depth it cannot read,
// an allocation refused) closes the file first, then frees what it
// obtained in the order obtained.
void ReleaseLoad(int32_t fileHandle, const LoadBuffers* buffers) {
  if (buffers->output != nullptr) {
    HostFree(buffers->input, __LINE__, SOURCE_FILE);
    HostFree(buffers->output, __LINE__, SOURCE_FILE);
    HostFree(buffers->plane, __LINE__, SOURCE_FILE);
    HostClose(fileHandle);
    return;
  }
  HostClose(fileHandle);
  if (buffers->input != nullptr) HostFree(buffers->input, __LINE__, SOURCE_FILE);
  if (buffers->plane != nullptr) HostFree(buffers->plane, __LINE__, SOURCE_FILE);
}

// A basic file keeps the fixed palette installed before the header was
// read; colour lines carry their colours.
void InstallFilePalette(BitmapDesc* bitmap, const DecodedHeader& header) {
  if (!HasOwnPalette(header.facts.kind) && header.facts.kind != HeaderKind::XIMG_GREY) return;
  bitmap->paletteCount = header.paletteCount;
  HostSetPalette(bitmap, header.palette, header.paletteCount);
}

int32_t LineFlags(int32_t lineIndex, int32_t height) {
  int32_t flags = LINE_FLAGS_EVERY;
  if (lineIndex == 0) flags |= LINE_FIRST;
  if (lineIndex == height - 1) flags |= LINE_LAST;
  return flags;
}

// Hands a line to the host for each image line it stands for. The host
// may write to its line; the buffer is the loader's own. Out of line: the
// loop of the lines inside a chunk, which calls it, keeps its registers
// for the records (bench/RESULTS.md).
[[gnu::noinline]] int32_t HandOverLine(LoadRequest* request, const uint8_t* line, int32_t firstIndex,
                                       int32_t lineCount) {
  FileInfo* info = request->fileInfo;
  const int32_t height = info->height;
  auto* bytes = const_cast<uint8_t*>(line);
  for (int32_t index = firstIndex; index < firstIndex + lineCount; ++index) {
    int32_t answer = request->lineCallback(info, request->bitmap, bytes, LineFlags(index, height), index,
                                           ONE_LINE, request->callbackValue);
    if (answer != CALLBACK_GO_ON) return answer;
  }
  return CALLBACK_GO_ON;
}

// The header is in: an XIMG palette goes to the bitmap, and the line
// buffers to the decoder (too small ones could only be decoded past their
// ends).
int32_t AcceptHeader(LoadRequest* request, StreamDecoder* decoder, const LoadBuffers* buffers) {
  InstallFilePalette(request->bitmap, DecodedHeaderOf(*decoder));
  return FilterResultOf(AttachLineBuffers(decoder, buffers->plane, buffers->lineCapacity, buffers->output,
                                          buffers->lineCapacity, buffers->plane + buffers->heldOffset,
                                          buffers->heldCapacity));
}

// Feeds the chunks to the decoder and hands every line it gives to the
// host. The next chunk is read as soon as the last byte of a full one is
// taken, before the line that byte completes is handed over; a short
// chunk, once taken, ends the data. The lines that end inside a chunk go
// to the host from within the decoder's call (FeedDecoderLines).
int32_t DecodeAndHandOver(LoadRequest* request, ChunkReader* reader, StreamDecoder* decoder,
                          const LoadBuffers* buffers) {
  int32_t answer = CALLBACK_GO_ON;
  // The options are the host's: read afresh after every line, as a line
  // callback may change them for the lines after its own.
  auto handOver = [request, decoder, &answer](const uint8_t* line, int32_t firstIndex, int32_t lineCount) {
    answer = HandOverLine(request, line, firstIndex, lineCount);
    SetDecoderFlags(decoder, request->loadOptions->flags);
    return answer == CALLBACK_GO_ON;
  };
  for (;;) {
    SetDecoderFlags(decoder, request->loadOptions->flags);
    uint32_t taken = 0;
    int32_t event = FeedDecoderLines(decoder, reader->buffer + reader->position,
                                     reader->filled - reader->position, &taken, handOver);
    TakeFromChunk(reader, taken);
    if (event == RESULT_NEED_INPUT && ChunkReaderExhausted(reader)) event = EndDecoderInput(decoder);
    switch (event) {
      case RESULT_NEED_INPUT:
        break;
      case RESULT_HEADER: {
        int32_t accepted = AcceptHeader(request, decoder, buffers);
        if (accepted != SUCCESS) return accepted;
        break;
      }
      case RESULT_LINE: {
        // The copies of a replicated line go over in one loop.
        int32_t firstIndex = decoder->lineIndex;
        int32_t lineCount = decoder->copiesLeft + 1;
        while (TakeLineCopy(decoder)) {
        }
        int32_t given = HandOverLine(request, DecodedLineOf(*decoder), firstIndex, lineCount);
        if (given != CALLBACK_GO_ON) return given;
        break;
      }
      case FEED_STOPPED:
        return answer;
      case RESULT_DONE:
        return SUCCESS;
      default:
        return FilterResultOf(event);
    }
  }
}

// Everything between opening and closing the file.
int32_t LoadOpenFile(LoadRequest* request, int32_t fileHandle, int32_t colourOrderAtStart,
                     LoadBuffers* buffers) {
  const FileInfo* info = request->fileInfo;
  if (!IsDeliveredDepth(info->bitsPerPixel)) return ERR_FORMAT;
  SetUpBitmap(request->bitmap, info->bitsPerPixel, colourOrderAtStart);
  int32_t allocated = AllocateBuffers(request, buffers);
  if (allocated != SUCCESS) return allocated;
  ChunkReader reader{};
  StartChunkReader(&reader, fileHandle, buffers->input, request->chunkSize);
  // An image of no lines needs nothing of the file beyond the first read.
  if (info->height <= 0) return SUCCESS;
  DecoderSetup setup;
  setup.width = info->width;
  setup.height = info->height;
  setup.deliveredBits = info->bitsPerPixel;
  StreamDecoder decoder;
  StartDecoder(&decoder, setup);
  return DecodeAndHandOver(request, &reader, &decoder, buffers);
}

}  // namespace

void StartChunkReader(ChunkReader* reader, int32_t fileHandle, uint8_t* buffer, uint32_t chunkSize) {
  reader->fileHandle = fileHandle;
  reader->buffer = buffer;
  reader->chunkSize = chunkSize;
  RefillChunkReader(reader);
}

void TakeFromChunk(ChunkReader* reader, uint32_t count) {
  reader->position += count;
  if (reader->position == reader->chunkSize) RefillChunkReader(reader);
}

bool ChunkReaderExhausted(const ChunkReader* reader) { return reader->position >= reader->filled; }

uint64_t LineBufferBytes(int32_t fileWidth, int32_t bitmapWidth) {
  int32_t widest = fileWidth > bitmapWidth ? fileWidth : bitmapWidth;
  if (widest < 0) widest = 0;
  return LINE_BUFFER_BYTES_PER_PIXEL * static_cast<uint64_t>(widest) + LINE_BUFFER_SLACK;
}

int32_t LoadImage(LoadRequest* request) {
  // Noted before the bitmap is touched: the setting the host came with.
  int32_t colourOrderAtStart = request->bitmap->colourOrder;
  int32_t checked = CheckRequest(request);
  if (checked != SUCCESS) return checked;
  int32_t fileHandle = HostOpen(request->fileName, LOAD_OPEN_FLAGS, LOAD_PERMISSION);
  if (fileHandle == OPEN_FAILED) return ERR_OPEN;
  HostSeek(fileHandle, 0, 0, 0);
  LoadBuffers buffers{nullptr, nullptr, nullptr, 0, 0, 0};
  int32_t result = LoadOpenFile(request, fileHandle, colourOrderAtStart, &buffers);
  ReleaseLoad(fileHandle, &buffers);
  return result;
}

}  // namespace img
