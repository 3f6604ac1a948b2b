#pragma once

#include "host/dos_text.h"

#include <cstddef>
#include <cstdint>

constexpr std::size_t line_buffer_size = 256;
// The most characters read into line_buffer at once, before its NUL.
constexpr std::size_t line_capacity = line_buffer_size - 1;

inline constexpr char end_record[] = ":00000001FF\n";

// The lines that copy_plain_lines leaves to read_line and write_line: the end
// record, and a line that begins with a NUL byte, which write_line refuses.
inline constexpr line_stops plain_line_stops = {end_record, sizeof end_record - 1, '\0'};

// The current line of the image, its line feed included, NUL-terminated.
const char *current_line();

// How many characters were read into the line: a NUL byte read inside the
// line is one of them, unlike the NUL written after the last.
std::size_t line_length_read();

// Characters of the line before its line feed, or before the end of the input.
std::size_t line_text_length();

// Reads the next line, or its next line_capacity characters when it is longer.
void read_line();

// The same, for a reader that judges the image without converting it:
// false where read_line would refuse the image.
bool read_next_line();

// False when the line begins with a NUL byte, which write_line refuses.
bool line_is_writable();

// Writes line_buffer to the temporary file.
void write_line();

// Copies the lines ahead that read_line and write_line would copy unchanged
// and that are not the end record, without passing them through line_buffer.
void copy_plain_lines();

// The byte written as two hex digits at line_buffer[position].
std::uint8_t hex_byte_at(std::size_t position);

// Writes `value` as two upper-case hex digits at line_buffer[position].
void put_hex_byte_at(std::size_t position, std::uint8_t value);

// True when line_buffer holds exactly the end record.
bool is_end_record();

// The checksum of the record that a line holds, summed over its pieces: a
// record is a line that begins with ':' and whose digits are all hex.
struct record_checksum {
    bool is_record = true;
    bool line_begun = false;
    std::size_t digits = 0;
    unsigned sum = 0;
    bool operator==(const record_checksum &) const = default;
};

// Adds the piece of a line that is in line_buffer; true when it ended the line.
bool add_to_checksum(record_checksum &checksum);

// True when the line summed was a record whose bytes do not sum to 0.
bool checksum_is_wrong(const record_checksum &checksum);

// Puts `length` characters of `text` in the line, as read_line would, for a
// caller that holds a line of its own (the tests).
void hold_line(const char *text, std::size_t length);

// The line as a process starts with it, and whether it is so.
void reset_records();
bool records_as_at_start();
