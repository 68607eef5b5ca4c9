// SPDX-License-Identifier: MIT
// app.js - the page: files picked or dropped go to the worker
// (worker.js), and each comes back as a card with the image on a canvas
// of its own size, its facts, zoom and downloads. Nothing leaves the
// machine: files are read here and saved from blob URLs.
import { MAX_PIXELS, count } from './limits.js';

// From this many lines on, a file's decoding shows a progress bar.
const PROGRESS_FROM_LINES = 1024;
// "Fit" keeps an image within this share of the window's height.
const FIT_HEIGHT_SHARE = 0.85;

const KIND_TEXTS = {
  basic: (info) =>
    info.planes === 1 ? 'basic, black and white' : `basic, the fixed ${info.paletteCount} colours`,
  'ximg-palette': (info) => `XIMG, its own ${info.paletteCount}-colour palette`,
  'ximg-grey': () => 'XIMG, grey (no palette)',
  'ximg-true-colour': () => 'XIMG, 24-bit colour',
  'ximg-high-colour': () => 'XIMG, 16-bit high colour',
  'ximg-xrgb': () => 'XIMG, 32-bit colour (a byte unused, red, green, blue)',
  timg: () => 'TIMG, 15-bit colour (5 bits each of red, green, blue)',
  'st-palette': (info) => `basic with an ST palette, its own ${info.paletteCount}-colour palette`,
  'sttt-palette': (info) => `STTT, its own ${info.paletteCount}-colour palette`,
  'bgr-pixels': () => 'basic, 3 bytes a pixel (blue, green, red)',
};

const images = document.getElementById('images');
const template = document.getElementById('card');
const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
const cards = new Map(); // by id, while the worker works on them
const shown = []; // every card, for a new window size
let nextId = 1;

function kindText(info) {
  return KIND_TEXTS[info.kindName]?.(info) ?? info.kindName;
}

function resolutionText(info) {
  const dpi = `${info.xDpi} × ${info.yDpi} dpi`;
  if (info.pixelWidth === 0 || info.pixelHeight === 0) return `${dpi} (not stored)`;
  return `${dpi} (pixels of ${info.pixelWidth} × ${info.pixelHeight} µm)`;
}

// How much taller than wide the file's pixels are.
function pixelAspect(info) {
  return info.pixelWidth > 0 && info.pixelHeight > 0 ? info.pixelHeight / info.pixelWidth : 1;
}

function withoutExtension(name) {
  return name.replace(/\.[^.]*$/, '');
}

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

class Card {
  constructor(id, file, place) {
    this.element = template.content.firstElementChild.cloneNode(true);
    this.element.dataset.id = id;
    this.find('.name').textContent = file.name;
    this.status('reading');
    this.canvas = this.find('canvas');
    this.zoom = 1;
    this.find('.zoom').addEventListener('click', (event) => {
      const button = event.target.closest('button');
      if (!button) return;
      this.zoom = button.dataset.zoom === 'fit' ? 'fit' : Number(button.dataset.zoom);
      this.applyZoom();
    });
    this.find('.aspect').addEventListener('change', () => this.applyZoom());
    this.find('.save-png').addEventListener('click', () => this.savePng());
    this.find('.save-img').addEventListener('click', () => this.saveImg());
    place.append(this.element);
    shown.push(this);
  }

  find(selector) {
    return this.element.querySelector(selector);
  }

  status(text) {
    this.find('.status').textContent = text;
  }

  progress({ lines, height }) {
    const bar = this.find('.progress');
    if (height >= PROGRESS_FROM_LINES) bar.hidden = false;
    bar.value = height > 0 ? lines / height : 1;
    this.status(`line ${count(lines)} of ${count(height)}`);
  }

  image({ image, file, made, timing }) {
    this.file = file;
    this.made = made;
    this.show(image);
    this.element.dataset.decodeStart = timing.start;
    this.element.dataset.decodeEnd = timing.end;
    const took = `${Math.max(1, Math.round(timing.end - timing.start))} ms`;
    this.status(made ? `made into GEM IMG in ${took}` : `decoded in ${took}`);
    this.finish('done');
  }

  failure({ message, code, line, info, partial, file }) {
    this.file = file;
    const text = this.find('.message');
    text.textContent = message;
    text.hidden = false;
    this.element.dataset.code = code;
    if (line !== undefined) this.element.dataset.line = line;
    if (partial) this.show(partial);
    else if (info) this.facts(info);
    this.status('failed');
    this.finish('failed');
  }

