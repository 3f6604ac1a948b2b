// Runs of the program's own main inside one module, many times over: each
// run starts from no files and empty buffers, gets its stack back and hands
// back standard output byte for byte. The module's memory reaches past 2 GB,
// so every address from the C side is taken unsigned (>>> 0).

// args: the arguments after the program's name. files: [{path, bytes}], put
// under these DOS paths, and [{picked, bytes}], the file the user picked,
// under the path the program makes of that name. Returns the exit status,
// standard output and every file the run left ([{path, bytes}]), and the
// picked file's bytes afterwards (null when none is left under its name).
Module['run'] = function (args, files) {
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
    }
    standardOutput.length = 0;
    var status = callMain(args);
    _end_memory_run();
    var length = 0;
    for (var i = 0; i < standardOutput.length; i++) length += standardOutput[i].length;
    var output = new Uint8Array(length);
    for (var i = 0, at = 0; i < standardOutput.length; at += standardOutput[i++].length) output.set(standardOutput[i], at);
    standardOutput.length = 0;
    var left = [];
    var picked = null;
    var pickedSlot = _picked_file_slot() >>> 0;
    for (var slot = 0, slots = _memory_file_slots() >>> 0; slot < slots; slot++) {
      var name = _memory_file_name(slot) >>> 0;
      if (name == 0) continue;
      var data = _memory_file_data(slot) >>> 0;
      var bytes = HEAPU8.slice(data, data + (_memory_file_size(slot) >>> 0));
      left.push({ path: UTF8ToString(name), bytes: bytes });
      if (slot == pickedSlot) picked = bytes;
    }
    // The files' memory goes back now, not when the next run begins.
    _begin_memory_run();
    return { status: status, stdout: output, files: left, picked: picked };
  } finally {
    stackRestore(stack);
  }
};

// The channel table's rows in its order: each name and its comm params bytes.
Module['channels'] = function () {
  var rows = [];
  var size = _channel_params_size() >>> 0;
  for (var row = 0, name; (name = _channel_name_at(row) >>> 0) != 0; row++) {
    var params = _channel_params_at(row) >>> 0;
    rows.push({ name: UTF8ToString(name), params: HEAPU8.slice(params, params + size) });
  }
  return rows;
};

// The version that the command line's usage text names.
Module['version'] = function () {
  return UTF8ToString(_program_version() >>> 0);
};
