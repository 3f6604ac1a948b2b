#pragma once

#include "cli/path_parts.h"
#include "host/dos_path.h"
#include "host/files.h"

// The steps of the command line, in the order the run takes them: the
// arguments' form first, then the image is opened, and only then are the
// arguments counted, so that a missing image is reported ahead of a surplus
// argument, in the order the program's callers know.

// What the first argument asks for: a conversion, in every form the program
// has always taken (a wrong one gives the usage text), or one of the
// options that only read: exactly --check, --help or --version.
enum class request { convert, check, help, version };
request requested(int argument_count, char **arguments);

// The usage text and the lines of the options, on standard output.
void print_help();

// The program's name and version, on standard output.
void print_version();

// Selects the channel and takes the file name, or ends the run.
void parse_arguments(int argument_count, char **arguments);

// Opens the image that the file name names, or ends the run.
void open_image();

// Ends the run when an argument follows the file name.
void refuse_surplus_arguments();

// Prints the usage text with the channel names and ends the run with status 1.
[[noreturn]] void usage();

// Opens the image `file_name` names for reading, for `use`: the name as
// typed when a file of that name is there, else its DOS cut. False when
// neither opens; image_path then names the one to report.
bool open_named_image(const char *file_name, image_use use);

// The image file's path, as the program shows it in every message: the
// name as typed with the extension ".ORX", or its DOS form where the
// program had to cut it to find a file.
const char *image_path();

// The path that the program looks for first, `file_name` with the
// extension ".ORX" in place of any it was given; false when it is too long
// for any host.
bool build_image_path(long_path &path, const char *file_name);

// The path of the file `name` and `extension` beside the image, in the
// directory as the image's path spells it.
void merge_beside_image(long_path &result, const char *name, const char *extension);

// The command line's state as a process starts with it, and whether it is so.
void reset_command_line();
bool command_line_as_at_start();
