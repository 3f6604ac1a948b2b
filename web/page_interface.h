#pragma once

#include "host/memory/memory_files.h"

#include <cstddef>
#include <cstdint>

// The page's interface to the program, on the in-memory host: a caller that
// runs the program in its own process, many times over (the page's script,
// the tests), goes through these around each call of main.
extern "C" {

// Forgets the last run: its open files, the text buffers and every file.
void begin_memory_run();

// Adds the file that the user picked, under the path that the program makes
// of `name` and opens first; its bytes to fill in, null when there is no
// room for them or for the name.
char *add_picked_file(const char *name, std::size_t size);

// Writes out what is left in standard output's buffer, which a return from
// main does not: where the C library buffers it fully (natively, or an
// emscripten that sees no terminal), the success line would wait for the
// next run.
void end_memory_run();

// The slot that holds the picked file's name after the run, or
// memory_file_limit when none does.
std::size_t picked_file_slot();

// Checks the file picked as `name` as a conversion would read it, without
// converting it (run.h): the kind of refusal, 0 when a conversion of its
// content would succeed, as refusal_kind numbers them. The rest of what
// the check found comes from the check_ routines below.
int check_picked_file(const char *name);

// What a conversion of the file checked last prints up to where it would
// stop: the model line once the header was read, then the refusal.
const char *check_output();

// The section the check's read reached (1 to 3), the header's model and
// firmware (-1 when not read), and how many records have a wrong checksum,
// with the line numbers of the first check_listed_lines().
int check_section();
int check_model_number();
int check_firmware_version();
std::size_t check_wrong_checksums();
std::size_t check_listed_lines();
std::size_t check_wrong_checksum_line(std::size_t index);

// The comm params record as the last run read it (`written` false) or as it
// wrote it (true): its characters before the line feed, as many as
// comm_record_length gives (0 when the run did not get that far), and the
// channel table's row whose bytes it holds, -1 when none does.
const char *comm_record_text(bool written);
std::size_t comm_record_length(bool written);
int comm_record_channel(bool written);

// The CRC-32 of the bytes in memory file slot `slot`, as a zip keeps it:
// worked out here for the page's zip, at the speed the conversion runs.
std::uint32_t memory_file_crc32(std::size_t slot);

// The name of the channel table's row `row`, null past the last one.
const char *channel_name_at(int row);

// The version that the usage text names.
const char *program_version();
}
