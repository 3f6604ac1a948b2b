#pragma once

#include "host/dos_path.h"
#include "image/records.h"

#include <cstddef>

// The program's two routines: the conversion run, which main calls, and the
// check of an image, which reads it as the run would and writes nothing.
// Both end a run as main's run does when the program refuses a file.

// What main runs: the conversion, or the check, the help or the version
// that the first argument asks for.
int run_program(int argument_count, char **arguments);

// Converts the image the arguments name, as the command line gives them.
int run_conversion(int argument_count, char **arguments);

// Checks each image that the arguments after --check name, one line each:
// 0 when every one would convert and every record's checksum is right.
int run_check(int argument_count, char **arguments);

// Why a conversion of an image's content would be refused.
enum class refusal_kind {
    none,
    cannot_open,         // no image of that name opens
    not_4475,            // another chip, or a header too short to say
    old_firmware,        // firmware too old for a 20 MHz clock
    invalid_comm_params, // section 2 holds no comm params record
    expected_end_record, // more than one record in section 2
    cut_short,           // the image ends, or cannot be read, before its third end record
    line_begins_with_nul,
};

// How many lines whose record checksum is wrong a check lists by number.
constexpr std::size_t checksum_lines_listed = 10;

// What a check found, as data for its caller to put in words.
struct image_check {
    refusal_kind refusal;
    // The refusal as a conversion prints it, empty when there is none.
    char message[long_path_size + line_buffer_size];
    // The section the read reached: 1 to 3.
    int section;
    // The header's model and firmware, -1 when the header was not read.
    int model_number;
    int firmware_version;
    // The row of the channel table whose bytes the comm params record holds
    // now: channel_count when it holds none, -1 when the read stopped before it.
    int channel;
    // The lines (from 1) whose record checksum is wrong: the first ones, and
    // how many there are in all.
    std::size_t wrong_checksum_lines[checksum_lines_listed];
    std::size_t wrong_checksums;
    bool operator==(const image_check &) const = default;
};

// Reads the image `file_name` names, as a conversion would find it, from its
// header to its third end record, and judges its content alone. It writes
// nothing; the image is closed again.
const image_check &check_image_file(const char *file_name);

// Puts every part of a run's state back as a process starts it, for the
// builds that run the program many times in one process (the page, the
// fuzzer, the in-process tests).
void reset_run();

// True when every subsystem's state is as a process starts with it: what
// reset_run must leave.
bool run_as_at_start();
