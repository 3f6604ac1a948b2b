// The page's module against the native program where a browser cannot
// judge it: a fresh module for each case (one a channel, then those of
// cases.json) and one module for many runs in a row must give the native
// program's standard output byte for byte, its exit status and its files.
//     QUARTZUP_MODULE=quartzup.js QUARTZUP_NATIVE=quartzup QUARTZUP_PAGE=quartzup.html node --test
'use strict';
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const source = path.join(__dirname, '..', '..');
const createQuartzup = require(path.resolve(process.env.QUARTZUP_MODULE));
const crc32 = require('./crc32.js');
const native = path.resolve(process.env.QUARTZUP_NATIVE);
// One case a channel, as the native program's usage text lists the channel
// table, then the cases of cases.json.
function channelCases() {
  const usage = spawnSync(native, []).stdout.toString();
  const names = usage.slice(usage.indexOf('Channel names:\n') + 15).split('\n').filter((line) => line !== '');
  return names.map((line) => {
    const name = line.replace(/^\t/, '');
    return { name: 'the sample for ' + name, args: ['-c' + name, 'sample'], files: { 'sample.ORX': { fixture: 'examples/sample.ORX' } } };
  });
}
const cases = [...channelCases(), ...JSON.parse(fs.readFileSync(path.join(__dirname, 'cases.json'), 'utf8'))];

const bytesOf = (content) =>
  'fixture' in content ? fs.readFileSync(path.join(source, content.fixture)) : Buffer.from(content.text, 'utf8');

// Files as {name: bytes in hex}, names with the host's separator, so that a
// difference shows where it is.
function listing(files) {
  const shown = {};
  for (const [name, bytes] of files) shown[name.replace(/\\/g, '/')] = Buffer.from(bytes).toString('hex');
  return shown;
}

// Read with names as bytes: a name cut inside a character is no UTF-8.
function filesBelow(directory, prefix = '') {
  const found = [];
  for (const entry of fs.readdirSync(directory, { withFileTypes: true, encoding: 'buffer' })) {
    const at = Buffer.concat([Buffer.from(directory + '/'), entry.name]);
    const name = prefix + entry.name.toString();
    if (entry.isDirectory()) found.push(...filesBelow(at.toString(), name + '/'));
    else found.push([name, fs.readFileSync(at)]);
  }
  return found;
}

// A run of the native program in a scratch directory of its own. Names are
// given as bytes where a test needs one that is no UTF-8.
function runNative(args, files) {
  assert.ok(fs.existsSync(native), 'no native program at ' + native + ': build the default preset first');
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'quartzup-web-test-'));
  try {
    for (const [name, bytes] of files) {
      const hostName = Buffer.isBuffer(name) ? name : Buffer.from(name.replace(/\\/g, '/'));
      const at = Buffer.concat([Buffer.from(directory + '/'), hostName]);
      fs.mkdirSync(path.dirname(at.toString()), { recursive: true });
      fs.writeFileSync(at, bytes);
    }
    const run = spawnSync(native, args, { cwd: directory });
    assert.equal(run.error, undefined);
    return { status: run.status, stdout: run.stdout.toString('hex'), files: listing(filesBelow(directory)) };
  } finally {
    fs.rmSync(directory, { recursive: true, force: true });
  }
}

// Under node, emscripten leaves each run's exit status as the process's own.
function run(quartzup, args, files, withCrc32) {
  const result = quartzup.run(args, files, withCrc32);
  process.exitCode = undefined;
  return result;
}

function runModule(quartzup, args, files) {
  const result = run(quartzup, args, files.map(([name, bytes]) => ({ path: name, bytes: bytes })));
  return {
    status: result.status,
    stdout: Buffer.from(result.stdout).toString('hex'),
    files: listing(result.files.map((file) => [file.path, file.bytes])),
  };
}

const filesOf = (c) => Object.entries(c.files).map(([name, content]) => [name, bytesOf(content)]);

