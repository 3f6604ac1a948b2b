/*
 * Sends a test's run down one of two paths, a child process or a direct call of the program's
 * entry code, and returns the same kind of result from both. The direct path holds a lock while it
 * changes directory, sets the fault variables, resets the run's state, captures both output
 * streams and calls the program. The choice is made afresh at each call.
 */
#include "in_process_run.h"
#include "set_environment.h"

#include "host/process_end.h"
#include "host/process_start.h"
#include "image/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

// In tests/fault_seam_env.cpp: the plan read again at the next host call.
void forget_fault_plan();

namespace {

bool in_process()
{
    // Only the variable's presence counts: a value of 0 selects the in-process path too.
    return std::getenv("QUARTZUP_TEST_IN_PROCESS") != nullptr;
}

// The program's main in `directory` with `faults` for the seam, as the
// fault-injection build would run.
run_result run_here(const fs::path &directory, const std::vector<std::string> &arguments,
                    const injected_faults &faults = {})
{
    // The working directory, the environment and standard output are the
    // process's own.
    static std::mutex one_at_a_time;
    const std::lock_guard<std::mutex> turn(one_at_a_time);
    std::vector<std::string> words{"quartzup"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of words, which must not grow or change from here on.
    // With two arguments argc is 3 and argv has four entries, the last null.
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const fs::path start = fs::current_path();
    fs::current_path(directory);
    const auto settings = faults.environment();
    for (const auto &[name, value] : settings)
        set_environment(name, value);
    // Must follow the settings above, or a plan read for an earlier run would still apply.
    forget_fault_plan();
    reset_run();
    run_result r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
        int argc = static_cast<int>(words.size());
        char **args = argv.data();
        start_process(argc, args);
        r.status = run_conversion(argc, args);
    } catch (const process_ended &ended) {
        // An end of the process arrives here as an exception carrying the exit status, so the test
        // process lives on.
        r.status = ended.status;
    }
    std::fflush(nullptr);
    r.err = ::testing::internal::GetCapturedStderr();
    r.out = ::testing::internal::GetCapturedStdout();
    for (const auto &setting : settings)
        set_environment(setting.first, "");
    fs::current_path(start);
    return r;
}

} // namespace

run_result run_case(const fs::path &directory, const std::vector<std::string> &arguments)
{
    return in_process() ? run_here(directory, arguments) : run_in(directory, arguments);
}

std::vector<std::string> case_traced_calls(const fs::path &directory,
                                           const std::vector<std::string> &arguments)
{
    if (!in_process())
        return traced_calls(directory, arguments);
    // The trace is read from the captured standard error.
    return calls_in_trace(run_here(directory, arguments, injected_faults().trace()).err);
}

run_result case_with_fault(const fs::path &directory, const std::vector<std::string> &arguments,
                           std::size_t call, int error)
{
    if (!in_process())
        return run_with_fault(directory, arguments, call, error);
    return run_here(directory, arguments, injected_faults().fail(call, error));
}
