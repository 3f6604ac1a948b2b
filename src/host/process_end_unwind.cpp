// The fuzzing build's end of a run: back to the fuzzer, not out of the process.
#include "host/process_end.h"

#include "host/dos_text.h"

#include <cstdio>

void end_process(int status)
{
    write_out_pending_text();
    std::fflush(stdout);
    throw process_ended{status};
}
