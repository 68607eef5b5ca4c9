// img_load.cpp - the scan-line decoder and the loader behind fltLoad.
#include "img_load.h"

#include <array>
#include <bit>
#include <cstring>

#include "img_format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The 256-bit plane code is built where the compiler can target AVX2 in
// single functions and ask the processor for it at run time.
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define IMG_HAS_AVX2_PATH 1
#include <immintrin.h>
#else
#define IMG_HAS_AVX2_PATH 0
#endif

namespace img {
namespace {

constexpr char16_t SOURCE_FILE[] = u"img_load.cpp";

constexpr int32_t LOAD_OPEN_FLAGS = HOST_OPEN_READ;
constexpr int32_t LOAD_PERMISSION = HOST_PERMISSION_READ;
constexpr int32_t OPEN_FAILED = -1;
constexpr int32_t CALLBACK_GO_ON = 1;
constexpr int32_t ONE_LINE = 1;  // the one line each callback call carries

// The loader takes the header's first four words (version, header length,
// planes, pattern length) and skips the rest up to the data start.
constexpr uint32_t HEADER_BYTES_TAKEN = HEADER_PATTERN_LENGTH + 2;
constexpr uint32_t HEADER_LENGTH_LOW_BYTE = HEADER_LENGTH + 1;
constexpr uint32_t BYTES_PER_HEADER_WORD = 2;

// Line buffers hold a line of the larger width at 32 bits per pixel, + 16.
constexpr uint64_t LINE_BUFFER_BYTES_PER_PIXEL = 4;
constexpr uint64_t LINE_BUFFER_SLACK = 16;
constexpr uint64_t LARGEST_BLOCK = UINT32_MAX;  // what HostAlloc can be asked for

constexpr int PIXELS_PER_PLANE_BYTE = 8;
constexpr int FOUR_PLANES = 4;
constexpr int EIGHT_PLANES = 8;
constexpr int PALETTE_ENTRIES = 256;

// ---- palettes ------------------------------------------------------------

struct Colour {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};

// A pixel with no bit set is paper, and paper is white in every depth: a 1
// bit of a 1-plane line is black ink.
constexpr Colour MONO_PALETTE[] = {{255, 255, 255}, {0, 0, 0}};

constexpr Colour COLOUR16_PALETTE[] = {
    {255, 255, 255}, {255, 0, 0},     {0, 255, 0},   {255, 255, 0}, {0, 0, 255}, {255, 0, 255},
    {0, 255, 255},   {170, 170, 170}, {85, 85, 85},  {170, 0, 0},   {0, 170, 0}, {170, 170, 0},
    {0, 0, 170},     {170, 0, 170},   {0, 170, 170}, {0, 0, 0},
};

constexpr int32_t MONO_COUNT = sizeof MONO_PALETTE / sizeof MONO_PALETTE[0];
constexpr int32_t COLOUR16_COUNT = sizeof COLOUR16_PALETTE / sizeof COLOUR16_PALETTE[0];
constexpr int32_t GREY_COUNT = PALETTE_ENTRIES;

PaletteEntry ToEntry(Colour colour) { return PaletteEntry{colour.blue, colour.green, colour.red, 0}; }

uint8_t MirrorBits(uint8_t value) {
  uint32_t v = value;
  v = ((v & 0xF0u) >> 4) | ((v & 0x0Fu) << 4);
  v = ((v & 0xCCu) >> 2) | ((v & 0x33u) << 2);
  v = ((v & 0xAAu) >> 1) | ((v & 0x55u) << 1);
  return static_cast<uint8_t>(v);
}

// Fills the palette of a file's number of planes; returns its entry count.
int32_t FillPalette(int32_t planes, PaletteEntry* palette) {
  if (planes == 1) {
    for (int32_t i = 0; i < MONO_COUNT; ++i) palette[i] = ToEntry(MONO_PALETTE[i]);
    return MONO_COUNT;
  }
  if (planes == FOUR_PLANES) {
    for (int32_t i = 0; i < COLOUR16_COUNT; ++i) palette[i] = ToEntry(COLOUR16_PALETTE[i]);
    return COLOUR16_COUNT;
  }
  // Plane 0 is a grey pixel's lowest bit, yet the grey's weightiest: a
  // pixel is 255 - (128 x plane 0 + 64 x plane 1 + ... + 1 x plane 7).
  for (int32_t i = 0; i < GREY_COUNT; ++i) {
    uint8_t grey = static_cast<uint8_t>(255 - MirrorBits(static_cast<uint8_t>(i)));
    palette[i] = PaletteEntry{grey, grey, grey, 0};
  }
  return GREY_COUNT;
}

// ---- plane assembly ------------------------------------------------------

// Eight pixels at a time: each plane byte goes through a table that moves
// its bit for pixel j (bit 7 - j) to the lowest bit of pixel j's place in a
// word of the finished line, as that word lies in memory; the planes,
// shifted by their weight and ORed, fill the word, which is stored whole.
constexpr bool LITTLE_ENDIAN_WORDS = std::endian::native == std::endian::little;

constexpr uint32_t WordBit(uint32_t lineByte, uint32_t shiftInByte, uint32_t wordBytes) {
  uint32_t significance = LITTLE_ENDIAN_WORDS ? lineByte : wordBytes - 1 - lineByte;
  return 8 * significance + shiftInByte;
}

// 4-bit pixels: pixel j in byte j / 2, the even one in the high nibble.
constexpr std::array<uint32_t, 256> MakeNibbleSpread() {
  std::array<uint32_t, 256> table{};
  for (uint32_t b = 0; b < 256; ++b)
    for (uint32_t j = 0; j < 8; ++j)
      if (b & (0x80u >> j)) table[b] |= 1u << WordBit(j / 2, j % 2 ? 0 : 4, sizeof(uint32_t));
  return table;
}

// 8-bit pixels: pixel j in byte j; the eight planes transpose an 8 x 8 bit
// block.
constexpr std::array<uint64_t, 256> MakeByteSpread() {
  std::array<uint64_t, 256> table{};
  for (uint32_t b = 0; b < 256; ++b)
    for (uint32_t j = 0; j < 8; ++j)
      if (b & (0x80u >> j)) table[b] |= uint64_t{1} << WordBit(j, 0, sizeof(uint64_t));
  return table;
}

constexpr std::array<uint32_t, 256> NIBBLE_SPREAD = MakeNibbleSpread();
constexpr std::array<uint64_t, 256> BYTE_SPREAD = MakeByteSpread();

// The pixel bits of a plane's last byte when it holds `pixels` of them.
uint8_t PixelMask(uint32_t pixels) { return static_cast<uint8_t>(0xFF00u >> pixels); }

// Plane 0 is the value's highest bit.
inline uint32_t FourPixelGroup(uint8_t plane0, uint8_t plane1, uint8_t plane2, uint8_t plane3) {
  return NIBBLE_SPREAD[plane0] << 3 | NIBBLE_SPREAD[plane1] << 2 | NIBBLE_SPREAD[plane2] << 1 |
         NIBBLE_SPREAD[plane3];
}

// Plane k is the value's bit k; `column` is the group's byte of plane 0.
inline uint64_t EightPixelGroup(const uint8_t* column, uint32_t planeBytes, uint8_t mask) {
  return BYTE_SPREAD[column[0] & mask] | BYTE_SPREAD[column[planeBytes] & mask] << 1 |
         BYTE_SPREAD[column[2 * planeBytes] & mask] << 2 | BYTE_SPREAD[column[3 * planeBytes] & mask] << 3 |
         BYTE_SPREAD[column[4 * planeBytes] & mask] << 4 | BYTE_SPREAD[column[5 * planeBytes] & mask] << 5 |
         BYTE_SPREAD[column[6 * planeBytes] & mask] << 6 | BYTE_SPREAD[column[7 * planeBytes] & mask] << 7;
}

// ---- plane assembly, sixteen plane bytes at a time ------------------------
//
// Where SSE2 is there (every x86-64 processor), sixteen groups of eight
// pixels are assembled at once. The groups' plane bytes are first gathered
// by byte interleaving, so that each lane of a register holds one group's
// plane bytes; a few masked shift-and-exchange steps ("delta swaps") then
// move every bit to its place in the finished line, for all lanes at once.
// A delta swap exchanges the bits at positions p (marked in mask) and
// p + delta. Elsewhere, and for the groups left over, the tables above do
// the work. Both give the same bytes.
#if defined(__SSE2__)

constexpr uint32_t GROUPS_PER_BLOCK = 16;  // plane bytes in a 128-bit register

inline __m128i DeltaSwap32(__m128i x, int delta, uint32_t mask) {
  __m128i t =
      _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi32(x, delta)), _mm_set1_epi32(static_cast<int>(mask)));
  return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi32(t, delta)));
}

