// A template's @@name@@ slots filled from `parts`; a slot without a part is
// an error, so that no slot stays in what is made. Shared by the page's
// assembly (assemble.js) and the site's (site/site.js).
'use strict';

module.exports = function fill(template, parts) {
  return template.replace(/@@([a-z-]+)@@/g, (whole, name) => {
    if (!(name in parts)) throw new Error('no part named ' + name);
    return parts[name];
  });
};
