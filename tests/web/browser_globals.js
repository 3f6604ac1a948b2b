// What a browser gives the page's scripts and the node of Debian 12 (18.x)
// does not: WebCrypto as a global, there only as node:crypto's export (a
// global from node 19 on). Loaded before the page's modules in node.
'use strict';
if (globalThis.crypto === undefined) globalThis.crypto = require('node:crypto').webcrypto;
