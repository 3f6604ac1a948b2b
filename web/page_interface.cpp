#include "page_interface.h"

#include "cli/channel_table.h"
#include "cli/command_line.h"
#include "host/files.h"
#include "image/conversion.h"
#include "image/run.h"
#include "messages.h"
#include "quartzup_version.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {
// The picked name as the program merges it: the page never spells a path
// itself, so that the replaced extension comes out as the program's
// messages show it. Under this name the program finds the file, and never
// cuts it to the DOS widths.
long_path picked_path;
} // namespace

void begin_memory_run()
{
    clear_memory_files();
    reset_run();
    picked_path[0] = '\0';
}

char *add_picked_file(const char *name, std::size_t size)
{
    if (!build_image_path(picked_path, name)) {
        // What fitted of it would name another file.
        picked_path[0] = '\0';
        return nullptr;
    }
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

namespace {
const image_check *checked = nullptr;
char output[sizeof(image_check::message) + 64];
} // namespace

int check_picked_file(const char *name)
{
    checked = &check_image_file(name);
    output[0] = '\0';
    if (checked->model_number >= 0)
        std::snprintf(output, sizeof output, model_line_format, checked->model_number,
                      checked->firmware_version);
    std::strncat(output, checked->message, sizeof output - std::strlen(output) - 1);
    return static_cast<int>(checked->refusal);
}

const char *check_output()
{
    return output;
}

int check_section()
{
    return checked->section;
}

int check_model_number()
{
    return checked->model_number;
}

int check_firmware_version()
{
    return checked->firmware_version;
}

std::size_t check_wrong_checksums()
{
    return checked->wrong_checksums;
}

std::size_t check_listed_lines()
{
    return checked->wrong_checksums < checksum_lines_listed ? checked->wrong_checksums
                                                            : checksum_lines_listed;
}

std::size_t check_wrong_checksum_line(std::size_t index)
{
    return checked->wrong_checksum_lines[index];
}

const char *comm_record_text(bool written)
{
    return comm_record(written).line;
}

std::size_t comm_record_length(bool written)
{
    return comm_record(written).length;
}

int comm_record_channel(bool written)
{
    const comm_params_record &record = comm_record(written);
    return record.length == 0 || record.channel == channel_count ? -1 : record.channel;
}

// CRC-32 eight bytes at a time: table k gives the CRC of a byte followed by
// k zero bytes. Made at the first call, so that the module carries no 8 KB
// of table.
using crc_tables = std::array<std::array<std::uint32_t, 256>, 8>;

static crc_tables make_crc_tables()
{
    crc_tables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFFU];
    return tables;
}

static std::uint32_t little_endian_word(const unsigned char *bytes)
{
    return bytes[0] | static_cast<std::uint32_t>(bytes[1]) << 8 | static_cast<std::uint32_t>(bytes[2]) << 16 |
           static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t memory_file_crc32(std::size_t slot)
{
    static const crc_tables tables = make_crc_tables();
    const auto *bytes = reinterpret_cast<const unsigned char *>(memory_file_data(slot));
    std::size_t size = memory_file_size(slot);
    std::uint32_t c = 0xFFFFFFFFU;
    for (; size >= 8; size -= 8, bytes += 8) {
        const std::uint32_t low = c ^ little_endian_word(bytes);
        const std::uint32_t high = little_endian_word(bytes + 4);
        c = tables[7][low & 0xFFU] ^ tables[6][(low >> 8) & 0xFFU] ^ tables[5][(low >> 16) & 0xFFU] ^
            tables[4][low >> 24] ^ tables[3][high & 0xFFU] ^ tables[2][(high >> 8) & 0xFFU] ^
            tables[1][(high >> 16) & 0xFFU] ^ tables[0][high >> 24];
    }
    for (; size > 0; --size, ++bytes)
        c = tables[0][(c ^ *bytes) & 0xFFU] ^ (c >> 8);
    return ~c;
}

const char *channel_name_at(int row)
{
    return row >= 0 && row < channel_count ? channel_table[row].name : nullptr;
}

const char *program_version()
{
    return quartzup_version;
}
