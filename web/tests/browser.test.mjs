// SPDX-License-Identifier: MIT
// browser.test.mjs - the built page in a real browser: Chromium from the
// PATH (Debian's), headless, driven by playwright-core, the page served
// from this machine by serve.mjs. Files go in through the page's file
// input, as a user's would; what the page shows on its canvases and what
// it downloads is held to imgtool.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { chromium } from 'playwright-core';

import { serve } from '../serve.mjs';
import {
  PAGE,
  SOURCE,
  artefactFolder,
  imgtool,
  imgtoolOk,
  imgtoolPixels,
  launchChromium,
  picture,
  pngOf,
  rgbOf,
  samples,
  scratchFolder,
  sha256,
  textPagePbm,
  writeFile,
} from './support.mjs';

const folder = scratchFolder('browser');
let server;
let pageUrl;
let browser;

before(async () => {
  ({ server, url: pageUrl } = await serve(PAGE));
  browser = await launchChromium(chromium);
});

after(async () => {
  await browser?.close();
  server?.close();
});

// A page of its own, whose every request is kept: each must be for one of
// the page's own files.
async function openPage(viewport = { width: 1100, height: 900 }) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  const page = await context.newPage();
  const requests = [];
  const problems = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  await page.goto(pageUrl);
  page.checkAfter = () => {
    for (const url of requests)
      assert.ok(url.startsWith(pageUrl) || url.startsWith('blob:'), `the page asked for ${url}`);
    assert.deepEqual(problems, []);
  };
  return { page, context };
}

function cardNamed(page, name) {
  const exact = new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
  return page.locator('.card', { has: page.locator('.name', { hasText: exact }) });
}

// Opens the files and waits until the worker has answered for every one.
async function openFiles(page, paths) {
  const before = await page.locator('.card').count();
  await page.setInputFiles('#files', paths);
  await page.waitForFunction(
    (count) =>
      document.querySelectorAll('.card').length === count &&
      document.querySelectorAll('.card[data-state=loading]').length === 0,
    before + paths.length,
    { timeout: 60_000 },
  );
}

// What a card's canvas holds: its size, the SHA-256 of the RGB of its
// first `lines` lines (all by default), and whether those are opaque and
// every line after them clear.
function canvasFacts(card, lines) {
  return card.locator('canvas').evaluate(async (canvas, shown) => {
    const { width, height } = canvas;
    const rows = shown ?? height;
    const { data } = canvas.getContext('2d').getImageData(0, 0, Math.max(1, width), Math.max(1, height));
    const rgb = new Uint8Array(width * rows * 3);
    let opaque = true;
    for (let i = 0; i < width * rows; ++i) {
      rgb.set(data.subarray(4 * i, 4 * i + 3), 3 * i);
      opaque &&= data[4 * i + 3] === 255;
    }
    let clearAfter = true;
    for (let i = width * rows; i < width * height; ++i) clearAfter &&= data[4 * i + 3] === 0;
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', rgb));
    const sha256 = [...digest].map((byte) => byte.toString(16).padStart(2, '0')).join('');
    const { width: cssWidth, height: cssHeight } = canvas.style;
    return { width, height, sha256, opaque, clearAfter, cssWidth, cssHeight };
  }, lines);
}

async function download(page, button, name) {
  const [saved] = await Promise.all([page.waitForEvent('download'), button.click()]);
  const path = join(folder, name);
  await saved.saveAs(path);
  return { path, suggested: saved.suggestedFilename() };
}

function baseName(name) {
  return name.split('/').pop();
}

