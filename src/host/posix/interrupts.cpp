#include "host/interrupts.h"

#include <csignal>
#include <iterator>
#include <signal.h>
#include <unistd.h>

// Blocked, not caught: no handler runs, so nothing that is unsafe in one can
// run there, no system call of the run ever fails with EINTR because of them,
// and the run acts on one only where it chooses. A signal that the parent
// set to be ignored (nohup, a background job) is discarded as it comes, and
// stays ignored.

namespace {
// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP, which nothing holds, the signals of the program's own faults,
// which must end it where they arise, and SIGPIPE and SIGXFSZ, which
// start_process ignores so that the write they stop fails instead.
constexpr int interrupt_signals[] = {
    SIGINT,    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};
bool completing = false;
} // namespace

// The real-time signals end a process too; their numbers are known only
// when it runs.
static sigset_t held_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : interrupt_signals)
        sigaddset(&set, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        sigaddset(&set, signal_number);
    return set;
}

void hold_interrupts()
{
    completing = false;
    const sigset_t held = held_signals();
    // Fails only for an invalid argument.
    static_cast<void>(sigprocmask(SIG_BLOCK, &held, nullptr));
}

static int waiting_signal()
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return 0;
    for (const int signal_number : interrupt_signals)
        if (sigismember(&pending, signal_number) == 1)
            return signal_number;
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
        if (sigismember(&pending, signal_number) == 1)
            return signal_number;
    return 0;
}

bool interrupt_waiting()
{
    return !completing && waiting_signal() != 0;
}

void complete_despite_interrupts()
{
    completing = true;
}

void end_by_interrupt()
{
    const int signal_number = waiting_signal();
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    // Let through, the waiting signal ends the process before the call returns.
    if (signal_number != 0 && sigaction(signal_number, &default_action, nullptr) == 0)
        static_cast<void>(sigprocmask(SIG_UNBLOCK, &one, nullptr));
    _exit(128 + signal_number);
}
