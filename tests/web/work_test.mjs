// The page's work module in node: a file through the module gives the
// native program's bytes, status and message, the record it rewrote and
// what the image was set for; the zip holds every converted file under a
// name of its own.
//     QUARTZUP_MODULE=quartzup.js QUARTZUP_NATIVE=quartzup node --test work_test.mjs
import assert from 'node:assert';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { checkOne, convertOne, largestImage, namingNote, zipNames, zipOf } from '../../web/page/work.mjs';

const require = createRequire(import.meta.url);
const source = path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..');
// fflate as the page has it, from web/'s own packages.
const { unzipSync } = createRequire(path.join(source, 'web', 'package.json'))('fflate');
const createQuartzup = require(path.resolve(process.env.QUARTZUP_MODULE));
const crc32 = require('./crc32.js');
const native = path.resolve(process.env.QUARTZUP_NATIVE);
const fixture = (name) => fs.readFileSync(path.join(source, name));
const sample = fixture('examples/sample.ORX');
const setForVR22 = fixture('examples/sample-KW-VR-22.ORX');

// The native program's run on `bytes` picked as `name`: status, standard
// output and the file under the name it opened.
function runNative(channel, name, opened, bytes) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'quartzup-work-test-'));
  try {
    fs.writeFileSync(path.join(directory, opened), bytes);
    const run = spawnSync(native, ['-c' + channel, name], { cwd: directory });
    return { status: run.status, stdout: run.stdout.toString(), bytes: fs.readFileSync(path.join(directory, opened)) };
  } finally {
    fs.rmSync(directory, { recursive: true, force: true });
  }
}

let quartzup = null;
async function module() {
  if (quartzup === null) quartzup = await createQuartzup();
  return quartzup;
}

async function convert(path, bytes, channel) {
  const q = await module();
  const row = await convertOne(q, q.channels(), { path: path, file: new Blob([bytes]) }, channel);
  process.exitCode = undefined;
  if (row.sha256) row.sha256 = await row.sha256;
  return row;
}

const refusedHeader = ':040000000707447535\r\n';
const record = (params) => ':10200000' + params;
test('a file through the work gives what the native program gives, with its record and what it was set for', async () => {
  const table = [
    // picked name, what the program opens, bytes, channel, record before (null: as after), set for before and after
    ['sample.ORX', 'sample.ORX', sample, 'ZJ-14', record('6EE3109CDA4E9096C9171E681117FE1DDC'), -1, 'ZJ-14'],
    ['sample.ORX', 'sample.ORX', setForVR22, 'KW/VR-22', null, 'KW/VR-22', 'KW/VR-22'],
    ['dir/workshop node.hex', 'workshop node.ORX', sample, 'HM-22', record('6EE3109CDA4E9096C9171E681117FE1DDC'), -1,
      'HM-22'],
    ['node.ORX', 'node.ORX', Buffer.from(refusedHeader), 'ZJ-14'],
  ];
  const q = await module();
  const names = q.channels();
  for (const [picked, opened, bytes, channel, before, was, now] of table) {
    const row = await convert(picked, bytes, channel);
    const expected = runNative(channel, picked.split('/').pop(), opened, bytes);
    assert.equal(row.status, expected.status, picked);
    assert.equal(row.output, expected.stdout, picked);
    assert.equal(row.message, expected.stdout.trimEnd().split('\n').pop(), picked);
    assert.equal(row.converted, expected.status === 0, picked);
    if (!row.converted) {
      assert.equal(row.bytes, null);
      continue;
    }
    assert.deepStrictEqual(Buffer.from(row.bytes), expected.bytes, picked);
    assert.equal(row.named, opened, picked);
    assert.equal(row.sha256, (await import('node:crypto')).createHash('sha256').update(expected.bytes).digest('hex'));
    const nowLine = expected.bytes.toString('latin1').split('\r\n').find((line) => line.startsWith(':10200000'));
    assert.equal(row.record.before, before || nowLine, picked);
    assert.equal(row.record.after, nowLine, picked);
    assert.deepStrictEqual([row.setFor.was, row.setFor.now], [was === -1 ? -1 : names.indexOf(was), names.indexOf(now)]);
  }
});

test('the page says how the program names a file only where that is not its picked name', async () => {
  const note = (picked, named, blanks) => 'What the program printed names ' + picked + ' as ' + named +
    ': its messages give a file the extension .ORX' + blanks + '; the download keeps the picked name.';
  const table = [
    [['sample.ORX'], null],
    [['sample.ORX', 'a/sample'], note('sample', 'sample.ORX', '')],
    [['  workshop node.orx'], note('  workshop node.orx', 'workshop node.ORX', ' and drop the blanks before its name')],
  ];
  for (const [picked, expected] of table) {
    const rows = [];
    for (const path of picked) rows.push(await convert(path, sample, 'ZJ-14'));
    assert.equal(namingNote(rows), expected, picked.join());
  }
  // A refusal names no file as converted.
  assert.equal(namingNote([await convert('bad.hex', Buffer.from(refusedHeader), 'ZJ-14')]), null);
});

