#include "page_interface.h"

#include "cli/channel_table.h"
#include "cli/command_line.h"
#include "host/files.h"
#include "image/conversion.h"
#include "quartzup_version.h"

#include <cstdio>

namespace {
// The picked name as the program merges it: the page never spells a path
// itself, so that a cut name or a replaced extension comes out as the
// program's messages show it.
dos_path picked_path;
} // namespace

void begin_memory_run()
{
    clear_memory_files();
    reset_run();
    picked_path[0] = '\0';
}

char *add_picked_file(const char *name, std::size_t size)
{
    build_image_path(picked_path, name);
    return add_memory_file(picked_path, size);
}

void end_memory_run()
{
    std::fflush(stdout);
}

std::size_t picked_file_slot()
{
    return find_memory_file(picked_path);
}

int check_image(int argument_count, char **arguments)
{
    parse_arguments(argument_count, arguments);
    check_header();
    create_temp_beside_image();
    copy_first_section();
    read_comm_params_record();
    return comm_record_channel(false);
}

const char *comm_record_text(bool written)
{
    return (written ? record_written : record_read).line;
}

std::size_t comm_record_length(bool written)
{
    return (written ? record_written : record_read).length;
}

int comm_record_channel(bool written)
{
    const comm_params_record &record = written ? record_written : record_read;
    return record.length == 0 || record.channel == channel_count ? -1 : record.channel;
}

const char *channel_name_at(int row)
{
    return row >= 0 && row < channel_count ? channel_table[row].name : nullptr;
}

const char *program_version()
{
    return quartzup_version;
}
