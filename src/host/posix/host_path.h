#pragma once

#include "host/dos_path.h"

#include <cstddef>

// A path as the host spells it; no longer than the DOS path it comes from.
constexpr std::size_t host_path_size = dos_path_size;
using host_path = char[host_path_size];

// The host has no DOS paths: every backslash becomes a slash, the drive stays as typed.
void to_host_path(host_path &result, const char *path);

// The directory that holds `path`, with its closing slash; "." (no slash)
// when `path` names none.
void parent_directory(host_path &result, const char *path);

// The program always spells the extension ".ORX", while the file may be node.orx:
// replaces the last component of `path` with the one directory entry that matches
// it when a to z are folded. False when none or several match.
bool find_case_blind(host_path &path);