inline __m128i DeltaSwap64(__m128i x, int delta, uint64_t mask) {
  __m128i t =
      _mm_and_si128(_mm_xor_si128(x, _mm_srli_epi64(x, delta)), _mm_set1_epi64x(static_cast<int64_t>(mask)));
  return _mm_xor_si128(x, _mm_xor_si128(t, _mm_slli_epi64(t, delta)));
}

inline __m128i LoadBlock(const uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

inline void StoreBlock(uint8_t* bytes, __m128i value) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), value);
}

// Four planes: a 32-bit lane holds a group's plane bytes, plane k in byte
// r, where r is k with its two bits exchanged (planes 0, 2, 1, 3). A bit's
// position in the lane is then 8r + b, b its bit in the plane byte; pixel
// 7 - b of the group. In the finished four bytes (pixel j in byte j / 2,
// the even pixel in the high nibble, plane 0 the nibble's highest bit) it
// belongs at 8 (3 - b / 2) + 4 (b mod 2) + 3 - k. Written as the bits of
// the position, from bit 4 down, that is (~b2 ~b1 b0 ~k1 ~k0) from
// (r1 r0 b2 b1 b0) = (k0 k1 b2 b1 b0): three exchanges of position bits.
uint32_t AssembleFourPlaneBlocks(const uint8_t* plane0, uint32_t planeBytes, uint32_t start,
                                 uint32_t wholeBytes, uint8_t* line) {
  constexpr uint32_t OUTPUT_BYTES_PER_GROUP = 4;
  uint32_t i = start;
  for (; i + GROUPS_PER_BLOCK <= wholeBytes; i += GROUPS_PER_BLOCK) {
    __m128i p0 = LoadBlock(plane0 + i);
    __m128i p1 = LoadBlock(plane0 + planeBytes + i);
    __m128i p2 = LoadBlock(plane0 + 2 * planeBytes + i);
    __m128i p3 = LoadBlock(plane0 + 3 * planeBytes + i);
    __m128i low02 = _mm_unpacklo_epi8(p0, p2);
    __m128i high02 = _mm_unpackhi_epi8(p0, p2);
    __m128i low13 = _mm_unpacklo_epi8(p1, p3);
    __m128i high13 = _mm_unpackhi_epi8(p1, p3);
    __m128i lanes[4] = {_mm_unpacklo_epi16(low02, low13), _mm_unpackhi_epi16(low02, low13),
                        _mm_unpacklo_epi16(high02, high13), _mm_unpackhi_epi16(high02, high13)};
    for (int quarter = 0; quarter < 4; ++quarter) {
      __m128i x = lanes[quarter];
      x = DeltaSwap32(x, 20, 0x00000F0Fu);  // position bits 4 and 2, each complemented
      x = DeltaSwap32(x, 10, 0x00330033u);  // position bits 3 and 1, each complemented
      x = DeltaSwap32(x, 3, 0x0A0A0A0Au);   // position bits 2 and 0
      StoreBlock(line + OUTPUT_BYTES_PER_GROUP * (i + 4 * quarter), x);
    }
  }
  return i;
}

