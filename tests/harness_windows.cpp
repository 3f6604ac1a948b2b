// Runs the program as a Windows child process (under Wine in CI), and the
// helpers that have no Windows counterpart.
#include "harness.h"

#include "test_paths.h"

#include <csignal>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <windows.h>

namespace {

// One argument as the C runtime's command-line parser will give it back.
std::string quoted(const std::string &argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string result = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        result.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        result += c;
    }
    result.append(2 * backslashes, '\\');
    result += '"';
    return result;
}

std::string drain(HANDLE pipe)
{
    std::string text;
    char buffer[65536];
    DWORD count = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) != 0 && count > 0)
        text.append(buffer, count);
    CloseHandle(pipe);
    return text;
}

// Standard output is a text stream on Windows, as it was on DOS: every line
// ends in CR LF. The tests hold LF, so a CR goes only where it stands before
// every line feed; anything else is left for the test to see.
std::string without_text_mode(const std::string &out)
{
    std::string result;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\n' && (i == 0 || out[i - 1] != '\r'))
            return out;
        if (!(out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n'))
            result += out[i];
    }
    return result;
}

std::mutex environment_lock;

std::wstring wide(const std::string &utf8)
{
    std::wstring result(utf8.size() + 1, L'\0');
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, result.data(), static_cast<int>(result.size()));
    if (length <= 0)
        throw std::runtime_error("not UTF-8: " + utf8);
    result.resize(static_cast<std::size_t>(length) - 1);
    return result;
}

// A pipe with one end for the child to inherit; `ours` stays here.
struct pipe_ends {
    HANDLE ours;
    HANDLE theirs;
};

pipe_ends make_pipe(bool child_writes)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (CreatePipe(&read_end, &write_end, &inherit, 0) == 0)
        throw std::runtime_error("CreatePipe failed");
    const pipe_ends ends = child_writes ? pipe_ends{read_end, write_end} : pipe_ends{write_end, read_end};
    SetHandleInformation(ends.ours, HANDLE_FLAG_INHERIT, 0);
    return ends;
}

// Starts `command` (UTF-8) with the given standard handles.
bool start(const std::string &command, const std::wstring &directory, HANDLE input, HANDLE output,
           HANDLE error, PROCESS_INFORMATION &process)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    std::wstring line = wide(command);
    BOOL started = FALSE;
    // Wine now and then fails to start a process under load: try again.
    for (int attempt = 0; attempt < 5 && started == 0; ++attempt) {
        if (attempt > 0)
            Sleep(50);
        started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 directory.empty() ? nullptr : directory.c_str(), &startup, &process);
    }
    return started != 0;
}

} // namespace

