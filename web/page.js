// The page around the program: the user picks or drops images (or a folder)
// and a channel, the program's own main converts each in memory, one run per
// file, and the result is offered under the picked name: the file itself, or
// a zip of every file that converted. Nothing leaves the page.
'use strict';

const element = (id) => document.getElementById(id);
const controls = {
  drop: element('drop'), image: element('image'), folder: element('folder'), picked: element('picked'),
  channel: element('channel'), convert: element('convert'), inPlace: element('in-place'),
  inPlaceNote: element('in-place-note'), reason: element('reason'), result: element('result'),
  status: element('status'), alert: element('alert'), progressLine: element('progress-line'),
  progress: element('progress'), progressText: element('progress-text'), stop: element('stop'),
  downloadLine: element('download-line'), download: element('download'), single: element('single'),
  setFor: element('set-for'), before: element('before'), after: element('after'), sha256: element('sha256'),
  batch: element('batch'), rows: element('rows'), printed: element('printed'), output: element('output'),
  copy: element('copy'), version: element('version'),
};

// The largest image this page converts: the module's memory (4 GB at most)
// holds the image and its converted copy side by side. Chromium 156 converts
// one of 2,136,746,220 bytes.
const largestImage = (2048 - 16) * (1 << 20);
// Where the converter was seen to run; one that lacks WebAssembly or lets no
// page compile it stops at the start.
const browsersTried = 'Chromium 156, Firefox ESR 153 and WebKitGTK 2.50 (the engine of Safari)';
const channelKey = 'quartzup.channel';

let quartzup = null;
let channels = [];
// The files chosen last, [{file, path}]: read only when they are converted,
// so that no earlier pick can take their place.
let picked = [];
let pickCount = 0;
let busy = false;
let stopAsked = false;
let downloadUrl = null;

const sizeText = (bytes) => (bytes >= 1 << 20 ? (bytes / (1 << 20)).toFixed(1) + ' MB' : bytes + ' bytes');

function updateButtons() {
  const ready = quartzup !== null && !busy;
  controls.convert.disabled = !ready || picked.length === 0;
  controls.inPlace.disabled = !ready;
  if (quartzup === null) return;
  controls.convert.textContent = picked.length > 1 ? 'Convert and download a zip' : 'Convert and download';
  controls.reason.textContent = picked.length === 0
    ? 'Pick an image file first.'
    : picked.length === 1
      ? 'Converts ' + picked[0].path + ' for the channel chosen above; the converted file downloads under the same name.'
      : 'Converts the ' + picked.length + ' files for the channel chosen above; those that convert download in one zip.';
}

// One short line is announced: the status, or the alert when something failed.
function say(text, kind) {
  const failed = kind === 'refused';
  controls.alert.hidden = !failed;
  controls.status.hidden = failed;
  if (failed) controls.alert.textContent = text;
  else {
    controls.status.textContent = text;
    controls.status.className = kind || '';
  }
}

function bringResultIntoView() {
  controls.result.scrollIntoView({ block: 'start' });
}

function forgetDownload() {
  if (downloadUrl !== null) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  controls.download.removeAttribute('href');
  controls.downloadLine.hidden = true;
}

function offerDownload(bytes, name, type) {
  downloadUrl = URL.createObjectURL(new Blob([bytes], { type: type }));
  controls.download.href = downloadUrl;
  // The name as picked: the browser would otherwise take the link's.
  controls.download.download = name;
  controls.download.textContent = 'Download ' + name + ' again';
  controls.downloadLine.hidden = false;
  controls.download.click();
}

function clearResults() {
  forgetDownload();
  controls.single.hidden = true;
  controls.batch.hidden = true;
  controls.printed.hidden = true;
  controls.rows.replaceChildren();
}

// The picked files replace those before; the input that did not take them
// is emptied, so that only one place names what will be converted.
function choose(files, from) {
  pickCount++;
  picked = files;
  for (const input of [controls.image, controls.folder]) if (input !== from) input.value = '';
  clearResults();
  const total = files.reduce((sum, entry) => sum + entry.file.size, 0);
  const text = files.length === 0
    ? 'Nothing to convert was found there.'
    : files.length === 1
      ? 'Picked: ' + files[0].path + ' (' + sizeText(total) + ').'
      : 'Picked ' + files.length + ' files (' + sizeText(total) + ').';
  controls.picked.textContent = text;
  say(text);
  updateButtons();
}

const entriesOf = (list) => Array.from(list, (file) => ({ file: file, path: file.webkitRelativePath || file.name }));

// A dropped folder, read through the entries API all three engines have.
async function droppedFiles(entry, prefix) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    return [{ file: file, path: prefix + file.name }];
  }
  const reader = entry.createReader();
  const found = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    for (const inner of batch) found.push(...await droppedFiles(inner, prefix + entry.name + '/'));
  }
  return found;
}

