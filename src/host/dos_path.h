#pragma once

#include <cstddef>

// A path as the program merges it from its DOS parts when the DOS widths
// apply: at most 80 characters and its NUL. Here, below the path parts, so
// that the hosts size their own paths by it without reaching up into the
// command line.
constexpr std::size_t path_width = 80;
constexpr std::size_t dos_path_size = path_width + 1;
using dos_path = char[dos_path_size];

// A path as typed, merged with the program's extension but not cut: as long
// as any host takes one (Windows' 32767 UTF-16 units and the separator the
// merge may add), and its NUL. A longer one names no file anywhere.
constexpr std::size_t long_path_size = 32768;
using long_path = char[long_path_size];
