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

const char *channel_name_at(int row)
{
    return row >= 0 && row < channel_count ? channel_table[row].name : nullptr;
}

const std::uint8_t *channel_params_at(int row)
{
    return row >= 0 && row < channel_count ? channel_table[row].comm_params : nullptr;
}

std::size_t channel_params_size()
{
    return sizeof channel_table[0].comm_params;
}

const char *program_version()
{
    return quartzup_version;
}