// Eight planes: a 64-bit lane holds a group's plane bytes, plane 7 - r in
// byte r, so a bit for pixel 7 - b of plane k lies at 8 (7 - k) + b. Its
// place in the finished eight bytes is 8 (7 - b) + k: the lane, seen as an
// 8 x 8 bit matrix, is flipped about its anti-diagonal.
uint32_t AssembleEightPlaneBlocks(const uint8_t* plane0, uint32_t planeBytes, uint32_t start,
                                  uint32_t wholeBytes, uint8_t* line) {
  constexpr uint32_t OUTPUT_BYTES_PER_GROUP = 8;
  uint32_t i = start;
  for (; i + GROUPS_PER_BLOCK <= wholeBytes; i += GROUPS_PER_BLOCK) {
    __m128i p[EIGHT_PLANES];
    for (int k = 0; k < EIGHT_PLANES; ++k) p[k] = LoadBlock(plane0 + (EIGHT_PLANES - 1 - k) * planeBytes + i);
    // Interleaving bytes, then pairs, then quadruples of bytes gathers the
    // groups' plane bytes into 64-bit lanes, two groups a register.
    __m128i bytes[EIGHT_PLANES];
    __m128i pairs[EIGHT_PLANES];
    for (int k = 0; k < EIGHT_PLANES; k += 2) {
      bytes[k / 2] = _mm_unpacklo_epi8(p[k], p[k + 1]);
      bytes[k / 2 + 4] = _mm_unpackhi_epi8(p[k], p[k + 1]);
    }
    for (int h = 0; h < EIGHT_PLANES; h += 4) {
      pairs[h] = _mm_unpacklo_epi16(bytes[h], bytes[h + 1]);
      pairs[h + 1] = _mm_unpackhi_epi16(bytes[h], bytes[h + 1]);
      pairs[h + 2] = _mm_unpacklo_epi16(bytes[h + 2], bytes[h + 3]);
      pairs[h + 3] = _mm_unpackhi_epi16(bytes[h + 2], bytes[h + 3]);
    }
    for (int q = 0; q < 4; ++q) {
      int h = q < 2 ? 0 : 4;
      int part = q % 2;
      __m128i lanes[2] = {_mm_unpacklo_epi32(pairs[h + part], pairs[h + 2 + part]),
                          _mm_unpackhi_epi32(pairs[h + part], pairs[h + 2 + part])};
      for (int half = 0; half < 2; ++half) {
        __m128i x = lanes[half];
        x = DeltaSwap64(x, 9, 0x0055005500550055ull);
        x = DeltaSwap64(x, 18, 0x0000333300003333ull);
        x = DeltaSwap64(x, 36, 0x000000000F0F0F0Full);
        StoreBlock(line + OUTPUT_BYTES_PER_GROUP * (i + 4 * q + 2 * half), x);
      }
    }
  }
  return i;
}

#else

uint32_t AssembleFourPlaneBlocks(const uint8_t*, uint32_t, uint32_t start, uint32_t, uint8_t*) {
  return start;
}
uint32_t AssembleEightPlaneBlocks(const uint8_t*, uint32_t, uint32_t start, uint32_t, uint8_t*) {
  return start;
}

#endif

// ---- plane assembly, thirty-two plane bytes at a time -----------------------
//
// Where the processor has AVX2 (checked once a load), the same steps run
// on 256-bit registers. Their byte interleaving works within each 128-bit
// half, so a register holds groups from the first sixteen in its low half
// and the same groups of the next sixteen in its high half; the halves of
// two registers are exchanged before they are stored, to put the groups
// in line order.
#if IMG_HAS_AVX2_PATH

constexpr uint32_t GROUPS_PER_WIDE_BLOCK = 32;  // plane bytes in a 256-bit register
constexpr int LOW_HALVES = 0x20;                // of _mm256_permute2x128_si256
constexpr int HIGH_HALVES = 0x31;

[[gnu::target("avx2")]] inline __m256i DeltaSwap32Wide(__m256i x, int delta, uint32_t mask) {
  __m256i t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi32(x, delta)),
                               _mm256_set1_epi32(static_cast<int>(mask)));
  return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi32(t, delta)));
}

[[gnu::target("avx2")]] inline __m256i DeltaSwap64Wide(__m256i x, int delta, uint64_t mask) {
  __m256i t = _mm256_and_si256(_mm256_xor_si256(x, _mm256_srli_epi64(x, delta)),
                               _mm256_set1_epi64x(static_cast<int64_t>(mask)));
  return _mm256_xor_si256(x, _mm256_xor_si256(t, _mm256_slli_epi64(t, delta)));
}

[[gnu::target("avx2")]] inline __m256i LoadWideBlock(const uint8_t* bytes) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

[[gnu::target("avx2")]] inline void StoreWideBlock(uint8_t* bytes, __m256i value) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes), value);
}

// Stores the low halves of a and b, in that order, at `at`, and their high
// halves highOffset bytes (sixteen groups) further on.
[[gnu::target("avx2")]] inline void StoreHalves(uint8_t* at, uint32_t highOffset, __m256i a, __m256i b) {
  StoreWideBlock(at, _mm256_permute2x128_si256(a, b, LOW_HALVES));
  StoreWideBlock(at + highOffset, _mm256_permute2x128_si256(a, b, HIGH_HALVES));
}

[[gnu::target("avx2")]] uint32_t AssembleFourPlaneWideBlocks(const uint8_t* plane0, uint32_t planeBytes,
                                                             uint32_t wholeBytes, uint8_t* line) {
  constexpr uint32_t OUTPUT_BYTES_PER_GROUP = 4;
  constexpr uint32_t SIXTEEN_GROUPS = OUTPUT_BYTES_PER_GROUP * GROUPS_PER_BLOCK;
  uint32_t i = 0;
  for (; i + GROUPS_PER_WIDE_BLOCK <= wholeBytes; i += GROUPS_PER_WIDE_BLOCK) {
    __m256i p0 = LoadWideBlock(plane0 + i);
    __m256i p1 = LoadWideBlock(plane0 + planeBytes + i);
    __m256i p2 = LoadWideBlock(plane0 + 2 * planeBytes + i);
    __m256i p3 = LoadWideBlock(plane0 + 3 * planeBytes + i);
    __m256i low02 = _mm256_unpacklo_epi8(p0, p2);
    __m256i high02 = _mm256_unpackhi_epi8(p0, p2);
    __m256i low13 = _mm256_unpacklo_epi8(p1, p3);
    __m256i high13 = _mm256_unpackhi_epi8(p1, p3);
    __m256i lanes[4] = {_mm256_unpacklo_epi16(low02, low13), _mm256_unpackhi_epi16(low02, low13),
                        _mm256_unpacklo_epi16(high02, high13), _mm256_unpackhi_epi16(high02, high13)};
    for (__m256i& x : lanes) {
      x = DeltaSwap32Wide(x, 20, 0x00000F0Fu);
      x = DeltaSwap32Wide(x, 10, 0x00330033u);
      x = DeltaSwap32Wide(x, 3, 0x0A0A0A0Au);
    }
    // Quarter q's low half holds groups 4q to 4q + 3.
    uint8_t* at = line + OUTPUT_BYTES_PER_GROUP * i;
    StoreHalves(at, SIXTEEN_GROUPS, lanes[0], lanes[1]);
    StoreHalves(at + 8 * OUTPUT_BYTES_PER_GROUP, SIXTEEN_GROUPS, lanes[2], lanes[3]);
  }
  return i;
}

