// Puts the page together twice from one template: once as the single file,
// once as the site's page, which adds its icons, its manifest and the script
// that has a service worker keep it offline. Each gets its style and one
// script (the module, the WebAssembly inside it, then the page's own code),
// and a Content-Security-Policy that lets exactly those run, by their hashes.
//     node assemble.js PAGE SITE_PAGE TEMPLATE STYLE SITE_SCRIPT SCRIPT...
'use strict';
const crypto = require('crypto');
const fs = require('fs');

const sha256 = (data) => crypto.createHash('sha256').update(data);

// `template` with each @@name@@ slot filled from `parts`; a slot without a
// part is an error, so that no slot stays in what is made.
function fill(template, parts) {
  return template.replace(/@@([a-z-]+)@@/g, (whole, name) => {
    if (!(name in parts)) throw new Error('no part named ' + name);
    return parts[name];
  });
}

// The policy names each hash; the site may also load its own images, its
// manifest and its service worker, and nothing else.
function policy(script, style, site) {
  const hash = (text) => "'sha256-" + sha256(Buffer.from(text, 'utf8')).digest('base64') + "'";
  return ["default-src 'none'", 'script-src ' + hash(script) + " 'wasm-unsafe-eval'", 'style-src ' + hash(style),
    'img-src data:' + (site ? " 'self'" : ''), ...(site ? ["manifest-src 'self'", "worker-src 'self'"] : []),
    'connect-src data:', "base-uri 'none'", "form-action 'none'"].join('; ');
}

function page(template, style, code, links, site) {
  // Either would end its element early; neither ever appears in the sources.
  for (const [text, end] of [[code, '</script'], [style, '</style']])
    if (text.toLowerCase().includes(end)) throw new Error('the page would end at ' + end);
  return fill(template, { policy: policy(code, style, site), links: links, style: style, script: code });
}

function main() {
  const [pagePath, sitePagePath, ...names] = process.argv.slice(2);
  const [template, style, siteScript, ...scripts] = names.map((name) => fs.readFileSync(name, 'utf8'));
  const code = scripts.join('\n');
  const theme = require('./site/icon.js').theme;
  fs.writeFileSync(pagePath, page(template, style, code, '<link rel="icon" href="data:,">', false));
  const links = '<link rel="icon" href="icon-192.png">\n<link rel="manifest" href="manifest.webmanifest">\n' +
    '<link rel="apple-touch-icon" href="icon-192.png">\n<meta name="theme-color" content="' + theme + '">';
  fs.writeFileSync(sitePagePath, page(template, style, code + '\n' + siteScript, links, true));
}

if (require.main === module) main();
module.exports = { fill, sha256 };
