// img_bytes.h - small builders of IMG file bytes for tests.
#ifndef TESTS_IMG_BYTES_H
#define TESTS_IMG_BYTES_H

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testkernel {

using Bytes = std::vector<uint8_t>;

struct HeaderFields {
  int planes = 1;
  int width = 8;
  int height = 1;
  int patternLength = 1;
  int pixelWidth = 85;  // microns: 299 dpi
  int pixelHeight = 85;
  int headerWords = 8;  // header length word as written; 9 adds a ninth word (basic headers)
  int ninthWord = 0;
  bool ximg = false;  // bytes 16-19 "XIMG", then colourModel word, then the palette
  int colourModel = 0;
  std::vector<std::array<int, 3>> palette = {};  // RGB words 0..1000 (any 16-bit value allowed)
};

inline void PutWord(Bytes& out, int value) {
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// An XIMG header's length word: as the caller set it, or else the basic
// eleven words plus three a palette entry.
inline int XimgHeaderWords(const HeaderFields& f) {
  return f.headerWords != 8 ? f.headerWords : 11 + 3 * static_cast<int>(f.palette.size());
}

inline Bytes MakeHeader(const HeaderFields& f) {
  Bytes out;
  PutWord(out, 1);
  PutWord(out, f.ximg ? XimgHeaderWords(f) : f.headerWords);
  PutWord(out, f.planes);
  PutWord(out, f.patternLength);
  PutWord(out, f.pixelWidth);
  PutWord(out, f.pixelHeight);
  PutWord(out, f.width);
  PutWord(out, f.height);
  if (f.ximg) {
    for (char c : {'X', 'I', 'M', 'G'}) out.push_back(static_cast<uint8_t>(c));
    PutWord(out, f.colourModel);
    for (const std::array<int, 3>& entry : f.palette)
      for (int channel : entry) PutWord(out, channel);
  } else if (f.headerWords == 9) {
    PutWord(out, f.ninthWord);
  }
  return out;
}

// A header followed by record bytes.
inline Bytes MakeImg(const HeaderFields& f, std::initializer_list<uint8_t> records) {
  Bytes out = MakeHeader(f);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

inline Bytes MakeImg(const HeaderFields& f, const Bytes& records) {
  Bytes out = MakeHeader(f);
  out.insert(out.end(), records.begin(), records.end());
  return out;
}

}  // namespace testkernel

#endif  // TESTS_IMG_BYTES_H
