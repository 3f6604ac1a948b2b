/*
 * Raises the signal in the calling thread, so a handler has finished before raise returns.
 */
#include "send_interrupt.h"

#include <csignal>

void send_interrupt(int signal)
{
    std::raise(signal);
}
