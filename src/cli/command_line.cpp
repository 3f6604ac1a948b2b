#include "cli/command_line.h"

#include "ascii_case.h"
#include "cli/channel_table.h"
#include "host/files.h"
#include "host/process_end.h"
#include "quartzup_version.h"

#include <cstdio>
#include <cstring>

long_path image_path;

namespace {
// The file name as given, and whether the image was found under its cut
// DOS form, for the files that lie beside the image.
const char *file_name_given = "";
bool dos_widths_applied = false;
} // namespace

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
    file_name_given = "";
    dos_widths_applied = false;
    split_path("");
}

bool build_image_path(long_path &path, const char *file_name)
{
    return merge_typed_path(path, file_name, nullptr, ".ORX");
}

void merge_beside_image(long_path &result, const char *name, const char *extension)
{
    if (!dos_widths_applied) {
        merge_typed_path(result, file_name_given, name, extension);
        return;
    }
    dos_path merged;
    merge_path(merged, path_drive, path_directory, name, extension);
    std::strcpy(result, merged);
}

// The extension typed, when it differs from the program's in case alone:
// that spelling is looked for first.
static bool typed_spelling(long_path &spelled, const char *file_name)
{
    const char *extension = typed_extension(file_name);
    if (std::strcmp(extension, ".ORX") == 0 || std::strlen(extension) != 4)
        return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (upper_ascii(extension[i]) != ".ORX"[i])
            return false;
    return merge_typed_path(spelled, file_name, nullptr, extension);
}

// The name as typed is the image whenever an entry of that name is there.
// Only when none is are the DOS widths applied, as the tool this program
// replaces did, so that a script written for the cut still finds its file.
static void open_named_image(const char *file_name)
{
    file_name_given = file_name;
    split_path(file_name);
    dos_path cut;
    merge_path(cut, path_drive, path_directory, path_name, ".ORX");
    long_path spelled;
    const bool fits = build_image_path(image_path, file_name);
    const bool respelled = fits && typed_spelling(spelled, file_name);
    if (fits) {
        const image_lookup found = open_image_file(image_path, respelled ? spelled : nullptr);
        if (found == image_lookup::opened)
            return;
        if (found == image_lookup::refused || std::strcmp(image_path, cut) == 0)
            fatal("Can't open file %s\n", image_path);
    }
    std::strcpy(image_path, cut);
    dos_widths_applied = true;
    if (!fits || open_image_file(cut, nullptr) != image_lookup::opened)
        fatal("Can't open file %s\n", image_path);
}

bool select_channel(const char *name)
{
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
    // Opened before the arguments are counted: a missing image is reported
    // ahead of a surplus argument, in the order the program's callers know.
    open_named_image(arguments[next++]);
    if (next < argument_count)
        fatal("Too many parameters\n", nullptr);
}
