// SPDX-License-Identifier: MIT
// module.test.mjs - the ES module over the WebAssembly library (the built
// page's gemimg.js and gemimg.wasm), in Node, held to imgtool: the files
// it encodes are byte for byte imgtool's for the same pixels, so it
// chooses each layout as imgtool does; its errors carry the library's
// result, the line and the lines before it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { before, describe, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { libraryResults, resultsTable } from './cases.mjs';
import {
  PAGE,
  imgtool,
  imgtoolOk,
  imgtoolPixels,
  picture,
  pngOf,
  rgbOf,
  samples,
  scratchFolder,
  writeFile,
} from './support.mjs';

const gemimg = await import(pathToFileURL(join(PAGE, 'gemimg.js')).href);
const { decode, encode, probe, GemimgError, RESULT } = gemimg;
const folder = scratchFolder('module');

before(() => gemimg.init());

const WHITE = [255, 255, 255, 255];
const BLACK = [0, 0, 0, 255];

// Colour n of a set of distinct ones.
function distinct(n) {
  return [n & 255, 40 + 100 * (n >> 8), (n * 7) & 255, 255];
}

function grey(value) {
  return [value, value, value, 255];
}

// What each picture becomes: imgtool's choice, as the probe of its file
// names it.
const CHOICES = [
  { name: 'black and white', make: (x, y) => ((x * y) % 5 ? WHITE : BLACK), kind: 'basic', planes: 1 },
  { name: 'white alone', make: () => WHITE, kind: 'basic', planes: 1 },
  {
    name: 'two colours',
    make: (x, y) => ((x + y) % 3 ? WHITE : [200, 0, 0, 255]),
    kind: 'ximg-palette',
    planes: 1,
  },
  { name: 'sixteen colours', make: (x, y) => distinct((x + 3 * y) % 16), kind: 'ximg-palette', planes: 4 },
  { name: 'seventeen colours', make: (x, y) => distinct((x + 3 * y) % 17), kind: 'ximg-palette', planes: 8 },
  { name: 'sixteen greys', make: (x) => grey(17 * (x % 16)), kind: 'ximg-palette', planes: 4 },
  { name: 'a grey ramp of 200 levels', make: (x, y) => grey((x + y) % 200), kind: 'ximg-palette', planes: 8 },
  { name: '256 colours', make: (x, y) => distinct((x + 40 * y) % 256), kind: 'ximg-palette', planes: 8 },
  { name: '257 colours', make: (x, y) => distinct((x + 40 * y) % 257), kind: 'ximg-true-colour', planes: 24 },
  {
    // Over white paper: clear pixels are white, half-clear black ones grey.
    name: 'transparent pixels',
    make: (x, y) => [[0, 0, 0, 0], [0, 0, 0, 128], BLACK, [30, 60, 90, 10]][(x + y) % 4],
    kind: 'ximg-palette',
    planes: 4,
  },
];

const WIDTH = 45; // not a multiple of 8
const HEIGHT = 30;

// The picture as a PNG, and the IMG file imgtool makes of it.
function imgtoolFileOf(name, rgba, ...options) {
  const png = writeFile(folder, `${name}.png`, pngOf(WIDTH, HEIGHT, rgba));
  const img = join(folder, `${name}${options.join('')}.img`);
  imgtoolOk('convert', ...options, png, img);
  return readFileSync(img);
}

describe('encode chooses as imgtool chooses', () => {
  for (const choice of CHOICES) {
    test(`${choice.name}: ${choice.kind}, ${choice.planes} planes, imgtool's bytes`, () => {
      const rgba = picture(WIDTH, HEIGHT, choice.make);
      const expected = imgtoolFileOf(choice.name.replace(/ /g, '-'), rgba, '--vertical-replication');
      const made = encode({ width: WIDTH, height: HEIGHT, data: rgba.slice() });
      assert.deepEqual(Buffer.from(made), expected);
      const info = probe(made);
      assert.equal(info.kindName, choice.kind);
      assert.equal(info.planes, choice.planes);
      // And it reads back as imgtool reads it.
      const back = decode(made);
      const ppm = imgtoolPixels(writeFile(folder, 'back.img', made), folder);
      assert.deepEqual(rgbOf(back.rgba), Buffer.from(ppm.rgb));
    });
  }

  test('without vertical replication, and at a given resolution, as imgtool writes them', () => {
    for (const choice of [CHOICES[0], CHOICES[3], CHOICES[8]]) {
      const rgba = picture(WIDTH, HEIGHT, choice.make);
      const name = choice.name.replace(/ /g, '-');
      const image = () => ({ width: WIDTH, height: HEIGHT, data: rgba.slice() });
      const plain = encode(image(), { verticalReplication: false });
      assert.deepEqual(Buffer.from(plain), imgtoolFileOf(name, rgba, '--no-vertical-replication'), choice.name);
      const at300 = encode(image(), { xDpi: 300 });
      const imgtoolAt300 = imgtoolFileOf(name, rgba, '--dpi', '300', '--vertical-replication');
      assert.deepEqual(Buffer.from(at300), imgtoolAt300);
      assert.equal(probe(at300).pixelWidth, 85); // microns, which read back as 299 dpi
    }
  });

  test('sizes a header cannot hold, and pixels that do not fill the size, are refused', () => {
    const tooWide = { width: 65536, height: 1, data: new Uint8Array(65536 * 4) };
    assert.throws(
      () => encode(tooWide),
      (error) => error instanceof GemimgError && error.code === 'ERR_ARGUMENT',
    );
    assert.throws(() => encode({ width: 2, height: 2, data: new Uint8Array(15) }), RangeError);
    const empty = decode(encode({ width: 0, height: 0, data: new Uint8Array(0) }));
    assert.deepEqual([empty.width, empty.height, empty.rgba.length], [0, 0, 0]);
  });
});

