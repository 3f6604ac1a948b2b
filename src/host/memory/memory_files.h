#pragma once

#include <cstddef>

// The in-memory host's files, as a caller that runs the program in its own
// process puts them in and reads them back: the web page, and the tests that
// run this host natively. A file is named by the path that the program
// merges, and lives until it is deleted or all are cleared. C linkage, so
// that the page's script calls them by these names.

constexpr std::size_t memory_file_limit = 8;

// A name's bytes with its NUL: far short of a long_path, so that the slots
// stay small in the page's memory, and longer than any name a browser hands
// over. A longer one is refused, as a host refuses a path it cannot take.
constexpr std::size_t memory_name_size = 4096;

extern "C" {

// Frees every file.
void clear_memory_files();

// Adds a file of `size` bytes named `path`, in place of one of that name,
// and returns its bytes to be filled in; null when no memory or no slot is
// left for it, or the name is too long.
char *add_memory_file(const char *path, std::size_t size);

// The slot of the file named `path`, or memory_file_limit when none is.
std::size_t find_memory_file(const char *path);

// The slots, from 0 to memory_file_limit - 1: each one's name, null when
// it is free, and its bytes.
std::size_t memory_file_slots();
const char *memory_file_name(std::size_t slot);
const char *memory_file_data(std::size_t slot);
std::size_t memory_file_size(std::size_t slot);

// True when a write of the temporary file found no memory for its bytes
// since the files were last cleared: what the program then reports as a
// write error is the memory's limit.
bool memory_ran_short();
}