async function drop(transfer) {
  const entries = Array.from(transfer.items || [], (item) => item.webkitGetAsEntry && item.webkitGetAsEntry());
  if (!entries.some((entry) => entry && entry.isDirectory)) {
    // The input shows the dropped files as if picked there.
    try {
      controls.image.files = transfer.files;
      choose(entriesOf(controls.image.files), controls.image);
    } catch (error) {
      choose(entriesOf(transfer.files), null);
    }
    return;
  }
  const count = ++pickCount;
  say('Reading the dropped folder…', 'working');
  let files = [];
  try {
    for (const entry of entries) if (entry) files.push(...await droppedFiles(entry, ''));
  } catch (error) {
    if (count === pickCount) say('The browser could not read the dropped folder: ' + error.message, 'refused');
    return;
  }
  files.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
  if (count === pickCount) choose(files, null);
}

// The line of the picked file and of the converted one where they first
// differ, as the program reads them: carriage returns gone, nothing after a
// 0x1A. The program changes one record and copies every other byte.
function changedLine(original, converted) {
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

function channelOf(params) {
  if (params === null) return -1;
  return channels.findIndex((row) => row.params.every((byte, i) => byte === params[i]));
}

const setForName = (row) => (row < 0 ? 'none of the ' + channels.length + ' channels' : channels[row].name);

// What the image was set for and is now, from the record the program wrote.
function describeRecord(record) {
  const was = channelOf(paramsOf(record.before));
  const now = channelOf(paramsOf(record.after));
  if (record.before === record.after)
    return { was: was, now: now, text: 'It already held the bytes of ' + setForName(now) + '; no byte changed.' };
  return { was: was, now: now, text: 'It was set for ' + setForName(was) + ' and is now set for ' + setForName(now) + '.' };
}

async function sha256(bytes) {
  if (!window.crypto || !crypto.subtle) return 'not available in this browser here';
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

// A record line with the bytes that differ from `other` marked.
function showRecordLine(code, line, other) {
  code.replaceChildren(line.charAt(0));
  for (let at = 1; at < line.length; at += 2) {
    const pair = line.substr(at, 2);
    if (pair === other.substr(at, 2)) code.append(pair);
    else code.appendChild(document.createElement('mark')).textContent = pair;
  }
}

// The program's own main, with the arguments a user would type: the channel
// option and the picked name, which the program cuts and gives .ORX as on DOS.
function runProgram(name, bytes, channel) {
  const result = quartzup.run(['-c' + channel, name], [{ picked: name, bytes: bytes }]);
  return { result: result, converted: result.status === 0 && result.picked !== null };
}

// Lets the browser draw and take input between runs.
const nextTask = () => new Promise((resolve) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => resolve();
  channel.port2.postMessage(null);
});
// A tab out of sight draws no frame: it goes on after a moment all the same.
const drawn = () => new Promise((resolve) => {
  requestAnimationFrame(() => setTimeout(resolve, 0));
  setTimeout(resolve, 100);
});

const lastLine = (text) => text.replace(/\n+$/, '').split('\n').pop();

// One file through the program: its outcome as a row of the results.
// `reading` is the file's read, begun while the files before it ran.
async function convertOne(entry, channel, reading) {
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
    row.message = 'The browser could not read ' + entry.path + ' (' + error.message + '); nothing was converted.';
    return row;
  }
  const name = entry.path.split('/').pop();
  let run;
  try {
    run = runProgram(name, original, channel);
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
    const again = runProgram(name, original, channels[other].name);
    const line = again.converted ? changedLine(original, again.result.picked) : null;
    row.record = line === null ? null : { before: line.before, after: line.before };
  }
  row.setFor = row.record === null ? null : describeRecord(row.record);
  // The digest is worked out beside the next runs; the row waits for it.
  row.sha256 = sha256(row.bytes);
  return row;
}

function showSingle(row, channel) {
  controls.output.textContent = row.output;
  controls.printed.hidden = row.output === '';
  if (!row.converted) {
    say(row.status === undefined ? row.message
      : 'Not converted (exit status ' + row.status + '): ' + (row.outOfMemory ? row.message
        : 'the program refused ' + row.path + '; what it printed is below.'), 'refused');
    return;
  }
  say('Converted (exit status 0): ' + row.path + ' is set for channel ' + channel + '.', 'converted');
  controls.single.hidden = false;
  controls.setFor.textContent = row.setFor === null ? '' : row.setFor.text;
  if (row.record !== null) {
    showRecordLine(controls.before, row.record.before, row.record.after);
    showRecordLine(controls.after, row.record.after, row.record.before);
  }
  controls.sha256.textContent = row.sha256;
}

