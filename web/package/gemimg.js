// SPDX-License-Identifier: MIT
// gemimg.js - GEM IMG bit images decoded to RGBA and RGBA encoded as GEM
// IMG, by libgemimg compiled to WebAssembly (gemimg.wasm, beside this
// file). Works in a page, a Web Worker and Node. The calls are
// synchronous once init() has loaded the module: run large decodes in a
// worker, where onProgress tells how far they are.

// The library's results (gemimg.h, gemimg_result).
export const RESULT = Object.freeze({
  OK: 0,
  NEED_INPUT: 1,
  HEADER: 2,
  LINE: 3,
  DONE: 4,
  ERR_ARGUMENT: -1,
  ERR_STATE: -2,
  ERR_NO_MEMORY: -3,
  ERR_NOT_GEM: -4,
  ERR_UNSUPPORTED: -5,
  ERR_LIMIT: -6,
  ERR_CORRUPT: -7,
  ERR_TRUNCATED: -8,
  ERR_WRITE: -9,
  ERR_READ: -10,
  ERR_INTERNAL: -11,
});

// The header kinds (gemimg.h, gemimg_kind), by their number.
export const KINDS = Object.freeze([
  'basic',
  'ximg-palette',
  'ximg-grey',
  'ximg-true-colour',
  'ximg-high-colour',
  'ximg-xrgb',
  'timg',
  'st-palette',
  'sttt-palette',
  'bgr-pixels',
]);

// The words of a header's facts, in the order the module hands them out
// (gemimg_web.h, web_info_word: the two lists must change together).
const INFO_FIELDS = [
  'kind',
  'planes',
  'bitsPerPixel',
  'width',
  'height',
  'pixelWidth',
  'pixelHeight',
  'xDpi',
  'yDpi',
  'patternLength',
  'headerWords',
  'paletteCount',
  'lineBytes',
];
const WORD_BYTES = 4;
const RGBA_BYTES = 4;
const RGB_BYTES = 3;
const MAX_SIDE = 65535;
const MAX_WORD = 0xffffffff;
// A failure's place, in the order the module hands it out (gemimg_web.h,
// web_place_word).
const PLACE_LINE = 0;
const PLACE_OFFSET = 1;
const PLACE_WORDS = 2;
const LINE_IN_HEADER = -1;
const DECODE_CLIP_SOLID_RUNS = 0x1;
const ENCODE_VERTICAL_REPLICATION = 0x1;
const DEFAULT_LINES_PER_STEP = 256;

let wasmExports = null;
let loading = null;
let infoBlock = 0; // room for a probe's facts

function resultName(result) {
  return Object.keys(RESULT).find((name) => RESULT[name] === result) ?? `RESULT_${result}`;
}

// A failure of the library's, in its words (the message): `result` its
// number, `code` its name ('ERR_TRUNCATED'); for a file that is corrupt
// or ends early, `offset`, the bytes of it taken (a corrupt record's
// first), and `line`, the line being decoded (none in the header); `info`
// the header's facts where they were read; `partial` the image so far
// (its rows from `rows` on transparent) for a file that ended or broke
// after its header.
export class GemimgError extends Error {
  constructor(message, result, details = {}) {
    super(message);
    this.name = 'GemimgError';
    this.result = result;
    this.code = resultName(result);
    this.line = details.line;
    this.offset = details.offset;
    this.info = details.info;
    this.rows = details.rows;
    this.partial = details.partial;
  }
}

