#pragma once

#include "host/memory/memory_files.h"

#include <cstdint>

// The page's interface to the program, on the in-memory host: a caller that
// runs the program in its own process, many times over (the page's script,
// the tests), goes through these around each call of main.
extern "C" {

// Forgets the last run: its open files, the text buffers and every file.
void begin_memory_run();

// Adds the file that the user picked, under the path that the program makes
// of `name` and will open; its bytes to fill in, null when there is no room.
char *add_picked_file(const char *name, std::size_t size);

// Writes out what is left in standard output's buffer, which a return from
// main does not: where the C library buffers it fully (natively, or an
// emscripten that sees no terminal), the success line would wait for the
// next run.
void end_memory_run();

// The slot that holds the picked file's name after the run, or
// memory_file_limit when none does.
std::size_t picked_file_slot();

// The name of the channel table's row `row`, null past the last one.
const char *channel_name_at(int row);

// The comm params bytes of row `row`, null past the last one; the page
// tells by them what an image was set for.
const std::uint8_t *channel_params_at(int row);

// How many bytes channel_params_at points at.
std::size_t channel_params_size();

// The version that the usage text names.
const char *program_version();
}
