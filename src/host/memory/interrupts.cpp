#include "host/interrupts.h"

#include <cstdlib>

// The page's runs cannot be interrupted: each one ends before the page goes on.

void hold_interrupts() {}

bool interrupt_waiting()
{
    return false;
}

void complete_despite_interrupts() {}

void end_by_interrupt()
{
    std::abort();
}
