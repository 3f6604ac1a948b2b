#include "image/conversion.h"

#include "cli/channel_table.h"
#include "cli/command_line.h"
#include "host/dos_text.h"
#include "host/files.h"
#include "host/interrupts.h"
#include "image/records.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
// What the header record says of the chip.
std::int16_t model_number;
std::int16_t firmware_version;
// The temporary file beside the image.
long_path temp_path;
} // namespace

comm_params_record record_read;
comm_params_record record_written;

constexpr std::int16_t first_4475_model = 8;
constexpr std::int16_t first_20mhz_firmware = 7;
// A record's data begin after the colon, two digits of length, four of
// address and two of type: data byte n stands at 9 + 2n.
constexpr std::size_t first_data_position = 9;
constexpr std::size_t model_position = first_data_position;
constexpr std::size_t firmware_position = first_data_position + 2;

void reset_run()
{
    reset_command_line();
    forget_open_files();
    reset_text_buffers();
    line_length = 0;
    line_buffer[0] = '\0';
    model_number = firmware_version = 0;
    temp_path[0] = '\0';
    record_read = {};
    record_written = {};
}

void check_header()
{
    read_line();
    // The firmware's two digits end the shortest header that says both.
    if (line_text_length() < firmware_position + 2)
        fatal("This is not a 4475 .ORX file %s", line_buffer);
    model_number = hex_byte_at(model_position);
    firmware_version = hex_byte_at(firmware_position);
    std::printf("Orvane model number: %d,  Firmware version: %d\n", model_number, firmware_version);
    if (model_number < first_4475_model)
        fatal("This is not a 4475 .ORX file %s", line_buffer);
    if (firmware_version < first_20mhz_firmware)
        fatal("This firmware version doesn't support 20MHz operation %s", line_buffer);
}

void create_temp_beside_image()
{
    merge_beside_image(temp_path, "QUARTZUP", ".TMP");
    if (!create_temp_file(temp_path))
        fatal("Cannot create temporary file %s\n", temp_path);
}

// Copies lines until the end record has been written.
static void copy_to_end_record()
{
    do {
        copy_plain_lines();
        read_line();
        write_line();
    } while (!is_end_record());
}

void copy_first_section()
{
    // The header is never taken for the end record, whatever its text.
    write_line();
    copy_to_end_record();
}

constexpr std::uint8_t comm_params_length = 16;
constexpr std::size_t checksum_position = first_data_position + 2 * std::size_t{comm_params_length};

// Keeps the record in line_buffer, which holds a valid one.
static void note_record(comm_params_record &record)
{
    std::memcpy(record.line, line_buffer, line_length + 1);
    record.length = line_text_length();
    for (record.channel = 0; record.channel < channel_count; ++record.channel) {
        const std::uint8_t *params = channel_table[record.channel].comm_params;
        std::size_t i = 0;
        while (i < sizeof channel_table[0].comm_params &&
               hex_byte_at(first_data_position + 2 * i) == params[i])
            ++i;
        if (i == sizeof channel_table[0].comm_params)
            break;
    }
}

void read_comm_params_record()
{
    read_line();
    // A short line would have digits written past its end.
    if (hex_byte_at(1) != comm_params_length || line_text_length() < checksum_position + 2)
        fatal("Invalid comm. params record %s", line_buffer);
    note_record(record_read);
}

// Writes the selected channel's bytes into the comm params record in line_buffer.
static void rewrite_comm_params()
{
    // The checksum follows the change, so a wrong one stays wrong by as much.
    const std::uint8_t *params = channel_table[current_channel].comm_params;
    std::uint8_t checksum = hex_byte_at(checksum_position);
    for (std::size_t i = 0; i < sizeof channel_table[0].comm_params; ++i) {
        const std::size_t position = first_data_position + 2 * i;
        checksum = static_cast<std::uint8_t>(checksum + hex_byte_at(position) - params[i]);
        put_hex_byte_at(position, params[i]);
    }
    put_hex_byte_at(checksum_position, checksum);
    note_record(record_written);
}

void convert_second_section()
{
    read_comm_params_record();
    rewrite_comm_params();
    write_line();
    read_line();
    if (!is_end_record())
        fatal("Expected EOF record %s", line_buffer);
    write_line();
}

void copy_third_section()
{
    copy_to_end_record();
    // Nothing after the third end record is read: the image is done with.
    if (!close_image_file())
        fatal("Error reading input file\n", nullptr);
}

void replace_image()
{
    stop_if_interrupted();
    if (!flush_text() || !finish_temp_file())
        fatal("Error writing output file\n", nullptr);
    // The last safe point: an interrupt that came during the flush stops the
    // run here, and from the delete on none can part it from the rename.
    stop_if_interrupted();
    complete_despite_interrupts();
    // Delete, then rename: the order a DOS rename needs, kept on every host.
    if (!delete_image_file()) {
        // The image is whole: its converted copy is not needed, and left
        // there it would pass for the only copy of a converted image.
        if (image_still_in_place())
            abandon_temp_file();
        fatal("Can't delete file %s\n", image_path);
    }
    if (!rename_temp_file())
        fatal("Cannot rename temporary file %s\n", temp_path);
    release_and_make_rename_durable();
}

void report_success()
{
    std::printf("Successfully updated file %s to 20MHz operation on %s channel\n", image_path,
                channel_table[current_channel].name);
}
