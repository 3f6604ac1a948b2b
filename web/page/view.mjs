// What the page draws: the buttons and their note, the status line, the
// download, one file's result and a batch's table.
import { page } from './state.mjs';
import { tableColumns, tableTextOf } from './report.mjs';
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

// A text with each channel name in it kept on one line: a name such as
// ZJ-14 never breaks at its hyphen or its slash.
let channelNames = null;
export function fill(node, text) {
  if (channelNames === null && page.channels.length > 0) {
    const escaped = page.channels.slice().sort((a, b) => b.length - a.length)
      .map((name) => name.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&'));
    channelNames = new RegExp(escaped.join('|'), 'g');
  }
  node.replaceChildren();
  let at = 0;
  for (const found of channelNames === null ? [] : text.matchAll(channelNames)) {
    node.append(text.slice(at, found.index));
    const name = node.appendChild(document.createElement('span'));
    name.className = 'channel';
    name.textContent = found[0];
    at = found.index + found[0].length;
  }
  node.append(text.slice(at));
  return node;
}

// The files Convert takes: those within the page's limit that were not
// converted (or refused) for this channel since they were picked.
export const convertible = () => page.picked.filter((entry) => entry.file.size <= largestImage &&
  page.done.get(entry)?.channel !== controls.channel.value);

// Of those, the ones the check found the program would refuse.
const wouldBeRefused = (files) => files.filter((entry) => page.checks.get(entry)?.refusal);

// While a run goes on, what would change it is locked; the buttons that
// started it stay focusable (aria-disabled), so that focus stays on a control.
export function updateButtons() {
  const ready = page.quartzup !== null;
  const channel = controls.channel.value;
  const files = convertible();
  const refused = wouldBeRefused(files);
  const converted = page.picked.filter((entry) => page.done.get(entry)?.channel === channel);
  const stopped = files.length > 0 && files.length < page.picked.length && converted.length > 0;
  // Nothing to convert: a button that has the focus keeps it, marked disabled.
  const nothing = !ready || files.length === 0 || refused.length === files.length || channel === '';
  controls.convert.disabled = nothing && document.activeElement !== controls.convert;
  controls.convert.dataset.nothing = String(nothing);
  controls.inPlace.disabled = !ready || channel === '';
  for (const button of [controls.convert, controls.inPlace]) button.setAttribute('aria-disabled', String(page.busy));
  if (nothing) controls.convert.setAttribute('aria-disabled', 'true');
  for (const input of [controls.channel, controls.names, controls.image, controls.folder, controls.clear])
    input.disabled = page.busy;
  if (!ready) return;
  const forChannel = channel === '' ? '' : ' for ' + channel;
  fill(controls.convert, stopped ? 'Convert the ' + (files.length === 1 ? 'file' : files.length + ' files') +
    ' not tried' + forChannel
    : files.length > 1 ? 'Convert ' + files.length + ' files' + forChannel : 'Convert' + forChannel);
  fill(controls.inPlace, 'Convert a folder in place' + forChannel + '…');
  const large = page.picked.filter((entry) => entry.file.size > largestImage);
  const refusedText = (count, of) => (count === 1 && of === 1 ? 'it would be refused'
    : count + ' of ' + of + ' would be refused') + ' (listed below)';
  fill(controls.reason, page.picked.length === 0
    ? 'Pick an image file' + (channel === '' ? ' and choose its channel' : '') + ' first.'
    : files.length === 0 && large.length === page.picked.length
      ? (large.length === 1 ? large[0].path + ' is ' : 'Every file picked is ') +
        'over this page\'s limit: convert ' + (large.length === 1 ? 'it' : 'them') + ' with the command-line program.'
      : files.length === 0
        ? 'Converted for ' + channel + ': the download is below. Choose another channel, or pick other files.'
        : refused.length === files.length
          ? 'Nothing to convert: ' + (files.length === 1 ? files[0].path + ' would be refused'
            : 'every file picked would be refused') + ' (said below).'
          : channel === ''
            ? 'Choose the channel to convert for.'
            : files.length === 1
              ? 'Converts ' + files[0].path + ' for ' + channel + '; the converted file downloads.'
              : 'Converts the ' + files.length + ' files for ' + channel + (refused.length > 0 ? '; ' +
                refusedText(refused.length, files.length) : '') + '; those that convert download in one zip.');
}

// One short line is announced: the status, or the alert when something failed.
export function say(text, kind) {
  const failed = kind === 'refused';
  controls.alert.hidden = !failed;
  controls.status.hidden = failed;
  if (failed) fill(controls.alert, text);
  else {
    fill(controls.status, text);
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
  fill(controls.download, 'Download ' + name + ' (converted for ' + channel + ') again');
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
  const done = page.done.get(entry);
  if (check === undefined) return { kind: 'waiting', text: 'checking…' };
  if (check.refusal !== null) return { kind: 'refused', text: check.refusal, printed: check.printed };
  const warning = check.warning === null ? '' : '; ' + check.warning;
  if (done !== undefined && done.converted && done.channel === channel)
    return { kind: 'converted', text: 'converted: the download is set for ' + channel + warning };
  if (page.channels[check.channel] === channel) return { kind: 'already', text: 'already set for ' + channel + warning };
  return { kind: 'other', text: check.text, setFor: setForName(page.channels, check.channel) };
}

// What the picked files are set for, in one line: the counts by channel,
// then those that would be refused and those still being checked.
function checkSummary(said, channel) {
  const counts = new Map();
  const count = (key) => counts.set(key, (counts.get(key) || 0) + 1);
  for (const one of said) count(one.kind === 'other' ? 'set for ' + one.setFor : one.kind);
  const parts = [];
  if (counts.has('converted')) parts.push(counts.get('converted') + ' converted for ' + channel);
  if (counts.has('already')) parts.push(counts.get('already') + ' already set for ' + channel);
  for (const [key, n] of counts) if (key.startsWith('set for ')) parts.push(n + ' ' + key);
  if (counts.has('refused')) parts.push(counts.get('refused') + ' would be refused');
  if (counts.has('waiting')) parts.push(counts.get('waiting') + ' still being checked');
  return { text: parts.join(', '), waiting: counts.has('waiting'), refused: counts.get('refused') || 0 };
}

// One check line: the file, what the page makes of it, and beside a
// refusal what the program printed, as printed.
function showCheckItem(item, entry, said) {
  fill(item, entry.path + ': ' + said.text);
  if (said.printed) {
    const printed = item.appendChild(document.createElement('span'));
    printed.className = 'printed';
    printed.textContent = said.printed.replace(/\n+$/, '');
  }
  item.className = said.kind === 'refused' ? 'refused-file' : '';
}

// One file's line again (`entry`), or every line (none). Once every file
// is checked, the summary is announced.
export function showChecks(entry) {
  const channel = controls.channel.value;
  if (entry === undefined) {
    checkItems.clear();
    for (const picked of page.picked) checkItems.set(picked, document.createElement('li'));
    controls.checkList.replaceChildren(...checkItems.values());
    controls.checks.hidden = page.picked.length === 0;
    controls.checks.open = page.picked.length <= 8;
  }
  const said = [];
  for (const [picked, item] of checkItems) {
    const one = checkText(picked, channel);
    said.push(one);
    if (entry === undefined || picked === entry) showCheckItem(item, picked, one);
  }
  const summary = checkSummary(said, channel);
  fill(controls.checksSummary, 'Before converting: ' + summary.text + '.');
  updateButtons();
  if (entry !== undefined && !summary.waiting && !page.busy && !page.ranSincePick) {
    const files = page.picked.length;
    const all = summary.refused === files;
    say((files === 1 ? page.picked[0].path + ': ' + said[0].text : 'Checked ' + files + ' files: ' + summary.text) +
      (all && files === 1 ? '. ' + page.checks.get(page.picked[0]).next : '.'), all ? 'refused' : undefined);
  }
}

// The table as tab-separated text, as a spreadsheet takes it from the clipboard.
export async function copyTable() {
  await copyText(tableTextOf(page.report), controls.batch.querySelector('table'));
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

export function showNaming(rows, keptAs) {
  const note = namingNote(rows, keptAs);
  controls.naming.hidden = note === null;
  if (note !== null) controls.naming.textContent = note;
}

// A refusal in one line: what the file is, then what to do next.
const refusalLine = (row) => row.path + ' is ' + row.refusal + '. ' + row.next;

export function showSingle(row, channel, keptAs) {
  controls.output.textContent = row.output;
  controls.printed.hidden = row.output === '';
  showNaming([row], keptAs);
  if (!row.converted) {
    say('Not converted: ' + refusalLine(row) + (row.output === '' ? '' : ' What the program printed is below.'),
      'refused');
    return;
  }
  say('Converted: ' + row.path + ' is set for channel ' + channel + '.', 'converted');
  controls.single.hidden = false;
  fill(controls.setFor, row.setFor === null ? '' : row.setFor.text);
  if (row.record !== null) {
    showRecordLine(controls.before, row.record.before, row.record.after);
    showRecordLine(controls.after, row.record.after, row.record.before);
  }
  controls.sha256.textContent = row.sha256;
}

// The batch's table, from its report; each cell knows its column's name,
// which a phone shows beside it.
export function showTable(report) {
  page.report = report;
  controls.rows.replaceChildren();
  for (const line of report) {
    const tr = controls.rows.insertRow();
    for (const [name, text] of tableColumns) {
      const td = fill(tr.insertCell(), text(line));
      td.dataset.label = name;
    }
    tr.cells[1].className = line.kind;
  }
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
