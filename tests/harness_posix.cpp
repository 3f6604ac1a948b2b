// Runs the program as a POSIX child process, and the POSIX-only helpers.
#include "harness.h"

#include "test_paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using run_clock = std::chrono::steady_clock;

constexpr run_clock::time_point no_deadline = run_clock::time_point::max();

// The milliseconds from now to `deadline`, rounded up; -1 when there is none.
int poll_timeout(run_clock::time_point deadline)
{
    if (deadline == no_deadline)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - run_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Drains both pipes together so that neither can fill up and stall the child;
// `at_deadline` runs once when `deadline` has passed.
void collect(int out_fd, int err_fd, run_result &result, run_clock::time_point deadline = no_deadline,
             const std::function<void()> &at_deadline = {})
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    while (open_count > 0) {
        const int ready = poll(fds, 2, poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("poll failed");
        }
        if (deadline != no_deadline && run_clock::now() >= deadline) {
            deadline = no_deadline;
            at_deadline();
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

// The program where another user can run it: the build tree may sit in a
// private folder (a home of mode 700), so runs as nobody take a copy from a
// folder of their own that anyone may enter.
class reachable_copy {
  public:
    explicit reachable_copy(const std::string &binary)
    {
        directory_ = fs::temp_directory_path() / ("quartzup-bin-" + std::to_string(getpid()));
        fs::create_directories(directory_);
        path_ = (directory_ / fs::path(binary).filename()).string();
        fs::copy_file(binary, path_, fs::copy_options::overwrite_existing);
        const auto everyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(directory_, everyone);
        fs::permissions(path_, everyone);
    }
    ~reachable_copy()
    {
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }
    reachable_copy(const reachable_copy &) = delete;
    reachable_copy &operator=(const reachable_copy &) = delete;
    const std::string &path() const { return path_; }

  private:
    fs::path directory_;
    std::string path_;
};

const std::string &binary_for(bool fault_injection, bool unprivileged)
{
    static const std::string shipped = quartzup_binary;
    static const std::string with_seam = quartzup_fault_injection_binary;
    if (!unprivileged)
        return fault_injection ? with_seam : shipped;
    static const reachable_copy shipped_copy(shipped);
    static const reachable_copy with_seam_copy(with_seam);
    return fault_injection ? with_seam_copy.path() : shipped_copy.path();
}

// In a child about to exec the program: the signals as a shell starts a
// program in the foreground, whatever this test process inherited. The
// program itself must keep them from ending its run where they would harm it.
void reset_signals()
{
    for (const int signal_number : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP})
        signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Forks a child that runs `argv` with the run's options; its standard output
// and error come through pipes whose read ends land in `out_fd` and `err_fd`.
pid_t start_child(std::vector<char *> &argv, const run_options &options, int &out_fd, int &err_fd)
{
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
        if (options.output == output_sink::reader_gone) {
            int gone[2];
            if (pipe(gone) != 0 || dup2(gone[1], 1) < 0)
                _exit(125);
            close(gone[0]);
            close(gone[1]);
        } else if (options.output == output_sink::full_device) {
            const int full_fd = open("/dev/full", O_WRONLY);
            if (full_fd < 0 || dup2(full_fd, 1) < 0)
                _exit(125);
        }
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0)
            _exit(126);
        for (const auto &[name, value] : options.environment)
            setenv(name.c_str(), value.c_str(), 1);
        reset_signals();
        // A run ended by SIGQUIT or SIGXCPU leaves no core file among the
        // files a test compares.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (options.file_size_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd = out_pipe[0];
    err_fd = err_pipe[0];
    return child;
}

// True once `child` has exec'd or ended, which closes its copy of the pipe
// end `exec_fd`; false when it was stuck before exec and has been killed.
// A child still short of exec after a while is stopped where it is and
// looked at again, so that one that was only slow is never killed.
bool reached_exec(pid_t child, int exec_fd)
{
    constexpr int patience_ms = 10000;
    pollfd exec_end{exec_fd, POLLIN, 0};
    int ready = 0;
    do
        ready = poll(&exec_end, 1, patience_ms);
    while (ready < 0 && errno == EINTR);
    if (ready != 0)
        return true;
    siginfo_t state{};
    if (kill(child, SIGSTOP) != 0 ||
        waitid(P_PID, static_cast<id_t>(child), &state, WSTOPPED | WEXITED | WNOWAIT) != 0)
        throw std::runtime_error("cannot stop a child that does not exec");
    if (poll(&exec_end, 1, 0) != 0) {
        kill(child, SIGCONT);
        return true;
    }
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    return false;
}

// qemu-user 7.2 now and then deadlocks a child forked from a threaded test
// before it execs: the child waits for ever on a lock that another thread
// held at the fork, and no signal but SIGKILL ends it. Under emulation a
// child that never reached exec has run nothing of the program, so it is
// killed and started again. Children start one at a time here, so that no
// other child, stuck before its own exec, holds this one's pipes open.
pid_t start_child_under_qemu(std::vector<char *> &argv, const run_options &options, int &out_fd, int &err_fd)
{
    static std::mutex starting;
    const std::lock_guard<std::mutex> one_at_a_time(starting);
    for (int attempt = 0; attempt < 5; ++attempt) {
        int exec_pipe[2];
        if (pipe2(exec_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        const pid_t child = start_child(argv, options, out_fd, err_fd);
        close(exec_pipe[1]);
        const bool started = reached_exec(child, exec_pipe[0]);
        close(exec_pipe[0]);
        if (started)
            return child;
        close(out_fd);
        close(err_fd);
    }
    throw std::runtime_error("five children in a row stuck before exec under qemu");
}

// The status of `child` once it has ended; 128 + n when signal n ended it,
// as a shell shows it.
int wait_for(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

run_result run_quartzup(const std::vector<std::string> &arguments, const run_options &options)
{
    std::vector<std::string> command;
    if (options.unprivileged)
        command = {"setpriv", "--reuid=65534", "--regid=65534",
                   options.member_of != 0 ? "--groups=" + std::to_string(options.member_of)
                                          : "--clear-groups",
                   "--"};
    command.insert(command.end(), options.prefix.begin(), options.prefix.end());
    if (const char *wrapper = std::getenv("QUARTZUP_TEST_WRAPPER")) {
        std::istringstream words(wrapper);
        for (std::string word; words >> word;)
            command.push_back(word);
    }
    command.push_back(binary_for(options.fault_injection, options.unprivileged));
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (auto &word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int out_fd = -1;
    int err_fd = -1;
    const pid_t child = qemu_host ? start_child_under_qemu(argv, options, out_fd, err_fd)
                                  : start_child(argv, options, out_fd, err_fd);
    run_result result;
    if (options.interrupt_signal != 0)
        collect(out_fd, err_fd, result, run_clock::now() + options.interrupt_after,
                [&] { kill(child, options.interrupt_signal); });
    else
        collect(out_fd, err_fd, result);
    result.status = wait_for(child);
    return result;
}

run_result run_and_hang_up(const fs::path &directory, const std::vector<std::string> &arguments,
                           const std::string &after, std::chrono::microseconds delay)
{
    run_result result;
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const std::string side = ptsname(terminal);
    std::string program = binary_for(false, false);
    std::vector<char *> argv{program.data()};
    std::vector<std::string> words(arguments);
    for (auto &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        // The session's leader, whose terminal this is: the kernel hangs it up.
        if (setsid() < 0 || chdir(directory.c_str()) != 0)
            _exit(126);
        const int fd = open(side.c_str(), O_RDWR);
        if (fd < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
            _exit(125);
        reset_signals();
        execv(argv[0], argv.data());
        _exit(127);
    }
    run_clock::time_point hang_up_at = no_deadline;
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        const int count = poll(&ready, 1, poll_timeout(hang_up_at));
        if (hang_up_at != no_deadline && run_clock::now() >= hang_up_at)
            break;
        if (count < 0 && errno == EINTR)
            continue;
        char buffer[4096];
        const ssize_t got = count > 0 ? read(terminal, buffer, sizeof buffer) : 0;
        if (got <= 0)
            break; // the run ended before it was hung up
        result.out.append(buffer, static_cast<std::size_t>(got));
        if (hang_up_at == no_deadline && result.out.find(after) != std::string::npos)
            hang_up_at = run_clock::now() + delay;
    }
    close(terminal);
    result.status = wait_for(child);
    return result;
}

std::vector<interrupt_kind> interrupts()
{
    return {{SIGINT, "SIGINT", 128 + SIGINT},
            {SIGTERM, "SIGTERM", 128 + SIGTERM},
            {SIGHUP, "SIGHUP", 128 + SIGHUP}};
}

std::vector<interrupt_kind> ending_signals()
{
    // The highest real-time signals valgrind and qemu-user keep for their
    // own use: a real-time signal well below them stands for the rest.
    const std::pair<int, std::string> signals[] = {
        {SIGQUIT, "SIGQUIT"},     {SIGUSR1, "SIGUSR1"},   {SIGUSR2, "SIGUSR2"},         {SIGALRM, "SIGALRM"},
        {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},   {SIGXCPU, "SIGXCPU"},         {SIGIO, "SIGIO"},
        {SIGPWR, "SIGPWR"},       {SIGRTMIN, "SIGRTMIN"}, {SIGRTMIN + 4, "SIGRTMIN+4"},
    };
    std::vector<interrupt_kind> kinds;
    for (const auto &[number, name] : signals)
        kinds.push_back({number, name, 128 + number});
    return kinds;
}

bool running_as_root()
{
    return geteuid() == 0;
}

long process_id()
{
    return static_cast<long>(getpid());
}

bool make_fifo(const fs::path &path)
{
    return mkfifo(path.c_str(), 0644) == 0;
}

bool mount_small_tmpfs(const fs::path &path, const std::string &size)
{
    return running_as_root() && mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

bool unmount(const fs::path &path)
{
    return umount(path.c_str()) == 0;
}

bool set_owner(const fs::path &path, unsigned user, unsigned group)
{
    return lchown(path.c_str(), user, group) == 0;
}

bool owner_of(const fs::path &path, unsigned &user, unsigned &group)
{
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0)
        return false;
    user = status.st_uid;
    group = status.st_gid;
    return true;
}

bool mount_fuse_fat(const fs::path &path, const fs::path &disk, std::string &why)
{
    if (!running_as_root()) {
        why = "mounting takes root";
        return false;
    }
    if (std::system("command -v mkfs.fat >/dev/null && command -v fusefat >/dev/null && test -c /dev/fuse") !=
        0) {
        why = "mkfs.fat, fusefat or /dev/fuse is missing";
        return false;
    }
    const std::string make = "mkfs.fat -C '" + disk.string() + "' 4096 >/dev/null";
    const std::string mount =
        "fusefat -o rw+ '" + disk.string() + "' '" + path.string() + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0 || std::system(mount.c_str()) != 0) {
        why = "mkfs.fat or fusefat failed";
        return false;
    }
    return true;
}

held_file::held_file(const fs::path &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0)
        close(fd);
    else
        handle_.descriptor = fd;
}

void held_file::release()
{
    if (handle_.descriptor >= 0)
        close(handle_.descriptor);
    handle_ = {};
}

held_elsewhere::held_elsewhere(const fs::path & /*path*/, const std::string & /*sharing*/) {}

void held_elsewhere::release()
{
    process_ = input_ = {};
}
