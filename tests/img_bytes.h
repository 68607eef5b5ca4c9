// img_bytes.h - small builders of IMG file bytes for tests.
#ifndef TESTS_IMG_BYTES_H
#define TESTS_IMG_BYTES_H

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
  int headerWords = 8;  // 9 adds a ninth word
  int ninthWord = 0;
};

inline void PutWord(Bytes& out, int value) {
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

inline Bytes MakeHeader(const HeaderFields& f) {
  Bytes out;
  PutWord(out, 1);
  PutWord(out, f.headerWords);
  PutWord(out, f.planes);
  PutWord(out, f.patternLength);
  PutWord(out, f.pixelWidth);
  PutWord(out, f.pixelHeight);
  PutWord(out, f.width);
  PutWord(out, f.height);
  if (f.headerWords == 9) PutWord(out, f.ninthWord);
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
