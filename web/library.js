// Standard output as the bytes the program wrote: emscripten's own writer
// decodes UTF-8 and holds back a line without its line feed until the next
// run. Standard error would only ever carry emscripten's own complaints.
mergeInto(LibraryManager.library, {
  $standardOutput: [],
  fd_write__deps: ['$standardOutput'],
  fd_write__sig: 'iiiii',
  fd_write: function (fd, iov, iovcnt, pnum) {
    var written = 0;
    for (var i = 0; i < iovcnt; i++) {
      // Addresses past 2 GB read as negative numbers unless taken unsigned.
      var base = HEAPU32[(iov >>> 2) + 2 * i];
      var length = HEAPU32[(iov >>> 2) + 2 * i + 1];
      if (fd == 1) standardOutput.push(HEAPU8.slice(base, base + length));
      else err(UTF8ArrayToString(HEAPU8, base, length));
      written += length;
    }
    HEAPU32[pnum >>> 2] = written;
    return 0;
  },
});
