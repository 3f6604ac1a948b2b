// Runs of the program's own main inside one module, many times over: each
// run starts from no files and empty buffers, gets its stack back and hands
// back standard output byte for byte. The module's memory reaches past 2 GB,
// so every address from the C side is taken unsigned (>>> 0).

// Puts `files` in place, calls `body` for the run's exit status and gathers
// what the run left: standard output, and with `keepFiles` every file and
// the picked one's bytes, with `withCrc32` also their CRC-32 when the run
// converted them.
function memoryRun(files, body, keepFiles, withCrc32) {
  var stack = stackSave();
  try {
    _begin_memory_run();
    for (var i = 0; i < files.length; i++) {
      var file = files[i];
      var room = ('picked' in file
        ? _add_picked_file(allocateUTF8OnStack(file.picked), file.bytes.length)
        : _add_memory_file(allocateUTF8OnStack(file.path), file.bytes.length)) >>> 0;
      if (room == 0) throw new RangeError('no memory for a file of ' + file.bytes.length + ' bytes');
      HEAPU8.set(file.bytes, room);
      // Bytes handed over (the page's worker) go as soon as they are in
      // memory, before the run makes its copy beside them.
      if (file.handedOver && file.bytes.buffer.transfer) file.bytes.buffer.transfer(0);
    }
    standardOutput.length = 0;
    var status = body();
    _end_memory_run();
    var length = 0;
    for (var i = 0; i < standardOutput.length; i++) length += standardOutput[i].length;
    var output = new Uint8Array(length);
    for (var i = 0, at = 0; i < standardOutput.length; at += standardOutput[i++].length) output.set(standardOutput[i], at);
    standardOutput.length = 0;
    var left = [];
    var picked = null;
    var pickedPath = null;
    var pickedSlot = _picked_file_slot() >>> 0;
    for (var slot = 0, slots = keepFiles ? _memory_file_slots() >>> 0 : 0; slot < slots; slot++) {
      var name = _memory_file_name(slot) >>> 0;
      if (name == 0) continue;
      var data = _memory_file_data(slot) >>> 0;
      var bytes = HEAPU8.slice(data, data + (_memory_file_size(slot) >>> 0));
      left.push({ path: UTF8ToString(name), bytes: bytes });
      if (slot == pickedSlot) {
        picked = bytes;
        pickedPath = UTF8ToString(name);
      }
    }
    var result = {
      status: status, stdout: output, files: left, picked: picked, pickedPath: pickedPath,
      crc32: withCrc32 && status == 0 && picked !== null ? _memory_file_crc32(pickedSlot) >>> 0 : null,
      record: { before: recordOf(false), after: recordOf(true) },
      // In memory a write fails only when the memory does: then the
      // program's write error is the page's limit.
      outOfMemory: status != 0 && _memory_ran_short() != 0,
    };
    // The files' memory goes back now, not when the next run begins.
    _begin_memory_run();
    return result;
  } finally {
    stackRestore(stack);
  }
}

// The comm params record as the run read or wrote it, as the program holds
// it: {text, channel}, channel the row of the table or -1, or null when the
// run did not get that far.
function recordOf(written) {
  var length = _comm_record_length(written) >>> 0;
  if (length == 0) return null;
  var text = _comm_record_text(written) >>> 0;
  return { text: String.fromCharCode.apply(null, HEAPU8.subarray(text, text + length)), channel: _comm_record_channel(written) };
}

// args: the arguments after the program's name. files: [{path, bytes}], put
// under these paths, and [{picked, bytes}], the file the user picked, under
// the path the program makes of that name. Returns the exit status,
// standard output and every file the run left ([{path, bytes}]), the picked
// file's bytes afterwards and that path, which the program's messages name
// it by (both null when none is left under it) and, for
// a zip, with `withCrc32`, their CRC-32 once converted (else null), the comm
// params record before and after (recordOf) and whether a refusal was the
// memory's limit. A file marked `handedOver` has its bytes let go (emptied)
// once they are in the module's memory.
Module['run'] = function (args, files, withCrc32) {
  return memoryRun(files, function () {
    return callMain(args);
  }, true, withCrc32);
};

// What the picked `bytes` are, as the program's check reads them from their
// header to their third end record, without converting them: {status,
// stdout, channel, record} as a run up to where it would stop gives them
// (channel the table's row, -1 when none; a status other than 0 is the
// program's refusal, its message in stdout), and what the check found as
// data: refusal (the kind's number, 0 for none), section, model, firmware
// (-1 when not read), wrongChecksums (how many records) and their first
// lines. With `handedOver`, the bytes are let go as a run's are.
Module['check'] = function (name, bytes, handedOver) {
  var found = null;
  var result = memoryRun([{ picked: name, bytes: bytes, handedOver: handedOver }], function () {
    var stack = stackSave();
    try {
      var refusal = _check_picked_file(allocateUTF8OnStack(name));
      var lines = [];
      for (var i = 0, listed = _check_listed_lines() >>> 0; i < listed; i++) lines.push(_check_wrong_checksum_line(i) >>> 0);
      found = {
        refusal: refusal, section: _check_section(), model: _check_model_number(), firmware: _check_firmware_version(),
        wrongChecksums: _check_wrong_checksums() >>> 0, wrongChecksumLines: lines,
        output: new TextEncoder().encode(UTF8ToString(_check_output() >>> 0)),
      };
      return refusal == 0 ? 0 : 1;
    } finally {
      stackRestore(stack);
    }
  }, false);
  var record = result.record.before;
  return {
    status: result.status, stdout: found.output, channel: record === null ? -1 : record.channel, record: record,
    refusal: found.refusal, section: found.section, model: found.model, firmware: found.firmware,
    wrongChecksums: found.wrongChecksums, wrongChecksumLines: found.wrongChecksumLines,
  };
};

// The channel table's names in its order.
Module['channels'] = function () {
  var names = [];
  for (var row = 0, name; (name = _channel_name_at(row) >>> 0) != 0; row++) names.push(UTF8ToString(name));
  return names;
};

// The version that the command line's usage text names.
Module['version'] = function () {
  return UTF8ToString(_program_version() >>> 0);
};

// How large the module's memory has grown: it never shrinks, and only the
// end of the module gives it back.
Module['memorySize'] = function () {
  return HEAPU8.length;
};
