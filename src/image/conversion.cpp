#include "image/conversion.h"

#include "cli/channel_table.h"
#include "cli/command_line.h"
#include "host/dos_path.h"
#include "host/dos_text.h"
#include "host/files.h"
#include "host/interrupts.h"
#include "host/process_end.h"
#include "image/records.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
struct conversion_state {
    // What the header record says of the chip.
    std::int16_t model_number;
    std::int16_t firmware_version;
    // The temporary file beside the image.
    long_path temp_path;
    comm_params_record record_read;
    comm_params_record record_written;
    bool operator==(const conversion_state &) const = default;
};
conversion_state state;
} // namespace

constexpr std::int16_t first_4475_model = 8;
constexpr std::int16_t first_20mhz_firmware = 7;
// A record's data begin after the colon, two digits of length, four of
// address and two of type: data byte n stands at 9 + 2n.
constexpr std::size_t first_data_position = 9;
constexpr std::size_t model_position = first_data_position;
constexpr std::size_t firmware_position = first_data_position + 2;
constexpr std::uint8_t comm_params_length = 16;
constexpr std::size_t checksum_position = first_data_position + 2 * std::size_t{comm_params_length};

bool header_is_readable()
{
    // The firmware's two digits end the shortest header that says both.
    return line_text_length() >= firmware_position + 2;
}

std::int16_t header_model_number()
{
    return hex_byte_at(model_position);
}

std::int16_t header_firmware_version()
{
    return hex_byte_at(firmware_position);
}

const message_format *chip_refusal(std::int16_t model_number, std::int16_t firmware_version)
{
    if (model_number < first_4475_model)
        return &not_4475_message;
    if (firmware_version < first_20mhz_firmware)
        return &old_firmware_message;
    return nullptr;
}

void check_header()
{
    read_line();
    if (!header_is_readable())
        fatal(not_4475_message, current_line());
    state.model_number = header_model_number();
    state.firmware_version = header_firmware_version();
    std::printf(model_line_format, state.model_number, state.firmware_version);
    if (const message_format *refusal = chip_refusal(state.model_number, state.firmware_version))
        fatal(*refusal, current_line());
}

void create_temp_beside_image()
{
    merge_beside_image(state.temp_path, "QUARTZUP", ".TMP");
    if (!create_temp_file(state.temp_path))
        fatal(cannot_create_temp_message, state.temp_path);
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

bool is_comm_params_record()
{
    // A short line would have digits written past its end.
    return hex_byte_at(1) == comm_params_length && line_text_length() >= checksum_position + 2;
}

int comm_params_channel()
{
    std::uint8_t params[comm_params_size];
    for (std::size_t i = 0; i < comm_params_size; ++i)
        params[i] = hex_byte_at(first_data_position + 2 * i);
    return channel_with_params(params);
}

// Keeps the record in the line, which holds a valid one.
static void note_record(comm_params_record &record)
{
    std::memcpy(record.line, current_line(), line_length_read() + 1);
    record.length = line_text_length();
    record.channel = comm_params_channel();
}

void note_record_read()
{
    note_record(state.record_read);
}

static void read_comm_params_record()
{
    read_line();
    if (!is_comm_params_record())
        fatal(invalid_comm_params_message, current_line());
    note_record_read();
}

// Writes the selected channel's bytes into the comm params record in the line.
static void rewrite_comm_params()
{
    // The checksum follows the change, so a wrong one stays wrong by as much.
    const std::uint8_t *params = selected_channel().comm_params;
    std::uint8_t checksum = hex_byte_at(checksum_position);
    for (std::size_t i = 0; i < comm_params_size; ++i) {
        const std::size_t position = first_data_position + 2 * i;
        checksum = static_cast<std::uint8_t>(checksum + hex_byte_at(position) - params[i]);
        put_hex_byte_at(position, params[i]);
    }
    put_hex_byte_at(checksum_position, checksum);
    note_record(state.record_written);
}

void convert_second_section()
{
    read_comm_params_record();
    rewrite_comm_params();
    write_line();
    read_line();
    if (!is_end_record())
        fatal(expected_end_record_message, current_line());
    write_line();
}

void copy_third_section()
{
    copy_to_end_record();
    // Nothing after the third end record is read: the image is done with.
    if (!close_image_file())
        fatal(read_error_message, nullptr);
}

void replace_image()
{
    stop_if_interrupted();
    if (!flush_text() || !finish_temp_file())
        fatal(write_error_message, nullptr);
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
        fatal(cannot_delete_message, image_path());
    }
    if (!rename_temp_file())
        fatal(cannot_rename_message, state.temp_path);
    release_and_make_rename_durable();
}

void report_success()
{
    std::printf(success_format, image_path(), selected_channel().name);
}

const comm_params_record &comm_record(bool written)
{
    return written ? state.record_written : state.record_read;
}

void reset_conversion()
{
    state = {};
}

bool conversion_as_at_start()
{
    return state == conversion_state{};
}
