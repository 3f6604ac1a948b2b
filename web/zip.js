// The one part of fflate that the page uses: the synchronous zip writer,
// which needs no worker (the page's policy would forbid one).
export { zipSync } from 'fflate';
