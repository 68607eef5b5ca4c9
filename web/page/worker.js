// SPDX-License-Identifier: MIT
// worker.js - the page's decoding and encoding, on a thread of their own
// so that no file, however large or broken, holds the page up. The page
// posts {id, file}; the worker answers with messages of the same id:
//   {type: 'progress', lines, height}        while a large file decodes
//   {type: 'image', image, file, made, timing} the image (RGBA pixels
//        transferred), and for a PNG or JPEG the GEM IMG file made of it
//   {type: 'failure', message, code, line, info, partial, file}
import { init, decode, encode, GemimgError, RESULT } from './gemimg.js';
import { MAX_PIXELS, overLimitText } from './limits.js';

const ready = init();

const PICTURE_SIGNATURES = [
  { type: 'PNG', bytes: [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a] },
  { type: 'JPEG', bytes: [0xff, 0xd8, 0xff] },
];

// The largest width and height a GEM IMG header holds.
const MAX_SIDE = 65535;

function pictureType(bytes) {
  const found = PICTURE_SIGNATURES.find((signature) => signature.bytes.every((byte, i) => bytes[i] === byte));
  return found?.type;
}

// A PNG's resolution, as imgtool keeps it: its pHYs chunk's pixels a
// metre both ways, in dots per inch rounded, halves up (0 without one, or
// where the chunk gives the pixels' aspect alone). The chunk must come
// before the image data.
const PNG_SIGNATURE_BYTES = 8;
const PIXELS_A_METRE_UNIT = 1;
const INCHES_PER_METRE = 100 / 2.54;
const LARGEST_DPI = 50800;

function pngResolution(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const name = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  for (let at = PNG_SIGNATURE_BYTES; at + 8 <= bytes.length; ) {
    const length = view.getUint32(at);
    const type = name(at + 4);
    if (type === 'IDAT' || type === 'IEND') break;
    if (type === 'pHYs' && length === 9 && at + 17 <= bytes.length) {
      if (bytes[at + 16] !== PIXELS_A_METRE_UNIT) break;
      const dpi = (pixels) => Math.min(Math.floor(pixels / INCHES_PER_METRE + 0.5), LARGEST_DPI);
      return { xDpi: dpi(view.getUint32(at + 8)), yDpi: dpi(view.getUint32(at + 12)) };
    }
    at += 12 + length;
  }
  return { xDpi: 0, yDpi: 0 };
}

// Absolute times, comparable with the page's own clock.
function now() {
  return performance.timeOrigin + performance.now();
}

function linesShown(rows) {
  return rows === 1 ? 'The line before it is shown.' : `The ${rows} lines before it are shown.`;
}

// The page's words for a failure around the library's own (error.message).
function failureText(error) {
  if (!(error instanceof GemimgError)) return `The page failed: ${error.message}`;
  switch (error.result) {
    case RESULT.ERR_NOT_GEM:
      return 'Not a GEM IMG file (nor a PNG or JPEG picture, which the page would make into one).';
    case RESULT.ERR_LIMIT:
      if (!error.info) return 'The image is larger than this page opens.';
      return overLimitText(error.info.width, error.info.height);
    case RESULT.ERR_TRUNCATED:
      if (!error.partial) return `The file ends before its image begins: ${error.message}.`;
      return `The file ends before its last line: ${error.message}. ${linesShown(error.rows)}`;
    case RESULT.ERR_CORRUPT:
      return `The file is damaged: ${error.message}. ${linesShown(error.rows)}`;
    case RESULT.ERR_UNSUPPORTED:
      return 'This GEM IMG file has a colour model other than RGB, which the page does not read.';
    case RESULT.ERR_NO_MEMORY:
      return 'There was not enough memory for this image.';
    default:
      return `The file could not be read: ${error.message}.`;
  }
}

function postFailure(id, file, error) {
  const partial = error.partial;
  self.postMessage(
    {
      type: 'failure',
      id,
      file,
      message: failureText(error),
      code: error.code ?? 'ERR_PAGE',
      line: error.line,
      info: error.info,
      partial,
    },
    partial ? [partial.rgba.buffer] : [],
  );
}

function openImg(id, file, bytes) {
  const start = now();
  const onProgress = (lines, height) => self.postMessage({ type: 'progress', id, lines, height });
  const image = decode(bytes, { maxPixels: MAX_PIXELS, onProgress });
  const timing = { start, end: now() };
  self.postMessage({ type: 'image', id, image, file, timing }, [image.rgba.buffer]);
}

// The picture as the browser decodes it: its stored values (no colour
// management, as imgtool reads a PNG), alpha not premultiplied.
async function pictureOf(blob, type) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
  } catch {
    throw new Error(`the browser could not decode this ${type} picture`);
  }
  const { width, height } = bitmap;
  if (width * height > MAX_PIXELS || width > MAX_SIDE || height > MAX_SIDE) {
    bitmap.close();
    return { width, height, tooLarge: true };
  }
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext('2d', { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  return { width, height, pixels: context.getImageData(0, 0, width, height) };
}

async function convertPicture(id, blob, bytes, file, type) {
  const picture = await pictureOf(blob, type);
  if (picture.tooLarge) {
    const text =
      picture.width > MAX_SIDE || picture.height > MAX_SIDE
        ? `${picture.width} × ${picture.height} is larger than a GEM IMG file holds ` +
          `(${MAX_SIDE} × ${MAX_SIDE}).`
        : overLimitText(picture.width, picture.height);
    self.postMessage({ type: 'failure', id, file, message: text, code: 'ERR_LIMIT' });
    return;
  }
  const start = now();
  const resolution = type === 'PNG' ? pngResolution(bytes) : { xDpi: 0, yDpi: 0 };
  const written = encode(picture.pixels, { verticalReplication: true, ...resolution });
  // What the page shows is the file it made, read back.
  const image = decode(written, { maxPixels: MAX_PIXELS });
  const timing = { start, end: now() };
  const made = { bytes: written, from: type, width: picture.width, height: picture.height };
  self.postMessage({ type: 'image', id, image, file, made, timing }, [image.rgba.buffer, written.buffer]);
}

self.onmessage = async ({ data }) => {
  const { id, file } = data;
  const about = { name: file.name, size: file.size };
  try {
    await ready;
    const bytes = new Uint8Array(await file.arrayBuffer());
    const type = pictureType(bytes);
    if (type) await convertPicture(id, file, bytes, about, type);
    else openImg(id, about, bytes);
  } catch (error) {
    postFailure(id, about, error);
  }
};
