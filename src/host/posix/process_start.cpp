#include "host/process_start.h"

#include "host/interrupts.h"

#include <csignal>
#include <initializer_list>

// POSIX hands the arguments over as the bytes the user typed. A reader that
// has gone away or a file-size limit must fail the write it stops, as a full
// disk does, and not end the run by a signal: the exit status then still says
// whether the image was converted, and a failed copy is reported.
void start_process(int & /*argument_count*/, char **& /*arguments*/)
{
    // Setting a disposition fails only for a signal that does not exist.
    for (const int signal_number : {SIGPIPE, SIGXFSZ})
        static_cast<void>(std::signal(signal_number, SIG_IGN));
    hold_interrupts();
}
