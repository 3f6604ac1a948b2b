// The work of the page, apart from what it draws: one file through the
// program, what its record was and is, the names in the zip and the zip.
import { zipSync } from 'fflate';

// The largest image this page converts: the module's memory (4 GB at most)
// holds the image and its converted copy side by side. Chromium 156 converts
// one of 2,136,746,220 bytes.
export const largestImage = (2048 - 16) * (1 << 20);

export const sizeText = (bytes) => (bytes >= 1 << 20 ? (bytes / (1 << 20)).toFixed(1) + ' MB' : bytes + ' bytes');

// The line of the picked file and of the converted one where they first
// differ, as the program reads them: carriage returns gone, nothing after a
// 0x1A. The program changes one record and copies every other byte.
export function changedLine(original, converted) {
  let i = 0;
  let j = 0;
  let startA = 0;
  let startB = 0;
  for (;;) {
    while (i < original.length && original[i] === 13) i++;
    while (j < converted.length && converted[j] === 13) j++;
    const a = i < original.length && original[i] !== 26 ? original[i] : -1;
    const b = j < converted.length ? converted[j] : -1;
    if (a !== b) break;
    if (a === -1) return null;
    i++;
    j++;
    if (a === 10) {
      startA = i;
      startB = j;
    }
  }
  const lineAt = (bytes, at) => {
    const codes = [];
    for (; at < bytes.length && bytes[at] !== 10 && bytes[at] !== 26; at++) if (bytes[at] !== 13) codes.push(bytes[at]);
    return new TextDecoder('latin1').decode(Uint8Array.from(codes));
  };
  return { before: lineAt(original, startA), after: lineAt(converted, startB) };
}

// The 11 bytes that data bytes 0 to 10 of a record line hold.
function paramsOf(line) {
  const bytes = [];
  for (let at = 9; at < 31; at += 2) {
    const value = parseInt(line.substr(at, 2), 16);
    if (!/^[0-9A-Fa-f]{2}$/.test(line.substr(at, 2))) return null;
    bytes.push(value);
  }
  return bytes;
}

function channelOf(channels, params) {
  if (params === null) return -1;
  return channels.findIndex((row) => row.params.every((byte, i) => byte === params[i]));
}

export const setForName = (channels, row) => (row < 0 ? 'none of the ' + channels.length + ' channels' : channels[row].name);

// What the image was set for and is now, from the record the program wrote.
function describeRecord(channels, record) {
  const was = channelOf(channels, paramsOf(record.before));
  const now = channelOf(channels, paramsOf(record.after));
  if (record.before === record.after)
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

// The program's own main, with the arguments a user would type: the channel
// option and the picked name, which the program cuts and gives .ORX as on DOS.
function runProgram(quartzup, name, bytes, channel) {
  const result = quartzup.run(['-c' + channel, name], [{ picked: name, bytes: bytes }]);
  return { result: result, converted: result.status === 0 && result.picked !== null };
}

const lastLine = (text) => text.replace(/\n+$/, '').split('\n').pop();

// One file through the program: its outcome as a row of the results.
// `reading` is the file's read, begun while the files before it ran.
export async function convertOne(quartzup, channels, entry, channel, reading) {
  const row = { path: entry.path, converted: false, message: '', output: '', bytes: null };
  if (entry.file.size > largestImage) {
    row.message = entry.path + ' has ' + sizeText(entry.file.size) + '; this page converts images of up to ' +
      sizeText(largestImage) + '. Convert it with the command-line program.';
    return row;
  }
  let original;
  try {
    original = new Uint8Array(await (reading || entry.file.arrayBuffer()));
  } catch (error) {
    // What a person meets here is a file changed or moved since the pick.
    row.message = entry.path + ' changed after it was picked, or can no longer be read: pick it again.';
    row.unreadable = true;
    return row;
  }
  const name = entry.path.split('/').pop();
  let run;
  try {
    run = runProgram(quartzup, name, original, channel);
  } catch (error) {
    if (!(error instanceof RangeError)) throw error;
    row.message = entry.path + ' is too large for the memory this browser gives the page.';
    return row;
  }
  row.output = new TextDecoder('utf-8').decode(run.result.stdout);
  row.status = run.result.status;
  row.message = lastLine(row.output);
  // In memory, a write fails only when the memory does.
  row.outOfMemory = !run.converted && row.message === 'Error writing output file';
  if (row.outOfMemory)
    row.message += ': the browser gave the page too little memory for ' + entry.path + ' (' +
      sizeText(entry.file.size) + ').';
  if (!run.converted) return row;
  row.converted = true;
  row.bytes = run.result.picked;
  row.record = changedLine(original, row.bytes);
  if (row.record === null) {
    // Nothing changed: a run for another channel shows which line is the record.
    const other = channels.findIndex((c) => c.name !== channel);
    const again = runProgram(quartzup, name, original, channels[other].name);
    const line = again.converted ? changedLine(original, again.result.picked) : null;
    row.record = line === null ? null : { before: line.before, after: line.before };
  }
  row.setFor = row.record === null ? null : describeRecord(channels, row.record);
  // The digest is worked out beside the next runs; the row waits for it.
  row.sha256 = sha256(row.bytes);
  return row;
}

// Names in the zip: the picked path, kept apart from one already taken.
export function zipNames(rows) {
  const taken = new Set();
  for (const row of rows) {
    if (!row.converted) continue;
    let name = row.path;
    const dot = name.lastIndexOf('.') > name.lastIndexOf('/') ? name.lastIndexOf('.') : name.length;
    for (let n = 2; taken.has(name.toLowerCase()); n++) name = row.path.slice(0, dot) + ' (' + n + ')' + row.path.slice(dot);
    taken.add(name.toLowerCase());
    row.zipName = name;
  }
}

export function zipOf(rows) {
  const files = {};
  for (const row of rows) {
    if (!row.converted) continue;
    // Zip times count from 1980.
    const time = Math.max(row.lastModified || Date.now(), Date.UTC(1980, 1, 1));
    // Stored: deflating takes several times as long as all the runs together.
    files[row.zipName] = [row.bytes, { level: 0, mtime: time }];
  }
  return zipSync(files);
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