describe('viewing GEM IMG files', () => {
  test('every sample is shown pixel for pixel as imgtool reads it, on a canvas of its own size', async () => {
    const { page, context } = await openPage();
    const all = samples();
    await openFiles(page, all.map((sample) => sample.path));
    for (const sample of all) {
      const card = cardNamed(page, baseName(sample.name));
      assert.equal(await card.getAttribute('data-state'), 'done', sample.name);
      const expected = imgtoolPixels(sample.path, folder);
      const shown = await canvasFacts(card);
      assert.deepEqual([shown.width, shown.height], [expected.width, expected.height], sample.name);
      assert.equal(shown.sha256, sha256(expected.rgb), sample.name);
      assert.ok(shown.opaque, sample.name);
      const facts = await card.locator('.facts').textContent();
      assert.match(facts, new RegExp(`Size${expected.width} × ${expected.height} pixels`), sample.name);
    }
    page.checkAfter();
    await context.close();
  });

  test('zoom and the pixel aspect change the CSS size alone; Download PNG saves the pixels', async () => {
    const { page, context } = await openPage();
    const greys = samples().find((sample) => sample.name === 'greys.img');
    await openFiles(page, [greys.path]);
    const card = cardNamed(page, 'greys.img');
    // 299 x 150 dpi: pixels of 85 x 169 microns, shown that much taller.
    const aspect = 169 / 85;
    assert.ok(await card.locator('.aspect').isChecked());
    await card.locator('button[data-zoom="2"]').click();
    let shown = await canvasFacts(card);
    assert.deepEqual([shown.width, shown.height], [203, 100]);
    assert.equal(shown.cssWidth, '406px');
    assert.ok(Math.abs(parseFloat(shown.cssHeight) - 200 * aspect) < 0.01, shown.cssHeight);
    await card.locator('.aspect').uncheck();
    shown = await canvasFacts(card);
    assert.deepEqual([shown.cssWidth, shown.cssHeight], ['406px', '200px']);
    await card.locator('button[data-zoom="fit"]').click();
    const room = await card.locator('.view').evaluate((view) => view.clientWidth);
    shown = await canvasFacts(card);
    assert.ok(Math.abs(parseFloat(shown.cssWidth) - room) < 0.5, `${shown.cssWidth} in ${room}px`);
    assert.deepEqual([shown.width, shown.height], [203, 100]);
    assert.equal(await card.locator('button[aria-pressed="true"]').textContent(), 'Fit');

    const png = await download(page, card.locator('.save-png'), 'greys-download.png');
    assert.equal(png.suggested, 'greys.png');
    const again = join(folder, 'greys-again.img');
    imgtoolOk('convert', png.path, again);
    assert.equal(sha256(imgtoolPixels(again, folder).rgb), sha256(imgtoolPixels(greys.path, folder).rgb));
    page.checkAfter();
    await context.close();
  });
});

const DOWNLOADS_A_PAGE = 6;

describe('making GEM IMG files of PNG and JPEG pictures', () => {
  test('each PNG becomes the file imgtool makes of it, and imgtool reads back its pixels', async () => {
    // The samples as PNG (every layout: 1 bit, palettes of 4 and 8 planes,
    // grey, 16- and 24-bit colour), and two pictures of the test's own.
    const pictures = samples().map((sample) => {
      const png = join(folder, `${baseName(sample.name).replace('.img', '')}-picture.png`);
      imgtoolOk('convert', sample.path, png);
      return { png, pixels: imgtoolPixels(sample.path, folder).rgb };
    });
    const clearColours = [[200, 10, 10, 0], [0, 0, 0, 255], [10, 90, 200, 255]];
    const clear = picture(33, 20, (x, y) => clearColours[(x + y) % 3]);
    const many = picture(40, 30, (x, y) => [x * 6, y * 8, (x * y) & 255, 255]);
    for (const [name, width, height, rgba] of [
      ['clear', 33, 20, clear],
      ['many', 40, 30, many],
    ]) {
      const png = writeFile(folder, `${name}-picture.png`, pngOf(width, height, rgba));
      // Over white paper: a clear pixel is white.
      const overWhite = rgbOf(rgba.map((value, i) => (rgba[i - (i % 4) + 3] === 0 ? 255 : value)));
      pictures.push({ png, pixels: overWhite });
    }
    // Chromium holds up a page's downloads after the tenth: a page for
    // every few pictures.
    for (let first = 0; first < pictures.length; first += DOWNLOADS_A_PAGE) {
      const batch = pictures.slice(first, first + DOWNLOADS_A_PAGE);
      const { page, context } = await openPage();
      await openFiles(page, batch.map((item) => item.png));
      for (const item of batch) {
        const name = item.png.split('/').pop();
        const card = cardNamed(page, name);
        assert.equal(await card.getAttribute('data-state'), 'done', name);
        const made = await download(page, card.locator('.save-img'), name.replace('.png', '-page.img'));
        assert.equal(made.suggested, name.replace('.png', '.img'));
        const expected = join(folder, name.replace('.png', '-imgtool.img'));
        imgtoolOk('convert', '--vertical-replication', item.png, expected);
        assert.deepEqual(readFileSync(made.path), readFileSync(expected), `${name}: imgtool's file`);
        assert.equal(sha256(imgtoolPixels(made.path, folder).rgb), sha256(item.pixels), name);
        const shown = await canvasFacts(card);
        assert.equal(shown.sha256, sha256(item.pixels), `${name}: the file made is shown`);
      }
      page.checkAfter();
      await context.close();
    }
  });

  test('a JPEG, decoded by the browser, becomes a 24-bit file of the pixels it decoded', async () => {
    const { page, context } = await openPage();
    const jpeg = await page.evaluate(async () => {
      const canvas = new OffscreenCanvas(120, 80);
      const context2d = canvas.getContext('2d');
      const gradient = context2d.createLinearGradient(0, 0, 120, 80);
      gradient.addColorStop(0, '#123456');
      gradient.addColorStop(1, '#f0c040');
      context2d.fillStyle = gradient;
      context2d.fillRect(0, 0, 120, 80);
      const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.9 });
      return [...new Uint8Array(await blob.arrayBuffer())];
    });
    const path = writeFile(folder, 'gradient.jpg', Buffer.from(jpeg));
    await openFiles(page, [path]);
    const card = cardNamed(page, 'gradient.jpg');
    assert.equal(await card.getAttribute('data-state'), 'done');
    const made = await download(page, card.locator('.save-img'), 'gradient-page.img');
    assert.match(imgtool('info', '--brief', made.path).stdout, /XIMG, 24-bit colour/);
    const shown = await canvasFacts(card);
    assert.deepEqual([shown.width, shown.height], [120, 80]);
    assert.equal(sha256(imgtoolPixels(made.path, folder).rgb), shown.sha256);
    assert.match(await card.locator('.facts').textContent(), /XIMG, 24-bit colour/);
    page.checkAfter();
    await context.close();
  });
});

