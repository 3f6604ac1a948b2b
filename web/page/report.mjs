// What a batch hands over besides the files: the names the person chose
// for them, and the report, one model that the table draws, the zip's CSV
// writes and the copy puts on the clipboard.
import { setForName } from './work.mjs';

// The picked name, or the name with the channel before its extension
// (node.ORX for ZJ-14: node-ZJ-14.ORX); a path keeps its folders.
export function downloadName(path, channel, withChannel) {
  if (!withChannel) return path;
  const slash = path.lastIndexOf('/');
  const dot = path.lastIndexOf('.') > slash ? path.lastIndexOf('.') : path.length;
  return path.slice(0, dot) + '-' + channel.replace(/\//g, '-') + path.slice(dot);
}

// One line for each file of a batch, in the order the table shows them:
// refused files first, where a phone shows them without scrolling, the
// files a stop left untried last. `kind` is converted, refused or stopped.
export function batchReport(rows, channels) {
  const kind = (row) => (row.converted ? 'converted' : row.stopped ? 'stopped' : 'refused');
  const order = { refused: 0, converted: 1, stopped: 2 };
  return rows.map((row) => ({
    kind: kind(row),
    file: row.path,
    zipName: row.zipName || '',
    // Told in the table where an earlier file took the name it would have had.
    zipNameTaken: row.zipNameTaken === true,
    result: { converted: 'Converted', refused: 'Not converted', stopped: 'Not tried (stopped)' }[kind(row)],
    why: row.converted ? '' : row.refusal || '',
    next: row.converted ? '' : row.next || '',
    was: row.setFor ? setForName(channels, row.setFor.was) : '',
    now: row.setFor ? setForName(channels, row.setFor.now) : '',
    printed: row.message || '',
    sha256: row.sha256 || '',
  })).sort((a, b) => order[a.kind] - order[b.kind]);
}

// The table's columns: its heading and its text for a line; the copy takes
// them as drawn.
export const tableColumns = [
  ['File', (line) => line.file + (line.zipNameTaken ? ' (in the zip as ' + line.zipName + ', since an earlier file ' +
    'has the same name)' : '')],
  ['Result', (line) => line.result + (line.why ? ': ' + line.why + '. ' + line.next : '')],
  ['Set for', (line) => (line.was ? 'was ' + line.was + ', now ' + line.now : '')],
  ['What the program printed', (line) => line.printed],
  ['SHA-256', (line) => line.sha256],
];

// The CSV's columns: the same facts, each in a field of its own.
const csvColumns = [
  ['File', (line) => line.file], ['In the zip as', (line) => line.zipName],
  ['Result', (line) => line.result], ['Why', (line) => line.why], ['What to do', (line) => line.next],
  ['What the program printed', (line) => line.printed], ['Set for before', (line) => line.was],
  ['Set for after', (line) => line.now], ['SHA-256', (line) => line.sha256],
];

const fields = (columns, lines) => [columns.map(([name]) => name), ...lines.map((line) =>
  columns.map(([, text]) => text(line)))];

// RFC 4180: every field quoted, quotes doubled, CRLF between lines.
export const csvOf = (lines) => fields(csvColumns, lines).map((line) => line.map((field) =>
  '"' + String(field).replace(/"/g, '""') + '"').join(',')).join('\r\n') + '\r\n';

// Tab-separated, as a spreadsheet takes it from the clipboard.
export const tableTextOf = (lines) => fields(tableColumns, lines).map((line) =>
  line.map((field) => field.replace(/\s+/g, ' ')).join('\t')).join('\n') + '\n';

// Its name in the zip, apart from any file's.
export function reportName(rows) {
  const taken = new Set(rows.filter((row) => row.zipName).map((row) => row.zipName.toLowerCase()));
  let name = 'quartzup-report.csv';
  for (let n = 2; taken.has(name); n++) name = 'quartzup-report (' + n + ').csv';
  return name;
}