[[gnu::target("avx2")]] uint32_t AssembleEightPlaneWideBlocks(const uint8_t* plane0, uint32_t planeBytes,
                                                              uint32_t wholeBytes, uint8_t* line) {
  constexpr uint32_t OUTPUT_BYTES_PER_GROUP = 8;
  constexpr uint32_t SIXTEEN_GROUPS = OUTPUT_BYTES_PER_GROUP * GROUPS_PER_BLOCK;
  uint32_t i = 0;
  for (; i + GROUPS_PER_WIDE_BLOCK <= wholeBytes; i += GROUPS_PER_WIDE_BLOCK) {
    __m256i p[EIGHT_PLANES];
    for (int k = 0; k < EIGHT_PLANES; ++k)
      p[k] = LoadWideBlock(plane0 + (EIGHT_PLANES - 1 - k) * planeBytes + i);
    __m256i bytes[EIGHT_PLANES];
    __m256i pairs[EIGHT_PLANES];
    for (int k = 0; k < EIGHT_PLANES; k += 2) {
      bytes[k / 2] = _mm256_unpacklo_epi8(p[k], p[k + 1]);
      bytes[k / 2 + 4] = _mm256_unpackhi_epi8(p[k], p[k + 1]);
    }
    for (int h = 0; h < EIGHT_PLANES; h += 4) {
      pairs[h] = _mm256_unpacklo_epi16(bytes[h], bytes[h + 1]);
      pairs[h + 1] = _mm256_unpackhi_epi16(bytes[h], bytes[h + 1]);
      pairs[h + 2] = _mm256_unpacklo_epi16(bytes[h + 2], bytes[h + 3]);
      pairs[h + 3] = _mm256_unpackhi_epi16(bytes[h + 2], bytes[h + 3]);
    }
    for (int q = 0; q < 4; ++q) {
      int h = q < 2 ? 0 : 4;
      int part = q % 2;
      __m256i lanes[2] = {_mm256_unpacklo_epi32(pairs[h + part], pairs[h + 2 + part]),
                          _mm256_unpackhi_epi32(pairs[h + part], pairs[h + 2 + part])};
      for (__m256i& x : lanes) {
        x = DeltaSwap64Wide(x, 9, 0x0055005500550055ull);
        x = DeltaSwap64Wide(x, 18, 0x0000333300003333ull);
        x = DeltaSwap64Wide(x, 36, 0x000000000F0F0F0Full);
      }
      // The two low halves hold groups 4q to 4q + 3.
      StoreHalves(line + OUTPUT_BYTES_PER_GROUP * (i + 4 * q), SIXTEEN_GROUPS, lanes[0], lanes[1]);
    }
  }
  return i;
}

bool ProcessorHasAvx2() { return __builtin_cpu_supports("avx2"); }

#else

uint32_t AssembleFourPlaneWideBlocks(const uint8_t*, uint32_t, uint32_t, uint8_t*) { return 0; }
uint32_t AssembleEightPlaneWideBlocks(const uint8_t*, uint32_t, uint32_t, uint8_t*) { return 0; }

#endif

// The blocks a kind of plane code assembles; the groups after them are
// left to the tables. Returns the number of groups done.
uint32_t AssembleFourPlaneGroups(PlaneCode code, const uint8_t* planes, uint32_t planeBytes,
                                 uint32_t wholeBytes, uint8_t* line) {
  if (code == PlaneCode::TABLES) return 0;
  uint32_t done =
      code == PlaneCode::AVX2 ? AssembleFourPlaneWideBlocks(planes, planeBytes, wholeBytes, line) : 0;
  return AssembleFourPlaneBlocks(planes, planeBytes, done, wholeBytes, line);
}

uint32_t AssembleEightPlaneGroups(PlaneCode code, const uint8_t* planes, uint32_t planeBytes,
                                  uint32_t wholeBytes, uint8_t* line) {
  if (code == PlaneCode::TABLES) return 0;
  uint32_t done =
      code == PlaneCode::AVX2 ? AssembleEightPlaneWideBlocks(planes, planeBytes, wholeBytes, line) : 0;
  return AssembleEightPlaneBlocks(planes, planeBytes, done, wholeBytes, line);
}

// ---- the chunk reader ----------------------------------------------------

// The bytes a read placed: a negative count placed none, and a count above
// the chunk size cannot have placed more than the buffer holds. Takes
// values, not the reader, so that a reader held in registers stays there.
uint32_t ReadChunk(int32_t fileHandle, uint8_t* buffer, uint32_t chunkSize) {
  int32_t count = HostRead(fileHandle, buffer, chunkSize);
  if (count < 0) return 0;
  return static_cast<uint32_t>(count) < chunkSize ? static_cast<uint32_t>(count) : chunkSize;
}

void Refill(ChunkReader* reader) {
  reader->filled = ReadChunk(reader->fileHandle, reader->buffer, reader->chunkSize);
  reader->position = 0;
}

// After bytes were taken: the last byte of a full chunk brings the next.
// A short chunk is the end of the data and is never followed by a read.
inline void AfterTaking(ChunkReader* reader) {
  if (reader->position == reader->chunkSize) Refill(reader);
}

inline bool TakeByte(ChunkReader* reader, uint8_t* byte) {
  if (reader->position >= reader->filled) return false;
  *byte = reader->buffer[reader->position++];
  AfterTaking(reader);
  return true;
}

// Copies within each chunk in one piece; destination nullptr drops them.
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

// ---- records -------------------------------------------------------------

// The bytes of a pattern run after its first instance, each a copy of what
// is already there: the copied stretch doubles every time.
void RepeatPattern(uint8_t* start, uint32_t patternLength, uint32_t total) {
  uint32_t done = patternLength;
  while (done < total) {
    uint32_t part = total - done < done ? total - done : done;
    std::memcpy(start + done, start, part);
    done += part;
  }
}

