// The work of the page, apart from what it draws: one file through the
// program, what its record was and is, the names in the zip and the zip.
import { Zip, ZipPassThrough } from 'fflate';

// The largest image this page converts, 16 MB short of 2 GB: the module's
// memory (4 GB at most) holds the image and its converted copy side by
// side, with room for the rest of the module.
export const largestImage = (2048 - 16) * (1 << 20);

// Where a batch's time goes, as User Timing measures that a profiler or
// the benchmark reads: "quartzup read", "quartzup run" and the others.
export const phases = ['read', 'run', 'hash', 'zip', 'download', 'batch'];
export function measure(phase, start) {
  performance.measure('quartzup ' + phase, { start: start, end: performance.now() });
}

export const sizeText = (bytes) => (bytes >= 1 << 20 ? (bytes / (1 << 20)).toFixed(1) + ' MB'
  : bytes >= 1 << 10 ? (bytes / (1 << 10)).toFixed(1) + ' KB' : bytes + (bytes === 1 ? ' byte' : ' bytes'));

// The part of a path the program is handed: the picked file's own name.
export const baseName = (path) => path.split('/').pop();

// What a record or a check says the image is set for: a row of the
// channel table, or -1 for none of them.
export const setForName = (channels, row) => (row < 0 || row >= channels.length ? 'no known channel' : channels[row]);

// The check's kinds of refusal (run.h's refusal_kind, by number), in a
// technician's words, each with what to do next. The page's own refusals
// (a file over its limit, one the browser cannot read or hold) are put the
// same way.
const anotherCopy = 'Pick another copy of the image; this one is damaged.';
const refusalWords = {
  1: () => ['could not be opened', 'Pick it again.'],
  2: (check) => (check.model < 0 ? ['not an image file', 'Pick the image file itself.']
    : ['an image for another chip (model ' + check.model + ')', 'Pick the image made for this chip.']),
  3: (check) => ['firmware too old for 20 MHz (firmware ' + check.firmware + ')',
    'Get an image of a newer firmware for this chip.'],
  4: () => ['no comm params record in section 2', anotherCopy],
  5: () => ['more than one record in section 2', anotherCopy],
  6: (check) => [check.section < 3 ? 'cut short (before section ' + (check.section + 1) + ')'
    : 'cut short (before the end of section 3)', 'Copy the image again: this copy ends too early.'],
  7: () => ['a line begins with a NUL byte', anotherCopy],
};
const commandLine = 'Convert it with the command-line program.';
export const overLimit = () => 'over this page\'s limit of ' + sizeText(largestImage);

// A refusal as the page says it: {refusal (the words), next, printed (what the
// program printed, as printed, or null where the page refused it itself)}.
function refusalOf(check, size) {
  if (size === 0) return { refusal: 'empty', next: 'Copy the image again: this file holds nothing.', printed: check.printed };
  const [words, next] = (refusalWords[check.refusal] || (() => ['refused', anotherCopy]))(check);
  return { refusal: words, next: next, printed: check.printed };
}
const pageRefusal = (words, next) => ({ refusal: words, next: next, printed: null });

// What the image was set for and is now, from the records the program read and wrote.
function describeRecord(channels, record) {
  const was = record.before.channel;
  const now = record.after.channel;
  if (record.before.text === record.after.text)
    return { was: was, now: now, text: 'It already held the bytes of ' + setForName(channels, now) + '; no byte changed.' };
  return {
    was: was, now: now,
    text: 'It was set for ' + setForName(channels, was) + ' and is now set for ' + setForName(channels, now) + '.',
  };
}

