#pragma once

#include "host/dos_text.h"
#include "messages.h"

#include <cstdio>

// Writes out what a run leaves buffered, as a process that ends does: the
// temporary file's last lines and standard output. A failure here has nobody
// left to be told, and what was written so far stays in the temporary file.
inline void write_out_run()
{
    flush_text();
    std::fflush(stdout);
}

// Ends the run with `status`: the lines still buffered for the temporary file
// and standard output are written out first, as when a process exits.
[[noreturn]] void end_process(int status);

// What end_process throws in the builds that run the program many times in
// one process (the fuzzer, the in-process tests), where a run must return to
// its caller instead of ending the process.
struct process_ended {
    int status;
};

// Prints one message on standard output; `argument` may be null when the
// message has no conversion.
void print_message(message_format format, const char *argument);

// Prints one message and ends the run with status 1.
[[noreturn]] void fatal(message_format format, const char *argument);