int32_t DecodeBitString(ChunkReader* reader, uint8_t* out, uint32_t room) {
  uint8_t count = 0;
  if (!TakeByte(reader, &count)) return ERR_CORRUPT;
  if (count > room) return ERR_CORRUPT;
  return CopyFromReader(reader, out, count) ? static_cast<int32_t>(count) : ERR_CORRUPT;
}

// A record 00 n: a pattern run for n > 0, else a vertical replication
// record 00 00 a b. Returns the bytes stored or ERR_CORRUPT.
int32_t DecodePatternOrReplication(ChunkReader* reader, uint8_t* out, uint32_t room, uint32_t patternLength,
                                   bool atLineStart, int32_t* lineRepeat) {
  uint8_t repetitions = 0;
  if (!TakeByte(reader, &repetitions)) return ERR_CORRUPT;
  if (repetitions == 0) {
    uint8_t mark = 0;
    uint8_t lines = 0;
    if (!TakeByte(reader, &mark) || !TakeByte(reader, &lines)) return ERR_CORRUPT;
    // 00 00 FF n before any byte of the line makes the line count for n
    // lines (0 for 1); the last such record wins. Anywhere else, or with
    // another mark, it is taken and has no effect.
    if (atLineStart && mark == VERTICAL_REPLICATION_MARK) *lineRepeat = lines == 0 ? 1 : lines;
    return 0;
  }
  uint32_t total = repetitions * patternLength;  // at most 255 x 65535
  if (total > room) return ERR_CORRUPT;
  if (total == 0) return 0;  // a pattern of no bytes
  if (patternLength == 1) {
    uint8_t value = 0;
    if (!TakeByte(reader, &value)) return ERR_CORRUPT;
    std::memset(out, value, total);
  } else {
    if (!CopyFromReader(reader, out, patternLength)) return ERR_CORRUPT;
    RepeatPattern(out, patternLength, total);
  }
  return static_cast<int32_t>(total);
}

int32_t DecodeSolidRun(uint8_t first, uint8_t* out, uint32_t room, const LoadOptions* options) {
  uint32_t count = first & SOLID_RUN_COUNT_MASK;
  if (count > room) {
    // Only a solid run may be cut at the end of its line, and only when
    // the host asks; the rest of its count is dropped.
    if ((options->flags & CLIP_SOLID_RUNS) == 0) return ERR_CORRUPT;
    count = room;
  }
  std::memset(out, (first & SOLID_RUN_ONES) ? 0xFF : 0x00, count);
  return static_cast<int32_t>(count);
}

// One record, taken through the reader byte by byte: for records near the
// chunk's end (which may span chunks or end the data) and for those that
// do not fit the line. Returns the bytes stored or ERR_CORRUPT.
int32_t DecodeRecordCarefully(ChunkReader* reader, uint8_t* out, uint32_t room, uint32_t patternLength,
                              const LoadOptions* options, bool atLineStart, int32_t* lineRepeat) {
  uint8_t first = 0;
  if (!TakeByte(reader, &first)) return ERR_CORRUPT;
  if (first == RECORD_PATTERN_RUN)
    return DecodePatternOrReplication(reader, out, room, patternLength, atLineStart, lineRepeat);
  if (first == RECORD_BIT_STRING) return DecodeBitString(reader, out, room);
  return DecodeSolidRun(first, out, room, options);
}

// ---- records inside the chunk ----------------------------------------------
//
// Nearly every record lies wholly inside the bytes of the current chunk.
// Those are decoded straight from the buffer: a test of the chunk's end
// and one of the line's room, then the bytes move in whole blocks of fixed
// size, which compile to a few wide loads and stores instead of a call
// that sorts out the count first.
//
// A record decoded there must end before the last byte the read placed,
// and a bit string's whole blocks must be read from those bytes, so the
// refill after a full chunk's last byte, and the end of the data, stay
// with the careful path. Every record's head (4 bytes at most) is tested
// once at the top of the loop; a bit string tests its bytes as well.
constexpr uint32_t BLOCK_BYTES = 32;
constexpr uint32_t LARGEST_COUNT = 255;  // of a count byte
constexpr uint32_t BIT_STRING_HEAD_BYTES = 2;
constexpr uint32_t SOLID_RUN_HEAD_BYTES = 1;
constexpr uint32_t PATTERN_RUN_BYTES = 3;  // 00 n v: a pattern of one byte
constexpr uint32_t REPLICATION_BYTES = 4;  // 00 00 mark n
constexpr uint32_t LONGEST_HEAD = REPLICATION_BYTES;

constexpr uint32_t RoundUpToBlock(uint32_t count) {
  return (count + BLOCK_BYTES - 1) / BLOCK_BYTES * BLOCK_BYTES;
}

// The chunk bytes from a bit string's start that its whole blocks read,
// one more than it takes at least.
constexpr uint32_t BitStringReach(uint32_t count) {
  return BIT_STRING_HEAD_BYTES + RoundUpToBlock(count + 1);
}

// A line being decoded: its bytes are bytes[0, lineEnd). Whole blocks may
// write up to writableEnd (at least lineEnd): past the line only in a
// buffer of the loader's own, whose bytes after the line nobody reads. The
// bytes a block writes past its record inside the line are overwritten by
// the records that follow.
struct LineBytes {
  uint8_t* bytes;
  uint32_t lineEnd;
  uint32_t writableEnd;
};

// Whether every record's whole blocks fit below the writable end: so when
// a block more than the line is writable (the loader's buffers). A line of
// its exact size tests each record and takes the last ones exactly.
enum class Blocks { ALWAYS_FIT, TESTED };

// The bytes the whole blocks for count bytes write: the first block goes
// out even for none.
constexpr uint32_t BlockBytesFor(uint32_t count) { return count == 0 ? BLOCK_BYTES : RoundUpToBlock(count); }

bool BlocksAlwaysFit(const LineBytes& line) { return line.writableEnd - line.lineEnd >= BLOCK_BYTES; }

constexpr uint64_t EVERY_BYTE_ONE = 0x0101010101010101ull;
constexpr uint32_t WORD_BYTES = sizeof(uint64_t);

