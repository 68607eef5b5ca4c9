// img_load.cpp - the chunk reader and the loader behind fltLoad.
#include "img_load.h"

#include "img_decode.h"
#include "img_format.h"
#include "img_host_calls.h"
#include "img_palette.h"
#include "img_planes.h"

namespace img {
namespace {

constexpr char16_t SOURCE_FILE[] = u"img_load.cpp";

constexpr int32_t LOAD_OPEN_FLAGS = HOST_OPEN_READ;
constexpr int32_t LOAD_PERMISSION = HOST_PERMISSION_READ;

// The loader takes the header's first four words (version, header length,
// planes, pattern length) and skips the rest of a basic header up to the
// data start; an XIMG header it reads on to the end of its palette.
constexpr uint32_t HEADER_BYTES_TAKEN = HEADER_PATTERN_LENGTH + 2;
constexpr uint32_t HEADER_LENGTH_LOW_BYTE = HEADER_LENGTH + 1;
constexpr uint32_t BYTES_PER_HEADER_WORD = 2;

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

// ---- the loader ----------------------------------------------------------

struct LoadBuffers {
  uint8_t* input;   // chunk size bytes
  uint8_t* plane;   // LineBufferBytes; decoded planes of 4- and 8-plane lines
  uint8_t* output;  // LineBufferBytes; the line the host receives
  uint32_t lineCapacity;
};

// What the loader learnt from the file's header.
struct FileHeader {
  HeaderKind kind;
  int32_t planes;  // the file's own
  uint32_t patternLength;
  int32_t paletteCount;  // of an XIMG file's palette; 0 for 16- and 24-bit
  PaletteEntry palette[PALETTE_ENTRIES];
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

// A 24-bit line decodes to up to 21 bytes more than 3 bytes a pixel, its
// padding: more than 4 bytes a pixel + 16 at widths below 5. (Every other
// kind fits 4 bytes a pixel + 16, word-padded planes included.)
uint64_t LoadLineBytes(const LoadRequest* request) {
  const FileInfo* info = request->fileInfo;
  uint64_t lineBytes = LineBufferBytes(info->width, request->bitmap->width);
  if (info->bitsPerPixel != TRUE_COLOUR_BITS) return lineBytes;
  uint64_t decoded =
      static_cast<uint64_t>(LineByteCount(TRUE_COLOUR_PLANES, info->width)) + LINE_BUFFER_SLACK;
  return decoded > lineBytes ? decoded : lineBytes;
}

int32_t AllocateBuffers(const LoadRequest* request, LoadBuffers* buffers) {
  uint64_t lineBytes = LoadLineBytes(request);
  buffers->input = AllocateBlock(request->chunkSize, __LINE__);
  if (buffers->input == nullptr) return ERR_NOMEM;
  buffers->plane = AllocateBlock(lineBytes, __LINE__);
  if (buffers->plane == nullptr) return ERR_NOMEM;
  buffers->output = AllocateBlock(lineBytes, __LINE__);
  if (buffers->output == nullptr) return ERR_NOMEM;
  buffers->lineCapacity = static_cast<uint32_t>(lineBytes);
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

// The rest of an XIMG header, after its first four words: the marker, the
// colour model and the palette, taken through the reader entry by entry,
// so that every chunk size reads it. The data start follows the palette.
// A header that names another colour model or another depth than the
// probe saw is not one the loader can read; one that ends early is a
// truncated file.
int32_t TakeXimgHeader(ChunkReader* reader, const HeaderShape& shape, const FileInfo* info,
                       FileHeader* header) {
  if (DeliveredBitsPerPixel(shape.planes) != info->bitsPerPixel) return ERR_FORMAT;
  uint8_t start[XIMG_PALETTE_START] = {};
  if (!CopyFromReader(reader, start + HEADER_BYTES_TAKEN, XIMG_PALETTE_START - HEADER_BYTES_TAKEN))
    return ERR_CORRUPT;
  if (!HasXimgMark(start)) return ERR_FORMAT;
  if (ReadBigEndian16(start + HEADER_COLOUR_MODEL) != COLOUR_MODEL_RGB) return ERR_FORMAT;
  header->kind = shape.kind;
  header->planes = shape.planes;
  header->paletteCount = 0;
  if (shape.kind == HeaderKind::XIMG_GREY) header->paletteCount = FillXimgGreyPalette(header->palette);
  if (shape.kind != HeaderKind::XIMG_PALETTE) return SUCCESS;
  const int32_t entries = 1 << shape.planes;
  for (int32_t i = 0; i < entries; ++i) {
    uint8_t words[XIMG_ENTRY_BYTES];
    if (!CopyFromReader(reader, words, XIMG_ENTRY_BYTES)) return ERR_CORRUPT;
    header->palette[i] = XimgPaletteEntry(words);
  }
  header->paletteCount = entries;
  return SUCCESS;
}

// Takes the header through the reader, so that it may span chunks, and
// leaves the reader at the data start. A basic header's data start is
// twice byte 3; one below the words taken would put the pattern-length
// word among the records: the file changed after the probe, as it did when
// a basic header comes where the probe saw 24-bit lines, or planes of
// another depth.
int32_t TakeHeader(ChunkReader* reader, const FileInfo* info, FileHeader* header) {
  uint8_t words[HEADER_BYTES_TAKEN];
  if (!CopyFromReader(reader, words, HEADER_BYTES_TAKEN)) return ERR_CORRUPT;
  header->patternLength = ReadBigEndian16(words + HEADER_PATTERN_LENGTH);
  uint32_t headerWords = ReadBigEndian16(words + HEADER_LENGTH);
  uint32_t planes = ReadBigEndian16(words + HEADER_PLANES);
  // The marker is taken with the rest of an XIMG header.
  if (const HeaderShape* ximg = FindHeaderShape(headerWords, planes, true))
    return TakeXimgHeader(reader, *ximg, info, header);
  header->kind = HeaderKind::BASIC;
  header->planes = static_cast<int32_t>(planes);
  if (!IsBasicPlaneCount(header->planes) || DeliveredBitsPerPixel(header->planes) != info->bitsPerPixel)
    return ERR_FORMAT;
  uint32_t dataStart = BYTES_PER_HEADER_WORD * words[HEADER_LENGTH_LOW_BYTE];
  if (dataStart < HEADER_BYTES_TAKEN) return ERR_CORRUPT;
  if (!CopyFromReader(reader, nullptr, dataStart - HEADER_BYTES_TAKEN)) return ERR_CORRUPT;
  return SUCCESS;
}

// A basic file keeps the fixed palette installed before the header was
// read; 16- and 24-bit lines carry their colours.
void InstallFilePalette(BitmapDesc* bitmap, const FileHeader& header) {
  if (header.kind != HeaderKind::XIMG_PALETTE && header.kind != HeaderKind::XIMG_GREY) return;
  bitmap->paletteCount = header.paletteCount;
  HostSetPalette(bitmap, header.palette, header.paletteCount);
}

int32_t LineFlags(int32_t lineIndex, int32_t height) {
  int32_t flags = LINE_FLAGS_EVERY;
  if (lineIndex == 0) flags |= LINE_FIRST;
  if (lineIndex == height - 1) flags |= LINE_LAST;
  return flags;
}

// How a decoded line becomes the host's: the header's kind, the file's
// planes, the width, and how far apart the planes lie (ceil(W / 8), or
// that rounded up to even in a file of word-padded lines).
struct LineLayout {
  HeaderKind kind;
  int32_t planes;
  int32_t width;
  uint32_t planeStride;
};

// Basic and XIMG lines of 2 to 8 planes take one path: plane 0 is the
// value's lowest bit in both, and the planes a file lacks are zero.
void AssemblePixels(const LineLayout& layout, uint8_t* planeData, uint8_t* line, PlaneCode code) {
  if (layout.kind == HeaderKind::XIMG_TRUE_COLOUR) {
    AssembleTrueColour(planeData, layout.width, line);
    return;
  }
  if (layout.kind == HeaderKind::XIMG_HIGH_COLOUR) {
    AssembleHighColour(planeData, layout.width, line);
    return;
  }
  if (layout.planes == ONE_PLANE) return;
  ClearMissingPlanes(planeData, layout.planeStride, layout.planes);
  if (AssembledPlanes(layout.planes) == FOUR_PLANES)
    AssembleFourPlanes(planeData, layout.planeStride, layout.width, line, code);
  else
    AssembleEightPlanes(planeData, layout.planeStride, layout.width, line, code);
}

// Hands the decoded line to the host once for each image line it stands
// for, never past the last line, and moves *lineIndex past them; returns
// the host's answer, 1 when it took every copy.
int32_t HandOverLine(LoadRequest* request, uint8_t* lineBytes, int32_t lineRepeat, int32_t* lineIndex) {
  FileInfo* info = request->fileInfo;
  int32_t height = info->height;
  int32_t linesLeft = height - *lineIndex;
  int32_t lastIndex = *lineIndex + (lineRepeat < linesLeft ? lineRepeat : linesLeft);
  for (; *lineIndex < lastIndex; ++*lineIndex) {
    int32_t answer = request->lineCallback(info, request->bitmap, lineBytes, LineFlags(*lineIndex, height),
                                           *lineIndex, ONE_LINE, request->callbackValue);
    if (answer != CALLBACK_GO_ON) return answer;
  }
  return CALLBACK_GO_ON;
}

// The line byte counts of a file: exact, and with word-padded planes.
struct LineCounts {
  uint32_t exact;
  uint32_t padded;  // equal to exact where padding cannot differ
};

// Decodes every line, top line first, and hands each to the host; a line
// that a vertical replication record repeats is decoded once. The reader
// is a copy that nothing else can see, and its view of the chunk lives
// from one line to the next. Where the planes' padding could differ, the
// first line decides how the whole file is read (DecodeFirstLine).
template <Blocks BLOCKS>
int32_t DecodeAndHandOver(LoadRequest* request, ChunkReader* reader, const LoadBuffers* buffers,
                          uint8_t* destination, LineCounts counts, LineLayout layout,
                          uint32_t patternLength) {
  int32_t height = request->fileInfo->height;
  const PlaneCode planeCode = WidestPlaneCode();
  ChunkReader local = *reader;
  int32_t lineIndex = 0;
  uint32_t lineEnd = counts.exact;
  if (counts.padded != counts.exact) {
    bool padded = false;
    int32_t lineRepeat = 1;
    int32_t decoded = DecodeFirstLine(&local, destination, counts.exact, counts.padded, patternLength,
                                      request->loadOptions, &lineRepeat, &padded);
    *reader = local;
    if (decoded != SUCCESS) return decoded;
    if (padded) {
      lineEnd = counts.padded;
      layout.planeStride += 1;  // an odd ceil(W / 8), rounded up to even
    }
    AssemblePixels(layout, destination, buffers->output, planeCode);
    int32_t answer = HandOverLine(request, buffers->output, lineRepeat, &lineIndex);
    if (answer != CALLBACK_GO_ON) return answer;
  }
  LineBytes line{destination, lineEnd, buffers->lineCapacity};
  ChunkView view = ViewOf(local);
  int32_t result = SUCCESS;
  while (lineIndex < height) {
    int32_t lineRepeat = 1;
    result = DecodeRecords<BLOCKS>(&local, &view, line, patternLength, request->loadOptions, &lineRepeat);
    if (result != SUCCESS) break;
    AssemblePixels(layout, line.bytes, buffers->output, planeCode);
    int32_t answer = HandOverLine(request, buffers->output, lineRepeat, &lineIndex);
    if (answer != CALLBACK_GO_ON) {
      result = answer;
      break;
    }
  }
  HandBack(view, &local);
  *reader = local;
  return result;
}

int32_t DeliverLines(LoadRequest* request, ChunkReader* reader, const LoadBuffers* buffers,
                     const FileHeader& header) {
  FileInfo* info = request->fileInfo;
  int32_t lineByteCount = LineByteCount(header.planes, info->width);
  int32_t paddedByteCount = PaddedLineByteCount(header.planes, info->width);
  // A line that cannot fit its buffer could only be decoded past its end.
  if (lineByteCount < 0 || static_cast<uint32_t>(paddedByteCount) > buffers->lineCapacity) return ERR_CORRUPT;
  // A 1-plane line needs no assembly: it is decoded where the host gets it.
  uint8_t* destination = header.planes == ONE_PLANE ? buffers->output : buffers->plane;
  LineCounts counts{static_cast<uint32_t>(lineByteCount), static_cast<uint32_t>(paddedByteCount)};
  LineLayout layout{header.kind, header.planes, info->width, static_cast<uint32_t>((info->width + 7) / 8)};
  // The line buffer is the loader's own: whole blocks may write all of it.
  LineBytes widest{destination, counts.padded, buffers->lineCapacity};
  return BlocksAlwaysFit(widest)
             ? DecodeAndHandOver<Blocks::ALWAYS_FIT>(request, reader, buffers, destination, counts, layout,
                                                     header.patternLength)
             : DecodeAndHandOver<Blocks::TESTED>(request, reader, buffers, destination, counts, layout,
                                                 header.patternLength);
}

// Everything between opening and closing the file.
int32_t LoadOpenFile(LoadRequest* request, int32_t fileHandle, int32_t colourOrderAtStart,
                     LoadBuffers* buffers) {
  int32_t bitsPerPixel = request->fileInfo->bitsPerPixel;
  if (!IsDeliveredDepth(bitsPerPixel)) return ERR_FORMAT;
  SetUpBitmap(request->bitmap, bitsPerPixel, colourOrderAtStart);
  int32_t allocated = AllocateBuffers(request, buffers);
  if (allocated != SUCCESS) return allocated;
  ChunkReader reader{};
  StartChunkReader(&reader, fileHandle, buffers->input, request->chunkSize);
  // An image of no lines needs nothing of the file beyond the first read.
  if (request->fileInfo->height <= 0) return SUCCESS;
  FileHeader header{};
  int32_t taken = TakeHeader(&reader, request->fileInfo, &header);
  if (taken != SUCCESS) return taken;
  InstallFilePalette(request->bitmap, header);
  return DeliverLines(request, &reader, buffers, header);
}

}  // namespace

void RefillChunkReader(ChunkReader* reader) {
  reader->filled = ReadChunk(reader->fileHandle, reader->buffer, reader->chunkSize);
  reader->position = 0;
}

void StartChunkReader(ChunkReader* reader, int32_t fileHandle, uint8_t* buffer, uint32_t chunkSize) {
  reader->fileHandle = fileHandle;
  reader->buffer = buffer;
  reader->chunkSize = chunkSize;
  RefillChunkReader(reader);
}

bool ChunkReaderExhausted(ChunkReader* reader) { return reader->position >= reader->filled; }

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
  LoadBuffers buffers{nullptr, nullptr, nullptr, 0};
  int32_t result = LoadOpenFile(request, fileHandle, colourOrderAtStart, &buffers);
  ReleaseLoad(fileHandle, &buffers);
  return result;
}

}  // namespace img
