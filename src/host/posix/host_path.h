#pragma once

#include "host/dos_path.h"

#include <cstddef>

// A path as the host spells it; no longer than the path it comes from.
constexpr std::size_t host_path_size = long_path_size;
using host_path = char[host_path_size];

// The host has no DOS paths: every backslash becomes a slash, the drive stays as typed.
void to_host_path(host_path &result, const char *path);

// The directory that holds `path`, with its closing slash; "." (no slash)
// when `path` names none.
void parent_directory(host_path &result, const char *path);

// The last component of `path`, the entry's name in that directory.
const char *last_component(const char *path);

// What the directory open at `directory` holds under `name`, compared as
// the program compares names.
struct entry_matches {
    bool read = false;  // false when the directory could not be read
    bool exact = false; // an entry of exactly that name
    int folded = 0;     // entries that match it when a to z are folded
};

// Reads the directory; `folded_name` receives the name of the last entry
// that matched when a to z are folded.
entry_matches match_entries(int directory, const char *name, host_path &folded_name);
