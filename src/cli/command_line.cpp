#include "cli/command_line.h"

#include "ascii_case.h"
#include "cli/channel_table.h"
#include "host/files.h"
#include "host/process_end.h"
#include "quartzup_version.h"

#include <cstdio>
#include <cstring>

namespace {
struct command_line_state {
    // The file name as given, and whether anything follows it.
    const char *file_name = "";
    bool surplus_argument = false;
    // The image's path, and whether it was found under its cut DOS form,
    // for the files that lie beside the image.
    long_path image_path{};
    bool dos_widths_applied = false;
    bool operator==(const command_line_state &) const = default;
};
command_line_state state;
} // namespace

static void print_usage_text()
{
    std::printf(usage_notice_format, quartzup_version);
    std::printf("%s", usage_lines);
    for (const channel_entry &channel : channel_table)
        std::printf(usage_channel_format, channel.name);
}

void usage()
{
    print_usage_text();
    end_process(1);
}

void print_help()
{
    print_usage_text();
    std::printf("%s", help_lines);
}

void print_version()
{
    std::printf(version_format, quartzup_version);
}

request requested(int argument_count, char **arguments)
{
    if (argument_count < 2)
        return request::convert;
    const char *option = arguments[1];
    if (std::strcmp(option, "--check") == 0)
        return request::check;
    // Alone: anything after them is a wrong use, which the usage text answers.
    if (argument_count == 2 && std::strcmp(option, "--help") == 0)
        return request::help;
    if (argument_count == 2 && std::strcmp(option, "--version") == 0)
        return request::version;
    return request::convert;
}

const char *image_path()
{
    return state.image_path;
}

void reset_command_line()
{
    state = {};
}

bool command_line_as_at_start()
{
    return state == command_line_state{};
}

bool build_image_path(long_path &path, const char *file_name)
{
    return merge_typed_path(path, file_name, nullptr, ".ORX");
}

void merge_beside_image(long_path &result, const char *name, const char *extension)
{
    if (!state.dos_widths_applied) {
        merge_typed_path(result, state.file_name, name, extension);
        return;
    }
    dos_path merged;
    merge_path(merged, split_parts().path_drive, split_parts().path_directory, name, extension);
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
bool open_named_image(const char *file_name, image_use use)
{
    state.file_name = file_name;
    state.dos_widths_applied = false;
    split_path(file_name);
    dos_path cut;
    merge_path(cut, split_parts().path_drive, split_parts().path_directory, split_parts().path_name, ".ORX");
    long_path spelled;
    const bool fits = build_image_path(state.image_path, file_name);
    const bool respelled = fits && typed_spelling(spelled, file_name);
    if (fits) {
        const image_lookup found = open_image_file(state.image_path, respelled ? spelled : nullptr, use);
        if (found == image_lookup::opened)
            return true;
        if (found == image_lookup::refused || std::strcmp(state.image_path, cut) == 0)
            return false;
    }
    std::strcpy(state.image_path, cut);
    state.dos_widths_applied = true;
    return fits && open_image_file(cut, nullptr, use) == image_lookup::opened;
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
        print_message(unrecognized_channel_message, channel_name);
        usage();
    }
    if (next >= argument_count)
        fatal(no_file_name_message, nullptr);
    state.file_name = arguments[next++];
    state.surplus_argument = next < argument_count;
}

void open_image()
{
    if (!open_named_image(state.file_name, image_use::convert))
        fatal(cannot_open_message, state.image_path);
}

void refuse_surplus_arguments()
{
    if (state.surplus_argument)
        fatal(too_many_parameters_message, nullptr);
}
