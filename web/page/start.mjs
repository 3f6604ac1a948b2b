// The page around the program: the user picks or drops images (or a folder)
// and a channel, the program's own main converts each in memory, one run per
// file, and the result is offered under the picked name: the file itself, or
// a zip of every file that converted. Nothing leaves the page. This part
// starts the module and hands each control's events to the others.
import { convertAll, pickFolderInPlace } from './batch.mjs';
import { checkAll, choose, clearPicked, drop, entriesOf } from './picking.mjs';
import { startConverter } from './converter.mjs';
import { page } from './state.mjs';
import { controls, convertible, copyOutput, copyTable, say, showChecks, showHint, updateButtons } from './view.mjs';

// Where the converter was seen to run; one that lacks WebAssembly or lets no
// page compile it stops at the start.
const browsersTried = 'Chromium 156, Firefox ESR 153 and WebKitGTK 2.50 (the engine of Safari)';
const channelKey = 'quartzup.channel';
const namesKey = 'quartzup.names';

// What the person chose is remembered on this device; with storage turned
// off the choice lasts as long as the page.
function remember(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (error) {
    // Storage turned off.
  }
}
function remembered(key) {
  try {
    return localStorage.getItem(key);
  } catch (error) {
    return null;
  }
}

controls.image.addEventListener('change', () => choose(entriesOf(controls.image.files), controls.image));
controls.folder.addEventListener('change', () => choose(entriesOf(controls.folder.files), controls.folder));
controls.convert.addEventListener('click', () => convertAll(convertible()));
controls.inPlace.addEventListener('click', () => {
  if (!page.busy) pickFolderInPlace();
});
controls.stop.addEventListener('click', () => {
  page.stopAsked = true;
  controls.stop.disabled = true;
  // The file in progress ends too, and counts as not tried.
  if (page.quartzup !== null) page.quartzup.stop();
});
controls.copy.addEventListener('click', copyOutput);
controls.channel.addEventListener('change', () => {
  updateButtons();
  showChecks();
  remember(channelKey, controls.channel.value);
});
controls.names.addEventListener('change', () => remember(namesKey, controls.names.value));
// The page's own choice (the channel in the name) until the person makes one.
if (['picked', 'channel'].includes(remembered(namesKey))) controls.names.value = remembered(namesKey);
controls.clear.addEventListener('click', clearPicked);
controls.copyTable.addEventListener('click', copyTable);
// Files dropped anywhere on the page are picked; the browser would open them instead.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  controls.drop.classList.add('over');
});
document.addEventListener('dragleave', () => controls.drop.classList.remove('over'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  controls.drop.classList.remove('over');
  if (!page.busy) drop(event.dataTransfer);
});

showHint();

// Writing a folder back needs the File System Access API: Chromium's on the
// desktop, not Firefox's or Safari's, where the button stays out of the page.
if (typeof window.showDirectoryPicker === 'function') {
  controls.inPlace.hidden = false;
  controls.inPlaceNote.hidden = false;
}

// A browser that lets no page compile WebAssembly says so here at once;
// in the worker it would say less.
Promise.resolve().then(() => WebAssembly.instantiate(new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0])))
  .then(startConverter).then((module) => {
  page.quartzup = module;
  page.channels = module.channels();
  for (const name of page.channels) controls.channel.add(new Option(name, name));
  let last = null;
  try {
    last = localStorage.getItem(channelKey);
  } catch (error) {
    // Storage turned off.
  }
  if (page.channels.includes(last)) controls.channel.value = last;
  checkAll();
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
