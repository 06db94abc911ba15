// Draws the shell's thirty toolbar and palette icons as 16x16 PNG files into
// ../icons. Run once with node after changing a drawing; the PNG files are
// committed, so neither the build nor the tests run this script.
import {mkdirSync, writeFileSync} from 'node:fs';
import {deflateSync} from 'node:zlib';

const SIZE = 16;
const INK = [20, 92, 80, 255];
const ACCENT = [191, 84, 36, 255];
const PAPER = [255, 255, 255, 255];

/** @param {number[][]} rows */
function png(rows) {
  const crcTable = Array.from({length: 256}, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (/** @type {Buffer} */ bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (/** @type {string} */ type, /** @type {Buffer} */ data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header[8] = 8;  // bit depth
  header[9] = 6;  // RGBA
  const raw = Buffer.concat(rows.map((row) => Buffer.from([0, ...row])));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, {level: 9})),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

class Canvas {
  constructor() {
    this.px = Array.from({length: SIZE}, () => new Array(SIZE * 4).fill(0));
  }
  dot(/** @type {number} */ x, /** @type {number} */ y, /** @type {number[]} */ c) {
    if (x < 0 || y < 0 || x >= SIZE || y >= SIZE) return;
    this.px[y].splice(x * 4, 4, ...c);
  }
  rect(x0, y0, x1, y1, c = INK) {
    for (let y = y0; y <= y1; y++)
      for (let x = x0; x <= x1; x++) this.dot(x, y, c);
  }
  frame(x0, y0, x1, y1, c = INK, fill = PAPER) {
    this.rect(x0, y0, x1, y1, c);
    this.rect(x0 + 1, y0 + 1, x1 - 1, y1 - 1, fill);
  }
  line(x0, y0, x1, y1, c = INK) {
    const n = Math.max(Math.abs(x1 - x0), Math.abs(y1 - y0), 1);
    for (let i = 0; i <= n; i++) {
      this.dot(Math.round(x0 + ((x1 - x0) * i) / n), Math.round(y0 + ((y1 - y0) * i) / n), c);
    }
  }
  ring(cx, cy, r, c = INK) {
    for (let y = 0; y < SIZE; y++) {
      for (let x = 0; x < SIZE; x++) {
        const d = Math.hypot(x - cx, y - cy);
        if (d <= r + 0.5 && d >= r - 0.7) this.dot(x, y, c);
      }
    }
  }
  disc(cx, cy, r, c = INK) {
    for (let y = 0; y < SIZE; y++) {
      for (let x = 0; x < SIZE; x++)
        if (Math.hypot(x - cx, y - cy) <= r + 0.3) this.dot(x, y, c);
    }
  }
  // A triangle pointing left (dir -1) or right (dir 1) with its tip at x.
  arrow(x, cy, dir, c = INK) {
    for (let i = 0; i < 5; i++) this.line(x - dir * i, cy - i, x - dir * i, cy + i, c);
  }
}

// clang-format off
/** @type {Record<string, (c: Canvas) => void>} */
const drawings = {
  account: (c) => { c.ring(8, 5, 3); c.line(3, 14, 5, 10); c.line(13, 14, 11, 10); c.line(5, 10, 11, 10); c.line(3, 14, 13, 14); },
  calendar: (c) => { c.frame(1, 2, 14, 14); c.rect(1, 2, 14, 5); c.rect(4, 8, 5, 9, ACCENT); c.rect(8, 8, 9, 9); c.rect(4, 11, 5, 12); },
  'calendar-function': (c) => { c.frame(1, 2, 14, 14); c.rect(1, 2, 14, 5); c.line(5, 11, 7, 13, ACCENT); c.line(7, 13, 11, 8, ACCENT); },
  cancel: (c) => { c.ring(8, 8, 6, ACCENT); c.line(5, 5, 11, 11, ACCENT); c.line(11, 5, 5, 11, ACCENT); },
  document: (c) => { c.frame(3, 1, 12, 14); c.line(5, 5, 10, 5); c.line(5, 8, 10, 8); c.line(5, 11, 9, 11); },
  duplicate: (c) => { c.frame(1, 1, 9, 10); c.frame(5, 5, 14, 14); },
  edit: (c) => { c.line(3, 12, 12, 3); c.line(4, 13, 13, 4); c.line(2, 14, 4, 13, ACCENT); c.line(11, 2, 14, 5); },
  first: (c) => { c.rect(3, 3, 4, 12); c.arrow(6, 8, -1); c.arrow(10, 8, -1); },
  help: (c) => { c.ring(8, 8, 6); c.line(6, 6, 8, 4); c.line(8, 4, 10, 6); c.line(10, 6, 8, 8); c.line(8, 8, 8, 9); c.dot(8, 11, INK); },
  items: (c) => { c.frame(1, 2, 6, 7); c.frame(9, 2, 14, 7); c.frame(1, 9, 6, 14); c.frame(9, 9, 14, 14, ACCENT); },
  last: (c) => { c.rect(11, 3, 12, 12); c.arrow(9, 8, 1); c.arrow(5, 8, 1); },
  'last-field': (c) => { c.frame(1, 4, 14, 11); c.rect(10, 6, 12, 9, ACCENT); c.line(3, 8, 8, 8); },
  ledger: (c) => { c.frame(2, 1, 13, 14); c.line(5, 1, 5, 14); c.line(7, 5, 11, 5); c.line(7, 8, 11, 8); c.line(7, 11, 11, 11); },
  list: (c) => { for (const y of [3, 7, 11]) { c.rect(2, y, 3, y + 1, ACCENT); c.line(6, y, 13, y); c.line(6, y + 1, 13, y + 1); } },
  new: (c) => { c.frame(3, 1, 12, 14); c.line(7, 5, 7, 11, ACCENT); c.line(4, 8, 10, 8, ACCENT); },
  'new-session': (c) => { c.frame(1, 3, 11, 13); c.line(13, 1, 13, 7, ACCENT); c.line(10, 4, 15, 4, ACCENT); },
  next: (c) => { c.arrow(11, 8, 1); },
  'next-page': (c) => { c.frame(2, 1, 10, 14); c.arrow(14, 8, 1, ACCENT); },
  note: (c) => { c.frame(2, 2, 13, 13, INK, [255, 244, 201, 255]); c.line(4, 6, 11, 6); c.line(4, 9, 9, 9); },
  notes: (c) => { c.frame(4, 1, 14, 11, INK, [255, 244, 201, 255]); c.frame(1, 4, 11, 14, INK, [255, 244, 201, 255]); c.line(3, 8, 9, 8); },
  orders: (c) => { c.frame(2, 1, 13, 14); c.line(4, 4, 11, 4); c.line(4, 7, 11, 7); c.line(4, 10, 7, 10); c.rect(9, 10, 11, 12, ACCENT); },
  people: (c) => { c.ring(5, 5, 2); c.ring(11, 5, 2); c.line(1, 13, 3, 9); c.line(3, 9, 7, 9); c.line(7, 9, 9, 13); c.line(9, 9, 13, 9); c.line(13, 9, 15, 13); },
  previous: (c) => { c.arrow(4, 8, -1); },
  'previous-page': (c) => { c.frame(5, 1, 13, 14); c.arrow(1, 8, -1, ACCENT); },
  print: (c) => { c.frame(4, 1, 11, 5); c.frame(1, 5, 14, 11); c.frame(4, 9, 11, 14); c.dot(12, 7, ACCENT); },
  route: (c) => { c.disc(3, 12, 2, ACCENT); c.disc(12, 3, 2, ACCENT); c.line(3, 12, 8, 10); c.line(8, 10, 7, 6); c.line(7, 6, 12, 3); },
  save: (c) => { c.frame(1, 1, 14, 14); c.rect(4, 1, 11, 5); c.rect(9, 2, 10, 4, PAPER); c.frame(3, 8, 12, 14); },
  search: (c) => { c.ring(6, 6, 4); c.line(9, 9, 14, 14); c.line(10, 9, 14, 13); },
  security: (c) => { c.frame(3, 7, 12, 14); c.ring(7.5, 6, 3); c.rect(3, 7, 12, 7); c.rect(7, 10, 8, 12, ACCENT); },
  undo: (c) => { c.arrow(2, 6, -1); c.line(6, 6, 11, 6); c.line(11, 6, 13, 8); c.line(13, 8, 13, 11); c.line(13, 11, 11, 13); c.line(11, 13, 6, 13); },
};
// clang-format on

const out = new URL('../icons/', import.meta.url);
mkdirSync(out, {recursive: true});
for (const [name, draw] of Object.entries(drawings)) {
  const canvas = new Canvas();
  draw(canvas);
  writeFileSync(new URL(`${name}.png`, out), png(canvas.px));
}