function thrownBy(call) {
  try {
    call();
  } catch (thrown) {
    assert.ok(thrown instanceof GemimgError, thrown);
    return thrown;
  }
  assert.fail('no error was thrown');
}

// Where imgtool says a broken file stops: "... at line N".
function imgtoolFailingLine(path) {
  const { status, stderr } = imgtool('convert', path, join(folder, 'broken.ppm'));
  assert.equal(status, 1, stderr);
  const found = stderr.match(/at line (\d+)/);
  assert.ok(found, stderr);
  return Number(found[1]);
}

describe('decode', () => {
  test('every sample decodes to imgtool\'s pixels, its facts as the probe reads them', () => {
    for (const sample of samples()) {
      const bytes = readFileSync(sample.path);
      const image = decode(bytes);
      const expected = imgtoolPixels(sample.path, folder);
      assert.deepEqual([image.width, image.height], [expected.width, expected.height], sample.name);
      assert.deepEqual(rgbOf(image.rgba), Buffer.from(expected.rgb), sample.name);
      assert.deepEqual(image.info, probe(bytes), sample.name);
      assert.equal(image.palette.length, 3 * image.info.paletteCount, sample.name);
    }
  });

  // Files cut short at a share of their length: the error names the line
  // imgtool names, and carries the lines before it.
  const CUTS = [
    ['page.img', 0.5],
    ['page.img', 0.05],
    ['colours.img', 0.7],
    ['checker.img', 0.5],
    ['ximg/rgb.img', 0.3],
    ['ximg/heat.img', 0.9],
  ];
  for (const [name, share] of CUTS) {
    test(`${name} cut at ${share * 100}% of its bytes: truncated at imgtool's line, the lines before`, () => {
      const sample = samples().find((found) => found.name === name);
      const whole = readFileSync(sample.path);
      const cut = whole.subarray(0, Math.floor(whole.length * share));
      const path = writeFile(folder, `cut-${name.replace('/', '-')}`, cut);
      const line = imgtoolFailingLine(path);
      const error = thrownBy(() => decode(cut));
      assert.equal(error.result, RESULT.ERR_TRUNCATED);
      assert.equal(error.line, line);
      assert.equal(error.rows, line);
      assert.equal(error.offset, cut.length);
      assert.equal(error.message, `file is truncated at line ${line}`);
      const { partial } = error;
      const full = imgtoolPixels(sample.path, folder);
      const rowBytes = full.width * 3;
      const before = Buffer.from(full.rgb.subarray(0, line * rowBytes));
      assert.deepEqual(rgbOf(partial.rgba).subarray(0, line * rowBytes), before);
      const missing = partial.rgba.subarray(line * full.width * 4);
      assert.ok(missing.every((byte) => byte === 0), 'the lines after are transparent');
    });
  }

  test('not a GEM IMG file: ERR_NOT_GEM, with no line and no image', () => {
    assert.throws(
      () => decode(new TextEncoder().encode('hello, this is text\n')),
      (error) =>
        error.code === 'ERR_NOT_GEM' &&
        error.message === 'not a GEM IMG file' &&
        error.line === undefined &&
        error.partial === undefined,
    );
  });

  test('a header cut short: truncated in the header, where the bytes ended, no line and no image', () => {
    const bytes = readFileSync(samples().find((found) => found.name === 'ximg/sunset.img').path);
    const error = thrownBy(() => decode(bytes.subarray(0, 30)));
    assert.deepEqual(
      [error.code, error.message, error.line, error.offset, error.partial],
      ['ERR_TRUNCATED', 'file is truncated in the header', undefined, 30, undefined],
    );
  });

  // 16 x 2, 1 plane: each line a solid run of 3 bytes in a line of 2.
  const SOLID_RUNS_PAST_LINE = Uint8Array.from([0, 1, 0, 8, 0, 1, 0, 1, 0, 0x55, 0, 0x55, 0, 16, 0, 2, 0x83, 0x03]);

  test('solid runs that pass their line\'s end are clipped by default, refused with clipSolidRuns false', () => {
    const path = writeFile(folder, 'solid-runs.img', SOLID_RUNS_PAST_LINE);
    const clipped = decode(SOLID_RUNS_PAST_LINE);
    assert.deepEqual(rgbOf(clipped.rgba), Buffer.from(imgtoolPixels(path, folder).rgb), 'as imgtool reads it');
    assert.deepEqual(decode(SOLID_RUNS_PAST_LINE, { clipSolidRuns: true }).rgba, clipped.rgba);
    const error = thrownBy(() => decode(SOLID_RUNS_PAST_LINE, { clipSolidRuns: false }));
    assert.deepEqual(
      [error.code, error.message, error.line, error.offset, error.rows],
      ['ERR_CORRUPT', 'corrupt scan line at line 0', 0, 16, 0],
    );
    assert.equal(imgtool('convert', '--no-clip', path, join(folder, 'refused.ppm')).status, 1);
  });

  test('maxPixels and maxLineBytes: a header at the limit opens, one past it is refused with its size', () => {
    const bytes = readFileSync(samples().find((found) => found.name === 'page.img').path);
    const pixels = 260 * 260;
    assert.equal(decode(bytes, { maxPixels: pixels }).width, 260);
    assert.throws(
      () => decode(bytes, { maxPixels: pixels - 1 }),
      (error) => error.result === RESULT.ERR_LIMIT && error.info.width === 260 && error.info.height === 260,
    );
    // 260 pixels of 1 plane: lines of 33 bytes.
    assert.equal(decode(bytes, { maxLineBytes: 33 }).height, 260);
    assert.throws(() => decode(bytes, { maxLineBytes: 32 }), (error) => error.code === 'ERR_LIMIT');
    assert.throws(() => decode(bytes, { maxLineBytes: -1 }), RangeError);
    // The largest header there is, with no lines at all.
    const largest = Uint8Array.from([0, 1, 0, 8, 0, 1, 0, 2, 0, 0x55, 0, 0x55, 0xff, 0xff, 0xff, 0xff]);
    assert.throws(() => decode(largest, { maxPixels: 2 ** 26 }), (error) => error.code === 'ERR_LIMIT');
  });

  test('onProgress: once the header is read, then after every step of lines, up to the height', () => {
    const bytes = readFileSync(samples().find((found) => found.name === 'page.img').path);
    const calls = [];
    decode(bytes, { linesPerStep: 100, onProgress: (lines, height) => calls.push([lines, height]) });
    assert.deepEqual(calls, [
      [0, 260],
      [100, 260],
      [200, 260],
      [260, 260],
    ]);
  });

  test('probe: a header\'s facts, null for other bytes', () => {
    const greys = probe(readFileSync(samples().find((found) => found.name === 'greys.img').path));
    assert.deepEqual(
      [greys.width, greys.height, greys.planes, greys.xDpi, greys.yDpi, greys.kindName],
      [203, 100, 8, 299, 150, 'basic'],
    );
    assert.equal(probe(new Uint8Array(4)), null);
  });
});

describe('results.table', () => {
  test('every row\'s library result is the RESULT of the web column, and every RESULT has a row', () => {
    const values = libraryResults();
    const rows = resultsTable();
    assert.ok(rows.length > 0 && 'web' in rows[0], 'results.table has a web column');
    for (const row of rows) {
      const value = values.get(row.library);
      assert.ok(value !== undefined, `${row.library}: no such result in gemimg.h`);
      assert.equal(RESULT[row.web], value, `${row.library} is RESULT.${row.web}`);
      assert.equal(new GemimgError('', value).code, row.web, `a GemimgError of ${row.library}`);
    }
    assert.deepEqual(
      new Set(rows.map((row) => row.web)),
      new Set(Object.keys(RESULT)),
      'every RESULT stands in the table',
    );
    assert.deepEqual(new Set(Object.values(RESULT)), new Set(values.values()), 'every result of gemimg.h is in RESULT');
  });
});