  finish(state) {
    this.find('.progress').hidden = true;
    this.element.dataset.state = state;
    cards.delete(Number(this.element.dataset.id));
  }

  show(image) {
    const { width, height, info } = image;
    // The canvas holds the pixels from here on.
    this.picture = { width, height, info };
    this.canvas.width = width;
    this.canvas.height = height;
    if (width > 0 && height > 0)
      this.canvas.getContext('2d').putImageData(new ImageData(image.rgba, width, height), 0, 0);
    this.facts(info);
    const aspect = this.find('.aspect');
    aspect.checked = pixelAspect(info) !== 1;
    aspect.disabled = pixelAspect(info) === 1;
    this.find('.save-img').hidden = !this.made;
    this.find('.tools').hidden = false;
    this.find('.view').hidden = false;
    this.zoom = width > this.find('.view').clientWidth ? 'fit' : 1;
    this.applyZoom();
  }

  facts(info) {
    const rows = [
      ['Size', `${count(info.width)} × ${count(info.height)} pixels`],
      ['Planes', String(info.planes)],
      ['Kind', kindText(info)],
      ['Resolution', resolutionText(info)],
    ];
    if (this.made) {
      const { from, width, height } = this.made;
      rows.push(['Made from', `${this.file.name}, a ${from} of ${width} × ${height}`]);
      rows.push(['GEM IMG file', `${count(this.made.bytes.byteLength)} bytes, repeated lines stored once`]);
    } else if (this.file) {
      rows.push(['File', `${count(this.file.size)} bytes`]);
    }
    const list = this.find('.facts');
    list.replaceChildren();
    for (const [term, value] of rows) {
      const dt = document.createElement('dt');
      dt.textContent = term;
      const dd = document.createElement('dd');
      dd.textContent = value;
      list.append(dt, dd);
    }
  }

  // The canvas keeps the image's pixels; only its CSS size changes.
  applyZoom() {
    if (!this.picture) return;
    const { width, height, info } = this.picture;
    const aspect = this.find('.aspect').checked ? pixelAspect(info) : 1;
    let scale = this.zoom;
    if (scale === 'fit') {
      const room = this.find('.view').clientWidth;
      const tall = (window.innerHeight * FIT_HEIGHT_SHARE) / Math.max(1, height * aspect);
      scale = Math.min(room / Math.max(1, width), tall);
    }
    this.canvas.style.width = `${width * scale}px`;
    this.canvas.style.height = `${height * scale * aspect}px`;
    for (const button of this.element.querySelectorAll('.zoom button'))
      button.setAttribute('aria-pressed', String(button.dataset.zoom === String(this.zoom)));
  }

  savePng() {
    this.canvas.toBlob((blob) => saveBlob(blob, `${withoutExtension(this.file.name)}.png`), 'image/png');
  }

  saveImg() {
    const file = new Blob([this.made.bytes], { type: 'image/x-gem-img' });
    saveBlob(file, `${withoutExtension(this.file.name)}.img`);
  }
}

// The files opened together come first, in their order.
function open(files) {
  const batch = document.createDocumentFragment();
  for (const file of files) {
    const id = nextId++;
    cards.set(id, new Card(id, file, batch));
    worker.postMessage({ id, file });
  }
  images.prepend(batch);
}

worker.addEventListener('message', ({ data }) => cards.get(data.id)?.[data.type](data));
worker.addEventListener('error', (event) => {
  for (const card of [...cards.values()])
    card.failure({
      message: `The page's decoder stopped: ${event.message ?? 'unknown error'}`,
      code: 'ERR_PAGE',
    });
});

const input = document.getElementById('files');
input.addEventListener('change', () => {
  open(input.files);
  input.value = '';
});

// A file dropped anywhere is opened, never navigated to.
const drop = document.getElementById('drop');
window.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
window.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) drop.classList.remove('over');
});
window.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  open(event.dataTransfer.files);
});
window.addEventListener('resize', () => {
  for (const card of shown) if (card.zoom === 'fit') card.applyZoom();
});

document.getElementById('limits').textContent =
  `Opens and makes images of up to ${count(MAX_PIXELS)} pixels ` +
  `(64 megapixels: 8192 × 8192, or an A4 page at 600 dpi). ` +
  `Decoding runs in a Web Worker, so a large or broken file never holds the page up. ` +
  `libgemimg, compiled to WebAssembly, does the decoding and encoding.`;