async function sha256(bytes) {
  if (!globalThis.crypto || !crypto.subtle) return 'not available in this browser here';
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

const lastLine = (text) => text.replace(/\n+$/, '').split('\n').pop();

// One file through the program: its outcome as a row of the results.
// `reading` is the file's read, begun while the files before it ran;
// `forZip` asks the module for the converted bytes' CRC-32 as well;
// `checked` is what the check found when the file was picked: a file whose
// content differs from it is not converted (`changed`), so that nothing
// converts that the page did not describe.
export async function convertOne(quartzup, channels, entry, channel, reading, forZip, checked) {
  const row = { path: entry.path, converted: false, message: '', output: '', bytes: null, refusal: null };
  const refuse = (words, next) => Object.assign(row, pageRefusal(words, next));
  if (entry.file.size > largestImage) {
    refuse(overLimit() + ' (' + sizeText(entry.file.size) + ')', commandLine);
    return row;
  }
  let original;
  const readStart = performance.now();
  try {
    original = new Uint8Array(await (reading || entry.file.arrayBuffer()));
  } catch (error) {
    // What a person meets here is a file changed or moved since the pick.
    refuse('no longer readable as it was picked', 'Pick it again.');
    row.unreadable = true;
    return row;
  } finally {
    measure('read', readStart);
  }
  const name = baseName(entry.path);
  // The bytes are handed over to the module, and gone from here.
  const size = original.length;
  let run;
  const runStart = performance.now();
  try {
    // The program's own main, with the arguments a user would type: the
    // channel option and the picked name, which the program gives .ORX.
    run = await quartzup.run(['-c' + channel, name], [{ picked: name, bytes: original }], forZip);
  } catch (error) {
    if (!(error instanceof RangeError)) throw error;
    refuse('too large for the memory this browser gives the page', commandLine);
    return row;
  } finally {
    measure('run', runStart);
  }
  if (checked && changedSince(checked, size, run)) {
    row.changed = true;
    refuse('not as it was when checked: it is checked again above', 'Press Convert to convert it as it is now.');
    return row;
  }
  row.output = new TextDecoder('utf-8').decode(run.stdout);
  row.status = run.status;
  row.message = lastLine(row.output);
  row.outOfMemory = run.outOfMemory;
  if (row.outOfMemory) refuse('too large for the memory this browser gives the page (' +
    sizeText(entry.file.size) + ')', commandLine);
  else if (run.status !== 0) {
    // The run prints its refusal; its kind is the check's, of the same file.
    const check = await checkOne(quartzup, channels, entry);
    Object.assign(row, { refusal: check.refusal || 'refused', next: check.next || anotherCopy });
  }
  if (run.status !== 0 || run.picked === null) return row;
  row.converted = true;
  // The name the program's messages give the file, which the page says
  // where it is not the picked one.
  row.named = run.pickedPath;
  row.bytes = run.picked;
  row.crc32 = run.crc32;
  row.record = { before: run.record.before.text, after: run.record.after.text };
  row.setFor = describeRecord(channels, run.record);
  // The digest is worked out beside the next runs; the row waits for it.
  row.sha256 = sha256(row.bytes);
  return row;
}

// Whether the file read for a run is not the one its check read: another
// size, or the run found otherwise what the check found (a refusal, the
// channel its record is set for).
function changedSince(checked, size, run) {
  if (checked.size !== size) return true;
  if ((run.status === 0) !== (checked.refusal === null)) return run.outOfMemory !== true;
  return run.status === 0 && run.record.before !== null && run.record.before.channel !== checked.channel;
}

// What a picked file is set for now, without converting it: channel (the
// table's row, -1 for none), size, and when it would be refused the words of
// refusalOf; warning, the records whose checksum is wrong; text, the whole
// answer in words.
export async function checkOne(quartzup, channels, entry) {
  const size = entry.file.size;
  const answer = (found) => ({
    channel: -1, size: size, refusal: null, next: null, printed: null, warning: null, ...found,
    text: found.refusal ? found.refusal : 'set for ' + setForName(channels, found.channel) +
      (found.warning ? '; ' + found.warning : ''),
  });
  if (size > largestImage) return answer(pageRefusal(overLimit() + ' (' + sizeText(size) + ')', commandLine));
  let bytes;
  try {
    bytes = new Uint8Array(await entry.file.arrayBuffer());
  } catch (error) {
    return answer(pageRefusal('no longer readable as it was picked', 'Pick it again.'));
  }
  const read = bytes.length;
  let check;
  try {
    check = await quartzup.check(entry.path.split('/').pop(), bytes);
  } catch (error) {
    if (!(error instanceof RangeError)) throw error;
    return answer(pageRefusal('too large for the memory this browser gives the page', commandLine));
  }
  const printed = new TextDecoder('utf-8').decode(check.stdout);
  if (check.refusal !== 0) return answer(refusalOf({ ...check, printed: printed }, read));
  return answer({ channel: check.channel, warning: checksumWarning(check) });
}

// The records whose checksum the program's check found wrong, which it
// converts as they are: null when there are none.
function checksumWarning(check) {
  const lines = check.wrongChecksumLines;
  if (check.wrongChecksums === 0) return null;
  const more = check.wrongChecksums - lines.length;
  return 'wrong checksum on line' + (lines.length > 1 ? 's ' : ' ') + lines.join(', ') +
    (more > 0 ? ' and ' + more + ' more' : '');
}

// Said once, for the first converted file that the program's messages
// name otherwise than it was picked (the name it used, as the run gives
// it), with where the file went: null when none.
export function namingNote(rows, keptAs) {
  const named = rows.find((row) => row.converted && row.named !== baseName(row.path));
  if (named === undefined) return null;
  return 'What the program printed names ' + baseName(named.path) + ' as ' + named.named + ', the name it gives ' +
    'the file; ' + keptAs + '.';
}

// Names in the zip: the picked path (or `nameOf` it), kept apart from one
// already taken.
export function zipNames(rows, nameOf = (path) => path) {
  const taken = new Set();
  for (const row of rows) {
    if (!row.converted) continue;
    const path = nameOf(row.path);
    let name = path;
    const dot = name.lastIndexOf('.') > name.lastIndexOf('/') ? name.lastIndexOf('.') : name.length;
    for (let n = 2; taken.has(name.toLowerCase()); n++) name = path.slice(0, dot) + ' (' + n + ')' + path.slice(dot);
    taken.add(name.toLowerCase());
    row.zipName = name;
    row.zipNameTaken = name !== path;
  }
}

// A zip entry's time is local, from the start of 1980 to the end of 2099.
const firstZipTime = () => new Date(1980, 0, 1).getTime();
const lastZipTime = () => new Date(2099, 11, 31, 23, 59, 58).getTime();

// The zip of the converted rows, with `extra` ({name: bytes}) before them,
// as its parts in order, which a Blob takes as they are: each file's bytes
// go in without a copy, stored, since deflating takes several times as long
// as all the runs together. A row with the module's CRC-32 is not read
// again for it.
export function zipOf(rows, extra = {}) {
  const parts = [];
  const zip = new Zip((error, chunk) => {
    if (error) throw error;
    parts.push(chunk);
  });
  const passed = (name, bytes, time) => {
    const entry = new ZipPassThrough(name);
    entry.mtime = time;
    zip.add(entry);
    entry.push(bytes, true);
  };
  const now = Math.min(Math.max(Date.now(), firstZipTime()), lastZipTime());
  for (const [name, bytes] of Object.entries(extra)) passed(name, bytes, now);
  for (const row of rows) {
    if (!row.converted) continue;
    const time = Math.min(Math.max(row.lastModified ?? Date.now(), firstZipTime()), lastZipTime());
    if (row.crc32 === null || row.crc32 === undefined) passed(row.zipName, row.bytes, time);
    else {
      const entry = { filename: row.zipName, size: row.bytes.length, crc: row.crc32, compression: 0, mtime: time };
      zip.add(entry);
      entry.ondata(null, row.bytes, true);
    }
  }
  zip.end();
  return parts;
}

// The summary line of a batch and how it went: converted (every file),
// partial (some) or refused (none).
export function batchSummary(rows, channel, inPlace) {
  const converted = rows.filter((row) => row.converted).length;
  const stopped = rows.filter((row) => row.stopped).length;
  const refused = rows.length - converted - stopped;
  const tried = rows.length - stopped;
  const summary = (stopped > 0 ? 'Stopped after ' + tried + ' of ' + rows.length + ' files: ' + converted + ' converted'
    : converted + ' of ' + rows.length + ' files converted') + ' for channel ' + channel +
    (refused > 0 ? ', ' + refused + ' not converted (listed first in the table)' : '') + '.' +
    (stopped > 0 ? ' ' + stopped + (stopped === 1 ? ' file was' : ' files were') + ' not tried: Convert converts ' +
      (stopped === 1 ? 'it' : 'them') + ' now.' : '');
  const kind = converted === 0 ? 'refused' : converted < rows.length ? 'partial' : 'converted';
  if (inPlace)
    return { text: summary + ' Each converted file was written back in place; the others were left as they were.', kind };
  if (converted === 0) return { text: summary + ' Nothing to download.', kind };
  return { text: summary, kind };
}

// A zip of a stopped batch says so in its name, and how far it got.
export function zipName(channel, rows) {
  const stopped = rows.filter((row) => row.stopped).length;
  return 'quartzup-' + channel.replace(/\//g, '-') +
    (stopped > 0 ? '-partial-' + (rows.length - stopped) + '-of-' + rows.length : '') + '.zip';
}
