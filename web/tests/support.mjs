// SPDX-License-Identifier: MIT
// support.mjs - what the page's tests share: where the built page and
// imgtool are, imgtool run on files, netpbm and PNG files read and
// written, the samples and the test pictures.
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { accessSync, constants, existsSync, mkdirSync, mkdtempSync, readdirSync } from 'node:fs';
import { readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

export const SOURCE = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const PAGE = process.env.GEMIMG_WEB_PAGE ?? join(SOURCE, 'build-web', 'web', 'page');
// The default preset's imgtool, in build-default (or build, in trees laid
// out before the presets had folders of their own).
const DEFAULT_IMGTOOL = ['build-default', 'build']
  .map((folder) => join(SOURCE, folder, 'host', 'tool', 'imgtool'))
  .find((path) => existsSync(path));
export const IMGTOOL = process.env.GEMIMG_WEB_IMGTOOL ?? DEFAULT_IMGTOOL;
export const ARTEFACTS = process.env.GEMIMG_WEB_ARTEFACTS ?? join(SOURCE, 'build-web', 'web', 'artefacts');

export function scratchFolder(name) {
  return mkdtempSync(join(tmpdir(), `gemimg-web-${name}-`));
}

export function artefactFolder() {
  mkdirSync(ARTEFACTS, { recursive: true });
  return ARTEFACTS;
}

// Chromium as the PATH finds it (CHROMIUM names another).
function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {
        // not here
      }
    }
  }
  throw new Error('no chromium on the PATH (scripts/install-deps web installs it)');
}

// Headless Chromium, through playwright-core's `chromium`.
export function launchChromium(chromium) {
  return chromium.launch({
    executablePath: chromiumPath(),
    // Chromium's sandbox does not start as root; anyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
    // This machine reaches no network: none of Chromium's own connections.
    args: [
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-quic',
      '--no-first-run',
    ],
  });
}

// Every sample IMG file: samples/*.img, samples/ximg/*.img and
// samples/kinds/*.img (a header of every other kind the library reads).
export function samples() {
  const found = [];
  for (const folder of ['samples', join('samples', 'ximg'), join('samples', 'kinds')]) {
    for (const name of readdirSync(join(SOURCE, folder)).sort())
      if (name.endsWith('.img'))
        found.push({ name: join(folder, name).replace(/^samples\//, ''), path: join(SOURCE, folder, name) });
  }
  return found;
}

// imgtool's answer: {status, stdout, stderr}; throws when it did not run.
export function imgtool(...args) {
  const run = spawnSync(IMGTOOL, args, { encoding: 'utf8' });
  if (run.error) throw run.error;
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

export function imgtoolOk(...args) {
  execFileSync(IMGTOOL, args, { stdio: ['ignore', 'ignore', 'inherit'] });
}

// A binary PPM (P6, largest value 255) as {width, height, rgb}.
export function readPpm(path) {
  const bytes = readFileSync(path);
  const header = bytes.toString('latin1', 0, Math.min(bytes.length, 64)).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  if (!header) throw new Error(`${path}: not a P6 PPM of largest value 255`);
  const width = Number(header[1]);
  const height = Number(header[2]);
  return { width, height, rgb: bytes.subarray(header[0].length, header[0].length + width * height * 3) };
}

// The pixels imgtool reads from an IMG file.
export function imgtoolPixels(img, folder) {
  const ppm = join(folder, `${Math.random().toString(36).slice(2)}.ppm`);
  imgtoolOk('convert', img, ppm);
  return readPpm(ppm);
}

export function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

export function rgbOf(rgba) {
  const rgb = Buffer.alloc((rgba.length / 4) * 3);
  for (let i = 0, o = 0; i < rgba.length; i += 4, o += 3) {
    rgb[o] = rgba[i];
    rgb[o + 1] = rgba[i + 1];
    rgb[o + 2] = rgba[i + 2];
  }
  return rgb;
}

// ---- PNG and PBM files written --------------------------------------------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// An 8-bit RGBA PNG of the pixels (colour type 6, no interlace).
export function pngOf(width, height, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits a channel
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(height * (1 + width * 4));
  for (let y = 0; y < height; ++y)
    Buffer.from(rgba.buffer, rgba.byteOffset + y * width * 4, width * 4).copy(rows, y * (1 + width * 4) + 1);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export function writeFile(folder, name, bytes) {
  const path = join(folder, name);
  writeFileSync(path, bytes);
  return path;
}

// ---- test pictures ---------------------------------------------------------

// A small deterministic random generator, so that a picture is the same
// on every run.
function randomBits(seed) {
  let state = seed >>> 0 || 1;
  return () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return state >>> 0;
  };
}

// RGBA pixels: `colourAt(x, y)` gives [red, green, blue, alpha].
export function picture(width, height, colourAt) {
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) rgba.set(colourAt(x, y), (y * width + x) * 4);
  return rgba;
}

// A text page as a 1-bit PBM (P4): lines of word-like blocks of ink on
// white paper, blank margins and gaps between paragraphs.
export function textPagePbm(width, height, seed = 7) {
  const random = randomBits(seed);
  const rowBytes = Math.ceil(width / 8);
  const bits = Buffer.alloc(rowBytes * height);
  const margin = Math.floor(width / 10);
  const lineHeight = 40;
  for (let top = margin; top + lineHeight < height - margin; top += lineHeight) {
    if (random() % 9 === 0) continue; // a paragraph's gap
    for (let x = margin; x < width - margin; ) {
      const word = 20 + (random() % 120);
      for (let y = top + 8; y < top + 30; ++y)
        for (let i = x; i < Math.min(x + word, width - margin); ++i)
          if (random() % 3 !== 0) bits[y * rowBytes + (i >> 3)] |= 0x80 >> (i & 7);
      x += word + 12;
    }
  }
  return Buffer.concat([Buffer.from(`P4\n${width} ${height}\n`, 'latin1'), bits]);
}
