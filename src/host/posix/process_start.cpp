#include "host/process_start.h"

#include "host/interrupts.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

// A standard stream that the caller closed would be the number the next open
// takes, and the image or the copy would receive the messages: each is opened
// on the null device first, or the run ends before it touches a file.
static void open_standard_streams()
{
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(stream, F_GETFD) >= 0 || errno != EBADF)
            continue;
        if (open("/dev/null", O_RDWR) != stream)
            std::_Exit(1);
    }
}

// POSIX hands the arguments over as the bytes the user typed. A reader that
// has gone away or a file-size limit must fail the write it stops, as a full
// disk does, and not end the run by a signal: the exit status then still says
// whether the image was converted, and a failed copy is reported.
void start_process(int & /*argument_count*/, char **& /*arguments*/)
{
    open_standard_streams();
    // Setting a disposition fails only for a signal that does not exist.
    for (const int signal_number : {SIGPIPE, SIGXFSZ})
        static_cast<void>(std::signal(signal_number, SIG_IGN));
    hold_interrupts();
}
