// SPDX-License-Identifier: MIT
/* img.h - the boundary of the GEM IMG filter module.
 *
 * This is the one header a host includes. It describes everything that
 * crosses between the host and the module:
 *
 *   - the four exports (fltInfo, fltLoad, fltSave and the module-load entry),
 *   - the request and host records they take,
 *   - the four callbacks the host supplies,
 *   - result codes and constants,
 *   - the nine host kernel services the module calls.
 *
 * It compiles as C (C11) and as C++; all types are fixed width. Records
 * belong to the host: the module reads a few fields of each, writes only
 * FileInfo and three BitmapDesc fields, and keeps no record address beyond
 * a call.
 *
 * Calling convention: IMG_CALL marks every export, callback and kernel
 * service. On 32-bit Windows it is __stdcall (the module-load export is
 * the stdcall name _VORNA_Load@0); everywhere else it is the platform's
 * default convention and the macro is empty.
 */
#ifndef IMG_H
#define IMG_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define IMG_CALL __stdcall
#else
#define IMG_CALL
#endif

/* IMG_EXPORT marks the module's four exports; IMG_KERNEL_API the kernel
 * services. The module's own build defines IMGFLT_BUILD, a kernel's build
 * defines HOSTKERNEL_BUILD. */
#if defined(_WIN32)
#define IMG_EXPORT
#if defined(HOSTKERNEL_BUILD)
#define IMG_KERNEL_API __declspec(dllexport)
#else
#define IMG_KERNEL_API __declspec(dllimport)
#endif
#else
#if defined(IMGFLT_BUILD)
#define IMG_EXPORT __attribute__((visibility("default")))
#else
#define IMG_EXPORT
#endif
#if defined(HOSTKERNEL_BUILD)
#define IMG_KERNEL_API __attribute__((visibility("default")))
#else
#define IMG_KERNEL_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------ */

enum {
  SUCCESS = 1,
  ERR_NOMEM = -1,    /* HostAlloc returned no block */
  ERR_WRITE = -5,    /* a write reported fewer bytes than it was given */
  ERR_READ = -7,     /* the probe could not read a whole header */
  ERR_FORMAT = -9,   /* not an IMG file the filter can read */
  ERR_OPEN = -10,    /* HostOpen failed to open the file for reading */
  ERR_CREATE = -14,  /* HostOpen failed to open or create the file */
  ERR_BPP = -27,     /* bits per pixel not supported */
  ERR_CORRUPT = -52  /* a scan line is malformed or the data ends early */
};

/* ---- Constants --------------------------------------------------------- */

enum {
  IMG_FORMAT_CODE = 52,           /* FileInfo.formatCode of an IMG file */
  LINE_FIRST = 4,                 /* line flag of line 0 */
  LINE_LAST = 8,                  /* line flag of the last line */
  LINE_FLAGS_EVERY = 3,           /* the two flags every line carries */
  ORDER_TOP_DOWN = 1,             /* BitmapDesc.lineOrder: line 0 on top */
  ORDER_BOTTOM_UP = 4,            /* BitmapDesc.lineOrder: line 0 at bottom */
  IMG_COMPRESSION_NAME_LENGTH = 20,
  CALLBACK_GO_ON = 1,             /* a callback's answer that lets the call go on */
  IMG_MAX_SIDE = 65535            /* the largest width and height a header holds */
};

/* FileInfo.bitsPerPixel: the depth of the lines fltLoad delivers, whatever
 * the bitmap's. Which files come at which depth, the bytes of a line, their
 * layout and the palette installed: the table of the host guide, hosts.md,
 * "3. Load" (share/doc/imgflt/ when installed; /usr/share/doc/imgflt-dev/
 * in the Debian package). Pixels of 1, 4 and 8 bits index the palette
 * fltLoad installed (a basic file's fixed one for its depth, or an XIMG or
 * ST palette file's own); 24-bit ones (16, 24 and 32 planes, TIMG, 3-byte
 * pixels) are blue, green, red, with no palette. */
enum {
  DEPTH_1_BIT = 1,
  DEPTH_4_BITS = 4,
  DEPTH_8_BITS = 8,
  DEPTH_24_BITS = 24
};

/* LoadOptions.flags bit: a solid run stops at the end of its line. */
#define CLIP_SOLID_RUNS 0x00010000u

/* Open flags and permissions, as the C runtime's open function takes them. */
#define HOST_OPEN_READ 0x0000
#define HOST_OPEN_WRITE 0x0001
#define HOST_OPEN_READ_WRITE 0x0002
#define HOST_OPEN_CREATE 0x0100
#define HOST_OPEN_TRUNCATE 0x0200
#define HOST_PERMISSION_WRITE 0x0080
#define HOST_PERMISSION_READ 0x0100

/* ---- Host records ------------------------------------------------------ */

typedef struct PaletteEntry {
  uint8_t blue;
  uint8_t green;
  uint8_t red;
  uint8_t reserved; /* written as 0 by the loader */
} PaletteEntry;