// Each engine compares every case with the native program in the page
// (browser_test.py); here a fresh module for each case, which a page cannot
// make, judged by the native program too.
test('one module serving good and bad runs in turn gives what a fresh one gives', async () => {
  const fresh = [];
  for (const c of cases) {
    fresh.push(runModule(await createQuartzup(), c.args, filesOf(c)));
    assert.deepStrictEqual(fresh.at(-1), runNative(c.args, filesOf(c)), c.name);
  }
  const converted = cases.filter((c, i) => fresh[i].status === 0);
  const refused = cases.filter((c, i) => fresh[i].status !== 0);
  assert.ok(converted.length > 0 && refused.length > 0);
  // The same module throughout, each refusal followed by a conversion, and
  // the whole table twice more, so that no run can take over what the one
  // before left behind (an open file, a buffered line, a stray byte).
  const order = [];
  refused.forEach((c, i) => order.push(c, converted[i % converted.length]));
  order.push(...cases, ...cases);
  const quartzup = await createQuartzup();
  for (const c of order) assert.deepStrictEqual(runModule(quartzup, c.args, filesOf(c)), fresh[cases.indexOf(c)], c.name);
});

test('tens of thousands of runs leave the stack as it was', async () => {
  // Without the stack restored, each run leaves some of it behind and about
  // fifty thousand runs end out of bounds.
  const quartzup = await createQuartzup();
  const sample = fs.readFileSync(path.join(source, 'examples', 'sample.ORX'));
  for (let i = 0; i < 100000; i++) run(quartzup, ['-cKW/VR-22', 'missing'], []);
  const result = run(quartzup, ['-cKW/VR-22', 'sample'], [{ path: 'sample.ORX', bytes: sample }]);
  assert.equal(result.status, 0);
});

test('a run asked for it gives the converted file\'s CRC-32', async () => {
  const quartzup = await createQuartzup();
  // Sizes around the eight bytes the module takes at a time.
  const line = ':10400000FFC911F57CCED458BBBF2CE03753C9BDD6\r\n';
  const start = ':040000000807447534\r\n:00000001FF\r\n:10200000B07670EB940BD5335F973DAAD8619B9166\r\n:00000001FF\r\n';
  for (const count of [0, 1, 2, 3, 1000]) {
    const image = Buffer.from(start + line.repeat(count) + ':00000001FF\r\n');
    const result = run(quartzup, ['-cZJ-460', 'node'], [{ picked: 'node', bytes: image }], true);
    assert.equal(result.status, 0);
    assert.equal(result.crc32, crc32(result.picked), String(count));
    assert.equal(run(quartzup, ['-cZJ-460', 'node'], [{ picked: 'node', bytes: image }]).crc32, null);
  }
  const refused = run(quartzup, ['-cZJ-460', 'node'], [{ picked: 'node', bytes: Buffer.from(':0400\n') }], true);
  assert.equal(refused.crc32, null);
});

test('the picked file is found under the name that the program makes of it', async () => {
  const quartzup = await createQuartzup();
  const sample = fs.readFileSync(path.join(source, 'examples', 'sample.ORX'));
  const converted = fs.readFileSync(path.join(source, 'examples', 'sample-KW-VR-22.ORX'));
  // Each longer than the DOS widths, which the program applies only where
  // no file has the whole name: never the page's, which puts it there.
  const long = 'n'.repeat(200);
  for (const [picked, opened] of [['workshop node.hex', 'workshop node.ORX'], ['€€€.hex', '€€€.ORX'],
    ['  ' + long + '.orx', long + '.ORX']]) {
    const result = run(quartzup, ['-cKW/VR-22', picked], [{ picked: picked, bytes: sample }]);
    const expected = runNative(['-cKW/VR-22', picked], [[opened, sample]]);
    assert.equal(Buffer.from(result.stdout).toString('hex'), expected.stdout, picked);
    assert.equal(result.status, 0);
    assert.deepStrictEqual(Buffer.from(result.picked), converted);
    assert.equal(result.pickedPath, opened);
  }
  const refused = run(quartzup, ['-cKW/VR-22', 'node'], [{ picked: 'node', bytes: Buffer.from(':0400\n') }]);
  assert.equal(refused.status, 1);
  assert.deepStrictEqual(Buffer.from(refused.picked), Buffer.from(':0400\n'));
  assert.equal(refused.pickedPath, 'node.ORX');
  // Too long for the page's files: refused before any run.
  assert.throws(() => run(quartzup, ['-cKW/VR-22', long], [{ picked: long.repeat(25), bytes: sample }]), RangeError);
});

