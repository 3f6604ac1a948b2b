#pragma once

#include <cstddef>

// The DOS text-file rules, applied by the program itself on every host: the
// files are read and written in binary mode through the buffers here.

// Reads the next line of the image file into `line`: at most `capacity`
// characters, up to and including its line feed. Carriage returns vanish
// wherever they stand and a 0x1A byte ends the input. Returns the number of
// characters stored, or 0 when nothing could be read or a read failed.
std::size_t read_text_line(char *line, std::size_t capacity);

// Passes through the complete lines ahead, reading further blocks as long
// as they last, that read_text_line would return whole (at most `capacity` characters with the line feed) and
// that need no look of the caller's: a line that begins with a NUL byte or
// equals `stop_line` is left for read_text_line, and so is any line with a
// carriage return not before its line feed. The lines go out as
// write_text would write them. False when a write failed.
bool copy_plain_lines(const char *stop_line, std::size_t stop_length, std::size_t capacity);

// Buffers `text` for the temporary file with every line feed written as
// carriage return and line feed. False when a write failed.
bool write_text(const char *text, std::size_t length);

// Writes out what is buffered for the temporary file. False when that failed.
bool write_out_text();

// Empties both buffers, for a fuzzing build that starts the next run in the
// same process.
void reset_text_buffers();
