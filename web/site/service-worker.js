// The site's service worker: it keeps this build's files, serves them from
// there before the network, and drops the files of earlier builds once it
// takes over. A newer build waits until the page asks it to take over.
'use strict';

// Filled in by the build: the build's hash and each file's SHA-256.
const VERSION = @@version@@;
const FILES = @@files@@;
// Caches belong to the origin; the scope keeps two copies of the site on
// one host apart.
const PREFIX = 'quartzup ' + self.registration.scope + ' ';
const CACHE = PREFIX + VERSION;

const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');

// A host caught halfway through an upload would give files of two builds:
// every file must be this build's, or the worker is not installed and the
// one before it stays.
async function keep(cache, name) {
  const response = await fetch(new Request(name, { cache: 'no-store' }));
  if (!response.ok) throw new Error(name + ': HTTP ' + response.status);
  const digest = hex(await crypto.subtle.digest('SHA-256', await response.clone().arrayBuffer()));
  if (digest !== FILES[name]) throw new Error(name + ' is not the file of build ' + VERSION);
  await cache.put(name, response);
}

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => Promise.all(Object.keys(FILES).map((name) => keep(cache, name))))
    .catch(async (error) => {
      await caches.delete(CACHE);
      throw error;
    }));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith(PREFIX) && name !== CACHE)
      .map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('message', (event) => {
  if (event.data === 'take over') self.skipWaiting();
});

// The folder itself is the page.
self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || !request.url.startsWith(self.registration.scope)) return;
  const name = new URL(request.url).pathname.slice(new URL(self.registration.scope).pathname.length) || 'index.html';
  if (!(name in FILES)) return;
  event.respondWith(caches.open(CACHE).then((cache) => cache.match(name)).then((kept) => kept || fetch(request)));
});
