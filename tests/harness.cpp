#include "harness.h"

#include "test_paths.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Drains both pipes together so that neither can fill up and stall the child.
void collect(int out_fd, int err_fd, run_result &result)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

} // namespace

run_result run_quartzup(const std::vector<std::string> &arguments, const run_options &options)
{
    std::vector<std::string> command;
    if (options.unprivileged)
        command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    command.insert(command.end(), options.prefix.begin(), options.prefix.end());
    if (const char *wrapper = std::getenv("QUARTZUP_TEST_WRAPPER")) {
        std::istringstream words(wrapper);
        for (std::string word; words >> word;)
            command.push_back(word);
    }
    command.emplace_back(options.faulty ? quartzup_faulty_binary : quartzup_binary);
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec, so that runs started at once from several threads do
    // not hold each other's pipes open.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            _exit(126);
        for (const auto &[name, value] : options.environment)
            setenv(name.c_str(), value.c_str(), 1);
        if (options.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result;
    collect(out_pipe[0], err_pipe[0], result);
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

run_result run_in(const fs::path &directory, const std::vector<std::string> &arguments)
{
    run_options options;
    options.directory = directory;
    return run_quartzup(arguments, options);
}

std::vector<std::string> traced_calls(const fs::path &directory, const std::vector<std::string> &arguments)
{
    run_options options;
    options.directory = directory;
    options.faulty = true;
    options.environment = {{"QUARTZUP_FAULT_TRACE", "1"}};
    const run_result r = run_quartzup(arguments, options);
    std::vector<std::string> calls;
    std::istringstream lines(r.err);
    std::string word, name;
    std::size_t number = 0;
    while (lines >> word >> number >> name)
        calls.push_back(name);
    return calls;
}

run_result run_with_fault(const fs::path &directory, const std::vector<std::string> &arguments,
                          std::size_t call, int error)
{
    run_options options;
    options.directory = directory;
    options.faulty = true;
    options.environment = {{"QUARTZUP_FAULT", std::to_string(call) + ":" + std::to_string(error)}};
    return run_quartzup(arguments, options);
}

scratch_directory::scratch_directory()
{
    static std::atomic<int> counter{0};
    // Under the system's temporary directory, which user nobody can reach too.
    path_ = fs::temp_directory_path() /
            ("quartzup-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directory(path_);
}

scratch_directory::~scratch_directory()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void write_file(const fs::path &path, const std::string &contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

std::string fixture(const std::string &name)
{
    return read_file(fs::path(test_data_directory) / name);
}

std::string converted_for(int channel)
{
    const std::string all = fixture("small_by_channel.txt");
    const std::size_t size = all.size() / 13;
    return all.substr(static_cast<std::size_t>(channel) * size, size);
}

std::map<std::string, std::string> snapshot(const fs::path &directory)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(directory)) {
        const std::string name = fs::relative(entry.path(), directory).generic_string();
        if (entry.is_symlink())
            files[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[name] = read_file(entry.path());
        else
            files[name] = entry.is_directory() ? "<dir>" : "<special>";
    }
    return files;
}

std::string usage_text()
{
    return "quartzup: converts an Orvane 4475 chip image to a 20 MHz clock\n"
           "Convert Orvane Chip 4475RKn .ORX file to 20MHz clock.\n\n"
           "Usage: \tQUARTZUP -c<channel> file_name[.ORX]\n"
           "Channel names:\n"
           "\tKW/QA-14\n\tKW/QA-3300\n\tKW/VR-22\n\tHM-22\n\tKW/BD962-07\n\tKW/BD962-14\n"
           "\tKW/BD962-460\n\tKW/BD962-3300\n\tKW/BD962-6600\n\tZJ-14\n\tZJ-460\n\tZJ-3300\n"
           "\tZJ-6600\n";
}

bool wrapped_runs()
{
    return std::getenv("QUARTZUP_TEST_WRAPPER") != nullptr;
}

bool running_as_root()
{
    return geteuid() == 0;
}
