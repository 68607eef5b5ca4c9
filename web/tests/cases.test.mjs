// SPDX-License-Identifier: MIT
// cases.test.mjs - the cases of tests/cases/ through the ES module in the
// built page: headless Chromium (Debian's) driven by playwright-core, the
// page served by serve.mjs, gemimg.js's decode(bytes, options) called in
// the page's own worker (where the page decodes; the page's
// Content-Security-Policy lets no WebAssembly compile on its own thread)
// with each case's bytes (cut where the case says), limits and clipping. A file that decodes is held to the case's PNG as the browser
// decodes it; a failure must be a GemimgError of the case's result, with
// its line, offset and the library's words:
//
//   done         the image: width, height and every pixel the PNG's, opaque
//   not-gem      ERR_NOT_GEM, "not a GEM IMG file"
//   unsupported  ERR_UNSUPPORTED
//   corrupt      ERR_CORRUPT, line N, "corrupt scan line at line N"
//   truncated    ERR_TRUNCATED, line N, "file is truncated at line N"; in the
//                header no line, "file is truncated in the header"
//   limit        ERR_LIMIT, before any line, the header's size in info
//
// and a failure at a line carries the image so far, its rows the line's.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { chromium } from 'playwright-core';

import { serve } from '../serve.mjs';
import { IN_HEADER, allCases, inputOf } from './cases.mjs';
import { PAGE, launchChromium } from './support.mjs';

let server;
let browser;
let worker;

before(async () => {
  let url;
  ({ server, url } = await serve(PAGE));
  browser = await launchChromium(chromium);
  const page = await browser.newPage();
  const started = page.waitForEvent('worker');
  await page.goto(url);
  worker = page.workers()[0] ?? (await started);
});

after(async () => {
  await browser?.close();
  server?.close();
});

// In the page's worker: the case's bytes decoded by the module, and the
// PNG (when there is one) decoded by the browser, its stored values as
// they are.
async function decodeInPage({ bytes, options, png }) {
  const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const toBase64 = (data) => {
    let text = '';
    for (let at = 0; at < data.length; at += 0x8000) text += String.fromCharCode(...data.subarray(at, at + 0x8000));
    return btoa(text);
  };
  const rgbOf = (rgba) => {
    const rgb = new Uint8Array((rgba.length / 4) * 3);
    for (let i = 0, o = 0; i < rgba.length; i += 4, o += 3) rgb.set(rgba.subarray(i, i + 3), o);
    return toBase64(rgb);
  };
  const opaque = (rgba) => rgba.every((value, i) => i % 4 !== 3 || value === 255);
  // How many rows from the top are opaque, and whether every one after them is clear.
  const shownRows = ({ width, height, rgba }) => {
    const rowBytes = width * 4;
    let rows = 0;
    while (rows < height && opaque(rgba.subarray(rows * rowBytes, (rows + 1) * rowBytes))) ++rows;
    return { rows, clearAfter: rgba.subarray(rows * rowBytes).every((value) => value === 0) };
  };
  const gemimg = await import('./gemimg.js');
  await gemimg.init();
  const outcome = {};
  try {
    const image = gemimg.decode(fromBase64(bytes), options);
    outcome.image = { width: image.width, height: image.height, rgb: rgbOf(image.rgba), opaque: opaque(image.rgba) };
  } catch (error) {
    const { name, code, result, message, line, offset, rows, info, partial } = error;
    outcome.error = {
      isError: error instanceof Error,
      isGemimgError: error instanceof gemimg.GemimgError,
      ...{ name, code, result, message, line, offset, rows },
      size: info && [info.width, info.height],
      partial: partial && shownRows(partial),
    };
  }
  if (png) {
    const picture = new Blob([fromBase64(png)], { type: 'image/png' });
    const bitmap = await createImageBitmap(picture, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
    outcome.expected = { width: bitmap.width, height: bitmap.height, rgb: rgbOf(data) };
  }
  return outcome;
}

// The first pixel where two RGB images differ, in words ('' for none).
function firstDifference(have, want, width) {
  for (let i = 0; i < Math.max(have.length, want.length); i += 3) {
    if (have.subarray(i, i + 3).equals(want.subarray(i, i + 3))) continue;
    const pixel = i / 3;
    return `pixel (${pixel % width}, ${Math.floor(pixel / width)}): ${[...have.subarray(i, i + 3)]} ` +
      `against the PNG's ${[...want.subarray(i, i + 3)]}`;
  }
  return '';
}

const CODES = {
  'not-gem': 'ERR_NOT_GEM',
  unsupported: 'ERR_UNSUPPORTED',
  corrupt: 'ERR_CORRUPT',
  truncated: 'ERR_TRUNCATED',
  limit: 'ERR_LIMIT',
};

// The library's words for a failure placed in the file.
function placedWords(found) {
  const words = found.result === 'corrupt' ? 'corrupt scan line' : 'file is truncated';
  return found.line === IN_HEADER ? `${words} in the header` : `${words} at line ${found.line}`;
}

function checkFailure(found, error) {
  assert.ok(error, `decoded, where the case says ${found.result}`);
  assert.ok(error.isError && error.isGemimgError, 'a GemimgError, an Error');
  assert.equal(error.name, 'GemimgError');
  assert.equal(error.code, CODES[found.result]);
  if (found.result === 'not-gem') assert.equal(error.message, 'not a GEM IMG file');
  assert.ok(error.message.length > 0);
  if (found.result === 'corrupt' || found.result === 'truncated') {
    assert.equal(error.message, placedWords(found));
    if (found.offset !== undefined) assert.equal(error.offset, found.offset, 'the offset');
    if (found.line === IN_HEADER) {
      assert.equal(error.line, undefined);
      assert.equal(error.partial, undefined, 'no image without a header');
    } else {
      assert.equal(error.line, found.line);
      // The image so far: the rows before the line, those after it clear.
      assert.equal(error.rows, found.line);
      assert.deepEqual(error.partial, { rows: found.line, clearAfter: true });
    }
    return;
  }
  assert.equal(error.line, undefined);
  assert.equal(error.partial, undefined);
  if (found.result === 'limit') assert.ok(error.size, 'the header\'s size, for the message');
}

function checkImage(outcome) {
  const { image, expected } = outcome;
  assert.ok(image, `${outcome.error?.code}: ${outcome.error?.message}`);
  assert.deepEqual([image.width, image.height], [expected.width, expected.height], 'the size');
  assert.ok(image.opaque, 'every pixel opaque');
  const have = Buffer.from(image.rgb, 'base64');
  const want = Buffer.from(expected.rgb, 'base64');
  assert.equal(firstDifference(have, want, image.width), '');
}

describe('tests/cases through gemimg.js in the page', () => {
  for (const { name, parsed, error } of allCases()) {
    test(name, async () => {
      if (error) assert.fail(`${name}.case breaks the format: ${error.message}`);
      const options = {
        clipSolidRuns: parsed.clipSolidRuns,
        maxPixels: parsed.maxPixels,
        maxLineBytes: parsed.maxLineBytes,
      };
      const bytes = inputOf(parsed).toString('base64');
      const png = parsed.pixels && readFileSync(parsed.pixels).toString('base64');
      const outcome = await worker.evaluate(decodeInPage, { bytes, options, png });
      if (parsed.result === 'done') checkImage(outcome);
      else checkFailure(parsed, outcome.error);
    });
  }
});