/* Filled by fltInfo, read by fltLoad. */
typedef struct FileInfo {
  int32_t formatCode;   /* IMG_FORMAT_CODE */
  int32_t width;        /* pixels, 0 to 65535 */
  int32_t height;       /* scan lines, 0 to 65535 */
  int32_t bitsPerPixel; /* depth of the lines delivered: DEPTH_1_BIT, _4_BITS, _8_BITS, _24_BITS */
  uint64_t imageSize;   /* bytes: 4-byte aligned line times height */
  char16_t compressionName[IMG_COMPRESSION_NAME_LENGTH]; /* "Run Length" */
  int32_t xResolution;  /* dots per inch */
  int32_t yResolution;  /* dots per inch */
} FileInfo;

/* The host's bitmap: the target of a load, the source of a save. */
typedef struct BitmapDesc {
  int32_t width;        /* pixels */
  int32_t height;       /* lines (read by fltSave) */
  int32_t bitsPerPixel; /* host depth (read by fltLoad) */
  int32_t paletteCount; /* written by fltLoad: 2, 16 or 256; 0 for 24-bit lines */
  int32_t lineOrder;    /* written by fltLoad, read by fltSave */
  int32_t colourOrder;  /* read and written by fltLoad */
  int32_t resolution;   /* dots per inch, 0 for 150 (read by fltSave) */
  /* Host fields; the filter neither reads nor writes them. */
  PaletteEntry palette[256]; /* filled by HostSetPalette */
  uintptr_t hostData;
} BitmapDesc;

typedef struct LoadOptions {
  uint32_t flags; /* CLIP_SOLID_RUNS; other bits are the host's */
} LoadOptions;

typedef struct LineFormat {
  uint8_t invert; /* non-zero: complement every line byte before coding */
} LineFormat;

/* ---- Callbacks --------------------------------------------------------- */

/* Receives one decoded line at the file's depth. Return 1 to go on; any
 * other value ends the load and becomes its result. */
typedef int32_t(IMG_CALL *LineCallback)(FileInfo *fileInfo, BitmapDesc *bitmap,
                                        uint8_t *line, int32_t lineFlags,
                                        int32_t lineIndex, int32_t lineCount,
                                        uintptr_t callbackValue);

/* Prepares 1-bit line access: stores a line buffer of at least
 * (width + 7) / 8 bytes and a LineFormat through the addresses it gets.
 * A result of 1 or more lets the save go on. */
typedef int32_t(IMG_CALL *SaveStartCallback)(
    BitmapDesc *bitmap, uintptr_t *saveState, int32_t one,
    uintptr_t *passValueACopy, uint8_t **lineBuffer, int32_t lineCount,
    uintptr_t passValueB, uintptr_t passValueC, LineFormat **lineFormat);

/* Fills the line buffer with bitmap line lineIndex at 1 bit per pixel.
 * Return 1 to go on. */
typedef int32_t(IMG_CALL *SaveLineCallback)(
    BitmapDesc *bitmap, uintptr_t saveState, uint8_t *lineBuffer,
    int32_t lineIndex, int32_t lineCount, uintptr_t passValueA,
    uintptr_t passValueB, uintptr_t passValueC, LineFormat *lineFormat);

/* Releases what SaveStartCallback prepared; called exactly once after it,
 * whatever the outcome. Its result is not examined. */
typedef int32_t(IMG_CALL *SaveEndCallback)(BitmapDesc *bitmap,
                                           uintptr_t *saveState,
                                           uintptr_t *passValueACopy,
                                           uint8_t **lineBuffer,
                                           LineFormat **lineFormat);

/* ---- Requests ---------------------------------------------------------- */

/* fltInfo seeks and reads through the host's handle, so a handle passed
 * to it is used by that call alone until it returns: threads that probe at
 * the same time each open a handle of their own, even for one file. Calls
 * of fltInfo, fltLoad and fltSave on different handles and files may run
 * at the same time on any threads; the module keeps no state between or
 * across them. */
typedef struct InfoRequest {
  int32_t fileHandle; /* opened by the host; stays open */
  FileInfo *fileInfo; /* filled on SUCCESS only */
} InfoRequest;

typedef struct LoadRequest {
  const char *fileName; /* opened by the loader; the text is never read */
  BitmapDesc *bitmap;
  LineCallback lineCallback;
  uintptr_t callbackValue; /* passed back unchanged */
  uint32_t chunkSize;      /* size of every read and of the input buffer */
  FileInfo *fileInfo;      /* as fltInfo filled it for this file */
  LoadOptions *loadOptions;
} LoadRequest;

typedef struct SaveRequest {
  const char *fileName; /* opened or created by the writer */
  BitmapDesc *bitmap;
  int32_t fileBitsPerPixel; /* only 1 is accepted */
  uintptr_t passValueA;
  uintptr_t passValueB;
  uintptr_t passValueC;
  SaveStartCallback startCallback;
  SaveEndCallback endCallback;
  SaveLineCallback lineCallback;
} SaveRequest;

