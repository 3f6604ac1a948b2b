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

export const sizeText = (bytes) => (bytes >= 1 << 20 ? (bytes / (1 << 20)).toFixed(1) + ' MB' : bytes + ' bytes');

// What a record or a check says the image is set for: a row of the
// channel table, or -1 for none of them.
export const setForName = (channels, row) => (row < 0 ? 'none of the ' + channels.length + ' channels' : channels[row]);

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
// `forZip` asks the module for the converted bytes' CRC-32 as well.
export async function convertOne(quartzup, channels, entry, channel, reading, forZip) {
  const row = { path: entry.path, converted: false, message: '', output: '', bytes: null };
  if (entry.file.size > largestImage) {
    row.message = entry.path + ' has ' + sizeText(entry.file.size) + '; this page converts images of up to ' +
      sizeText(largestImage) + '. Convert it with the command-line program.';
    return row;
  }
  let original;
  const readStart = performance.now();
  try {
    original = new Uint8Array(await (reading || entry.file.arrayBuffer()));
  } catch (error) {
    // What a person meets here is a file changed or moved since the pick.
    row.message = entry.path + ' changed after it was picked, or can no longer be read: pick it again.';
    row.unreadable = true;
    return row;
  } finally {
    measure('read', readStart);
  }
  const name = entry.path.split('/').pop();
  let run;
  const runStart = performance.now();
  try {
    // The program's own main, with the arguments a user would type: the
    // channel option and the picked name, which the program gives .ORX.
    run = quartzup.run(['-c' + channel, name], [{ picked: name, bytes: original }], forZip);
  } catch (error) {
    if (!(error instanceof RangeError)) throw error;
    row.message = entry.path + ' is too large for the memory this browser gives the page.';
    return row;
  } finally {
    measure('run', runStart);
  }
  row.output = new TextDecoder('utf-8').decode(run.stdout);
  row.status = run.status;
  row.message = lastLine(row.output);
  row.outOfMemory = run.outOfMemory;
  if (row.outOfMemory)
    row.message += ': the browser gave the page too little memory for ' + entry.path + ' (' +
      sizeText(entry.file.size) + ').';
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

// What a picked file is set for now, without converting it: {channel, refusal},
// channel the table's row (-1 for none) when the program reads the file up to
// its comm params record, else refusal, the program's message (or the page's
// own, for a file above its limit or one the browser could not read), and
// text, the answer in words.
export async function checkOne(quartzup, channels, entry) {
  const refused = (message) => ({ channel: -1, refusal: message, warning: null, text: 'not an image (' + message + ')' });
  if (entry.file.size > largestImage) return refused('larger than the ' + sizeText(largestImage) + ' this page converts');
  let bytes;
  try {
    bytes = new Uint8Array(await entry.file.arrayBuffer());
  } catch (error) {
    return refused('the browser could not read it');
  }
  let check;
  try {
    check = quartzup.check(entry.path.split('/').pop(), bytes);
  } catch (error) {
    if (!(error instanceof RangeError)) throw error;
    return refused('too large for the memory this browser gives the page');
  }
  if (check.status !== 0) return refused(lastLine(new TextDecoder('utf-8').decode(check.stdout)));
  const warning = checksumWarning(check);
  return {
    channel: check.channel, refusal: null, warning: warning,
    text: 'set for ' + setForName(channels, check.channel) + (warning === null ? '' : '; ' + warning),
  };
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

// The program's messages name a file as picked but for the extension,
// which is .ORX, and the blanks before the name, which go: said once, for
// the first converted file where that is not its picked name; null when
// none. A file is never named by a cut DOS name here, since the page puts
// it under the full one.
export function namingNote(rows) {
  const named = rows.find((row) => row.converted && row.named !== row.path.split('/').pop());
  if (named === undefined) return null;
  const picked = named.path.split('/').pop();
  return 'What the program printed names ' + picked + ' as ' + named.named + ': its messages give a file the ' +
    'extension .ORX' + (picked.startsWith(' ') ? ' and drop the blanks before its name' : '') +
    '; the download keeps the picked name.';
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
    (refused > 0 ? ', ' + refused + ' not converted (listed first in the table)' : '') + '.';
  const kind = converted === 0 ? 'refused' : converted < rows.length ? 'partial' : 'converted';
  if (inPlace)
    return { text: summary + ' Each converted file was written back in place; the others were left as they were.', kind };
  if (converted === 0) return { text: summary + ' Nothing to download.', kind };
  return { text: summary, kind };
}

export const zipName = (channel) => 'quartzup-' + channel.replace(/\//g, '-') + '.zip';
