#pragma once

#include "image/records.h"

#include <cstddef>

// Puts every part of a run's state back as a process starts it, for the
// builds that run the program many times in one process (the page, the
// fuzzer, the in-process tests).
void reset_run();

// Reads the header record, shows the model and firmware, and refuses chips
// that cannot run from a 20 MHz clock.
void check_header();

// Creates the temporary file beside the image.
void create_temp_beside_image();

// Section 1: the header record and the lines after it up to the end record.
void copy_first_section();

// The comm params record as this run read it and as it wrote it, for a
// caller that shows them (the page): the line as line_buffer held it, its
// length before the line feed (0 until the run gets that far), and the
// first row of the channel table whose bytes it holds, channel_count when
// none does.
struct comm_params_record {
    char line[line_buffer_size];
    std::size_t length;
    int channel;
};
extern comm_params_record record_read;
extern comm_params_record record_written;

// Reads the comm params record, the first line of section 2, and refuses one
// that cannot be rewritten.
void read_comm_params_record();

// Section 2: the comm params record, rewritten for the selected channel, and
// the end record that must follow it.
void convert_second_section();

// Section 3: the lines up to the third end record; nothing after it is
// copied, and the image is closed.
void copy_third_section();

// Puts the converted copy in the image file's place (files.h tells how).
void replace_image();

void report_success();
