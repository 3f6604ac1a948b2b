// The end of a run in the builds that run the program many times in one
// process (the fuzzer, the in-memory host's tests): back to the caller.
#include "host/process_end.h"

void end_process(int status)
{
    write_out_run();
    throw process_ended{status};
}
