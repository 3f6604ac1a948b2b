// The page around the program: the user picks or drops an image and a
// channel, the program's own main converts it in memory, and the result is
// offered under the picked name. Nothing leaves the page.
'use strict';

const element = (id) => document.getElementById(id);
const controls = {
  drop: element('drop'), image: element('image'), picked: element('picked'), channel: element('channel'),
  convert: element('convert'), inPlace: element('in-place'), inPlaceNote: element('in-place-note'),
  reason: element('reason'), status: element('status'), output: element('output'), record: element('record'),
  before: element('before'), after: element('after'), downloadLine: element('download-line'),
  download: element('download'),
};

// The module once it has loaded, and the picked file's name and bytes.
let quartzup = null;
let picked = null;
let busy = false;

function updateButtons() {
  const ready = quartzup !== null && !busy;
  controls.convert.disabled = !ready || picked === null;
  controls.inPlace.disabled = !ready;
  if (quartzup === null) return;
  controls.reason.textContent = picked === null
    ? 'Pick an image file first.'
    : 'Converts ' + picked.name + ' for the channel chosen above; the converted file downloads under the same name.';
}

// The record after the first end record, in the converted file and at the
// same line of the picked one, as the program saw it (carriage returns gone).
function commParamsRecord(original, converted) {
  const text = (bytes) => new TextDecoder('latin1').decode(bytes);
  const after = text(converted).split('\r\n');
  const end = after.indexOf(':00000001FF', 1);
  if (end < 0 || end + 1 >= after.length) return null;
  const before = text(original).split('\n')[end + 1];
  return before === undefined ? null : { before: before.replace(/\r/g, ''), after: after[end + 1] };
}

let downloadUrl = null;

function forgetDownload() {
  if (downloadUrl !== null) URL.revokeObjectURL(downloadUrl);
  downloadUrl = null;
  controls.download.removeAttribute('href');
  controls.downloadLine.hidden = true;
}

// Shows a run in place of the one before: what the program printed, exactly,
// its exit status in words and, when it converted, the record it rewrote.
function showRun(result, name, original, converted) {
  controls.output.textContent = new TextDecoder('utf-8').decode(result.stdout);
  controls.output.hidden = false;
  controls.status.textContent = converted
    ? 'Converted (exit status 0): ' + name + ' is set for channel ' + controls.channel.value + '.'
    : 'Not converted (exit status ' + result.status + '): the program refused ' + name + ', for the reason above.';
  controls.status.className = converted ? 'converted' : 'refused';
  const record = converted ? commParamsRecord(original, result.picked) : null;
  controls.record.hidden = record === null;
  if (record !== null) {
    controls.before.textContent = record.before;
    controls.after.textContent = record.after;
  }
}

function showTrouble(message) {
  controls.output.hidden = true;
  controls.record.hidden = true;
  controls.status.textContent = message;
  controls.status.className = 'refused';
}

// The program's own main, with the arguments a user would type: the channel
// option and the picked name, which the program cuts and gives .ORX as on DOS.
function runProgram(name, bytes) {
  const result = quartzup.run(['-c' + controls.channel.value, name], [{ picked: name, bytes: bytes }]);
  return { result: result, converted: result.status === 0 && result.picked !== null };
}

function trouble(error, name) {
  if (error instanceof RangeError) return name + ' is too large to convert in this browser.';
  quartzup = null;
  return 'The converter failed (' + error + '); reload the page to start it again.';
}

// Runs within the click, so that the browser lets the download begin.
function convertPicked() {
  forgetDownload();
  let run;
  try {
    run = runProgram(picked.name, picked.bytes);
  } catch (error) {
    showTrouble(trouble(error, picked.name));
    updateButtons();
    return;
  }
  showRun(run.result, picked.name, picked.bytes, run.converted);
  if (!run.converted) return;
  downloadUrl = URL.createObjectURL(new Blob([run.result.picked], { type: 'application/octet-stream' }));
  controls.download.href = downloadUrl;
  // The name as picked: the browser would otherwise take the link's.
  controls.download.download = picked.name;
  controls.download.textContent = 'Download ' + picked.name + ' again';
  controls.downloadLine.hidden = false;
  controls.download.click();
}

// Converts the file behind `handle` and writes it back; the browser replaces
// the file only when the writable closes, and a refused run writes nothing.
async function convertInPlace(handle) {
  forgetDownload();
  const name = handle.name;
  const original = new Uint8Array(await (await handle.getFile()).arrayBuffer());
  let run;
  try {
    run = runProgram(name, original);
  } catch (error) {
    showTrouble(trouble(error, name));
    return false;
  }
  showRun(run.result, name, original, run.converted);
  if (!run.converted) return false;
  const writable = await handle.createWritable();
  try {
    await writable.write(run.result.picked);
    await writable.close();
  } catch (error) {
    await writable.abort().catch(() => {});
    throw error;
  }
  controls.status.textContent += ' The file was replaced in place.';
  return true;
}

async function pickAndConvertInPlace() {
  let handle;
  try {
    [handle] = await window.showOpenFilePicker();
  } catch (error) {
    return; // the user closed the picker
  }
  busy = true;
  updateButtons();
  try {
    await convertInPlace(handle);
  } catch (error) {
    showTrouble('Not converted: the browser did not let the page read or write ' + handle.name +
      ' (' + error.message + '); the file was left as it was.');
  } finally {
    busy = false;
    updateButtons();
  }
}

async function pick(file) {
  picked = null;
  forgetDownload();
  updateButtons();
  try {
    picked = { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
    controls.picked.textContent = 'Picked: ' + file.name + ' (' + file.size + ' bytes).';
  } catch (error) {
    controls.picked.textContent = 'The browser could not read ' + file.name + ': ' + error.message;
  }
  updateButtons();
}

controls.image.addEventListener('change', () => {
  if (controls.image.files.length > 0) pick(controls.image.files[0]);
});
controls.convert.addEventListener('click', convertPicked);
controls.inPlace.addEventListener('click', pickAndConvertInPlace);
// A file dropped anywhere on the page is picked; the browser would open it instead.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  controls.drop.classList.add('over');
});
document.addEventListener('dragleave', () => controls.drop.classList.remove('over'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  controls.drop.classList.remove('over');
  if (event.dataTransfer.files.length > 0) pick(event.dataTransfer.files[0]);
});

// Writing a picked file back needs the File System Access API: Chromium's,
// not Firefox's or Safari's, where the button stays out of the page.
if (typeof window.showOpenFilePicker === 'function') {
  controls.inPlace.hidden = false;
  controls.inPlaceNote.hidden = false;
}

createQuartzup().then((module) => {
  quartzup = module;
  for (const name of module.channels()) controls.channel.add(new Option(name, name));
  updateButtons();
}, (error) => {
  controls.reason.textContent = 'This browser cannot run the converter: ' + error + '.';
});
