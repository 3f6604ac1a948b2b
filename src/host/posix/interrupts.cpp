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
constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};
bool completing = false;
} // namespace

static sigset_t signal_set(const int *first, const int *last)
{
    sigset_t set;
    sigemptyset(&set);
    for (; first != last; ++first)
        sigaddset(&set, *first);
    return set;
}

void hold_interrupts()
{
    completing = false;
    const sigset_t held = signal_set(std::begin(interrupt_signals), std::end(interrupt_signals));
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
    const sigset_t one = signal_set(&signal_number, &signal_number + 1);
    // Let through, the waiting signal ends the process before the call returns.
    if (signal_number != 0 && sigaction(signal_number, &default_action, nullptr) == 0)
        static_cast<void>(sigprocmask(SIG_UNBLOCK, &one, nullptr));
    _exit(128 + signal_number);
}
