// Test helper for Windows: holds a file open for reading with the sharing it
// is given, as another program would, until its standard input closes.
//     hold_open PATH none|read|read+write|read+write+delete
#include <cstring>
#include <cwchar>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

static void say(const char *text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
              nullptr);
}

int main()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count != 3) {
        say("usage: hold_open PATH none|read|read+write|read+write+delete\n");
        return 2;
    }
    const wchar_t *sharing = arguments[2];
    DWORD share = 0;
    if (std::wcscmp(sharing, L"read") == 0)
        share = FILE_SHARE_READ;
    else if (std::wcscmp(sharing, L"read+write") == 0)
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    else if (std::wcscmp(sharing, L"read+write+delete") == 0)
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileW(arguments[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        say("cannot open the file\n");
        return 1;
    }
    say("held\n");
    char ignored = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &ignored, 1, &got, nullptr) != 0 && got > 0) {
    }
    CloseHandle(file);
    return 0;
}
