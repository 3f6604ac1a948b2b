#include "host/process_end.h"

#include "host/interrupts.h"

#include <cstdlib>

void end_process(int status)
{
    // A run that ends early with an interrupt waiting ends by the interrupt.
    stop_if_interrupted();
    write_out_run();
    std::exit(status);
}
