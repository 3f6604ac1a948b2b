/*
 * Turns the arguments into a selected channel and an opened image file, or prints a message and
 * ends the process with status 1. The option picks a row of the channel table first; then the file
 * name is split, merged again with a fixed extension and opened. The results stay in
 * current_channel and image_path, and no error is passed back, since usage and fatal do not
 * return.
 */
#include "cli/command_line.h"

#include "ascii_case.h"
#include "cli/channel_table.h"
#include "host/files.h"
#include "host/process_end.h"
#include "quartzup_version.h"

#include <cstdio>

dos_path image_path;

void usage()
{
    std::printf("quartzup %s, free software under the ISC license\n"
                "Convert Orvane Chip 4475RKn .ORX file to 20MHz clock.\n\n"
                "Usage: \tQUARTZUP -c<channel> file_name[.ORX]\n"
                "Channel names:\n",
                quartzup_version);
    for (const channel_entry &channel : channel_table)
        std::printf("\t%s\n", channel.name);
    end_process(1);
}

void fatal(message_format format, const char *argument)
{
    std::printf(format.text, argument != nullptr ? argument : "");
    end_process(1);
}

void reset_command_line()
{
    current_channel = 0;
    image_path[0] = '\0';
    // An empty path leaves all four shared path parts empty.
    split_path("");
}

void build_image_path(dos_path &path, const char *file_name)
{
    split_path(file_name);
    merge_path(path, path_drive, path_directory, path_name, ".ORX");
}

bool select_channel(const char *name)
{
    // The global itself is the counter, because channel_matches compares with the row it names.
    // After a failed search it is left at 13, one past the last row, and must not index the table.
    for (current_channel = 0; current_channel < channel_count; ++current_channel)
        if (channel_matches(name))
            return true;
    return false;
}

void parse_arguments(int argument_count, char **arguments)
{
    // arguments[0] is the program's own name.
    int next = 1;
    if (argument_count <= next)
        usage();
    const char *option = arguments[next++];
    if (option[0] != '-' && option[0] != '/')
        usage();
    if (upper_ascii(option[1]) != 'C')
        usage();
    const char *channel_name = option + 2;
    // With -cNAME the name is already here; a bare -c takes the next argument instead.
    if (*channel_name == '\0') {
        if (next >= argument_count)
            usage();
        channel_name = arguments[next++];
    }
    if (!select_channel(channel_name)) {
        std::printf("Unrecognized channel name %s\n", channel_name);
        usage();
    }
    if (next >= argument_count)
        fatal(".ORX file name must be supplied\n", nullptr);
    build_image_path(image_path, arguments[next++]);
    // Opened before the arguments are counted: a missing image is reported
    // ahead of a surplus argument, in the order the program's callers know.
    if (!open_image_file(image_path))
        fatal("Can't open file %s\n", image_path);
    if (next < argument_count)
        fatal("Too many parameters\n", nullptr);
}
