// Puts the page together: the template with its style, and one script made of
// the module (the WebAssembly inside it) and the page's own code, in the
// order given. The page's Content-Security-Policy lets exactly the style and
// that script run, by their hashes.
//     node assemble.js TEMPLATE STYLE MODULE SCRIPT... OUTPUT
'use strict';
const crypto = require('crypto');
const fs = require('fs');

const names = process.argv.slice(2);
const output = names.pop();
const [template, style, ...scripts] = names.map((name) => fs.readFileSync(name, 'utf8'));
const code = scripts.join('\n');
const hash = (text) => "'sha256-" + crypto.createHash('sha256').update(text, 'utf8').digest('base64') + "'";

// Either would end its element early; neither ever appears in the sources.
for (const [text, end] of [[code, '</script'], [style, '</style']])
  if (text.toLowerCase().includes(end)) throw new Error('the page would end at ' + end);

const parts = { 'script-hash': hash(code), 'style-hash': hash(style), style: style, script: code };
const page = template.replace(/@@([a-z-]+)@@/g, (whole, name) => {
  if (!(name in parts)) throw new Error('no part named ' + name);
  return parts[name];
});
fs.writeFileSync(output, page);
