#include "host/interrupts.h"

#include "host/files.h"

#include <cstdio>

void stop_if_interrupted()
{
    if (!interrupt_waiting())
        return;
    abandon_temp_file();
    // What the run printed so far stands, as after a refusal.
    std::fflush(stdout);
    end_by_interrupt();
}