/* ---- Exports ----------------------------------------------------------- */

IMG_EXPORT int32_t IMG_CALL fltInfo(InfoRequest *request);
IMG_EXPORT int32_t IMG_CALL fltLoad(LoadRequest *request);
IMG_EXPORT int32_t IMG_CALL fltSave(SaveRequest *request);
/* Hands the kernel an address inside the module; returns its answer. */
IMG_EXPORT int32_t IMG_CALL VORNA_Load(void);

typedef int32_t(IMG_CALL *FltInfoFunction)(InfoRequest *request);
typedef int32_t(IMG_CALL *FltLoadFunction)(LoadRequest *request);
typedef int32_t(IMG_CALL *FltSaveFunction)(SaveRequest *request);
typedef int32_t(IMG_CALL *ModuleLoadFunction)(void);

/* The names a host looks the exports up by. ELF linkers read '@' as a
 * symbol version, so only 32-bit Windows carries the decorated name. */
#define IMG_EXPORT_INFO "fltInfo"
#define IMG_EXPORT_LOAD "fltLoad"
#define IMG_EXPORT_SAVE "fltSave"
#if defined(_WIN32) && !defined(_WIN64)
#define IMG_EXPORT_MODULE_LOAD "_VORNA_Load@0"
#else
#define IMG_EXPORT_MODULE_LOAD "VORNA_Load"
#endif

/* ---- Host kernel services ---------------------------------------------- */

/* Opens a file with the C runtime's flag and permission values; returns a
 * handle, or -1 when the file cannot be opened. */
IMG_KERNEL_API int32_t IMG_CALL HostOpen(const char *fileName, int32_t flags,
                                         int32_t permission);
/* Moves the file position to offset (offsetHigh:offsetLow) from origin
 * (0 start, 1 current, 2 end). HostSeek(h, 0, 0, 0) rewinds. Returns the
 * new position's low 32 bits, or -1. */
IMG_KERNEL_API int32_t IMG_CALL HostSeek(int32_t handle, int32_t offsetLow,
                                         int32_t offsetHigh, int32_t origin);
/* Returns the number of bytes placed in buffer, 0 to count. */
IMG_KERNEL_API int32_t IMG_CALL HostRead(int32_t handle, void *buffer,
                                         uint32_t count);
/* Returns the number of bytes written, 0 to count. */
IMG_KERNEL_API int32_t IMG_CALL HostWrite(int32_t handle, const void *buffer,
                                          uint32_t count);
IMG_KERNEL_API int32_t IMG_CALL HostClose(int32_t handle);
/* Returns a block of at least size bytes, or NULL. sourceLine and
 * sourceFile name the caller, for the kernel's tracking of blocks. */
IMG_KERNEL_API void *IMG_CALL HostAlloc(uint32_t size, int32_t flags,
                                        int32_t sourceLine,
                                        const char16_t *sourceFile);
IMG_KERNEL_API int32_t IMG_CALL HostFree(void *block, int32_t sourceLine,
                                         const char16_t *sourceFile);
/* Copies count entries into the bitmap's palette. */
IMG_KERNEL_API int32_t IMG_CALL HostSetPalette(BitmapDesc *bitmap,
                                               const PaletteEntry *entries,
                                               int32_t count);
/* Registers the module that contains address; returns the kernel's answer. */
IMG_KERNEL_API int32_t IMG_CALL HostModuleLoad(const void *address);

/* HostAlloc's flags argument: the module always passes this value. */
#define HOST_ALLOC_DEFAULT 1

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks ------------------------------------------------------ */

#ifdef __cplusplus
#define IMG_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define IMG_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

IMG_STATIC_ASSERT(sizeof(PaletteEntry) == 4, "PaletteEntry is four bytes");
IMG_STATIC_ASSERT(offsetof(PaletteEntry, red) == 2, "blue, green, red order");
IMG_STATIC_ASSERT(sizeof(char16_t) == 2, "wide texts are 16-bit");
IMG_STATIC_ASSERT(offsetof(FileInfo, imageSize) == 16,
                  "imageSize follows four 32-bit fields");
IMG_STATIC_ASSERT(offsetof(FileInfo, compressionName) == 24,
                  "compressionName follows imageSize");
IMG_STATIC_ASSERT(offsetof(FileInfo, xResolution) == 64,
                  "resolutions follow the 20 wide characters");
IMG_STATIC_ASSERT(offsetof(BitmapDesc, resolution) == 24,
                  "seven 32-bit BitmapDesc fields");
IMG_STATIC_ASSERT(sizeof(LineFormat) == 1, "LineFormat is one byte");
IMG_STATIC_ASSERT(sizeof(uintptr_t) == sizeof(void *),
                  "opaque words are as wide as an address");

#endif /* IMG_H */
