/*
 * Prints messages, and ends the process after a fatal one.
 */
#include "host/process_end.h"

#include <cstdio>

void print_message(message_format format, const char *argument)
{
    // A null passed for %s would be undefined.
    std::printf(format.text, argument != nullptr ? argument : "");
}

void fatal(message_format format, const char *argument)
{
    print_message(format, argument);
    end_process(1);
}
