// What the page draws: the buttons and their note, the status line, the
// download, one file's result and a batch's table.
import { page } from './state.mjs';
import { largestImage, namingNote, setForName } from './work.mjs';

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
  copy: element('copy'), version: element('version'), naming: element('naming'),
  checks: element('checks'), checksSummary: element('checks-summary'), checkList: element('check-list'),
  clear: element('clear'), names: element('names'), copyTable: element('copy-table'), reportName: element('report-name'),
};

// The files that can be converted here: one over the page's limit is named
// at the pick and never run.
export const convertible = () => page.picked.filter((entry) => entry.file.size <= largestImage);

// While a run goes on, what would change it is locked; the buttons that
// started it stay focusable (aria-disabled), so that focus stays on a control.
export function updateButtons() {
  const ready = page.quartzup !== null;
  const channel = controls.channel.value;
  const files = convertible();
  controls.convert.disabled = !ready || files.length === 0 || channel === '';
  controls.inPlace.disabled = !ready || channel === '';
  for (const button of [controls.convert, controls.inPlace]) button.setAttribute('aria-disabled', String(page.busy));
  for (const input of [controls.channel, controls.names, controls.image, controls.folder, controls.clear])
    input.disabled = page.busy;
  if (!ready) return;
  const forChannel = channel === '' ? '' : ' for ' + channel;
  controls.convert.textContent = files.length > 1 ? 'Convert ' + files.length + ' files' + forChannel : 'Convert' + forChannel;
  controls.inPlace.textContent = 'Convert a folder in place' + forChannel + '…';
  controls.reason.textContent = page.picked.length === 0
    ? 'Pick an image file' + (channel === '' ? ' and choose its channel' : '') + ' first.'
    : files.length === 0
      ? 'Nothing picked can be converted on this page.'
      : channel === ''
        ? 'Choose the channel to convert for.'
        : files.length === 1
          ? 'Converts ' + files[0].path + ' for ' + channel + '; the converted file downloads under the same name.'
          : 'Converts the ' + files.length + ' files for ' + channel + '; those that convert download in one zip.';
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

// `parts`: the file's bytes, in one piece or several. The link names the
// channel it was converted for: the list may have been changed since.
export function offerDownload(parts, name, type, channel) {
  page.downloadUrl = URL.createObjectURL(new Blob(parts, { type: type }));
  controls.download.href = page.downloadUrl;
  // The name as picked: the browser would otherwise take the link's.
  controls.download.download = name;
  controls.download.textContent = 'Download ' + name + ' (converted for ' + channel + ') again';
  controls.downloadLine.hidden = false;
  controls.download.click();
}

export function clearResults() {
  forgetDownload();
  controls.single.hidden = true;
  controls.batch.hidden = true;
  controls.printed.hidden = true;
  controls.naming.hidden = true;
  controls.rows.replaceChildren();
}

// What each picked file is set for now, against the channel chosen: a few
// files listed open, many counted with the list folded. Every file has its
// line from the pick on, so that nothing moves under the pointer as the
// answers come.
const checkItems = new Map();

function checkText(entry, channel) {
  const check = page.checks.get(entry);
  if (check === undefined) return { kind: 'waiting', text: 'checking…' };
  if (check.refusal !== null) return { kind: 'none', text: check.text };
  if (page.channels[check.channel] === channel) {
    return { kind: 'already', text: 'already set for ' + channel + (check.warning === null ? '' : '; ' + check.warning) };
  }
  return { kind: 'other', text: check.text };
}

// One file's line again (`entry`), or every line (none).
export function showChecks(entry) {
  const channel = controls.channel.value;
  if (entry === undefined) {
    checkItems.clear();
    for (const picked of page.picked) checkItems.set(picked, document.createElement('li'));
    controls.checkList.replaceChildren(...checkItems.values());
    controls.checks.hidden = page.picked.length === 0;
    controls.checks.open = page.picked.length <= 8;
  }
  const counts = { waiting: 0, already: 0, other: 0, none: 0 };
  for (const [picked, item] of checkItems) {
    const said = checkText(picked, channel);
    counts[said.kind]++;
    if (entry === undefined || picked === entry) item.textContent = picked.path + ': ' + said.text;
  }
  const parts = [];
  if (counts.already > 0) parts.push(counts.already + ' already set for ' + channel);
  if (counts.other > 0) parts.push(counts.other + ' to be set' + (channel === '' ? '' : ' for ' + channel));
  if (counts.none > 0) parts.push(counts.none + (counts.none === 1 ? ' is not an image' : ' are not images'));
  if (counts.waiting > 0) parts.push(counts.waiting + ' still being checked');
  controls.checksSummary.textContent = 'Before converting: ' + parts.join(', ') + '.';
}

// The table as tab-separated text, as a spreadsheet takes it from the clipboard.
export async function copyTable() {
  const lines = Array.from(controls.batch.querySelectorAll('tr'), (tr) =>
    Array.from(tr.cells, (cell) => cell.textContent.replace(/\s+/g, ' ')).join('\t'));
  await copyText(lines.join('\n') + '\n', controls.batch.querySelector('table'));
  say('Copied the table.');
}

async function copyText(text, shown) {
  try {
    await navigator.clipboard.writeText(text);
  } catch (error) {
    const range = document.createRange();
    range.selectNodeContents(shown);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    document.execCommand('copy');
  }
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

export function showNaming(rows) {
  const note = namingNote(rows);
  controls.naming.hidden = note === null;
  if (note !== null) controls.naming.textContent = note;
}

export function showSingle(row, channel) {
  controls.output.textContent = row.output;
  controls.printed.hidden = row.output === '';
  showNaming([row]);
  if (!row.converted) {
    say(row.status === undefined ? row.message
      : 'Not converted: ' + (row.outOfMemory ? row.message
        : 'the program refused ' + row.path + '; what it printed is below.'), 'refused');
    return;
  }
  say('Converted: ' + row.path + ' is set for channel ' + channel + '.', 'converted');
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
  await copyText(controls.output.textContent, controls.output);
  say('Copied what the program printed.');
}

// A touch screen has nothing to drop from.
const touchOnly = matchMedia('(pointer: coarse)');
export function showHint() {
  if (page.picked.length > 0) return;
  controls.picked.textContent = touchOnly.matches
    ? 'Choose one or more images with Image files, or a whole folder with A folder of images.'
    : 'Pick one or more image files or a folder, or drop them on this page.';
}
touchOnly.addEventListener('change', showHint);
