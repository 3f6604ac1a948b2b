#include "image/run.h"

#include "cli/channel_table.h"
#include "cli/command_line.h"
#include "cli/path_parts.h"
#include "host/dos_text.h"
#include "host/files.h"
#include "host/interrupts.h"
#include "image/conversion.h"
#include "messages.h"

#include <cstdio>
#include <cstring>

int run_program(int argument_count, char **arguments)
{
    switch (requested(argument_count, arguments)) {
    case request::help:
        print_help();
        return 0;
    case request::version:
        print_version();
        return 0;
    case request::check:
        return run_check(argument_count, arguments);
    case request::convert:
        break;
    }
    return run_conversion(argument_count, arguments);
}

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
    reset_records();
    reset_text_buffers();
    if (!open_named_image(file_name, image_use::check)) {
        refuse(refusal_kind::cannot_open, cannot_open_message, image_path());
        return found;
    }
    const bool whole = read_header() && read_to_end_record() && read_second_section() &&
                       (found.section = 3, read_to_end_record());
    // A conversion reads nothing after the third end record.
    if (!close_image_file() && whole)
        refuse(refusal_kind::cut_short, read_error_message, nullptr);
    forget_open_files();
    return found;
}

// Prints `text` on one line, up to its line feed: a control character,
// which would break the line or move the cursor, shows as \xHH.
static void print_on_one_line(const char *text)
{
    for (const char *c = text; *c != '\0' && *c != '\n'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7F)
            std::printf("\\x%02X", byte);
        else
            std::putchar(*c);
    }
}

static void print_check(const image_check &check)
{
    print_on_one_line(image_path());
    std::printf("%s", check_name_end);
    const char *separator = "";
    if (check.channel >= 0) {
        if (check.channel < channel_count)
            std::printf(check_set_for_format, channel_table[check.channel].name);
        else
            std::printf(check_set_for_none_format, channel_count);
        separator = check_separator;
    }
    if (check.model_number >= 0) {
        std::printf("%s", separator);
        std::printf(check_chip_format, check.model_number, check.firmware_version);
        separator = check_separator;
    }
    if (check.refusal != refusal_kind::none) {
        // The message as a conversion prints it, but on this line.
        std::printf("%s", separator);
        std::printf("%s", check_refused);
        print_on_one_line(check.message);
        if (check.refusal == refusal_kind::cut_short)
            std::printf(check_cut_short_format, check.section);
        separator = check_separator;
    }
    if (check.wrong_checksums > 0) {
        const std::size_t listed =
            check.wrong_checksums < checksum_lines_listed ? check.wrong_checksums : checksum_lines_listed;
        std::printf("%s", separator);
        std::printf(check.wrong_checksums == 1 ? check_checksum_format : check_checksums_format,
                    check.wrong_checksum_lines[0]);
        for (std::size_t i = 1; i < listed; ++i)
            std::printf(check_next_line_format, check.wrong_checksum_lines[i]);
        if (check.wrong_checksums > listed)
            std::printf(check_more_lines_format, check.wrong_checksums - listed);
    }
    std::putchar('\n');
}

int run_check(int argument_count, char **arguments)
{
    if (argument_count < 3)
        usage();
    int status = 0;
    for (int next = 2; next < argument_count; ++next) {
        const image_check &check = check_image_file(arguments[next]);
        print_check(check);
        if (check.refusal != refusal_kind::none || check.wrong_checksums > 0)
            status = 1;
        // Nothing is written: an interrupt may end the check between files.
        stop_if_interrupted();
    }
    return status;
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
