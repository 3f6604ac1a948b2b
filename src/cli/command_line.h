#pragma once

#include "cli/path_parts.h"

// A message format fixed in the program's text: outside text can never
// become a format. It may hold one %s conversion and nothing else.
struct message_format {
    const char *text;

    consteval message_format(const char *format) : text(format)
    {
        for (const char *p = format; *p != '\0'; ++p)
            if (*p == '%' && *++p != 's')
                throw "a message takes one %s conversion and nothing else";
    }
};

// The image file's path, as the program shows it in every message: the
// name as typed with the extension ".ORX", or its DOS form where the
// program had to cut it to find a file.
extern long_path image_path;

// The command line's state as a process starts with it.
void reset_command_line();

// The path that the program looks for first, `file_name` with the
// extension ".ORX" in place of any it was given; false when it is too long
// for any host.
bool build_image_path(long_path &path, const char *file_name);

// The path of the file `name` and `extension` beside the image, in the
// directory as the image's path spells it.
void merge_beside_image(long_path &result, const char *name, const char *extension);

// Steps current_channel through the table from row 0; it stays on the first
// row that `name` matches. False when none does.
bool select_channel(const char *name);

// Selects the channel, builds image_path and opens the image file, or ends the run.
void parse_arguments(int argument_count, char **arguments);

// Prints the usage text with the channel names and ends the run with status 1.
[[noreturn]] void usage();

// Prints one message and ends the run with status 1; `argument` may be null
// when the message has no conversion.
[[noreturn]] void fatal(message_format format, const char *argument);
