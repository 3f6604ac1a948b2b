#include "in_process_run.h"

#include "host/dos_text.h"
#include "host/files.h"
#include "host/process_end.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

int quartzup_main(int argc, char **argv);

run_result run_case(const fs::path &directory, const std::vector<std::string> &arguments)
{
    if (std::getenv("QUARTZUP_TEST_IN_PROCESS") == nullptr)
        return run_in(directory, arguments);
    // The working directory and standard output are the process's own.
    static std::mutex one_at_a_time;
    const std::lock_guard<std::mutex> turn(one_at_a_time);
    std::vector<std::string> words{"quartzup"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const fs::path start = fs::current_path();
    fs::current_path(directory);
    forget_open_files();
    reset_text_buffers();
    run_result r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    try {
        r.status = quartzup_main(static_cast<int>(words.size()), argv.data());
    } catch (const process_ended &ended) {
        r.status = ended.status;
    }
    std::fflush(nullptr);
    r.err = ::testing::internal::GetCapturedStderr();
    r.out = ::testing::internal::GetCapturedStdout();
    fs::current_path(start);
    return r;
}
