// The program's module in a worker of its own (web/worker.js), so that a
// large image holds nothing a person sees or touches. The site loads it as
// converter.js, which its service worker keeps; the single file may load no
// other file, so it makes the worker from the converter's own source, which
// its script holds as the function quartzupConverter. run and check answer
// what the module's do, as promises; the bytes given them are handed over to
// the worker, and left empty here.

// Memory a module once grew to stays taken until the module ends: past
// this, the worker is ended after the call and a fresh one made for the next.
const heapKept = 256 << 20;

function source() {
  if (typeof quartzupConverter !== 'function') return 'converter.js';
  return URL.createObjectURL(new Blob(['(' + quartzupConverter + ')()'], { type: 'text/javascript' }));
}

const errorOf = (error) => Object.assign(error.name === 'RangeError' ? new RangeError(error.message)
  : new Error(error.message), { name: error.name });

export function startConverter() {
  const url = source();
  let worker = null;
  let ready = null;
  let nextId = 0;
  const calls = new Map();
  let said = null;

  function start() {
    worker = new Worker(url);
    ready = new Promise((resolve, reject) => {
      worker.onmessage = ({ data }) => {
        if (data.ready) {
          said = data.ready;
          resolve();
        } else if (data.failed) reject(new Error(data.failed));
        else {
          const call = calls.get(data.id);
          calls.delete(data.id);
          if (data.heap > heapKept) end(null);
          if (data.error) call.reject(errorOf(data.error));
          else call.resolve(data.result);
        }
      };
      worker.onerror = (event) => {
        event.preventDefault();
        reject(new Error(event.message || 'the converter could not start'));
      };
    });
    return ready;
  }

  // Ends the worker and with it the call it runs; every call waiting is
  // refused with `error` (none: no call is waiting).
  function end(error) {
    worker.terminate();
    worker = null;
    for (const call of calls.values()) call.reject(error);
    calls.clear();
  }

  function call(name, args, transfer) {
    return (worker === null ? start() : ready).then(() => new Promise((resolve, reject) => {
      const id = nextId++;
      calls.set(id, { resolve, reject });
      worker.postMessage({ id: id, call: name, args: args }, transfer);
    }));
  }

  // A view of a whole buffer goes over as it is; a part of one is copied.
  const handOver = (bytes) => (bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? [bytes.buffer] : []);

  return start().then(() => ({
    channels: () => said.channels,
    version: () => said.version,
    run: (args, files, withCrc32) =>
      call('run', [args, files, withCrc32], [...new Set(files.flatMap((file) => handOver(file.bytes)))]),
    check: (name, bytes) => call('check', [name, bytes], handOver(bytes)),
    // Ends the call in progress, which is refused with an AbortError.
    stop: () => {
      if (worker !== null && calls.size > 0) end(Object.assign(new Error('stopped'), { name: 'AbortError' }));
    },
  }));
}
