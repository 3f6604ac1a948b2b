// What a batch hands over besides the files: the names the person chose
// for them, and the report (CSV in the zip, text for the clipboard).
import { setForName } from './work.mjs';

// The picked name, or the name with the channel before its extension
// (node.ORX for ZJ-14: node-ZJ-14.ORX); a path keeps its folders.
export function downloadName(path, channel, withChannel) {
  if (!withChannel) return path;
  const slash = path.lastIndexOf('/');
  const dot = path.lastIndexOf('.') > slash ? path.lastIndexOf('.') : path.length;
  return path.slice(0, dot) + '-' + channel.replace(/\//g, '-') + path.slice(dot);
}

const result = (row) => (row.converted ? 'Converted' : row.stopped ? 'Not tried (stopped)' : 'Not converted');

// One line for each file: the file, its result, the program's message, what
// it was set for before and after, the SHA-256 of the converted file.
export function reportRows(rows, channels) {
  const header = ['File', 'Result', 'What the program printed', 'Set for before', 'Set for after', 'SHA-256'];
  return [header, ...rows.map((row) => [row.zipName || row.path, result(row), row.message,
    row.setFor ? setForName(channels, row.setFor.was) : '', row.setFor ? setForName(channels, row.setFor.now) : '',
    row.sha256 || ''])];
}

// RFC 4180: every field quoted, quotes doubled, CRLF between lines.
export const csvOf = (lines) => lines.map((line) => line.map((field) => '"' + String(field).replace(/"/g, '""') + '"')
  .join(',')).join('\r\n') + '\r\n';

// Its name in the zip, apart from any file's.
export function reportName(rows) {
  const taken = new Set(rows.filter((row) => row.zipName).map((row) => row.zipName.toLowerCase()));
  let name = 'quartzup-report.csv';
  for (let n = 2; taken.has(name); n++) name = 'quartzup-report (' + n + ').csv';
  return name;
}
