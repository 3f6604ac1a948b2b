// Puts the page together twice from one template: once as the single file,
// once as the site's page, which adds its icons, its manifest and the script
// that has a service worker keep it offline. Each gets its style and one
// script, and a Content-Security-Policy that lets exactly those run, by
// their hashes. The converter (the module, the WebAssembly inside it, and
// worker.js) runs in a worker: the single file holds it as the function
// quartzupConverter, which the page makes a blob: worker of; the site has
// it as converter.js beside its page.
// The module's WebAssembly goes in the converter gzipped, as base64
// (quartzupWasm), which takes less than half the room of its bytes as they are.
//     node assemble.js PAGE SITE_PAGE SITE_CONVERTER TEMPLATE STYLE SITE_SCRIPT MODULE WASM WORKER SCRIPT
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const zlib = require('zlib');
const fill = require('./fill.js');

const hash = (text) => "'sha256-" + crypto.createHash('sha256').update(Buffer.from(text, 'utf8')).digest('base64') + "'";

// The policy names each hash; the single file may also start a worker from
// a blob: URL, which holds what the page's own script put there and keeps
// this policy, so that it too can load and send nothing. The site may load
// its own images, its manifest, its service worker and its converter, and
// nothing else.
function policy(script, style, site) {
  return ["default-src 'none'", 'script-src ' + hash(script) + " 'wasm-unsafe-eval'", 'style-src ' + hash(style),
    'img-src data:' + (site ? " 'self'" : ''), ...(site ? ["manifest-src 'self'", "worker-src 'self'"] : ['worker-src blob:']),
    'connect-src data:', "base-uri 'none'", "form-action 'none'"].join('; ');
}

function page(template, style, code, links, site) {
  // Either would end its element early; neither ever appears in the sources.
  for (const [text, end] of [[code, '</script'], [style, '</style']])
    if (text.toLowerCase().includes(end)) throw new Error('the page would end at ' + end);
  return fill(template, { policy: policy(code, style, site), links: links, style: style, script: code });
}

function main() {
  const [pagePath, sitePagePath, converterPath, ...names] = process.argv.slice(2);
  const read = names.map((name) => fs.readFileSync(name));
  const wasm = read.splice(4, 1)[0];
  const [template, style, siteScript, module, worker, script] = read.map((data) => data.toString('utf8'));
  const packed = zlib.gzipSync(wasm, { level: 9 }).toString('base64');
  const converter = 'function quartzupConverter() {\n' + module + '\nvar quartzupWasm = "' + packed + '";\n' + worker + '\n}';
  fs.writeFileSync(pagePath, page(template, style, converter + '\n' + script, '<link rel="icon" href="data:,">', false));
  const theme = require('./site/icon.js').theme;
  const links = '<link rel="icon" href="icon-192.png">\n<link rel="manifest" href="manifest.webmanifest">\n' +
    '<link rel="apple-touch-icon" href="icon-192.png">\n<meta name="theme-color" content="' + theme + '">';
  fs.writeFileSync(sitePagePath, page(template, style, script + '\n' + siteScript, links, true));
  fs.writeFileSync(converterPath, converter + '\nquartzupConverter();\n');
}

main();
