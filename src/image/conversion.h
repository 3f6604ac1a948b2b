#pragma once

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

// Section 2: the comm params record, rewritten for the selected channel, and
// the end record that must follow it.
void convert_second_section();

// Section 3: the lines up to the third end record; nothing after it is
// copied, and the image is closed.
void copy_third_section();

// Puts the converted copy in the image file's place (files.h tells how).
void replace_image();

void report_success();
