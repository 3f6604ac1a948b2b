// Served as the site, the page has a service worker keep it for use
// offline, and offers a newer build once that is ready to take over.
(() => {
  'use strict';
  if (!('serviceWorker' in navigator)) return;
  let reloading = false;

  function offer(worker) {
    if (document.getElementById('update') !== null) return;
    const line = document.createElement('p');
    line.id = 'update';
    line.setAttribute('role', 'status');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'reload';
    button.addEventListener('click', () => {
      reloading = true;
      worker.postMessage('take over');
    });
    line.append('A new version is ready: ', button);
    document.querySelector('main').prepend(line);
  }

  // Only a worker that replaces one already in charge is news: the first
  // one simply starts keeping the page.
  function watch(worker) {
    worker.addEventListener('statechange', () => {
      if (worker.state === 'installed' && navigator.serviceWorker.controller !== null) offer(worker);
    });
  }

  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (reloading) window.location.reload();
  });
  // Once the worker keeps the page, a person is told what that gives them.
  navigator.serviceWorker.ready.then(() => {
    if (document.getElementById('offline') !== null) return;
    const line = document.createElement('p');
    line.id = 'offline';
    line.textContent = 'This page now works offline on this device, and your browser can install it as an app.';
    document.querySelector('footer').prepend(line);
  });
  navigator.serviceWorker.register('service-worker.js').then((registration) => {
    if (registration.waiting !== null && navigator.serviceWorker.controller !== null) offer(registration.waiting);
    if (registration.installing !== null) watch(registration.installing);
    registration.addEventListener('updatefound', () => watch(registration.installing));
  }, () => {
    // Without the worker the page still works, only not offline.
  });
})();