// Where imgtool says a broken file stops: "... at line N".
function imgtoolFailingLine(path) {
  const { status, stderr } = imgtool('convert', path, join(folder, 'broken.ppm'));
  assert.equal(status, 1, stderr);
  return Number(stderr.match(/at line (\d+)/)[1]);
}

describe('files the page cannot show whole', () => {
  test('not GEM IMG, truncated, corrupt, past the page\'s limit: a message each, and what could be read', async () => {
    const pageSample = samples().find((sample) => sample.name === 'page.img');
    const text = writeFile(folder, 'notes.img', 'These are notes, not a picture.\n');
    const cut = writeFile(folder, 'cut.img', readFileSync(pageSample.path).subarray(0, 1200));
    // The largest header there is (65535 x 65535, 1 plane), and one the
    // limit lets through whose lines never come.
    const basic = [0, 1, 0, 8, 0, 1, 0, 2, 0, 0x55, 0, 0x55];
    const word = (value) => [value >> 8, value & 255];
    const header = (width, height) => Buffer.from([...basic, ...word(width), ...word(height)]);
    const huge = writeFile(folder, 'huge.img', header(65535, 65535));
    const empty = writeFile(folder, 'empty.img', header(8192, 8192));
    const headerCut = writeFile(folder, 'header-cut.img', readFileSync(pageSample.path).subarray(0, 10));
    // 16 x 3: line 1 a bit string of 3 bytes in a line of 2.
    const corrupt = join(SOURCE, 'tests', 'cases', 'bit-string-past-line.img');
    const { page, context } = await openPage();
    await openFiles(page, [text, cut, huge, empty, headerCut, corrupt]);

    const notGem = cardNamed(page, 'notes.img');
    assert.equal(await notGem.getAttribute('data-code'), 'ERR_NOT_GEM');
    assert.match(await notGem.locator('.message').textContent(), /^Not a GEM IMG file/);
    assert.ok(await notGem.locator('.view').isHidden());

    const line = imgtoolFailingLine(cut);
    const truncated = cardNamed(page, 'cut.img');
    assert.equal(await truncated.getAttribute('data-code'), 'ERR_TRUNCATED');
    assert.equal(Number(await truncated.getAttribute('data-line')), line);
    const message = await truncated.locator('.message').textContent();
    assert.match(message, new RegExp(`truncated at line ${line}\\b`));
    const full = imgtoolPixels(pageSample.path, folder);
    const shown = await canvasFacts(truncated, line);
    assert.deepEqual([shown.width, shown.height], [260, 260]);
    assert.equal(shown.sha256, sha256(full.rgb.subarray(0, line * 260 * 3)));
    assert.ok(shown.opaque && shown.clearAfter, 'the lines it had are shown, the rest clear');

    const refused = cardNamed(page, 'huge.img');
    assert.equal(await refused.getAttribute('data-code'), 'ERR_LIMIT');
    assert.equal(
      await refused.locator('.message').textContent(),
      '65535 × 65535 is 4,294,836,225 pixels: more than this page opens (67,108,864 pixels, 64 megapixels).',
    );
    assert.ok(await refused.locator('.view').isHidden());

    const noLines = cardNamed(page, 'empty.img');
    assert.equal(await noLines.getAttribute('data-code'), 'ERR_TRUNCATED');
    assert.equal(await noLines.getAttribute('data-line'), '0');

    const noHeader = cardNamed(page, 'header-cut.img');
    assert.equal(await noHeader.getAttribute('data-code'), 'ERR_TRUNCATED');
    assert.equal(await noHeader.getAttribute('data-line'), null);
    assert.equal(
      await noHeader.locator('.message').textContent(),
      'The file ends before its image begins: file is truncated in the header.',
    );
    assert.ok(await noHeader.locator('.view').isHidden());

    const damaged = cardNamed(page, 'bit-string-past-line.img');
    assert.equal(await damaged.getAttribute('data-code'), 'ERR_CORRUPT');
    assert.equal(await damaged.getAttribute('data-line'), '1');
    assert.equal(
      await damaged.locator('.message').textContent(),
      'The file is damaged: corrupt scan line at line 1. The line before it is shown.',
    );
    const damagedShown = await canvasFacts(damaged, 1);
    assert.deepEqual([damagedShown.width, damagedShown.height], [16, 3]);
    assert.ok(damagedShown.opaque && damagedShown.clearAfter, 'line 0 shown, the rest clear');
    page.checkAfter();
    await context.close();
  });
});

