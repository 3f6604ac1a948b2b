#include "send_interrupt.h"

#include "host/interrupts.h"

#include <windows.h>

void send_interrupt(int /*signal*/)
{
    // To every process on the console, the test that started this one too.
    if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == 0)
        return;
    // Windows calls the handler on a thread of its own: wait until it has.
    for (int waited = 0; waited < 5000 && !interrupt_waiting(); ++waited)
        Sleep(1);
}
