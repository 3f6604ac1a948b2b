// The site's icon, drawn here rather than kept as a binary: a chip on the
// page's blue, filling the whole square so that a launcher may crop it to a
// circle. Written as an 8-bit RGB PNG.
'use strict';
const zlib = require('zlib');

const BLUE = [0x07, 0x50, 0xa4];
const WHITE = [0xff, 0xff, 0xff];

// Whether the point (x, y), both 0..1 across the icon, lies on the chip: a
// rounded body, four pins on each side and the pin-1 dot cut out of it.
function onChip(x, y) {
  const body = 0.24, corner = 0.04;
  const dx = Math.max(Math.abs(x - 0.5) - (body - corner), 0);
  const dy = Math.max(Math.abs(y - 0.5) - (body - corner), 0);
  const inBody = dx * dx + dy * dy <= corner * corner;
  if (inBody) return Math.hypot(x - 0.36, y - 0.36) > 0.035;
  const along = (a) => [0.35, 0.45, 0.55, 0.65].some((pin) => Math.abs(a - pin) <= 0.025);
  const out = (a) => Math.abs(a - 0.5) > body && Math.abs(a - 0.5) <= body + 0.08;
  return (out(x) && along(y)) || (out(y) && along(x));
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

// Each pixel is the share of 4x4 samples that fall on the chip, so that
// its edges are smooth at any size.
function png(size) {
  const samples = 4;
  const rows = Buffer.alloc(size * (1 + 3 * size));
  for (let row = 0; row < size; row++) {
    const at = row * (1 + 3 * size);
    for (let column = 0; column < size; column++) {
      let hits = 0;
      for (let i = 0; i < samples; i++)
        for (let j = 0; j < samples; j++)
          if (onChip((column + (j + 0.5) / samples) / size, (row + (i + 0.5) / samples) / size)) hits++;
      const share = hits / (samples * samples);
      for (let c = 0; c < 3; c++)
        rows[at + 1 + 3 * column + c] = Math.round(BLUE[c] + (WHITE[c] - BLUE[c]) * share);
    }
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

module.exports = { png, theme: '#0750a4' };