run_result run_quartzup(const std::vector<std::string> &arguments, const run_options &options)
{
    if (!options.prefix.empty() || options.unprivileged || options.file_size_limit >= 0 ||
        options.output != output_sink::collected)
        throw std::runtime_error("not available on Windows");
    std::string command = quoted(options.fault_injection ? quartzup_fault_injection_binary : quartzup_binary);
    for (const auto &argument : arguments) {
        command += ' ';
        command += quoted(argument);
    }

    const pipe_ends out = make_pipe(true);
    const pipe_ends err = make_pipe(true);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr);

    PROCESS_INFORMATION process{};
    bool started = false;
    {
        // The child takes this process's environment, so the variables are
        // set around its start alone.
        std::lock_guard<std::mutex> hold(environment_lock);
        for (const auto &[name, value] : options.environment)
            SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
        started = start(command, options.directory.wstring(), null_input, out.theirs, err.theirs, process);
        for (const auto &[name, value] : options.environment)
            SetEnvironmentVariableW(wide(name).c_str(), nullptr);
    }
    CloseHandle(out.theirs);
    CloseHandle(err.theirs);
    CloseHandle(null_input);
    if (!started)
        throw std::runtime_error("CreateProcess failed with error " + std::to_string(GetLastError()) + ": " +
                                 command);

    run_result result;
    // Now and then a child of Wine's that gets its Ctrl-C as it starts is
    // left waiting for ever, and its pipes with it: a child still there
    // after a bound no run comes near (the slowest, twelve at once on a
    // loaded machine, take 2 s) is ended, so that the test fails instead
    // of hanging CI.
    constexpr DWORD bound_s = 30;
    bool stuck = false;
    std::thread watchdog([&] {
        if (WaitForSingleObject(process.hProcess, bound_s * 1000) == WAIT_TIMEOUT) {
            stuck = true;
            TerminateProcess(process.hProcess, 1);
        }
    });
    std::thread errors([&] { result.err = drain(err.ours); });
    std::thread interrupter;
    if (options.interrupt_signal != 0)
        interrupter = std::thread([&] {
            std::this_thread::sleep_for(options.interrupt_after);
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        });
    result.out = without_text_mode(drain(out.ours));
    errors.join();
    if (interrupter.joinable())
        interrupter.join();
    watchdog.join();
    if (stuck) {
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        throw child_stuck("still running after " + std::to_string(bound_s) + " s, ended: " + command);
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    result.status = static_cast<int>(status);
    return result;
}

// Wine delivers Ctrl-C to the processes on a console, though not Ctrl-Break
// nor the console's closing, and only on a console of its own making: the
// test takes one, shared with its runs, and lets its own Ctrl-C pass.
static BOOL WINAPI ignore_console_event(DWORD /*event*/)
{
    return TRUE;
}

std::vector<interrupt_kind> interrupts()
{
    static const bool console = [] {
        FreeConsole(); // fails only where there is none to leave
        return AllocConsole() != 0 && SetConsoleCtrlHandler(ignore_console_event, TRUE) != 0;
    }();
    if (!console)
        throw std::runtime_error("no console of the test's own");
    return {{SIGINT, "Ctrl-C", static_cast<int>(STATUS_CONTROL_C_EXIT)}};
}

bool running_as_root()
{
    return false;
}

long process_id()
{
    return static_cast<long>(GetCurrentProcessId());
}

held_file::held_file(const fs::path &path)
{
    // Readable still, so that the test can see that nothing changed.
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        handle_.handle = handle;
}

void held_file::release()
{
    if (handle_.held())
        CloseHandle(handle_.handle);
    handle_ = {};
}

held_elsewhere::held_elsewhere(const fs::path &path, const std::string &sharing)
{
    const pipe_ends input = make_pipe(false);
    const pipe_ends output = make_pipe(true);
    const std::u8string name = path.u8string();
    const std::string command =
        quoted(hold_open_binary) + " " + quoted(std::string(name.begin(), name.end())) + " " + sharing;
    PROCESS_INFORMATION process{};
    const bool started = start(command, L"", input.theirs, output.theirs, output.theirs, process);
    CloseHandle(input.theirs);
    CloseHandle(output.theirs);
    if (!started)
        throw std::runtime_error("cannot start " + command);
    CloseHandle(process.hThread);
    // It says "held" once the file is open, or ends when it cannot open it.
    std::string said;
    char c = 0;
    DWORD got = 0;
    while (said.find('\n') == std::string::npos && ReadFile(output.ours, &c, 1, &got, nullptr) != 0 &&
           got > 0)
        said += c;
    CloseHandle(output.ours);
    process_.handle = process.hProcess;
    input_.handle = input.ours;
    if (said != "held\n") {
        release();
        throw std::runtime_error("the helper could not hold the file: " + said);
    }
}

void held_elsewhere::release()
{
    if (!process_.held())
        return;
    // Its standard input closing tells it to let go.
    CloseHandle(input_.handle);
    WaitForSingleObject(process_.handle, INFINITE);
    CloseHandle(process_.handle);
    process_ = input_ = {};
}