// A block of 00 bytes, then one of FF bytes: what solid runs copy.
constexpr std::array<uint8_t, 2 * BLOCK_BYTES> MakeSolidBlocks() {
  std::array<uint8_t, 2 * BLOCK_BYTES> blocks{};
  for (uint32_t i = BLOCK_BYTES; i < blocks.size(); ++i) blocks[i] = 0xFF;
  return blocks;
}

constexpr std::array<uint8_t, 2 * BLOCK_BYTES> SOLID_BLOCKS = MakeSolidBlocks();

// The block of a solid run's value: FF for a head with its high bit set.
inline const uint8_t* SolidBlock(uint32_t head) { return SOLID_BLOCKS.data() + (head >> 7) * BLOCK_BYTES; }

// The blocks after a record's first: most records of most lines take one
// block, so the loop over the rest is kept out of the way.
inline void CopyFurtherBlocks(uint8_t* out, const uint8_t* from, uint32_t count) {
  for (uint32_t done = BLOCK_BYTES; done < count; done += BLOCK_BYTES)
    std::memcpy(out + done, from + done, BLOCK_BYTES);
}

inline void RepeatFurtherBlocks(uint8_t* out, const uint8_t* block, uint32_t count) {
  for (uint32_t done = BLOCK_BYTES; done < count; done += BLOCK_BYTES)
    std::memcpy(out + done, block, BLOCK_BYTES);
}

// Copies count bytes in whole blocks where they fit below the writable
// end (blockRoom bytes from out), exactly otherwise.
template <Blocks BLOCKS>
inline void CopyRecordBytes(uint8_t* out, const uint8_t* from, uint32_t count, uint32_t blockRoom) {
  if (BLOCKS == Blocks::TESTED && BlockBytesFor(count) > blockRoom) {
    std::memcpy(out, from, count);
    return;
  }
  std::memcpy(out, from, BLOCK_BYTES);
  if (count > BLOCK_BYTES) [[unlikely]]
    CopyFurtherBlocks(out, from, count);
}

// Stores count copies of the block's byte, likewise.
template <Blocks BLOCKS>
inline void RepeatBlock(uint8_t* out, const uint8_t* block, uint32_t count, uint32_t blockRoom) {
  if (BLOCKS == Blocks::TESTED && BlockBytesFor(count) > blockRoom) {
    std::memset(out, block[0], count);
    return;
  }
  std::memcpy(out, block, BLOCK_BYTES);
  if (count > BLOCK_BYTES) [[unlikely]]
    RepeatFurtherBlocks(out, block, count);
}

// Fills count bytes with the byte that `word` repeats, likewise.
template <Blocks BLOCKS>
inline void FillRecordBytes(uint8_t* out, uint64_t word, uint32_t count, uint32_t blockRoom) {
  if (BLOCKS == Blocks::TESTED && BlockBytesFor(count) > blockRoom) {
    std::memset(out, static_cast<uint8_t>(word), count);
    return;
  }
  uint32_t done = 0;
  do {
    for (uint32_t w = 0; w < BLOCK_BYTES; w += WORD_BYTES) std::memcpy(out + done + w, &word, WORD_BYTES);
    done += BLOCK_BYTES;
  } while (done < count);
}

// The unread bytes of the current chunk as the loop over records inside
// it sees them. It is made from the reader when a line starts or the
// careful path has taken bytes (and perhaps read the next chunk), and
// handed back to the reader before the careful path runs, so that from
// one line to the next it stays in registers.
struct ChunkView {
  const uint8_t* at;         // the next byte to take
  const uint8_t* end;        // past the bytes the last read placed
  const uint8_t* headsEnd;   // a record starting before has its whole head before the last byte
  const uint8_t* anyLength;  // a bit string starting before has room for the longest
};

inline ChunkView ViewOf(const ChunkReader& reader) {
  constexpr uint32_t LONGEST_REACH = BitStringReach(LARGEST_COUNT);
  const uint8_t* buffer = reader.buffer;
  uint32_t filled = reader.filled;
  // A chunk of no more than a head leaves everything to the careful path.
  const uint8_t* headsEnd = filled > LONGEST_HEAD ? buffer + filled - LONGEST_HEAD : buffer;
  const uint8_t* anyLength = buffer + (filled >= LONGEST_REACH ? filled - LONGEST_REACH : 0);
  return ChunkView{buffer + reader.position, buffer + filled, headsEnd, anyLength};
}

inline void HandBack(const ChunkView& view, ChunkReader* reader) {
  reader->position = static_cast<uint32_t>(view.at - reader->buffer);
}

// Decodes records from the chunk while they lie inside it, and stops at
// the line's end or before a record the careful path must take: one that
// meets the chunk's end, one that does not fit the line (which the careful
// path clips or refuses), a pattern run of a pattern length other than 1.
// Returns the bytes of the line stored so far.
template <Blocks BLOCKS>
inline uint32_t DecodeInsideChunk(ChunkView* view, const LineBytes& line, uint32_t stored,
                                  uint32_t patternLength, int32_t* lineRepeat) {
  // Locals, not the records: the line's stores could alias those.
  uint8_t* const lineStart = line.bytes;
  uint8_t* const lineEnd = line.bytes + line.lineEnd;
  uint8_t* const writableEnd = line.bytes + line.writableEnd;
  uint8_t* out = lineStart + stored;
  const uint8_t* at = view->at;
  const uint8_t* const end = view->end;
  const uint8_t* const headsEnd = view->headsEnd;
  const uint8_t* const anyLength = view->anyLength;
  // What is left of the line, kept beside out so that a record's test
  // against it is one comparison.
  uint32_t room = static_cast<uint32_t>(lineEnd - out);
  while (room != 0 && at < headsEnd) {
    uint32_t first = at[0];
    if (first == RECORD_BIT_STRING) {
      uint32_t count = at[1];
      if (count > room) break;
      if (at >= anyLength && BitStringReach(count) > static_cast<uint32_t>(end - at)) break;
      CopyRecordBytes<BLOCKS>(out, at + BIT_STRING_HEAD_BYTES, count,
                              static_cast<uint32_t>(writableEnd - out));
      at += BIT_STRING_HEAD_BYTES + count;
      out += count;
      room -= count;
    } else if (first != RECORD_PATTERN_RUN) {
      uint32_t count = first & SOLID_RUN_COUNT_MASK;
      if (count > room) break;
      RepeatBlock<BLOCKS>(out, SolidBlock(first), count, static_cast<uint32_t>(writableEnd - out));
      at += SOLID_RUN_HEAD_BYTES;
      out += count;
      room -= count;
    } else if (at[1] == 0) {
      // As in the careful path: only before the line's first byte, and
      // only with the mark, does it set the line's count.
      if (out == lineStart && at[2] == VERTICAL_REPLICATION_MARK) *lineRepeat = at[3] == 0 ? 1 : at[3];
      at += REPLICATION_BYTES;
    } else {
      uint32_t count = at[1];
      if (patternLength != 1 || count > room) break;
      FillRecordBytes<BLOCKS>(out, EVERY_BYTE_ONE * at[2], count, static_cast<uint32_t>(writableEnd - out));
      at += PATTERN_RUN_BYTES;
      out += count;
      room -= count;
    }
  }
  view->at = at;
  return static_cast<uint32_t>(out - lineStart);
}