async function wasmBytes(url) {
  if (url.protocol === 'file:') {
    // Node: fetch() takes no file URLs. The name is a variable so that a
    // bundler for the browser leaves it alone.
    const fsModule = 'node:fs/promises';
    const { readFile } = await import(fsModule);
    return readFile(url);
  }
  const response = await fetch(url);
  if (!response.ok) throw new Error(`gemimg: cannot load ${url}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
}

// Loads the WebAssembly module once: from `source` (a URL, a string, the
// module's bytes or a compiled WebAssembly.Module), by default
// gemimg.wasm beside this file.
export function init(source) {
  if (!loading) {
    loading = load(source ?? new URL('./gemimg.wasm', import.meta.url)).catch((error) => {
      loading = null; // a later call tries again
      throw error;
    });
  }
  return loading;
}

async function load(source) {
  // Memory grows by the module's own allocator; there is nothing to tell.
  const imports = { env: { emscripten_notify_memory_growth() {} } };
  let instance;
  if (source instanceof WebAssembly.Module) {
    instance = await WebAssembly.instantiate(source, imports);
  } else {
    const named = typeof source === 'string' || source instanceof URL;
    const bytes = named ? await wasmBytes(new URL(source)) : source;
    ({ instance } = await WebAssembly.instantiate(bytes, imports));
  }
  wasmExports = instance.exports;
  wasmExports._initialize();
  infoBlock = wasmExports.web_alloc(INFO_FIELDS.length * WORD_BYTES);
}

function module() {
  if (!wasmExports) throw new Error('gemimg: init() has not finished');
  return wasmExports;
}

// Views are made anew after every call that may allocate: a grown memory
// detaches the old buffer.
function bytesAt(pointer, count) {
  return new Uint8Array(module().memory.buffer, pointer, count);
}

function textAt(pointer) {
  const memory = new Uint8Array(module().memory.buffer);
  let end = pointer;
  while (memory[end] !== 0) ++end;
  return new TextDecoder().decode(memory.subarray(pointer, end));
}

function infoAt(pointer) {
  const words = new Uint32Array(module().memory.buffer, pointer, INFO_FIELDS.length);
  const info = {};
  INFO_FIELDS.forEach((field, i) => {
    info[field] = words[i];
  });
  info.kindName = KINDS[info.kind];
  return info;
}

function strerror(result) {
  return textAt(module().web_strerror(result));
}

// Bytes copied into the module's memory, in a block of its allocator.
function copyIn(view) {
  const pointer = module().web_alloc(view.byteLength);
  if (pointer === 0) throw new GemimgError(strerror(RESULT.ERR_NO_MEMORY), RESULT.ERR_NO_MEMORY);
  bytesAt(pointer, view.byteLength).set(view);
  return pointer;
}

function asBytes(bytes) {
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('gemimg: bytes must be an ArrayBuffer or a typed array');
}

// The facts of a file's first bytes (GEMIMG_PROBE_BYTES, 20, are always
// enough), or null when they are not a GEM IMG header.
export function probe(bytes) {
  const view = asBytes(bytes);
  const input = copyIn(view);
  const result = module().web_probe(input, view.byteLength, infoBlock);
  module().web_free(input);
  return result === RESULT.OK ? infoAt(infoBlock) : null;
}

// Where a corrupt or truncated file failed, as the library places it.
function placeOf(result, session) {
  if (result !== RESULT.ERR_CORRUPT && result !== RESULT.ERR_TRUNCATED) return {};
  const words = new Int32Array(module().memory.buffer, module().web_decode_place(session), PLACE_WORDS);
  const line = words[PLACE_LINE];
  return { line: line === LINE_IN_HEADER ? undefined : line, offset: words[PLACE_OFFSET] >>> 0 };
}

function failureBeforeHeader(result, session, view) {
  // The limits are checked on the header, before the decoder hands its
  // facts out: the probe reads them for the message.
  const info = result === RESULT.ERR_LIMIT ? probe(view) ?? undefined : undefined;
  const message = textAt(module().web_decode_message(session));
  return new GemimgError(message, result, { ...placeOf(result, session), info });
}

// A limit as the module's 32-bit word: past it is past any header's size.
function limitOption(name, value) {
  if (!(value >= 0)) throw new RangeError(`gemimg: ${name} must be 0 or more`);
  return Math.min(Math.floor(value), MAX_WORD);
}

// Decodes a whole GEM IMG file into RGBA pixels, top line first.
// options: maxPixels and maxLineBytes (the caller's limits on width x
// height and on a line as the file stores it; 0, the default, leaves the
// format's own bound), clipSolidRuns (true by default: a solid run that
// passes its line's end stops there, as hosts that show pictures read
// such files; false: the line is corrupt), onProgress(lines, height)
// (called once the header is read, with 0, and after every linesPerStep
// lines, 256 by default). Throws GemimgError.
export function decode(bytes, options = {}) {
  const view = asBytes(bytes);
  const { clipSolidRuns = true, onProgress, linesPerStep = DEFAULT_LINES_PER_STEP } = options;
  const maxPixels = limitOption('maxPixels', options.maxPixels ?? 0);
  const maxLineBytes = limitOption('maxLineBytes', options.maxLineBytes ?? 0);
  const wasm = module();
  const input = copyIn(view);
  const flags = clipSolidRuns ? DECODE_CLIP_SOLID_RUNS : 0;
  const session = wasm.web_decode_new(input, view.byteLength, maxPixels, maxLineBytes, flags);
  if (session === 0) throw new GemimgError(strerror(RESULT.ERR_NO_MEMORY), RESULT.ERR_NO_MEMORY);
  try {
    const header = wasm.web_decode_header(session);
    if (header !== RESULT.HEADER) throw failureBeforeHeader(header, session, view);
    const info = infoAt(wasm.web_decode_info(session));
    const palette = bytesAt(wasm.web_decode_palette(session), info.paletteCount * RGB_BYTES).slice();
    const step = Math.max(1, Math.min(linesPerStep, MAX_WORD));
    onProgress?.(0, info.height);
    let result;
    do {
      result = wasm.web_decode_run(session, step);
      onProgress?.(wasm.web_decode_rows(session), info.height);
    } while (result === RESULT.LINE);
    const rows = wasm.web_decode_rows(session);
    const pixelBytes = info.width * info.height * RGBA_BYTES;
    // A copy of the same type is one block copy, not a conversion a byte at a time.
    const pixels = new Uint8ClampedArray(wasm.memory.buffer, wasm.web_decode_pixels(session), pixelBytes);
    const rgba = pixels.slice();
    const image = { width: info.width, height: info.height, rgba, info, palette };
    if (result === RESULT.DONE) return image;
    rgba.fill(0, rows * info.width * RGBA_BYTES);
    const message = textAt(wasm.web_decode_message(session));
    throw new GemimgError(message, result, { ...placeOf(result, session), info, rows, partial: image });
  } finally {
    wasm.web_decode_free(session);
  }
}

// Encodes RGBA pixels ({width, height, data}, as an ImageData holds them)
// as the GEM IMG file their colours choose, as imgtool chooses: a 1-plane
// file for black and white, XIMG with the image's own palette at 1, 4 or
// 8 planes, 8-plane grey, or 24-bit colour. A transparent pixel shows
// white paper. options: verticalReplication (true by default: a line that
// repeats the one before is stored once), xDpi and yDpi (0, the default,
// is stored as 150). Throws GemimgError.
export function encode(imageData, options = {}) {
  const { width, height, data } = imageData;
  const { verticalReplication = true, xDpi = 0, yDpi = xDpi } = options;
  if (!Number.isInteger(width) || !Number.isInteger(height) || width < 0 || height < 0)
    throw new RangeError('gemimg: width and height must be whole numbers of 0 or more');
  if (width > MAX_SIDE || height > MAX_SIDE)
    throw new GemimgError(
      `${width} x ${height} is larger than a GEM IMG header holds (${MAX_SIDE} x ${MAX_SIDE})`,
      RESULT.ERR_ARGUMENT,
    );
  const pixels = asBytes(data);
  if (pixels.byteLength !== width * height * RGBA_BYTES)
    throw new RangeError(
      `gemimg: ${width} x ${height} RGBA pixels are ${width * height * RGBA_BYTES} bytes, ` +
        `not ${pixels.byteLength}`,
    );
  const wasm = module();
  const input = copyIn(pixels);
  const flags = verticalReplication ? ENCODE_VERTICAL_REPLICATION : 0;
  const [x, y] = [Math.min(xDpi, MAX_WORD), Math.min(yDpi, MAX_WORD)];
  const file = wasm.web_encode(input, width, height, x, y, flags);
  wasm.web_free(input);
  if (file === 0) throw new GemimgError(strerror(RESULT.ERR_NO_MEMORY), RESULT.ERR_NO_MEMORY);
  try {
    const result = wasm.web_encoded_result(file);
    if (result !== RESULT.OK) throw new GemimgError(strerror(result), result);
    return bytesAt(wasm.web_encoded_bytes(file), wasm.web_encoded_size(file)).slice();
  } finally {
    wasm.web_encoded_free(file);
  }
}
