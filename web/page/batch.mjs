// A run over the picked files, or over a folder written back in place: each
// file in turn through the work, its outcome drawn by the view.
import { checkAll, filesBelow, forget, pickFolder, visibleFiles } from './picking.mjs';
import { page } from './state.mjs';
import {
  bringResultIntoView, clearResults, controls, convertible, offerDownload, say, showChecks, showNaming, showProgress,
  showSingle, showTable, startProgress, updateButtons,
} from './view.mjs';
import { batchReport, csvOf, downloadName, reportName } from './report.mjs';
import { baseName, batchSummary, convertOne, measure, phases, sizeText, zipName, zipNames, zipOf } from './work.mjs';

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

// The files ahead are read while one runs, several at once, since the
// browser reads each in its own time: as many as fit in readAheadBytes
// beside the one that runs, which bounds the memory they hold. A larger
// file is read when its turn comes.
const readAheadBytes = 64 << 20;
const reads = new Map();
let readsAt = 0;
function readAhead(entries, from) {
  let held = 0;
  for (const [i, read] of reads) if (i >= from) held += read.size;
  for (readsAt = Math.max(readsAt, from); readsAt < entries.length; readsAt++) {
    const entry = entries[readsAt];
    if (entry.handle) continue;
    if (held + entry.file.size > readAheadBytes) break;
    const reading = entry.file.arrayBuffer();
    reading.catch(() => {}); // its own run reports a failed read
    reads.set(readsAt, { reading: reading, size: entry.file.size });
    held += entry.file.size;
  }
}

// Where a converted file goes, for the note on the names the program's
// messages give.
function keptAs(inPlace, single, withChannel, name) {
  if (inPlace) return 'each file written back keeps its own name';
  if (single) return 'the download is named ' + name;
  return withChannel ? 'the zip names each file as picked, with the channel' : 'the zip names each file as picked';
}

function finish(rows, channel, inPlace) {
  const withChannel = controls.names.value === 'channel';
  if (rows.length === 1 && !inPlace) {
    const name = downloadName(baseName(rows[0].path), channel, withChannel);
    showSingle(rows[0], channel, keptAs(false, true, withChannel, name));
    if (rows[0].converted) offerDownload([rows[0].bytes], name, 'application/octet-stream', channel);
    return;
  }
  zipNames(rows, (path) => downloadName(path, channel, withChannel));
  const lines = batchReport(rows, page.channels);
  showTable(lines);
  controls.batch.hidden = false;
  showNaming(rows, keptAs(inPlace, false, withChannel));
  const summary = batchSummary(rows, channel, inPlace);
  say(summary.text, summary.kind);
  const report = reportName(rows);
  controls.reportName.textContent = report;
  controls.reportName.parentElement.hidden = inPlace;
  if (!inPlace && summary.kind !== 'refused') {
    const zipStart = performance.now();
    const zip = zipOf(rows, { [report]: new TextEncoder().encode(csvOf(lines)) });
    measure('zip', zipStart);
    const downloadStart = performance.now();
    offerDownload(zip, zipName(channel, rows), 'application/zip', channel);
    measure('download', downloadStart);
  }
}

// Each file in turn, the page drawn and the stop button heard between them;
// `write` takes each converted row (the in-place write), else all go out
// together at the end.
export async function convertAll(entries, write) {
  const channel = controls.channel.value;
  if (page.busy || channel === '' || (write === undefined && controls.convert.dataset.nothing === 'true')) return [];
  page.ranSincePick = true;
  const batchStart = performance.now();
  for (const phase of phases) performance.clearMeasures('quartzup ' + phase);
  // The reads begin before anything is drawn.
  reads.clear();
  readsAt = 0;
  readAhead(entries, 0);
  page.busy = true;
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
  const zipping = write === undefined && entries.length > 1;
  let drawnAt = performance.now();
  let framedAt = drawnAt;
  try {
    for (let i = 0; i < entries.length; i++) {
      if (page.stopAsked) {
        for (const entry of entries.slice(i)) rows.push({ path: entry.path, converted: false, stopped: true });
        break;
      }
      showProgress(i, entries.length, entries[i].path);
      // Input about once a frame; and since a task between runs lets the
      // browser draw but does not make it (WebKit drew no frame in a whole
      // batch of a thousand), a drawn frame every quarter of a second, so
      // that the progress is seen moving.
      if (performance.now() - framedAt > 250) {
        await drawn();
        framedAt = drawnAt = performance.now();
      } else if (performance.now() - drawnAt > 16) {
        await nextTask();
        drawnAt = performance.now();
      }
      readAhead(entries, i);
      const row = await convertOne(page.quartzup, page.channels, entries[i], channel, reads.get(i)?.reading, zipping,
        page.checks.get(entries[i])).catch((error) => {
        // Stop ends the file in progress too, which then counts as not tried.
        if (error.name !== 'AbortError') throw error;
        return null;
      });
      if (row === null) {
        i--;
        continue;
      }
      reads.delete(i);
      if (row.unreadable) forget(entries[i]);
      // Checked again when the run is over, and converted on the next press.
      if (row.changed) page.checks.delete(entries[i]);
      else if (!row.unreadable && write === undefined)
        page.done.set(entries[i], { channel: channel, converted: row.converted });
      row.lastModified = entries[i].file.lastModified;
      if (row.converted && write) await write(entries[i], row);
      rows.push(row);
    }
    showProgress(entries.length, entries.length);
    const hashStart = performance.now();
    for (const row of rows) if (row.sha256) row.sha256 = await row.sha256;
    measure('hash', hashStart);
    finish(rows, channel, write !== undefined);
  } catch (error) {
    page.quartzup = null;
    say('The converter failed (' + error + '); reload the page to start it again.', 'refused');
  } finally {
    reads.clear();
    page.busy = false;
    controls.result.removeAttribute('aria-busy');
    controls.progressLine.hidden = true;
    showChecks();
    checkAll();
    measure('batch', batchStart);
  }
  bringResultIntoView();
  return rows;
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

export async function convertFolderInPlace(directory) {
  let entries;
  try {
    entries = visibleFiles(await filesBelow(directory, directory.name + '/'));
  } catch (error) {
    say('The browser did not let the page read the folder (' + error.message + '); nothing was written.', 'refused');
    return [];
  }
  return convertAll(entries, writeBack);
}

export async function pickFolderInPlace() {
  const directory = await pickFolder();
  if (directory !== null) await convertFolderInPlace(directory);
}
