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
import { batchReport, csvOf, tableTextOf } from '../../web/page/report.mjs';
import { checkOne, convertOne, largestImage, namingNote, zipName, zipNames, zipOf } from '../../web/page/work.mjs';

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
  const note = (picked, named) => 'What the program printed names ' + picked + ' as ' + named +
    ', the name it gives the file; the download is named n.';
  const table = [
    [['sample.ORX'], null],
    [['sample.ORX', 'a/sample'], note('sample', 'sample.ORX')],
    [['  workshop node.orx'], note('  workshop node.orx', 'workshop node.ORX')],
  ];
  for (const [picked, expected] of table) {
    const rows = [];
    for (const path of picked) rows.push(await convert(path, sample, 'ZJ-14'));
    assert.equal(namingNote(rows, 'the download is named n'), expected, picked.join());
  }
  // A refusal names no file as converted.
  assert.equal(namingNote([await convert('bad.hex', Buffer.from(refusedHeader), 'ZJ-14')], ''), null);
});

test('an image above the page\'s limit is refused before any run or check', async () => {
  const huge = { path: 'huge.ORX', file: { size: largestImage + 1, arrayBuffer: () => assert.fail('read') } };
  const q = await module();
  const row = await convertOne(q, q.channels(), huge, 'ZJ-14');
  assert.equal(row.converted, false);
  assert.deepStrictEqual([row.refusal, row.next, row.message],
    ['over this page\'s limit of 2032.0 MB (2032.0 MB)', 'Convert it with the command-line program.', '']);
  const check = await checkOne(q, q.channels(), huge);
  assert.deepStrictEqual([check.refusal, check.printed], [row.refusal, null]);
});

