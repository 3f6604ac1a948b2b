// Makes the installable site from the finished page: the same page with a
// manifest, icons and a service worker beside it, for any static web host.
// The single file stays as it is, since a page opened from the disk can
// neither be installed nor keep a service worker.
//     node site.js PAGE FOLDER
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const icon = require('./icon.js');

const [pagePath, folder] = process.argv.slice(2);
const source = (name) => fs.readFileSync(path.join(__dirname, name), 'utf8');
const sha256 = (data) => crypto.createHash('sha256').update(data);
const cspHash = (text) => "'sha256-" + sha256(Buffer.from(text, 'utf8')).digest('base64') + "'";

function replaceOnce(text, old, now) {
  const at = text.indexOf(old);
  if (at < 0 || text.indexOf(old, at + 1) >= 0) throw new Error('not found once in the page: ' + old.slice(0, 60));
  return text.slice(0, at) + now + text.slice(at + old.length);
}

// The site's own script runs in the page's one script, whose hash the
// policy names; the policy allows what the site adds and nothing more.
function sitePage(page) {
  const start = page.lastIndexOf('<script>') + '<script>'.length;
  const end = page.indexOf('</script>', start);
  if (start < '<script>'.length || end < 0) throw new Error('the page has no script');
  const code = page.slice(start, end);
  const siteCode = code + '\n' + source('page.js');
  page = page.slice(0, start) + siteCode + page.slice(end);
  page = replaceOnce(page, cspHash(code), cspHash(siteCode));
  const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(page);
  if (policy === null) throw new Error('the page has no Content-Security-Policy');
  const directives = policy[1].split(';').map((directive) => directive.trim());
  const image = directives.findIndex((directive) => directive.startsWith('img-src '));
  if (image < 0) throw new Error('the page names no img-src');
  directives[image] += " 'self'";
  directives.splice(image + 1, 0, "manifest-src 'self'", "worker-src 'self'");
  page = replaceOnce(page, policy[1], directives.join('; '));
  const links = '<link rel="manifest" href="manifest.webmanifest">\n<link rel="apple-touch-icon" href="icon-192.png">\n' +
    '<meta name="theme-color" content="' + icon.theme + '">\n';
  page = page.replace('<link rel="icon" href="data:,">', '<link rel="icon" href="icon-192.png">');
  return replaceOnce(page, '</head>', links + '</head>');
}

const manifest = {
  name: 'quartzup: Orvane 4475 images for a 20 MHz clock',
  short_name: 'quartzup',
  description: 'Converts Orvane 4475 chip images for a 20 MHz clock, on this device, offline.',
  id: './',
  start_url: './',
  scope: './',
  display: 'standalone',
  theme_color: icon.theme,
  background_color: '#ffffff',
  icons: [192, 512].map((size) => ({ src: 'icon-' + size + '.png', sizes: size + 'x' + size, type: 'image/png' })),
};

const files = {
  'index.html': Buffer.from(sitePage(fs.readFileSync(pagePath, 'utf8')), 'utf8'),
  'manifest.webmanifest': Buffer.from(JSON.stringify(manifest, null, 2) + '\n', 'utf8'),
  'icon-192.png': icon.png(192),
  'icon-512.png': icon.png(512),
};
// The build's hash names the worker's cache, so that a new build's worker
// differs from the one before it by more than its list.
const digests = {};
const build = sha256('');
for (const [name, data] of Object.entries(files)) {
  digests[name] = sha256(data).digest('hex');
  build.update(name + ' ' + digests[name] + '\n');
}
const version = build.digest('hex').slice(0, 16);
const parts = { version: JSON.stringify(version), files: JSON.stringify(digests, null, 2) };
files['service-worker.js'] = Buffer.from(source('service-worker.js').replace(/@@([a-z]+)@@/g, (whole, name) => {
  if (!(name in parts)) throw new Error('no part named ' + name);
  return parts[name];
}), 'utf8');

fs.mkdirSync(folder, { recursive: true });
for (const [name, data] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), data);