describe('a large page', () => {
  test('a timer keeps firing on the page while a 2480 x 3508 page decodes, with progress', async (t) => {
    const pbm = writeFile(folder, 'a4.pbm', textPagePbm(2480, 3508));
    const a4 = join(folder, 'a4.img');
    imgtoolOk('convert', pbm, a4);
    const { page, context } = await openPage();
    await page.evaluate(() => {
      window.ticks = [];
      window.progressShown = [];
      setInterval(() => window.ticks.push(performance.timeOrigin + performance.now()), 4);
      new MutationObserver((changes) => {
        for (const change of changes)
          if (change.target.matches('.progress') && !change.target.hidden)
            window.progressShown.push(performance.timeOrigin + performance.now());
      }).observe(document.body, { attributes: true, attributeFilter: ['hidden'], subtree: true });
    });
    await openFiles(page, [a4]);
    const card = cardNamed(page, 'a4.img');
    assert.equal(await card.getAttribute('data-state'), 'done');
    const start = Number(await card.getAttribute('data-decode-start'));
    const end = Number(await card.getAttribute('data-decode-end'));
    const { ticks, progressShown } = await page.evaluate(() => ({
      ticks: window.ticks,
      progressShown: window.progressShown,
    }));
    // The gaps between the decode's start, the ticks while the worker
    // decoded, and its end (after which the page draws the image: its own
    // work, not the decode's).
    const during = ticks.filter((tick) => tick > start && tick < end);
    const times = [start, ...during, end];
    const longestGap = Math.max(...times.slice(1).map((time, i) => time - times[i]));
    t.diagnostic(
      `decode ${Math.round(end - start)} ms, ${during.length} ticks during it, ` +
        `longest gap ${Math.round(longestGap)} ms`,
    );
    assert.ok(longestGap < 250, `the page stood still for ${Math.round(longestGap)} ms during the decode`);
    assert.ok(during.length >= Math.floor((end - start) / 50), 'the timer fired all through the decode');
    assert.ok(progressShown.some((time) => time >= start && time <= end + 250), 'a progress bar was shown');
    const shown = await canvasFacts(card);
    assert.equal(shown.sha256, sha256(imgtoolPixels(a4, folder).rgb));
    page.checkAfter();
    await context.close();
  });
});

describe('the screenshot', () => {
  test('the page with images, a converted picture and failures, kept in the build folder', async (t) => {
    const { page, context } = await openPage({ width: 1280, height: 1000 });
    const pick = ['page.img', 'greys.img', 'ximg/sunset.img', 'ximg/heat.img', 'kinds/stpalette.img'].map(
      (name) => samples().find((sample) => sample.name === name).path,
    );
    const pageSample = samples().find((sample) => sample.name === 'page.img');
    const cut = writeFile(folder, 'page-cut.img', readFileSync(pageSample.path).subarray(0, 1200));
    const png = join(folder, 'colours.png');
    imgtoolOk('convert', samples().find((sample) => sample.name === 'colours.img').path, png);
    const corrupt = join(SOURCE, 'tests', 'cases', 'bit-string-past-line.img');
    await openFiles(page, [...pick, png, cut, corrupt, writeFile(folder, 'letter.img', 'Dear reader,\n')]);
    await cardNamed(page, 'page.img').locator('button[data-zoom="2"]').click();
    const path = join(artefactFolder(), 'page.png');
    await page.screenshot({ path, fullPage: true });
    t.diagnostic(`screenshot: ${path}`);
    assert.ok(readFileSync(path).length > 0);
    page.checkAfter();
    await context.close();
  });
});
