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

// The image file's path, as the program shows it in every message.
extern dos_path image_path;

// The command line's state as a process starts with it.
void reset_command_line();

// Splits `file_name` into the path parts and merges the image file's path
// from them: whatever extension was given, the image's is ".ORX".
void build_image_path(dos_path &path, const char *file_name);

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
