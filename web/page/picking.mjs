// What the person picks: files or a folder through the inputs, a drop on the
// page, or a folder opened for the in-place write.
import { page } from './state.mjs';
import { clearResults, controls, say, showChecks, showHint, updateButtons } from './view.mjs';
import { checkOne, sizeText } from './work.mjs';

// What macOS and Windows leave in every folder they touch (.DS_Store, ._
// copies of resource forks, Thumbs.db, desktop.ini), and whatever else is
// hidden: skipped, never counted as refused. A folder's other files
// (readme.txt) go to the program like any image, which says what they are.
const systemFiles = new Set(['thumbs.db', 'desktop.ini']);
const hiddenOrSystem = (path) => path.split('/').some((part) => part.startsWith('.')) ||
  systemFiles.has(path.split('/').pop().toLowerCase());

// The picked files replace those before; the input that did not take them
// is emptied, so that only one place names what will be converted.
export function choose(all, from) {
  page.pickCount++;
  // A folder's files by name, as a dropped folder's, not in the disk's order.
  const files = all.filter((entry) => !hiddenOrSystem(entry.path));
  if (from === controls.folder) files.sort(byPath);
  const skipped = all.length - files.length;
  page.picked = files;
  page.checks = new Map();
  page.done = new Map();
  page.ranSincePick = false;
  for (const input of [controls.image, controls.folder]) if (input !== from) input.value = '';
  clearResults();
  controls.clear.hidden = all.length === 0;
  showChecks();
  const total = files.reduce((sum, entry) => sum + entry.file.size, 0);
  const text = (files.length === 0
    ? 'Nothing to convert was found there.'
    : files.length === 1
      ? 'Picked: ' + files[0].path + ' (' + sizeText(total) + ').'
      : 'Picked ' + files.length + ' files (' + sizeText(total) + ').') +
    (skipped > 0 ? ' ' + skipped + (skipped === 1 ? ' hidden file' : ' hidden files') + ' skipped.' : '');
  controls.picked.textContent = text;
  say(text);
  updateButtons();
  // After the pick is said: the check's answers follow it.
  checkAll(page.pickCount);
}

// What each file is set for now, by the module's own check, a file at a
// time; a new pick ends it, a run holds it until it is over.
export async function checkAll(count = page.pickCount) {
  for (const entry of page.picked) {
    if (page.quartzup === null || page.busy) return;
    if (page.checks.has(entry)) continue;
    const check = await checkOne(page.quartzup, page.channels, entry);
    if (count !== page.pickCount || page.busy) return;
    page.checks.set(entry, check);
    showChecks(entry);
  }
}

// Nothing picked, as when the page opened; focus stays on a control.
export function clearPicked() {
  page.pickCount++;
  page.picked = [];
  page.checks = new Map();
  page.done = new Map();
  page.ranSincePick = false;
  controls.image.value = '';
  controls.folder.value = '';
  clearResults();
  controls.clear.hidden = true;
  showChecks();
  showHint();
  say('Nothing picked.');
  updateButtons();
  controls.image.focus();
}

// A picked file the browser can no longer read is forgotten, and the inputs
// emptied: a browser hears no change when the same file is picked again
// into an input that holds it. What is still picked, the page says itself.
export function forget(entry) {
  page.picked = page.picked.filter((other) => other !== entry);
  controls.image.value = '';
  controls.folder.value = '';
  if (page.picked.length === 0) showHint();
  updateButtons();
}

// Only the files a folder's in-place write converts.
export const visibleFiles = (entries) => entries.filter((entry) => !hiddenOrSystem(entry.path));

export const entriesOf = (list) => Array.from(list, (file) => ({ file: file, path: file.webkitRelativePath || file.name }));

const byPath = (a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);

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

export async function drop(transfer) {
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
  const count = ++page.pickCount;
  say('Reading the dropped folder…', 'working');
  let files = [];
  try {
    for (const entry of entries) if (entry) files.push(...await droppedFiles(entry, ''));
  } catch (error) {
    if (count === page.pickCount) say('The browser could not read the dropped folder: ' + error.message, 'refused');
    return;
  }
  files.sort(byPath);
  if (count === page.pickCount) choose(files, null);
}

// A folder's files with their paths below it, for the in-place write.
export async function filesBelow(directory, prefix) {
  const found = [];
  for await (const handle of directory.values()) {
    if (handle.kind === 'file') found.push({ handle: handle, file: await handle.getFile(), path: prefix + handle.name });
    else found.push(...await filesBelow(handle, prefix + handle.name + '/'));
  }
  return found.sort(byPath);
}

// The folder for the in-place write, or null when the person closed the picker.
export async function pickFolder() {
  try {
    return await window.showDirectoryPicker({ mode: 'readwrite' });
  } catch (error) {
    return null;
  }
}
