// What the page tests run inside a browser, in every engine: in the page
// (reading what a person sees, handing over files as the browser would) and,
// in Firefox, on the browser's privileged side. The tests call these through
// the engine modules' hook(); none of them reads the page's own variables.
'use strict';

globalThis.quartzupHooks = (() => {
  const bytesOf = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  const textOf = (bytes) => {
    let text = '';
    for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(text);
  };
  const element = (selector) => {
    const found = document.querySelector(selector);
    if (found === null) throw new Error('no element ' + selector);
    return found;
  };

  // Drawn as a person would see it: rendered, not hidden by any style, with
  // a box that has room.
  const drawn = (node) => node.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) &&
    node.getClientRects().length > 0 && node.getBoundingClientRect().width > 0 &&
    node.getBoundingClientRect().height > 0;

  return {
    // Whether `selector` is drawn.
    drawn: (selector) => drawn(element(selector)),

    // The element's box in the window.
    box: (selector) => {
      const r = element(selector).getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
    },

    // What the page shows of `selector`, as text.
    text: (selector) => element(selector).textContent,

    // The line the page announces: the status or the alert that is drawn.
    announced: () => {
      const line = Array.from(document.querySelectorAll('[role=status], [role=alert]')).find(drawn);
      return line === undefined ? '' : line.textContent;
    },

    // The page has started (or said why it cannot) and runs nothing now.
    // Started is when its channels are listed: the footer names the program
    // from the first moment, before the module has been compiled.
    // Every picked file's check has answered, as a person sees the list settle.
    checked: () => !element('#check-list').textContent.includes('checking'),

    idle: () => document.querySelector('[aria-busy=true]') === null &&
      (element('#channel').length > 1 || drawn(element('#alert'))),

    // The words (runs of letters between spaces and hyphens) that the
    // elements `selector` matches draw across two lines or more.
    brokenWords: (selector) => Array.from(document.querySelectorAll(selector)).flatMap((node) => {
      const text = node.firstChild;
      if (text === null || text.nodeType !== Node.TEXT_NODE) return [];
      const broken = [];
      for (const word of text.data.matchAll(/[^\s-]+/g)) {
        const range = document.createRange();
        range.setStart(text, word.index);
        range.setEnd(text, word.index + word[0].length);
        if (new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size > 1) broken.push(word[0]);
      }
      return broken;
    }),

    // Each of `names` (channel names, say) that the elements `selector`
    // matches draw across two lines or more, wherever it stands in their text.
    brokenNames: (selector, names) => Array.from(document.querySelectorAll(selector)).flatMap((node) => {
      const broken = [];
      const texts = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      for (let text = texts.nextNode(); text !== null; text = texts.nextNode()) {
        for (const name of names) {
          for (let at = text.data.indexOf(name); at >= 0; at = text.data.indexOf(name, at + 1)) {
            const range = document.createRange();
            range.setStart(text, at);
            range.setEnd(text, at + name.length);
            if (new Set(Array.from(range.getClientRects(), (r) => Math.round(r.top))).size > 1) broken.push(name);
          }
        }
      }
      return broken;
    }),

    // How many lines the text of each element `selector` matches takes, as drawn.
    lineCounts: (selector) => Array.from(document.querySelectorAll(selector), (node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      return new Set(Array.from(range.getClientRects(), (r) => Math.round(r.bottom))).size;
    }),

    // The colour the text of `selector` is drawn in.
    colour: (selector) => getComputedStyle(element(selector)).color,

    // The results table as drawn, row by row, cell by cell.
    rows: () => Array.from(element('#rows').rows, (row) => Array.from(row.cells, (cell) => cell.textContent)),

    // Every control a person can reach that is drawn, with its box.
    controls: () => Array.from(document.querySelectorAll('button, select, input, a')).filter(drawn).map((e) => {
      const r = e.getBoundingClientRect();
      return [e.id || e.textContent, r.width, r.height];
    }),

    // The channel chosen as a person chooses it.
    choose: (selector, value) => {
      const list = element(selector);
      list.value = value;
      list.dispatchEvent(new Event('change', { bubbles: true }));
      return list.value;
    },

    // Files dropped on the page as the browser hands a drop over: [[name, base64]].
    drop: (files) => {
      const transfer = new DataTransfer();
      for (const [name, data] of files) transfer.items.add(new File([bytesOf(data)], name));
      document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    },

    // Every text that `selector` shows from now on, for said().
    listen: (selector) => {
      const node = element(selector);
      globalThis.quartzupHeard ||= {};
      const heard = (globalThis.quartzupHeard[selector] = [node.textContent]);
      new MutationObserver(() => heard.push(node.textContent))
        .observe(node, { childList: true, characterData: true, subtree: true });
    },
    said: (selector) => globalThis.quartzupHeard[selector],

    // Every value the progress bar takes from now on, and a click on Stop as
    // soon as it reaches `stopAt` (none: never).
    watchProgress: (stopAt) => {
      const progress = element('#progress');
      const values = (globalThis.quartzupProgress = []);
      new MutationObserver(() => {
        values.push(progress.value);
        if (stopAt !== null && progress.value >= stopAt) {
          stopAt = null;
          // What a person could change at that moment, and whether Stop takes a press.
          globalThis.quartzupUsable = ['#channel', '#image', '#folder', '#convert', '#stop'].filter((selector) => {
            const control = element(selector);
            return !control.disabled && control.getAttribute('aria-disabled') !== 'true';
          });
          element('#stop').click();
        }
      }).observe(progress, { attributes: true, attributeFilter: ['value'] });
    },
    progressSeen: () => globalThis.quartzupProgress,

    // The progress bar's value in every frame drawn while the next run goes on.
    watchFrames: () => {
      const values = (globalThis.quartzupFrames = []);
      const progress = element('#progress');
      let begun = false;
      const frame = () => {
        const busy = document.querySelector('[aria-busy=true]') !== null;
        begun ||= busy;
        if (busy) values.push(progress.value);
        if (!begun || busy) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
    },
    framesSeen: () => globalThis.quartzupFrames,
    usableAtStop: () => globalThis.quartzupUsable,

    // A folder of the page's origin-private file system holding `files`
    // ([[path, base64]]), handed to the page when it asks for a folder:
    // the test cannot drive the real picker.
    offerFolder: async (name, files) => {
      const root = await navigator.storage.getDirectory();
      const folder = await root.getDirectoryHandle(name, { create: true });
      for (const [path, data] of files) {
        let directory = folder;
        const parts = path.split('/');
        for (const part of parts.slice(0, -1)) directory = await directory.getDirectoryHandle(part, { create: true });
        const writable = await (await directory.getFileHandle(parts.at(-1), { create: true })).createWritable();
        await writable.write(bytesOf(data));
        await writable.close();
      }
      window.showDirectoryPicker = async () => folder;
    },
    // What that folder holds now, {path: base64}.
    readFolder: async (name) => {
      const read = async (directory, prefix) => {
        const found = {};
        for await (const handle of directory.values()) {
          if (handle.kind === 'file') found[prefix + handle.name] = textOf(new Uint8Array(await (await handle.getFile()).arrayBuffer()));
          else Object.assign(found, await read(handle, prefix + handle.name + '/'));
        }
        return found;
      };
      return read(await (await navigator.storage.getDirectory()).getDirectoryHandle(name), '');
    },

    // A run of the module that the page loaded, on files [{path, bytes: base64}].
    // A run in a worker of the page's own converter, as the page makes it
    // (page/converter.mjs).
    run: async (args, files) => {
      const worker = (globalThis.quartzupWorker ||= new Worker(typeof quartzupConverter === 'function'
        ? URL.createObjectURL(new Blob(['(' + quartzupConverter + ')()'], { type: 'text/javascript' }))
        : 'converter.js'));
      const r = await new Promise((resolve, reject) => {
        worker.onmessage = ({ data }) => {
          if (data.failed || data.error) reject(new Error(data.failed || data.error.message));
          else if (!data.ready) resolve(data.result);
        };
        worker.postMessage({ id: 0, call: 'run', args: [args, files.map((f) => ({ path: f.path, bytes: bytesOf(f.bytes) })), false] });
      });
      return { status: r.status, stdout: textOf(r.stdout), files: r.files.map((f) => [f.path.replace(/\\/g, '/'), textOf(f.bytes)]) };
    },

    // For an engine whose protocol tells nothing of these (WebKit's classic
    // WebDriver): the page's requests, what its policy refused, and every
    // download it begins with the size the page handed over, so that a file
    // on the disk is taken once it has all its bytes.
    watch: () => {
      if (globalThis.quartzupWatched) return;
      const watched = (globalThis.quartzupWatched = { refusals: [], downloads: [] });
      globalThis.quartzupWatchedAt = performance.now();
      document.addEventListener('securitypolicyviolation', (event) =>
        watched.refusals.push('Refused by the Content Security Policy: ' + event.effectiveDirective + ' ' + event.blockedURI));
      const sizes = new Map();
      const create = URL.createObjectURL;
      URL.createObjectURL = (blob) => {
        const url = create.call(URL, blob);
        sizes.set(url, blob.size);
        return url;
      };
      document.addEventListener('click', (event) => {
        const link = event.target.closest && event.target.closest('a[download]');
        if (link && sizes.has(link.href)) watched.downloads.push([link.download, sizes.get(link.href)]);
        else if (link) watched.unknown = (watched.unknown || []).concat([[link.download, link.href, event.isTrusted]]);
      }, true);
    },
    watched: () => {
      quartzupHooks.watch();
      const requests = performance.getEntries().filter((e) => e.entryType === 'navigation' || e.entryType === 'resource');
      return { requests: requests.map((e) => e.name), refusals: globalThis.quartzupWatched.refusals, downloads: globalThis.quartzupWatched.downloads, unknown: globalThis.quartzupWatched.unknown || [], installedAt: globalThis.quartzupWatchedAt };
    },

    // Firefox, privileged side: the browser's own file dialog, which its
    // headless mode cannot show, answered with `paths`; Firefox then reads a
    // folder itself, as when a person picks one.
    answerFileDialog: (paths) => {
      if (!globalThis.quartzupChosen) {
        const chosen = (globalThis.quartzupChosen = { paths: [] });
        const file = (path) => {
          const found = Cc['@mozilla.org/file/local;1'].createInstance(Ci.nsIFile);
          found.initWithPath(path);
          return found;
        };
        const dialog = {
          QueryInterface: ChromeUtils.generateQI(['nsIFilePicker']),
          init() {}, appendFilters() {}, appendFilter() {}, appendRawFilter() {}, close() {},
          isModeSupported() { return true; },
          defaultString: '', defaultExtension: '', filterIndex: 0, displayDirectory: null,
          displaySpecialDirectory: '', addToRecentDocs: false, okButtonLabel: '',
          get file() { return file(chosen.paths[0]); },
          get fileURL() { return Services.io.newFileURI(file(chosen.paths[0])); },
          get files() { return chosen.paths.map(file)[Symbol.iterator](); },
          open(done) { Services.tm.dispatchToMainThread(() => done.done(Ci.nsIFilePicker.returnOK)); },
        };
        Components.manager.QueryInterface(Ci.nsIComponentRegistrar).registerFactory(
          Services.uuid.generateUUID(), 'file dialog of the page tests', '@mozilla.org/filepicker;1',
          { createInstance: (iid) => dialog.QueryInterface(iid), QueryInterface: ChromeUtils.generateQI(['nsIFactory']) });
      }
      globalThis.quartzupChosen.paths = paths;
    },

    // Firefox, privileged side: it asks before a page may read a whole
    // folder; the test's person agrees. How many questions were answered.
    agreeToFolderRead: () => {
      let agreed = 0;
      for (const window of Services.wm.getEnumerator('navigator:browser')) {
        for (const browser of window.gBrowser.browsers) {
          const box = browser.tabDialogBox;
          for (const manager of box ? [box.getTabDialogManager(), box.getContentDialogManager()] : []) {
            for (const open of manager._dialogs) {
              const page = open._frame.contentDocument;
              const asked = page && page.readyState === 'complete' && page.querySelector('dialog');
              if (asked) {
                asked.acceptDialog();
                agreed++;
              }
            }
          }
        }
      }
      return agreed;
    },

    // Firefox, privileged side: sets `name` of the tab's browsing context
    // (the colour scheme, touch) as its developer tools do.
    overrideContext: (context, name, value) => {
      const navigables = ChromeUtils.importESModule('chrome://remote/content/shared/NavigableManager.sys.mjs');
      navigables.NavigableManager.getBrowsingContextById(context)[name] = value;
    },
  };
})();
