// libFuzzer target: arbitrary bytes as the image and as the argument vector,
// through the real program. The first byte chooses: even, a channel option
// from the table and the file "node"; odd, up to five arguments of the
// caller's own (NUL-separated, ended by two NULs) before the image bytes.
#include "cli/channel_table.h"
#include "cli/path_parts.h"
#include "host/process_end.h"
#include "image/run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// Every run works in a directory of its own, and goes back afterwards: the
// fuzzer writes its corpus and findings where it was started, with the paths
// it was given.
static char work_directory[] = "/tmp/quartzup-fuzz-XXXXXX";
static int start_directory = -1;

static void remove_work_directory()
{
    std::error_code ignored;
    std::filesystem::remove_all(work_directory, ignored);
}

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
    // The program's messages go nowhere.
    start_directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start_directory < 0 || mkdtemp(work_directory) == nullptr ||
        std::atexit(remove_work_directory) != 0 || std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    return 0;
}

// Separators become plain characters, so that no run can reach outside its
// directory; split_path and merge_path see the arguments as they came, and
// no merged path may pass the DOS width.
static std::string confined(std::string argument)
{
    split_path(argument.c_str());
    dos_path merged;
    const path_parts &parts = split_parts();
    merge_path(merged, parts.path_drive, parts.path_directory, parts.path_name, parts.path_extension);
    if (std::strlen(merged) > path_width)
        std::abort();
    for (char &c : argument)
        if (c == '/' || c == '\\')
            c = '_';
    return argument;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::vector<std::string> arguments{"quartzup"};
    std::size_t image_start = 0;
    if ((data[0] & 1) == 0) {
        arguments.push_back(std::string("-c") + channel_table[(data[0] >> 1) % channel_count].name);
        arguments.emplace_back("node");
    } else {
        const std::size_t end = input.find(std::string(2, '\0'));
        const std::string words = input.substr(0, end);
        image_start = end == std::string::npos ? input.size() : end + 2;
        for (std::size_t at = 0; at <= words.size() && arguments.size() < 6;) {
            const std::size_t next = std::min(words.find('\0', at), words.size());
            arguments.push_back(confined(words.substr(at, next - at)));
            at = next + 1;
        }
    }
    if (chdir(work_directory) != 0)
        std::abort();
    std::ofstream("node.ORX", std::ios::binary | std::ios::trunc) << input.substr(image_start);

    std::vector<char *> argv;
    for (auto &a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    reset_run();
    try {
        run_conversion(static_cast<int>(arguments.size()), argv.data());
    } catch (const process_ended &) {
    }
    if (fchdir(start_directory) != 0)
        std::abort();
    return 0;
}
