#include "host/process_end.h"

#include "host/dos_text.h"
#include "host/interrupts.h"

#include <cstdio>
#include <cstdlib>

void end_process(int status)
{
    // A run that ends early with an interrupt waiting ends by the interrupt.
    stop_if_interrupted();
    // What was written so far stays in the temporary file; a failure here has
    // nobody left to be told.
    write_out_text();
    std::fflush(stdout);
    std::exit(status);
}
