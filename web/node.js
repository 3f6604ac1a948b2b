// In node (the page's tests), the WebAssembly is read from beside this
// script: emscripten would fetch() it, which node has from 18 on but not
// for a file.
if (typeof process == 'object' && typeof require == 'function' && !Module['wasmBinary'])
  Module['wasmBinary'] = require('fs').readFileSync(__dirname + '/quartzup.wasm');
