// The module's side of the page's worker (page/converter.mjs), after the
// module's own script and its WebAssembly (quartzupWasm, gzipped, as
// base64): the module made once, each message ({id, call, args})
// one call of Module.run or Module.check, whose files come handed over, and
// each answer ({id, result} or {id, error}) posted back with its bytes
// handed over too, never copied, and the size the module's memory has
// grown to (heap), which it never gives back.
// Written to the stream as bytes: WebKit reads no Blob made in a worker of
// a page opened from the disk.
var unpacking = new DecompressionStream('gzip');
var writer = unpacking.writable.getWriter();
writer.write(Uint8Array.from(atob(quartzupWasm), function (c) {
  return c.charCodeAt(0);
}));
writer.close();
var quartzup = new Response(unpacking.readable).arrayBuffer().then(function (wasm) {
  return createQuartzup({ wasmBinary: new Uint8Array(wasm) });
});
quartzup.then(function (module) {
  postMessage({ ready: { channels: module.channels(), version: module.version() } });
}, function (error) {
  postMessage({ failed: String(error) });
});
onmessage = function (event) {
  var id = event.data.id;
  var args = event.data.args;
  quartzup.then(function (module) {
    var result;
    try {
      if (event.data.call == 'run') {
        for (var i = 0; i < args[1].length; i++) args[1][i].handedOver = true;
        result = module.run(args[0], args[1], args[2]);
      } else result = module.check(args[0], args[1], true);
    } catch (error) {
      postMessage({ id: id, error: { name: error.name, message: error.message }, heap: module.memorySize() });
      return;
    }
    var buffers = new Set([result.stdout.buffer]);
    for (var i = 0; result.files && i < result.files.length; i++) buffers.add(result.files[i].bytes.buffer);
    postMessage({ id: id, result: result, heap: module.memorySize() }, Array.from(buffers));
  });
};
