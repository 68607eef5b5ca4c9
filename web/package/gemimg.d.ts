// SPDX-License-Identifier: MIT
// gemimg.d.ts - the types of gemimg.js: GEM IMG bit images decoded to
// RGBA and RGBA encoded as GEM IMG, by libgemimg in WebAssembly.

/** The library's results: events 0 and above, failures below 0. */
export declare const RESULT: Readonly<{
  OK: 0;
  NEED_INPUT: 1;
  HEADER: 2;
  LINE: 3;
  DONE: 4;
  ERR_ARGUMENT: -1;
  ERR_STATE: -2;
  ERR_NO_MEMORY: -3;
  ERR_NOT_GEM: -4;
  ERR_UNSUPPORTED: -5;
  ERR_LIMIT: -6;
  ERR_CORRUPT: -7;
  ERR_TRUNCATED: -8;
  ERR_WRITE: -9;
  ERR_READ: -10;
  ERR_INTERNAL: -11;
}>;

export type ResultCode = keyof typeof RESULT;

export type KindName =
  | 'basic'
  | 'ximg-palette'
  | 'ximg-grey'
  | 'ximg-true-colour'
  | 'ximg-high-colour'
  | 'ximg-xrgb'
  | 'timg'
  | 'st-palette'
  | 'sttt-palette'
  | 'bgr-pixels';

/** The header kinds, by their number (Info.kind). */
export declare const KINDS: readonly KindName[];

/** What a header says. */
export interface Info {
  /**
   * 0 basic, 1 XIMG with its own palette, 2 XIMG grey, 3 XIMG 24-bit, 4 XIMG 16-bit, 5 XIMG 32-bit, 6 TIMG
   * 15-bit, 7 and 8 an ST palette, 9 3-byte pixels (KINDS).
   */
  kind: number;
  kindName: KindName;
  /** The file's planes: 1 to 8, 15, 16, 24 or 32. */
  planes: number;
  /** Of the lines the library delivers: 1, 4, 8 or 24. */
  bitsPerPixel: number;
  width: number;
  height: number;
  /** Microns, as stored (0: not given). */
  pixelWidth: number;
  pixelHeight: number;
  /** From the pixel sizes, rounded; 150 when not given. */
  xDpi: number;
  yDpi: number;
  patternLength: number;
  headerWords: number;
  /** Entries of the palette: 2, 16 or 256, or 2^planes for XIMG and ST palettes; 0 for colour files. */
  paletteCount: number;
  /** Bytes of a delivered line. */
  lineBytes: number;
}

export interface DecodedImage {
  width: number;
  height: number;
  /** width x height pixels of red, green, blue, alpha, top line first: ready for `new ImageData`. */
  rgba: Uint8ClampedArray;
  info: Info;
  /** The palette: red, green, blue for each of info.paletteCount entries (none for colour files). */
  palette: Uint8Array;
}

export interface DecodeOptions {
  /**
   * width x height at most; a larger header fails with ERR_LIMIT before anything is allocated. 0 (the
   * default): the format's own bound, 65535 x 65535.
   */
  maxPixels?: number;
  /** Bytes of a line as the file stores it (planes x ceil(width / 8)) at most, as maxPixels; 0 by default. */
  maxLineBytes?: number;
  /**
   * true (the default): a solid run that passes its line's end stops there, as programs that show pictures
   * read such files; a file whose records fit its lines reads the same either way. false: that line is
   * corrupt (ERR_CORRUPT).
   */
  clipSolidRuns?: boolean;
  /**
   * Called once the header is read (with 0 lines), then after every `linesPerStep` lines (256 by default),
   * with the lines decoded so far.
   */
  onProgress?: (lines: number, height: number) => void;
  linesPerStep?: number;
}

export interface EncodeOptions {
  /** A line that repeats the one before is stored once, behind a vertical replication record (default);
   * lines take their smallest records, as imgtool writes them (false: as `imgtool --no-vertical-replication`). */
  verticalReplication?: boolean;
  /** Dots per inch to store (0, the default, is stored as 150). */
  xDpi?: number;
  /** By default xDpi. */
  yDpi?: number;
}

/** Pixels as an ImageData holds them. */
export interface RgbaImage {
  width: number;
  height: number;
  data: Uint8ClampedArray | Uint8Array;
}

/** A failure of the library's; `message` is in its words: 'file is truncated at line 94'. */
export declare class GemimgError extends Error {
  readonly name: 'GemimgError';
  /** The library's result (below 0). */
  readonly result: number;
  /** Its name: 'ERR_TRUNCATED', 'ERR_NOT_GEM', ... */
  readonly code: ResultCode | string;
  /**
   * ERR_CORRUPT and ERR_TRUNCATED: the line being decoded when the file broke or ended (lines count from
   * 0); none for a file that ends in its header ('file is truncated in the header').
   */
  readonly line?: number;
  /** ERR_CORRUPT and ERR_TRUNCATED: the bytes of the file taken (for a corrupt record, its first byte's offset). */
  readonly offset?: number;
  /** The header's facts, where they were read (ERR_LIMIT too). */
  readonly info?: Info;
  /** For a file that ended or broke after its header: the rows of `partial` decoded. */
  readonly rows?: number;
  /** For a file that ended or broke after its header: the image so far, its rows from `rows` on clear. */
  readonly partial?: DecodedImage;
}

/**
 * Loads the WebAssembly module, once: from `source` (a URL, a string, the module's bytes or a compiled
 * module), by default gemimg.wasm beside gemimg.js. The other calls need it finished.
 */
export declare function init(source?: URL | string | BufferSource | WebAssembly.Module): Promise<void>;

/** The facts of a file's first bytes (20 are always enough), or null when they are not a GEM IMG header. */
export declare function probe(bytes: ArrayBuffer | ArrayBufferView): Info | null;

/**
 * Decodes a whole GEM IMG file to RGBA, solid runs that pass their line's end clipped unless
 * `clipSolidRuns` is false. Throws GemimgError.
 */
export declare function decode(bytes: ArrayBuffer | ArrayBufferView, options?: DecodeOptions): DecodedImage;

/**
 * Encodes RGBA pixels as the GEM IMG file their colours choose, as imgtool chooses: a 1-plane file for black
 * and white, XIMG with the image's own palette at 1, 4 or 8 planes, 8-plane grey, or 24-bit colour. A
 * transparent pixel shows white paper. Throws GemimgError (RangeError for pixels that do not fill the size).
 */
export declare function encode(image: RgbaImage, options?: EncodeOptions): Uint8Array;