// Every record is checked against what is left of the line before it
// stores a byte; one that would pass the line's end is refused whole.
template <Blocks BLOCKS>
inline int32_t DecodeRecords(ChunkReader* reader, ChunkView* view, const LineBytes& line,
                             uint32_t patternLength, const LoadOptions* options, int32_t* lineRepeat) {
  uint32_t stored = 0;
  for (;;) {
    stored = DecodeInsideChunk<BLOCKS>(view, line, stored, patternLength, lineRepeat);
    if (stored >= line.lineEnd) return SUCCESS;
    HandBack(*view, reader);
    int32_t produced = DecodeRecordCarefully(reader, line.bytes + stored, line.lineEnd - stored,
                                             patternLength, options, stored == 0, lineRepeat);
    *view = ViewOf(*reader);
    if (produced < 0) return ERR_CORRUPT;
    stored += static_cast<uint32_t>(produced);
  }
}

// DecodeScanLine's work, with whole blocks allowed to write up to
// writableEnd bytes of destination when that is more than the line.
int32_t DecodeLine(ChunkReader* reader, uint8_t* destination, uint32_t capacity, int32_t lineByteCount,
                   uint32_t writableEnd, uint32_t patternLength, const LoadOptions* options,
                   int32_t* lineRepeat) {
  *lineRepeat = 1;
  // A line that cannot fit its buffer could only be decoded past its end.
  if (lineByteCount < 0 || static_cast<uint32_t>(lineByteCount) > capacity) return ERR_CORRUPT;
  uint32_t lineEnd = static_cast<uint32_t>(lineByteCount);
  LineBytes line{destination, lineEnd, writableEnd > lineEnd ? writableEnd : lineEnd};
  // The line is decoded over a copy of the reader that nothing else can
  // see, so that its position stays in registers across the copies.
  ChunkReader local = *reader;
  ChunkView view = ViewOf(local);
  int32_t result =
      BlocksAlwaysFit(line)
          ? DecodeRecords<Blocks::ALWAYS_FIT>(&local, &view, line, patternLength, options, lineRepeat)
          : DecodeRecords<Blocks::TESTED>(&local, &view, line, patternLength, options, lineRepeat);
  HandBack(view, &local);
  *reader = local;
  return result;
}

// ---- the loader ----------------------------------------------------------

