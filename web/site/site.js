// Makes the installable site around the site's page, as assemble.js made
// it: the page as index.html, with a manifest, icons and a service worker
// beside it, for any static web host. The single file stays as it is, since
// a page opened from the disk can neither be installed nor keep a service
// worker.
// The converter the page runs in a worker (converter.js) is kept beside it.
//     node site.js SITE_PAGE CONVERTER FOLDER
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const fill = require('../fill.js');
const icon = require('./icon.js');

const sha256 = (data) => crypto.createHash('sha256').update(data);
const [pagePath, converterPath, folder] = process.argv.slice(2);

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
  'index.html': fs.readFileSync(pagePath),
  'converter.js': fs.readFileSync(converterPath),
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
const worker = fs.readFileSync(path.join(__dirname, 'service-worker.js'), 'utf8');
files['service-worker.js'] = Buffer.from(fill(worker,
  { version: JSON.stringify(version), files: JSON.stringify(digests, null, 2) }), 'utf8');

fs.mkdirSync(folder, { recursive: true });
for (const [name, data] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), data);
