// SPDX-License-Identifier: MIT
// cases.mjs - the cases of tests/cases/ as the page's runner reads them
// (the format is tests/cases/README.md's): each NAME.case, its file's
// bytes (cut where it says) and its expected pixels' PNG; and
// results.table, the library's results beside the module's names.
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { SOURCE } from './support.mjs';

export const CASES = join(SOURCE, 'tests', 'cases');

export const RESULTS = ['done', 'not-gem', 'unsupported', 'corrupt', 'truncated', 'limit'];

// A case's line in the header.
export const IN_HEADER = 'header';

function number(key, value) {
  if (!/^\d+$/.test(value)) throw new Error(`${key}: not a number: ${value}`);
  return Number(value);
}

// The case of NAME.case's text, or an Error saying how it breaks the
// format: a key twice or unknown, no about, no result or an unknown one,
// pixels without done, a line without corrupt or truncated, no file.
export function parseCase(name, text) {
  const found = {
    name,
    file: join(CASES, `${name}.img`),
    clipSolidRuns: false,
    maxPixels: 0,
    maxLineBytes: 0,
  };
  const seen = new Set();
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const colon = line.indexOf(':');
    if (colon < 0) throw new Error(`a line without a key: ${line}`);
    const key = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim();
    if (seen.has(key)) throw new Error(`the key ${key} twice`);
    seen.add(key);
    switch (key) {
      case 'about':
        found.about = value;
        break;
      case 'file':
        found.file = resolve(CASES, value);
        break;
      case 'cut':
        found.cut = number(key, value);
        break;
      case 'result':
        found.result = value;
        break;
      case 'line':
        found.line = value === IN_HEADER ? IN_HEADER : number(key, value);
        break;
      case 'offset':
        found.offset = number(key, value);
        break;
      case 'pixels':
        found.pixels = join(CASES, value);
        break;
      case 'max-pixels':
        found.maxPixels = number(key, value);
        break;
      case 'max-line-bytes':
        found.maxLineBytes = number(key, value);
        break;
      case 'clip-solid-runs':
        found.clipSolidRuns = value === 'yes';
        break;
      default:
        throw new Error(`a key the format does not know: ${key}`);
    }
  }
  if (!found.about) throw new Error('no about');
  if (!RESULTS.includes(found.result)) throw new Error('no result, or one the format does not know');
  if ((found.result === 'done') !== (found.pixels !== undefined))
    throw new Error('pixels go with done, and only with it');
  const placed = found.result === 'corrupt' || found.result === 'truncated';
  if (placed !== (found.line !== undefined))
    throw new Error('a line goes with corrupt and truncated, and only with them');
  if (!existsSync(found.file)) throw new Error(`no file ${found.file}`);
  return found;
}

// Every case of the folder, in name order: {name, parsed} or {name, error}.
export function allCases() {
  return readdirSync(CASES)
    .filter((entry) => entry.endsWith('.case'))
    .sort()
    .map((entry) => {
      const name = entry.slice(0, -'.case'.length);
      try {
        return { name, parsed: parseCase(name, readFileSync(join(CASES, entry), 'utf8')) };
      } catch (error) {
        return { name, error };
      }
    });
}

// The bytes a host reads: the file, cut where the case says.
export function inputOf(found) {
  const bytes = readFileSync(found.file);
  return found.cut !== undefined ? bytes.subarray(0, found.cut) : bytes;
}

// results.table's rows as {column: value}, the columns named by the
// comment line just above the rows ("# codec outcome   filter   library
// ..."), whose names stand two spaces or more apart.
export function resultsTable() {
  const lines = readFileSync(join(CASES, 'results.table'), 'utf8').split('\n');
  const first = lines.findIndex((line) => line.trim() !== '' && !line.startsWith('#'));
  const columns = lines[first - 1]
    .replace(/^#\s*/, '')
    .trim()
    .split(/\s{2,}/);
  return lines
    .slice(first)
    .filter((line) => line.trim() !== '' && !line.startsWith('#'))
    .map((line) => {
      const values = line.trim().split(/\s+/);
      if (values.length !== columns.length)
        throw new Error(`results.table: ${values.length} values for ${columns.length} columns: ${line}`);
      return Object.fromEntries(columns.map((column, i) => [column, values[i]]));
    });
}

// The library's results by name, as gemimg.h numbers them.
export function libraryResults() {
  const header = readFileSync(join(SOURCE, 'api', 'filters', 'img', 'common', 'include', 'gemimg.h'), 'utf8');
  const values = new Map();
  for (const [, name, value] of header.matchAll(/^\s*(GEMIMG_(?:OK|NEED_INPUT|HEADER|LINE|DONE|ERR_\w+)) = (-?\d+)/gm))
    values.set(name, Number(value));
  return values;
}
