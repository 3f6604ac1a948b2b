// What the page draws: the buttons and their note, the status line, the
// download, one file's result and a batch's table.
import { page } from './state.mjs';
import { setForName } from './work.mjs';

const element = (id) => document.getElementById(id);
export const controls = {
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

export function updateButtons() {
  const ready = page.quartzup !== null && !page.busy;
  const picked = page.picked;
  controls.convert.disabled = !ready || picked.length === 0;
  controls.inPlace.disabled = !ready;
  if (page.quartzup === null) return;
  controls.convert.textContent = picked.length > 1 ? 'Convert and download a zip' : 'Convert and download';
  controls.reason.textContent = picked.length === 0
    ? 'Pick an image file first.'
    : picked.length === 1
      ? 'Converts ' + picked[0].path + ' for the channel chosen above; the converted file downloads under the same name.'
      : 'Converts the ' + picked.length + ' files for the channel chosen above; those that convert download in one zip.';
}

// One short line is announced: the status, or the alert when something failed.
export function say(text, kind) {
  const failed = kind === 'refused';
  controls.alert.hidden = !failed;
  controls.status.hidden = failed;
  if (failed) controls.alert.textContent = text;
  else {
    controls.status.textContent = text;
    controls.status.className = kind || '';
  }
}

export function bringResultIntoView() {
  controls.result.scrollIntoView({ block: 'start' });
}

function forgetDownload() {
  if (page.downloadUrl !== null) URL.revokeObjectURL(page.downloadUrl);
  page.downloadUrl = null;
  controls.download.removeAttribute('href');
  controls.downloadLine.hidden = true;
}

// `parts`: the file's bytes, in one piece or several.
export function offerDownload(parts, name, type) {
  page.downloadUrl = URL.createObjectURL(new Blob(parts, { type: type }));
  controls.download.href = page.downloadUrl;
  // The name as picked: the browser would otherwise take the link's.
  controls.download.download = name;
  controls.download.textContent = 'Download ' + name + ' again';
  controls.downloadLine.hidden = false;
  controls.download.click();
}

export function clearResults() {
  forgetDownload();
  controls.single.hidden = true;
  controls.batch.hidden = true;
  controls.printed.hidden = true;
  controls.rows.replaceChildren();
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

export function showSingle(row, channel) {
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

export function addRow(row) {
  const tr = controls.rows.insertRow();
  addCell(tr, row.path);
  addCell(tr, row.converted ? 'Converted' : 'Not converted').className = row.converted ? 'converted' : 'refused';
  addCell(tr, row.setFor
    ? 'was ' + setForName(page.channels, row.setFor.was) + ', now ' + setForName(page.channels, row.setFor.now) : '');
  addCell(tr, row.message + (row.zipName && row.zipName !== row.path
    ? ' In the zip as ' + row.zipName + ', since an earlier file has the same name.' : ''));
  addCell(tr, row.sha256 || '');
}

export function startProgress(total) {
  page.stopAsked = false;
  controls.progress.max = total;
  controls.progress.value = 0;
  controls.progressLine.hidden = total < 2;
  controls.stop.disabled = false;
}

export function showProgress(done, total, path) {
  controls.progress.value = done;
  controls.progressText.textContent = done + ' of ' + total + (path ? ': ' + path : '');
}

export async function copyOutput() {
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

// A touch screen has nothing to drop from.
const touchOnly = matchMedia('(pointer: coarse)');
export function showHint() {
  if (page.picked.length > 0) return;
  controls.picked.textContent = touchOnly.matches
    ? 'Tap Image files to choose one or more images, or A folder of images to choose a folder.'
    : 'Pick one or more image files or a folder, or drop them on this page.';
}
touchOnly.addEventListener('change', showHint);
