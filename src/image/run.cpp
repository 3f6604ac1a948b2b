#include "image/run.h"

#include "cli/channel_table.h"
#include "cli/command_line.h"
#include "cli/path_parts.h"
#include "host/dos_text.h"
#include "host/files.h"
#include "image/conversion.h"
#include "messages.h"

#include <cstdio>

int run_conversion(int argument_count, char **arguments)
{
    parse_arguments(argument_count, arguments);
    open_image();
    refuse_surplus_arguments();
    check_header();
    create_temp_beside_image();
    copy_first_section();
    convert_second_section();
    copy_third_section();
    replace_image();
    report_success();
    return 0;
}

namespace {
struct check_state {
    image_check found;
    // The record checksum of the line being read, and its number.
    record_checksum checksum;
    std::size_t line_number;
    bool operator==(const check_state &) const = default;
};
check_state state;
image_check &found = state.found;
record_checksum &checksum = state.checksum;
std::size_t &line_number = state.line_number;
} // namespace

static bool refuse(refusal_kind kind, message_format format, const char *argument)
{
    found.refusal = kind;
    std::snprintf(found.message, sizeof found.message, format.text, argument != nullptr ? argument : "");
    return false;
}

// The next line, or the next piece of a long one, as a conversion reads it.
static bool read_piece()
{
    if (!checksum.line_begun)
        ++line_number;
    return read_next_line() || refuse(refusal_kind::cut_short, read_error_message, nullptr);
}

// What a conversion does with the piece read: sums it into its record's
// checksum, and writes it, which it cannot where it begins with a NUL byte.
static bool judge_piece()
{
    if (add_to_checksum(checksum)) {
        if (checksum_is_wrong(checksum)) {
            if (found.wrong_checksums < checksum_lines_listed)
                found.wrong_checksum_lines[found.wrong_checksums] = line_number;
            ++found.wrong_checksums;
        }
        checksum = {};
    }
    return line_is_writable() || refuse(refusal_kind::line_begins_with_nul, write_error_message, nullptr);
}

// The lines up to the end record that closes the section.
static bool read_to_end_record()
{
    do
        if (!read_piece() || !judge_piece())
            return false;
    while (!is_end_record());
    return true;
}

static bool read_header()
{
    if (!read_piece())
        return false;
    if (!header_is_readable())
        return refuse(refusal_kind::not_4475, not_4475_message, current_line());
    found.model_number = header_model_number();
    found.firmware_version = header_firmware_version();
    if (const message_format *refusal = chip_refusal(header_model_number(), header_firmware_version()))
        return refuse(refusal == &not_4475_message ? refusal_kind::not_4475 : refusal_kind::old_firmware,
                      *refusal, current_line());
    return judge_piece();
}

static bool read_second_section()
{
    found.section = 2;
    if (!read_piece())
        return false;
    if (!is_comm_params_record())
        return refuse(refusal_kind::invalid_comm_params, invalid_comm_params_message, current_line());
    found.channel = comm_params_channel();
    note_record_read();
    // Rewritten, the record keeps its first byte.
    if (!judge_piece() || !read_piece())
        return false;
    if (!is_end_record())
        return refuse(refusal_kind::expected_end_record, expected_end_record_message, current_line());
    return judge_piece();
}

const image_check &check_image_file(const char *file_name)
{
    state = {};
    found.section = 1;
    found.model_number = found.firmware_version = found.channel = -1;
    if (!open_named_image(file_name, image_use::check)) {
        refuse(refusal_kind::cannot_open, cannot_open_message, image_path());
        return found;
    }
    const bool whole = read_header() && read_to_end_record() && read_second_section() &&
                       (found.section = 3, read_to_end_record());
    // A conversion reads nothing after the third end record.
    if (!close_image_file() && whole)
        refuse(refusal_kind::cut_short, read_error_message, nullptr);
    return found;
}

void reset_run()
{
    reset_channel();
    reset_path_parts();
    reset_command_line();
    reset_records();
    reset_conversion();
    forget_open_files();
    reset_text_buffers();
    state = {};
}

bool run_as_at_start()
{
    return channel_as_at_start() && path_parts_as_at_start() && command_line_as_at_start() &&
           records_as_at_start() && conversion_as_at_start() && state == check_state{};
}
