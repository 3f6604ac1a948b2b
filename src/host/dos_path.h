#pragma once

#include <cstddef>

// A path as the program merges it from its DOS parts, and as every host takes
// it: at most 80 characters and its NUL. Here, below the path parts, so that
// the hosts size their own paths by it without reaching up into the command line.
constexpr std::size_t path_width = 80;
constexpr std::size_t dos_path_size = path_width + 1;
using dos_path = char[dos_path_size];
