#pragma once

// Every text the program prints, each written once: the tools that read its
// output know them byte for byte. Every layer may print them.

// A message format fixed in the program's text: outside text can never
// become a format. It may hold one %s conversion and nothing else.
struct message_format {
    const char *text;

    consteval message_format(const char *format) : text(format)
    {
        for (const char *p = format; *p != '\0'; ++p)
            if (*p == '%' && *++p != 's')
                throw "a message takes one %s conversion and nothing else";
    }
};

// The refusals and failures; those that quote the current line print it with
// its line feed, so they carry none of their own.
inline constexpr message_format unrecognized_channel_message = "Unrecognized channel name %s\n";
inline constexpr message_format no_file_name_message = ".ORX file name must be supplied\n";
inline constexpr message_format cannot_open_message = "Can't open file %s\n";
inline constexpr message_format too_many_parameters_message = "Too many parameters\n";
inline constexpr message_format not_4475_message = "This is not a 4475 .ORX file %s";
inline constexpr message_format old_firmware_message =
    "This firmware version doesn't support 20MHz operation %s";
inline constexpr message_format cannot_create_temp_message = "Cannot create temporary file %s\n";
inline constexpr message_format read_error_message = "Error reading input file\n";
inline constexpr message_format write_error_message = "Error writing output file\n";
inline constexpr message_format invalid_comm_params_message = "Invalid comm. params record %s";
inline constexpr message_format expected_end_record_message = "Expected EOF record %s";
inline constexpr message_format cannot_delete_message = "Can't delete file %s\n";
inline constexpr message_format cannot_rename_message = "Cannot rename temporary file %s\n";
inline constexpr message_format unreadable_command_line_message = "Cannot read the command line\n";

// The lines with conversions of their own.
inline constexpr char model_line_format[] = "Orvane model number: %d,  Firmware version: %d\n";
inline constexpr char success_format[] = "Successfully updated file %s to 20MHz operation on %s channel\n";

// The usage text: its notice line with the version, the lines of the tool
// it replaces, then one line for each channel name.
inline constexpr char usage_notice_format[] = "quartzup %s, free software under the ISC license\n";
inline constexpr char usage_lines[] = "Convert Orvane Chip 4475RKn .ORX file to 20MHz clock.\n\n"
                                      "Usage: \tQUARTZUP -c<channel> file_name[.ORX]\n"
                                      "Channel names:\n";
inline constexpr char usage_channel_format[] = "\t%s\n";

// What --help adds after the usage text, and --version's line.
inline constexpr char help_lines[] =
    "\nOptions:\n"
    "\t--check FILE...\tsay what each image is set for and whether it would\n"
    "\t\t\tconvert, writing nothing\n"
    "\t--help\t\tthis text\n"
    "\t--version\tthe version\n";
inline constexpr char version_format[] = "quartzup %s\n";

// A check's line for one file: its name, what its comm params record is set
// for, its model and firmware, then what is wrong, each part as far as the
// read got, and the parts apart.
inline constexpr char check_name_end[] = ": ";
inline constexpr char check_separator[] = "; ";
inline constexpr char check_set_for_format[] = "set for %s";
inline constexpr char check_set_for_none_format[] = "set for none of the %d channels";
inline constexpr char check_chip_format[] = "model %d, firmware %d";
inline constexpr char check_refused[] = "refused: ";
inline constexpr char check_cut_short_format[] = " (cut short in section %d)";
inline constexpr char check_checksum_format[] = "wrong checksum on line %zu";
inline constexpr char check_checksums_format[] = "wrong checksums on lines %zu";
inline constexpr char check_next_line_format[] = ", %zu";
inline constexpr char check_more_lines_format[] = " and %zu more";