struct LoadBuffers {
  uint8_t* input;   // chunk size bytes
  uint8_t* plane;   // LineBufferBytes; decoded planes of 4- and 8-plane lines
  uint8_t* output;  // LineBufferBytes; the line the host receives
  uint32_t lineCapacity;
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

bool IsReadableDepth(int32_t planes) {
  return planes == 1 || planes == FOUR_PLANES || planes == EIGHT_PLANES;
}

void SetUpBitmap(BitmapDesc* bitmap, int32_t planes, int32_t colourOrderAtStart) {
  PaletteEntry palette[PALETTE_ENTRIES] = {};
  bitmap->paletteCount = FillPalette(planes, palette);
  HostSetPalette(bitmap, palette, bitmap->paletteCount);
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

int32_t AllocateBuffers(const LoadRequest* request, LoadBuffers* buffers) {
  uint64_t lineBytes = LineBufferBytes(request->fileInfo->width, request->bitmap->width);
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

// Takes the header through the reader, so that it may span chunks, and
// leaves the reader at the data start (twice byte 3). A data start below
// the words taken would put the pattern-length word among the records: the
// file changed after the probe.
int32_t TakeHeader(ChunkReader* reader, uint32_t* patternLength) {
  uint8_t header[HEADER_BYTES_TAKEN];
  if (!CopyFromReader(reader, header, HEADER_BYTES_TAKEN)) return ERR_CORRUPT;
  uint32_t dataStart = BYTES_PER_HEADER_WORD * header[HEADER_LENGTH_LOW_BYTE];
  if (dataStart < HEADER_BYTES_TAKEN) return ERR_CORRUPT;
  if (!CopyFromReader(reader, nullptr, dataStart - HEADER_BYTES_TAKEN)) return ERR_CORRUPT;
  *patternLength = ReadBigEndian16(header + HEADER_PATTERN_LENGTH);
  return SUCCESS;
}

int32_t LineFlags(int32_t lineIndex, int32_t height) {
  int32_t flags = LINE_FLAGS_EVERY;
  if (lineIndex == 0) flags |= LINE_FIRST;
  if (lineIndex == height - 1) flags |= LINE_LAST;
  return flags;
}

void AssemblePixels(int32_t planes, const uint8_t* planeData, int32_t width, uint8_t* line, PlaneCode code) {
  if (planes == FOUR_PLANES) AssembleFourPlanes(planeData, width, line, code);
  if (planes == EIGHT_PLANES) AssembleEightPlanes(planeData, width, line, code);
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

// Decodes every line, top line first, and hands each to the host; a line
// that a vertical replication record repeats is decoded once. The reader
// is a copy that nothing else can see, so that it stays in registers
// across the host's calls.
template <Blocks BLOCKS>
int32_t DecodeAndHandOver(LoadRequest* request, ChunkReader* reader, const LoadBuffers* buffers,
                          const LineBytes& line, uint32_t patternLength) {
  int32_t planes = request->fileInfo->bitsPerPixel;
  int32_t height = request->fileInfo->height;
  const PlaneCode planeCode = WidestPlaneCode();
  ChunkReader local = *reader;
  ChunkView view = ViewOf(local);
  int32_t result = SUCCESS;
  for (int32_t lineIndex = 0; lineIndex < height;) {
    int32_t lineRepeat = 1;
    result = DecodeRecords<BLOCKS>(&local, &view, line, patternLength, request->loadOptions, &lineRepeat);
    if (result != SUCCESS) break;
    AssemblePixels(planes, line.bytes, request->fileInfo->width, buffers->output, planeCode);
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
                     uint32_t patternLength) {
  FileInfo* info = request->fileInfo;
  int32_t lineByteCount = LineByteCount(info->bitsPerPixel, info->width);
  // A line that cannot fit its buffer could only be decoded past its end.
  if (lineByteCount < 0 || static_cast<uint32_t>(lineByteCount) > buffers->lineCapacity) return ERR_CORRUPT;
  // A 1-plane line needs no assembly: it is decoded where the host gets it.
  uint8_t* destination = info->bitsPerPixel == 1 ? buffers->output : buffers->plane;
  // The line buffer is the loader's own: whole blocks may write all of it.
  LineBytes line{destination, static_cast<uint32_t>(lineByteCount), buffers->lineCapacity};
  return BlocksAlwaysFit(line)
             ? DecodeAndHandOver<Blocks::ALWAYS_FIT>(request, reader, buffers, line, patternLength)
             : DecodeAndHandOver<Blocks::TESTED>(request, reader, buffers, line, patternLength);
}

// Everything between opening and closing the file.
int32_t LoadOpenFile(LoadRequest* request, int32_t fileHandle, int32_t colourOrderAtStart,
                     LoadBuffers* buffers) {
  int32_t planes = request->fileInfo->bitsPerPixel;
  if (!IsReadableDepth(planes)) return ERR_FORMAT;
  SetUpBitmap(request->bitmap, planes, colourOrderAtStart);
  int32_t allocated = AllocateBuffers(request, buffers);
  if (allocated != SUCCESS) return allocated;
  ChunkReader reader{};
  StartChunkReader(&reader, fileHandle, buffers->input, request->chunkSize);
  // An image of no lines needs nothing of the file beyond the first read.
  if (request->fileInfo->height <= 0) return SUCCESS;
  uint32_t patternLength = 0;
  int32_t header = TakeHeader(&reader, &patternLength);
  if (header != SUCCESS) return header;
  return DeliverLines(request, &reader, buffers, patternLength);
}

}  // namespace

void StartChunkReader(ChunkReader* reader, int32_t fileHandle, uint8_t* buffer, uint32_t chunkSize) {
  reader->fileHandle = fileHandle;
  reader->buffer = buffer;
  reader->chunkSize = chunkSize;
  Refill(reader);
}

bool ChunkReaderExhausted(ChunkReader* reader) { return reader->position >= reader->filled; }

bool TakeBytes(ChunkReader* reader, uint8_t* destination, uint32_t count) {
  return CopyFromReader(reader, destination, count);
}

int32_t DecodeScanLine(ChunkReader* reader, uint8_t* destination, uint32_t capacity, int32_t lineByteCount,
                       uint32_t patternLength, const LoadOptions* options, int32_t* lineRepeat) {
  // Only the line's bytes are written.
  uint32_t lineEnd = lineByteCount > 0 ? static_cast<uint32_t>(lineByteCount) : 0;
  return DecodeLine(reader, destination, capacity, lineByteCount, lineEnd, patternLength, options,
                    lineRepeat);
}

PlaneCode WidestPlaneCode() {
#if IMG_HAS_AVX2_PATH
  if (ProcessorHasAvx2()) return PlaneCode::AVX2;
#endif
#if defined(__SSE2__)
  return PlaneCode::SSE2;
#else
  return PlaneCode::TABLES;
#endif
}

void AssembleFourPlanes(const uint8_t* planes, int32_t width, uint8_t* line, PlaneCode code) {
  uint32_t pixels = width > 0 ? static_cast<uint32_t>(width) : 0;
  uint32_t planeBytes = (pixels + PIXELS_PER_PLANE_BYTE - 1) / PIXELS_PER_PLANE_BYTE;
  uint32_t wholeBytes = pixels / PIXELS_PER_PLANE_BYTE;
  const uint8_t* plane0 = planes;
  const uint8_t* plane1 = plane0 + planeBytes;
  const uint8_t* plane2 = plane1 + planeBytes;
  const uint8_t* plane3 = plane2 + planeBytes;
  for (uint32_t i = AssembleFourPlaneGroups(code, planes, planeBytes, wholeBytes, line); i < wholeBytes;
       ++i) {
    uint32_t group = FourPixelGroup(plane0[i], plane1[i], plane2[i], plane3[i]);
    std::memcpy(line + sizeof group * i, &group, sizeof group);
  }
  uint32_t lastPixels = pixels % PIXELS_PER_PLANE_BYTE;
  if (lastPixels == 0) return;
  // The padding bits are masked off, so the low nibble after an odd width
  // is 0, whatever the file holds there.
  uint8_t mask = PixelMask(lastPixels);
  uint32_t i = wholeBytes;
  uint32_t group = FourPixelGroup(plane0[i] & mask, plane1[i] & mask, plane2[i] & mask, plane3[i] & mask);
  std::memcpy(line + sizeof group * i, &group, (lastPixels + 1) / 2);
}

void AssembleEightPlanes(const uint8_t* planes, int32_t width, uint8_t* line, PlaneCode code) {
  uint32_t pixels = width > 0 ? static_cast<uint32_t>(width) : 0;
  uint32_t planeBytes = (pixels + PIXELS_PER_PLANE_BYTE - 1) / PIXELS_PER_PLANE_BYTE;
  uint32_t wholeBytes = pixels / PIXELS_PER_PLANE_BYTE;
  for (uint32_t i = AssembleEightPlaneGroups(code, planes, planeBytes, wholeBytes, line); i < wholeBytes;
       ++i) {
    uint64_t group = EightPixelGroup(planes + i, planeBytes, 0xFF);
    std::memcpy(line + sizeof group * i, &group, sizeof group);
  }
  uint32_t lastPixels = pixels % PIXELS_PER_PLANE_BYTE;
  if (lastPixels == 0) return;
  uint64_t group = EightPixelGroup(planes + wholeBytes, planeBytes, PixelMask(lastPixels));
  std::memcpy(line + sizeof group * wholeBytes, &group, lastPixels);
}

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
