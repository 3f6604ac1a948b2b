// The fuzzing build's end of a run: back to the fuzzer, not out of the process.
#include "host/process_end.h"

#include "host/dos_text.h"

#include <cstdio>

void end_process(int status)
{
    // What was written so far stays in the temporary file; a failure here has
    // nobody left to be told.
    write_out_text();
    std::fflush(stdout);
    throw process_ended{status};
}