test('an image above the page\'s limit is refused before any run or check', async () => {
  const huge = { path: 'huge.ORX', file: { size: largestImage + 1, arrayBuffer: () => assert.fail('read') } };
  const q = await module();
  const row = await convertOne(q, q.channels(), huge, 'ZJ-14');
  assert.equal(row.converted, false);
  assert.match(row.message, /^huge\.ORX has 2032\.0 MB; this page converts images of up to 2032\.0 MB\./);
  assert.deepStrictEqual(await checkOne(q, q.channels(), huge),
    { channel: -1, refusal: 'larger than the 2032.0 MB this page converts', warning: null,
      text: 'not an image (larger than the 2032.0 MB this page converts)' });
});

test('the check tells what a file is set for now, or the program\'s refusal, and converts nothing', async () => {
  const q = await module();
  // A wrong checksum is the program's check's warning: it converts the record as it is.
  const lines = sample.toString('latin1').split('\r\n');
  lines[1] = lines[1].slice(0, -1) + (lines[1].endsWith('0') ? '1' : '0');
  const wrongChecksum = Buffer.from(lines.join('\r\n'), 'latin1');
  const table = [
    [sample, { channel: -1, refusal: null, warning: null, text: 'set for none of the 13 channels' }],
    [setForVR22, { channel: 2, refusal: null, warning: null, text: 'set for KW/VR-22' }],
    [Buffer.from(refusedHeader), { channel: -1, refusal: 'This is not a 4475 .ORX file :040000000707447535',
      warning: null, text: 'not an image (This is not a 4475 .ORX file :040000000707447535)' }],
    [wrongChecksum, { channel: -1, refusal: null, warning: 'wrong checksum on line 2',
      text: 'set for none of the 13 channels; wrong checksum on line 2' }],
  ];
  for (const [bytes, expected] of table) {
    const file = new Blob([bytes]);
    assert.deepStrictEqual(await checkOne(q, q.channels(), { path: 'a/n.ORX', file: file }), expected);
    assert.deepStrictEqual(Buffer.from(await file.arrayBuffer()), bytes);
  }
  process.exitCode = undefined;
});

test('the zip holds each converted file once, under its picked path or one kept apart', () => {
  const rows = [
    ['a/n.ORX', true], ['A/N.orx', true], ['b/n.ORX', false], ['a/n.ORX', true], ['readme', true], ['README', true],
  ].map(([path, converted], i) => ({ path, converted, bytes: converted ? Uint8Array.of(i) : null, lastModified: 0 }));
  zipNames(rows);
  assert.deepStrictEqual(rows.map((row) => row.zipName),
    ['a/n.ORX', 'A/N (2).orx', undefined, 'a/n (3).ORX', 'readme', 'README (2)']);
  const held = unzipSync(Buffer.concat(zipOf(rows)));
  assert.deepStrictEqual(Object.fromEntries(Object.entries(held).map(([name, bytes]) => [name, Array.from(bytes)])),
    { 'a/n.ORX': [0], 'A/N (2).orx': [1], 'a/n (3).ORX': [3], readme: [4], 'README (2)': [5] });
});

test('a zip entry\'s date is the file\'s, in the local time that zip keeps, within the years zip can hold', () => {
  const dos = (y, m, d, h, min, s) => [((y - 1980) << 9) | (m << 5) | d, (h << 11) | (min << 5) | (s >> 1)];
  const zone = process.env.TZ;
  try {
    // West and east of Greenwich, where the start of 1980 falls in 1979 or 1980 by UTC.
    for (const tz of ['America/New_York', 'Asia/Tokyo', 'UTC']) {
      process.env.TZ = tz;
      const table = [
        [new Date(2024, 4, 17, 13, 45, 30).getTime(), dos(2024, 5, 17, 13, 45, 30)],
        [0, dos(1980, 1, 1, 0, 0, 0)],
        [new Date(2150, 0, 1).getTime(), dos(2099, 12, 31, 23, 59, 58)],
      ];
      for (const [lastModified, [date, time]] of table) {
        const rows = [{ path: 'n.ORX', converted: true, bytes: Uint8Array.of(1), lastModified: lastModified }];
        zipNames(rows);
        const header = Buffer.concat(zipOf(rows));
        assert.deepStrictEqual([header.readUInt16LE(12), header.readUInt16LE(10)], [date, time], tz + ' ' + lastModified);
      }
    }
  } finally {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  }
});

test('the zip takes each file\'s bytes as they are, with the CRC-32 the module worked out', async () => {
  const q = await module();
  const row = await convert('n.ORX', sample, 'ZJ-14');
  const again = await convertOne(q, q.channels(), { path: 'n.ORX', file: new Blob([sample]) }, 'ZJ-14', undefined, true);
  process.exitCode = undefined;
  assert.equal(row.crc32, null);
  assert.equal(again.crc32, crc32(again.bytes));
  const rows = [again, { ...again, path: 'm.ORX', crc32: null }];
  zipNames(rows);
  const parts = zipOf(rows);
  // The entries' data are the rows' own arrays, not copies.
  assert.ok(parts.includes(again.bytes));
  // Each CRC-32 as zip keeps it, in the data descriptor after the bytes.
  const zip = Buffer.concat(parts);
  for (let at = zip.indexOf('PK\x07\x08', 0, 'latin1'); at >= 0; at = zip.indexOf('PK\x07\x08', at + 1, 'latin1'))
    assert.equal(zip.readUInt32LE(at + 4), crc32(again.bytes));
});
