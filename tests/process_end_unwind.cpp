// The end of a run in the builds that run the program many times in one
// process (the fuzzer, the in-memory host's tests): back to the caller.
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
