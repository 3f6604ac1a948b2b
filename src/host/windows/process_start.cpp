#include "host/process_start.h"

#include "host/interrupts.h"
#include "host/process_end.h"

#include <cstdio>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace {
// The command line holds at most 32767 UTF-16 units, each at most 3 bytes
// of UTF-8, and at most one argument for every two units.
constexpr int command_line_units = 32768;
struct utf8_arguments {
    char text[3 * command_line_units];
    char *vector[command_line_units / 2 + 1];
};
utf8_arguments utf8;
} // namespace

// A name that UTF-8 cannot hold (a lone surrogate) would name no file the
// user typed, so the run ends before it opens anything.
[[noreturn]] static void refuse_command_line()
{
    fatal(unreadable_command_line_message, nullptr);
}

void start_process(int &argument_count, char **&arguments)
{
    // Only the names' look depends on it: where the console refuses, the
    // run goes on and the messages are the same bytes.
    hold_interrupts();
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0)
        SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count < 0 || count > command_line_units / 2)
        refuse_command_line();
    int used = 0;
    for (int i = 0; i < count; ++i) {
        const int room = static_cast<int>(sizeof utf8.text) - used;
        const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide[i], -1, utf8.text + used,
                                               room, nullptr, nullptr);
        if (length <= 0)
            refuse_command_line();
        utf8.vector[i] = utf8.text + used;
        used += length;
    }
    utf8.vector[count] = nullptr;
    LocalFree(wide);
    argument_count = count;
    arguments = utf8.vector;
}
