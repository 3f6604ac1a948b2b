#pragma once

#include "image/records.h"
#include "messages.h"

#include <cstddef>
#include <cstdint>

// The steps of a conversion, in the order the run takes them (run.h), and
// the judgments of the image's content that the check makes too.

// Reads the header record, shows the model and firmware, and refuses chips
// that cannot run from a 20 MHz clock.
void check_header();

// Creates the temporary file beside the image.
void create_temp_beside_image();

// Section 1: the header record and the lines after it up to the end record.
void copy_first_section();

// Section 2: the comm params record, rewritten for the selected channel, and
// the end record that must follow it.
void convert_second_section();

// Section 3: the lines up to the third end record; nothing after it is
// copied, and the image is closed.
void copy_third_section();

// Puts the converted copy in the image file's place (files.h tells how).
void replace_image();

void report_success();

// What the header record in the line says of the chip: false when the line
// is too short to say both the model and the firmware.
bool header_is_readable();
std::int16_t header_model_number();
std::int16_t header_firmware_version();

// The refusal that a chip of this model and firmware earns, null for a chip
// that runs from a 20 MHz clock.
const message_format *chip_refusal(std::int16_t model_number, std::int16_t firmware_version);

// True when the line can be rewritten as the comm params record.
bool is_comm_params_record();

// The row of the channel table whose bytes the comm params record in the
// line holds, channel_count when none does.
int comm_params_channel();

// The comm params record as this run read it and as it wrote it, for a
// caller that shows them (the page): the line as it was held, its length
// before the line feed (0 until the run gets that far), and the first row
// of the channel table whose bytes it holds, channel_count when none does.
struct comm_params_record {
    char line[line_buffer_size];
    std::size_t length;
    int channel;
    bool operator==(const comm_params_record &) const = default;
};
const comm_params_record &comm_record(bool written);

// Keeps the comm params record in the line as the one read.
void note_record_read();

// The conversion's state as a process starts with it, and whether it is so.
void reset_conversion();
bool conversion_as_at_start();
