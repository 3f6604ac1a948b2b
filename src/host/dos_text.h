#pragma once

#include <cstddef>

// The DOS text-file rules, applied by the program itself on every host: the
// files are read and written in binary mode through the buffers here.

// Reads the next line of the image file into `line`: at most `capacity`
// characters, up to and including its line feed. Carriage returns vanish
// wherever they stand and a 0x1A byte ends the input. Returns the number of
// characters stored, or 0 when nothing could be read or a read failed.
std::size_t read_text_line(char *line, std::size_t capacity);

// The lines that the caller must see for itself: the one line `line` (of
// `length` characters, its line feed included) and any line that begins
// with `stopping_first_byte`.
struct line_stops {
    const char *line;
    std::size_t length;
    char stopping_first_byte;
};

// Passes through the complete lines ahead, reading further blocks as long as
// they last, and buffers them as buffer_text does. It stops before a line
// that `stops` names, one longer than `capacity` characters with its line
// feed, and one with a carriage return not before its line feed: those are
// left for read_text_line. False when a write failed.
bool copy_plain_lines_until(const line_stops &stops, std::size_t capacity);

// Buffers `text` for the temporary file with every line feed written as
// carriage return and line feed; a full buffer is written out, after a safe
// point (interrupts.h). False when a write failed.
bool buffer_text(const char *text, std::size_t length);

// Writes out what is buffered for the temporary file, and nothing else: it
// never ends the run. False when that failed.
bool flush_text();

// Empties both buffers, for the builds that start the next run in the same
// process (the page, the fuzzer, the in-process tests).
void reset_text_buffers();