// Each cell knows its column's name, which a phone shows beside it.
const columns = ['File', 'Result', 'Set for', 'What the program printed', 'SHA-256'];
function addCell(tr, text) {
  const td = tr.insertCell();
  td.dataset.label = columns[td.cellIndex];
  td.textContent = text;
  return td;
}

function addRow(row) {
  const tr = controls.rows.insertRow();
  addCell(tr, row.path);
  addCell(tr, row.converted ? 'Converted' : 'Not converted').className = row.converted ? 'converted' : 'refused';
  addCell(tr, row.setFor ? 'was ' + setForName(row.setFor.was) + ', now ' + setForName(row.setFor.now) : '');
  addCell(tr, row.message + (row.zipName && row.zipName !== row.path
    ? ' In the zip as ' + row.zipName + ', since an earlier file has the same name.' : ''));
  addCell(tr, row.sha256 || '');
}

// Names in the zip: the picked path, kept apart from one already taken.
function zipNames(rows) {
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

function zipOf(rows) {
  const files = {};
  for (const row of rows) {
    if (!row.converted) continue;
    // Zip times count from 1980.
    const time = Math.max(row.lastModified || Date.now(), Date.UTC(1980, 1, 1));
    // Stored: deflating takes several times as long as all the runs together.
    files[row.zipName] = [row.bytes, { level: 0, mtime: time }];
  }
  return zip.zipSync(files);
}

function startProgress(total) {
  stopAsked = false;
  controls.progress.max = total;
  controls.progress.value = 0;
  controls.progressLine.hidden = total < 2;
  controls.stop.disabled = false;
}

function showProgress(done, total, path) {
  controls.progress.value = done;
  controls.progressText.textContent = done + ' of ' + total + (path ? ': ' + path : '');
}

// The next few small files are read while one runs: the browser reads a
// file in its own time, and a batch would wait that long for each.
const reads = new Map();
function readAhead(entries, from) {
  for (let i = from; i < Math.min(from + 4, entries.length); i++) {
    if (reads.has(i) || entries[i].file.size > 16 << 20 || entries[i].handle) continue;
    const reading = entries[i].file.arrayBuffer();
    reading.catch(() => {}); // its own run reports a failed read
    reads.set(i, reading);
  }
}

// Each file in turn, the page drawn and the stop button heard between them;
// `write` takes each converted row (the in-place write), else all go out
// together at the end.
async function convertAll(entries, write) {
  const channel = controls.channel.value;
  busy = true;
  controls.result.setAttribute('aria-busy', 'true');
  updateButtons();
  clearResults();
  startProgress(entries.length);
  say(entries.length === 1 ? 'Converting ' + entries[0].path + ' (' + sizeText(entries[0].file.size) + ')…'
    : 'Converting ' + entries.length + ' files…', 'working');
  bringResultIntoView();
  // A large first file holds the page for a while: the line goes up first.
  if (entries.length > 0 && entries[0].file.size > 4 << 20) await drawn();
  const rows = [];
  reads.clear();
  let drawnAt = performance.now();
  try {
    for (let i = 0; i < entries.length; i++) {
      if (stopAsked) {
        for (const entry of entries.slice(i))
          rows.push({ path: entry.path, converted: false, message: 'Not converted: the batch was stopped before this file.' });
        break;
      }
      showProgress(i, entries.length, entries[i].path);
      if (performance.now() - drawnAt > 50) {
        await nextTask();
        drawnAt = performance.now();
      }
      readAhead(entries, i);
      const row = await convertOne(entries[i], channel, reads.get(i));
      reads.delete(i);
      row.lastModified = entries[i].file.lastModified;
      if (row.converted && write) await write(entries[i], row);
      rows.push(row);
    }
    showProgress(entries.length, entries.length);
    for (const row of rows) if (row.sha256) row.sha256 = await row.sha256;
    finish(rows, channel, write !== undefined);
  } catch (error) {
    quartzup = null;
    say('The converter failed (' + error + '); reload the page to start it again.', 'refused');
  } finally {
    reads.clear();
    busy = false;
    controls.result.removeAttribute('aria-busy');
    controls.progressLine.hidden = true;
    updateButtons();
  }
  bringResultIntoView();
  return rows;
}

function finish(rows, channel, inPlace) {
  if (rows.length === 1 && !inPlace) {
    showSingle(rows[0], channel);
    if (rows[0].converted) offerDownload(rows[0].bytes, rows[0].path.split('/').pop(), 'application/octet-stream');
    return;
  }
  zipNames(rows);
  for (const row of rows) addRow(row);
  controls.batch.hidden = false;
  const converted = rows.filter((row) => row.converted).length;
  const refused = rows.length - converted;
  const summary = converted + ' of ' + rows.length + ' files converted for channel ' + channel +
    (refused > 0 ? ', ' + refused + ' not converted (see the table)' : '') + '.';
  if (inPlace) say(summary + ' Each converted file was written back in place; the others were left as they were.',
    converted > 0 ? 'converted' : 'refused');
  else if (converted === 0) say(summary + ' Nothing to download.', 'refused');
  else {
    say(summary, 'converted');
    offerDownload(zipOf(rows), 'quartzup-' + channel.replace(/\//g, '-') + '.zip', 'application/zip');
  }
}

// A folder's files with their paths below it, for the in-place write.
async function filesBelow(directory, prefix) {
  const found = [];
  for await (const handle of directory.values()) {
    if (handle.kind === 'file') found.push({ handle: handle, file: await handle.getFile(), path: prefix + handle.name });
    else found.push(...await filesBelow(handle, prefix + handle.name + '/'));
  }
  return found.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
}

// The browser replaces the file only when the writable closes, and a
// refused run writes nothing.
async function writeBack(entry, row) {
  const writable = await entry.handle.createWritable();
  try {
    await writable.write(row.bytes);
    await writable.close();
  } catch (error) {
    await writable.abort().catch(() => {});
    row.converted = false;
    row.message = 'Converted, but the browser did not let the page write ' + entry.path + ' (' + error.message +
      '); the file was left as it was.';
  }
}

async function convertFolderInPlace(directory) {
  let entries;
  try {
    entries = await filesBelow(directory, directory.name + '/');
  } catch (error) {
    say('The browser did not let the page read the folder (' + error.message + '); nothing was written.', 'refused');
    return [];
  }
  return convertAll(entries, writeBack);
}

async function pickFolderInPlace() {
  let directory;
  try {
    directory = await window.showDirectoryPicker({ mode: 'readwrite' });
  } catch (error) {
    return; // the user closed the picker
  }
  await convertFolderInPlace(directory);
}

async function copyOutput() {
  const text = controls.output.textContent;
  try {
    await navigator.clipboard.writeText(text);
  } catch (error) {
    const range = document.createRange();
    range.selectNodeContents(controls.output);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    document.execCommand('copy');
  }
  say('Copied what the program printed.');
}

controls.image.addEventListener('change', () => choose(entriesOf(controls.image.files), controls.image));
controls.folder.addEventListener('change', () => choose(entriesOf(controls.folder.files), controls.folder));
controls.convert.addEventListener('click', () => convertAll(picked));
controls.inPlace.addEventListener('click', pickFolderInPlace);
controls.stop.addEventListener('click', () => {
  stopAsked = true;
  controls.stop.disabled = true;
});
controls.copy.addEventListener('click', copyOutput);
controls.channel.addEventListener('change', () => {
  try {
    localStorage.setItem(channelKey, controls.channel.value);
  } catch (error) {
    // Storage turned off: the choice lasts as long as the page.
  }
});
// Files dropped anywhere on the page are picked; the browser would open them instead.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  controls.drop.classList.add('over');
});
document.addEventListener('dragleave', () => controls.drop.classList.remove('over'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  controls.drop.classList.remove('over');
  if (!busy) drop(event.dataTransfer);
});

// A touch screen has nothing to drop from.
const touchOnly = matchMedia('(pointer: coarse)');
function showHint() {
  if (picked.length > 0) return;
  controls.picked.textContent = touchOnly.matches
    ? 'Tap Image files to choose one or more images, or A folder of images to choose a folder.'
    : 'Pick one or more image files or a folder, or drop them on this page.';
}
showHint();
touchOnly.addEventListener('change', showHint);

// Writing a folder back needs the File System Access API: Chromium's on the
// desktop, not Firefox's or Safari's, where the button stays out of the page.
if (typeof window.showDirectoryPicker === 'function') {
  controls.inPlace.hidden = false;
  controls.inPlaceNote.hidden = false;
}

createQuartzup().then((module) => {
  quartzup = module;
  channels = module.channels();
  for (const row of channels) controls.channel.add(new Option(row.name, row.name));
  let last = null;
  try {
    last = localStorage.getItem(channelKey);
  } catch (error) {
    // Storage turned off.
  }
  if (channels.some((row) => row.name === last)) controls.channel.value = last;
  controls.version.textContent = 'quartzup ' + module.version() + ', the same program as the command line.';
  updateButtons();
}, (error) => {
  const missing = typeof WebAssembly === 'object' ? 'does not let this page run WebAssembly'
    : 'has no WebAssembly';
  controls.reason.textContent = 'The converter cannot start.';
  say('This browser cannot run the converter: it ' + missing + ', which the converter is built as. ' +
    'It runs in ' + browsersTried + ', and in their later versions.', 'refused');
  console.error(error);
});
