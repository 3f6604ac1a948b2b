#include "host/interrupts.h"

#include <atomic>
#include <windows.h>

// Windows calls the handler on a thread of its own. The handler only notes
// the event and then keeps that thread waiting, so that Windows does not end
// the process behind the run's back: the run ends it itself, at a safe point
// or once it is done. A console that closes ends its processes some seconds
// later in any case, which leaves a safe point far more time than it needs.

namespace {
std::atomic<bool> arrived{false};
bool completing = false;
} // namespace

static BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    arrived.store(true);
    for (;;)
        Sleep(INFINITE);
}

void hold_interrupts()
{
    completing = false;
    arrived.store(false);
    // Without a console there is nothing to hold, and the run goes on.
    static_cast<void>(SetConsoleCtrlHandler(on_console_event, TRUE));
}

bool interrupt_waiting()
{
    return !completing && arrived.load();
}

void complete_despite_interrupts()
{
    completing = true;
}

void end_by_interrupt()
{
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
