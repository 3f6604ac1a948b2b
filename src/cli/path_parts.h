#pragma once

#include "host/dos_path.h"

#include <cstddef>

// Widths of the DOS path parts, without their NUL.
constexpr std::size_t drive_width = 2;
constexpr std::size_t directory_width = 65;
constexpr std::size_t name_width = 8;
constexpr std::size_t extension_width = 4;

// The parts of the file name given on the command line, cut to their widths.
struct path_parts {
    char path_drive[drive_width + 1];
    char path_directory[directory_width + 1];
    char path_name[name_width + 1];
    char path_extension[extension_width + 1];
    bool operator==(const path_parts &) const = default;
};

// The parts that split_path stored last.
const path_parts &split_parts();

// Fills the four path parts from `argument`: only its first path_width
// characters after the leading blanks are split, and each part is cut to
// its width.
void split_path(const char *argument);

// Writes drive, directory, name and extension as one DOS path into `result`.
void merge_path(dos_path &result, const char *drive, const char *directory, const char *name,
                const char *extension);

// The path as typed, after its leading blanks, with no part cut: its drive
// and directory merged with `name` (the typed one when null) and
// `extension` in place of the typed one. False when it does not fit.
bool merge_typed_path(long_path &result, const char *argument, const char *name, const char *extension);

// The extension that `argument` was typed with, its dot included; empty
// when it has none.
const char *typed_extension(const char *argument);

// The parts as a process starts with them, and whether they are so.
void reset_path_parts();
bool path_parts_as_at_start();
