#include "host/process_end.h"

#include "host/dos_text.h"

#include <cstdio>
#include <cstdlib>

void end_process(int status)
{
    // What was written so far stays in the temporary file; a failure here has
    // nobody left to be told.
    write_out_text();
    std::fflush(stdout);
    std::exit(status);
}
