#include "host/process_end.h"

#include "host/dos_text.h"

#include <cstdio>
#include <cstdlib>

void end_process(int status)
{
    write_out_pending_text();
    std::fflush(stdout);
    std::exit(status);
}
