// SPDX-License-Identifier: MIT
// limits.js - the largest image the page opens or makes, shared by the
// page and its worker: 64 megapixels (2^26 pixels: 8192 x 8192, or an A4
// page at 600 dpi, 4960 x 7016), which is 256 MiB of RGBA pixels in the
// worker and as much again in the canvas. A header that asks for more is
// refused before any of it is allocated.
export const MAX_PIXELS = 2 ** 26;

export function count(number) {
  return number.toLocaleString('en');
}

// "65535 x 65535 is 4,294,836,225 pixels: more than this page opens (...)"
export function overLimitText(width, height) {
  return (
    `${width} × ${height} is ${count(width * height)} pixels: more than this page opens ` +
    `(${count(MAX_PIXELS)} pixels, 64 megapixels).`
  );
}