// The sample with its lines `edit`ed.
const edited = (edit) => {
  const lines = sample.toString('latin1').split('\r\n');
  edit(lines);
  return Buffer.from(lines.join('\r\n'), 'latin1');
};
const header = (model, firmware) => edited((lines) => {
  const body = '04000000' + model + firmware + '4475';
  const sum = (0x100 - (Buffer.from(body, 'hex').reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
  lines[0] = ':' + body + sum.toString(16).toUpperCase().padStart(2, '0');
});

test('the check tells what a file is set for now, or why it would be refused, and converts nothing', async () => {
  const q = await module();
  // A wrong checksum is the program's check's warning: it converts the record as it is.
  const wrongChecksum = edited((lines) => {
    lines[1] = lines[1].slice(0, -1) + (lines[1].endsWith('0') ? '1' : '0');
  });
  const record = (lines) => lines.findIndex((line) => line.startsWith(':10200000'));
  const anotherCopy = 'Pick another copy of the image; this one is damaged.';
  const endsEarly = 'Copy the image again: this copy ends too early.';
  const table = [
    // bytes, what the check says, what to do next (null: it converts)
    [sample, 'set for no known channel', null],
    [setForVR22, 'set for KW/VR-22', null],
    [wrongChecksum, 'set for no known channel; wrong checksum on line 2', null],
    [Buffer.from(refusedHeader), 'an image for another chip (model 7)', 'Pick the image made for this chip.'],
    [header('08', '06'), 'firmware too old for 20 MHz (firmware 6)', 'Get an image of a newer firmware for this chip.'],
    [Buffer.alloc(0), 'empty', 'Copy the image again: this file holds nothing.'],
    [Buffer.from(':0400\r\n'), 'not an image file', 'Pick the image file itself.'],
    [sample.subarray(0, 300), 'cut short (before section 2)', endsEarly],
    [sample.subarray(0, sample.length - 13), 'cut short (before the end of section 3)', endsEarly],
    [edited((lines) => lines.splice(record(lines) + 1, 0, lines[record(lines)])), 'more than one record in section 2',
      anotherCopy],
    [edited((lines) => lines.splice(record(lines), 1)), 'no comm params record in section 2', anotherCopy],
  ];
  for (const [bytes, text, next] of table) {
    const file = new Blob([bytes]);
    const check = await checkOne(q, q.channels(), { path: 'a/n.ORX', file: file });
    assert.deepStrictEqual([check.text, check.next], [text, next], text);
    if (next !== null) {
      // Beside it, what the program printed, as a run prints it; the run's refusal in the same words.
      const native = runNative('ZJ-14', 'n.ORX', 'n.ORX', bytes);
      assert.equal(check.printed, native.stdout, text);
      const row = await convert('a/n.ORX', bytes, 'ZJ-14');
      assert.deepStrictEqual([row.refusal, row.next], [text, next], 'the run: ' + text);
    }
    assert.deepStrictEqual(Buffer.from(await file.arrayBuffer()), bytes);
  }
  process.exitCode = undefined;
});

test('a file whose content is not what its check found is not converted', async () => {
  const q = await module();
  const checked = await checkOne(q, q.channels(), { path: 'n.ORX', file: new Blob([sample]) });
  for (const [now, changed] of [[sample, false], [setForVR22, true], [Buffer.from(refusedHeader), true],
    [Buffer.concat([sample, Buffer.from('\r\n')]), true]]) {
    const row = await convertOne(q, q.channels(), { path: 'n.ORX', file: new Blob([now]) }, 'ZJ-14', undefined, false,
      checked);
    assert.equal(row.changed === true, changed, String(now.length));
    assert.equal(row.converted, !changed);
  }
  process.exitCode = undefined;
});

test('one report of a batch, drawn, written as CSV and copied alike', () => {
  const channels = ['KW/QA-14', 'ZJ-14'];
  const rows = [
    { path: 'a.ORX', converted: true, message: 'Successfully updated file a.ORX', setFor: { was: -1, now: 1 },
      sha256: 'ab', zipName: 'a-ZJ-14.ORX' },
    { path: 'a.ORX', converted: true, message: 'Successfully updated file a.ORX', setFor: { was: 0, now: 1 },
      sha256: 'cd', zipName: 'a-ZJ-14 (2).ORX', zipNameTaken: true },
    { path: 'late.ORX', converted: false, stopped: true },
    { path: 'bad.ORX', converted: false, message: 'This is not a 4475 .ORX file :0400', refusal: 'empty',
      next: 'Copy it.' },
  ];
  const lines = batchReport(rows, channels);
  assert.deepStrictEqual(lines.map((line) => [line.file, line.result]),
    [['bad.ORX', 'Not converted'], ['a.ORX', 'Converted'], ['a.ORX', 'Converted'], ['late.ORX', 'Not tried (stopped)']]);
  assert.equal(tableTextOf(lines), [
    'File\tResult\tSet for\tWhat the program printed\tSHA-256',
    'bad.ORX\tNot converted: empty. Copy it.\t\tThis is not a 4475 .ORX file :0400\t',
    'a.ORX\tConverted\twas no known channel, now ZJ-14\tSuccessfully updated file a.ORX\tab',
    'a.ORX (in the zip as a-ZJ-14 (2).ORX, since an earlier file has the same name)\tConverted\twas KW/QA-14, now ' +
    'ZJ-14\tSuccessfully updated file a.ORX\tcd',
    'late.ORX\tNot tried (stopped)\t\t\t', ''].join('\n'));
  const csv = csvOf(lines).split('\r\n');
  assert.equal(csv[1], '"bad.ORX","","Not converted","empty","Copy it.","This is not a 4475 .ORX file :0400","","",""');
  assert.equal(csv[4], '"late.ORX","","Not tried (stopped)","","","","","",""');
  // A stopped batch's zip says how far it got.
  assert.equal(zipName('KW/QA-14', rows), 'quartzup-KW-QA-14-partial-3-of-4.zip');
  assert.equal(zipName('KW/QA-14', rows.slice(0, 2)), 'quartzup-KW-QA-14.zip');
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
