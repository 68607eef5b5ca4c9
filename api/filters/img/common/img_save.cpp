// SPDX-License-Identifier: MIT
// img_save.cpp - the output block and the writer behind fltSave.
#include "img_save.h"

#include "img_encode.h"
#include "img_filter_results.h"
#include "img_format.h"
#include "img_host_calls.h"
#include "img_output.h"

namespace img {
namespace {

constexpr char16_t SOURCE_FILE[] = u"img_save.cpp";

// fltSave's open flags: read and write, create when missing, and no
// truncation, so that a failed save never destroys an existing file.
constexpr int32_t SAVE_OPEN_FLAGS = HOST_OPEN_READ_WRITE | HOST_OPEN_CREATE;
constexpr int32_t SAVE_PERMISSION = HOST_PERMISSION_WRITE;
constexpr int32_t START_CONSTANT = 1;  // the host's own constant 1 for the start callback

// The block's writes, as the kernel reports them.
int32_t WriteToFile(uintptr_t fileHandle, const uint8_t* bytes, uint32_t count) {
  return HostWrite(static_cast<int32_t>(fileHandle), bytes, count);
}

// The 16 bytes at the head of every file fltSave writes: one plane,
// pattern length 1, both pixel sizes from the bitmap's one resolution,
// the width and height as the header's 16 bits hold them.
void WriteSaveHeader(uint8_t* header, const BitmapDesc* bitmap) {
  uint16_t microns = DpiToMicrons(bitmap->resolution);
  WriteBasicHeader(header, BasicHeader{.planes = ONE_PLANE,
                                       .patternLength = 1,
                                       .pixelWidth = microns,
                                       .pixelHeight = microns,
                                       .width = static_cast<uint32_t>(bitmap->width),
                                       .height = static_cast<uint32_t>(bitmap->height)});
}

// ---- the writer --------------------------------------------------------

// The variables the save callbacks exchange with the writer.
struct SaveCallbackState {
  uintptr_t saveState;
  uintptr_t passValueACopy;
  uint8_t* lineBuffer;
  LineFormat* lineFormat;
};

// The format's header holds 16-bit widths and line counts; a size outside
// them would make a file whose lines do not match its header (and a
// negative height would never end the line loop).
bool FitsHeader(int32_t size) { return size >= 0 && size <= IMG_MAX_DIMENSION; }

int32_t StartLineAccess(SaveRequest* request, SaveCallbackState* state) {
  return request->startCallback(request->bitmap, &state->saveState, START_CONSTANT, &state->passValueACopy,
                                &state->lineBuffer, ONE_LINE, request->passValueB, request->passValueC,
                                &state->lineFormat);
}

void EndLineAccess(SaveRequest* request, SaveCallbackState* state) {
  request->endCallback(request->bitmap, &state->saveState, &state->passValueACopy, &state->lineBuffer,
                       &state->lineFormat);
}

// Fetches and codes every line, top line of the image first, then makes
// the final write.
int32_t WriteLines(SaveRequest* request, const SaveCallbackState* state, uint8_t invertFlag,
                   OutputBuffer* output) {
  const BitmapDesc* bitmap = request->bitmap;
  int32_t lineByteCount = LineByteCount(ONE_PLANE, bitmap->width);
  bool bottomUp = bitmap->lineOrder == ORDER_BOTTOM_UP;
  int32_t lineIndex = bottomUp ? bitmap->height - 1 : 0;
  int32_t step = bottomUp ? -1 : 1;
  int32_t endValue = bottomUp ? -1 : bitmap->height;
  for (; lineIndex != endValue; lineIndex += step) {
    // The line callback gets the request's pass value A, never the copy.
    int32_t supplied = request->lineCallback(request->bitmap, state->saveState, state->lineBuffer, lineIndex,
                                             ONE_LINE, request->passValueA, request->passValueB,
                                             request->passValueC, state->lineFormat);
    if (supplied != CALLBACK_GO_ON) return supplied;
    int32_t coded = EncodeScanLine(state->lineBuffer, lineByteCount, invertFlag, output);
    if (coded != RESULT_OK) return FilterResultOf(coded);
  }
  return FilterResultOf(FinishOutput(output));
}

// Everything between the start and the end callback: the file, the block
// and the lines. The file and the block are released here on every path.
int32_t WriteImageFile(SaveRequest* request, const SaveCallbackState* state) {
  // Read once: a host that changes the flag during the save changes nothing.
  uint8_t invertFlag = state->lineFormat->invert;
  int32_t fileHandle = HostOpen(request->fileName, SAVE_OPEN_FLAGS, SAVE_PERMISSION);
  if (fileHandle == OPEN_FAILED) return ERR_CREATE;
  auto* block =
      static_cast<uint8_t*>(HostAlloc(OUTPUT_BLOCK_BYTES, HOST_ALLOC_DEFAULT, __LINE__, SOURCE_FILE));
  int32_t result = ERR_NOMEM;
  if (block != nullptr) {
    // The header reaches the file with the block's first write.
    WriteSaveHeader(block, request->bitmap);
    OutputBuffer output = FileOutput(fileHandle, block, IMG_HEADER_BYTES);
    result = WriteLines(request, state, invertFlag, &output);
    HostFree(block, __LINE__, SOURCE_FILE);
  }
  HostClose(fileHandle);
  return result;
}

}  // namespace

OutputBuffer FileOutput(int32_t fileHandle, uint8_t* block, uint32_t fillPosition) {
  return OutputBuffer{block, fillPosition, WriteToFile,
                      static_cast<uintptr_t>(static_cast<uint32_t>(fileHandle))};
}

int32_t SaveImage(SaveRequest* request) {
  if (request->fileBitsPerPixel != 1) return ERR_BPP;
  if (!FitsHeader(request->bitmap->width) || !FitsHeader(request->bitmap->height)) return ERR_FORMAT;
  SaveCallbackState state{0, request->passValueA, nullptr, nullptr};
  int32_t started = StartLineAccess(request, &state);
  int32_t result = started < CALLBACK_GO_ON ? started : WriteImageFile(request, &state);
  // Once the start callback has run, every path ends here, exactly once.
  EndLineAccess(request, &state);
  return result;
}

}  // namespace img