test('an image larger than the memory the module starts with converts as the native one does', async () => {
  // The module's memory grows while the file goes in and while the copy is
  // written: every view of it must be taken afresh.
  const line = ':10400000FFC911F57CCED458BBBF2CE03753C9BDD6\r\n';
  const start = ':040000000807447534\r\n:00000001FF\r\n:10200000B07670EB940BD5335F973DAAD8619B9166\r\n:00000001FF\r\n';
  const image = Buffer.from(start + line.repeat((24 << 20) / line.length) + ':00000001FF\r\n');
  const files = [['big.ORX', image]];
  assert.deepStrictEqual(runModule(await createQuartzup(), ['-cZJ-460', 'big'], files),
    runNative(['-cZJ-460', 'big'], files));
});

test('the page stays under 100 KB', () => {
  assert.ok(fs.statSync(process.env.QUARTZUP_PAGE).size < 100 * 1024);
});

test('the channel table and the version are the program own', async () => {
  const quartzup = await createQuartzup();
  const usage = spawnSync(native, []).stdout.toString();
  const names = quartzup.channels();
  const listed = usage.split('\n').filter((line) => line.startsWith('\t')).map((line) => line.slice(1));
  assert.deepStrictEqual(names, listed);
  assert.ok(usage.startsWith('quartzup ' + quartzup.version() + ','), usage);
  // A conversion for each row writes a record that holds that row's bytes,
  // and a second one for the same row finds it already set so.
  const sample = fs.readFileSync(path.join(source, 'examples', 'sample.ORX'));
  names.forEach((name, row) => {
    const first = run(quartzup, ['-c' + name, 'sample'], [{ picked: 'sample', bytes: sample }]);
    assert.equal(first.record.after.channel, row, name);
    assert.ok(Buffer.from(first.picked).toString('latin1').includes('\r\n' + first.record.after.text + '\r\n'), name);
    const again = run(quartzup, ['-c' + name, 'sample'], [{ picked: 'sample', bytes: first.picked }]);
    assert.deepStrictEqual([again.record.before, again.record.after], [first.record.after, first.record.after], name);
    assert.equal(quartzup.check('sample', first.picked).channel, row, name);
  });
});

// A run reports the comm params record it read and wrote; the check reads
// the whole image as a conversion would and refuses what it refuses, in
// its words.
test('the records a run reports and the check are what the program read and wrote', async () => {
  const quartzup = await createQuartzup();
  const names = quartzup.channels();
  for (const c of cases) {
    const files = filesOf(c);
    if (c.args.length !== 2 || files.length !== 1 || !c.args[0].startsWith('-c')) continue;
    const [name, bytes] = files[0];
    const native = runNative(c.args, files);
    const stdout = Buffer.from(native.stdout, 'hex').toString('latin1');
    if (/Usage:|Unrecognized|Can't open/.test(stdout)) continue;
    const result = run(quartzup, c.args, [{ path: name, bytes: bytes }]);
    const check = quartzup.check(c.args[1], bytes);
    process.exitCode = undefined;
    const checked = Buffer.from(check.stdout).toString('latin1');
    assert.ok(stdout.startsWith(checked), c.name);
    assert.deepStrictEqual(check.record, result.record.before, c.name);
    // What the program reads of a line: no carriage return, nothing after a 0x1A.
    const read = Buffer.from(bytes).toString('latin1').split('\x1a')[0].replace(/\r/g, '');
    if (native.status === 0) {
      const written = Buffer.from(Object.values(native.files)[0], 'hex').toString('latin1');
      assert.equal(check.status, 0, c.name);
      assert.equal(check.channel, result.record.before.channel, c.name);
      assert.ok(read.includes('\n' + result.record.before.text + '\n'), c.name);
      assert.ok(written.includes('\r\n' + result.record.after.text + '\r\n'), c.name);
      assert.ok(stdout.endsWith(' on ' + names[result.record.after.channel] + ' channel\n'), c.name);
    } else {
      assert.equal(check.status, 1, c.name);
      assert.equal(checked, stdout, c.name);
    }
  }
});
