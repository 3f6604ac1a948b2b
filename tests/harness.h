#pragma once

// Runs the built program in a scratch directory and reads back what it left.

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

struct run_result {
    int status = -1;
    std::string out;
    std::string err;
};

// Where a run's standard output goes: to `out`, or, on POSIX hosts only, to
// a pipe whose reader has gone or to a device that is always full.
enum class output_sink { collected, reader_gone, full_device };

struct run_options {
    fs::path directory;
    std::vector<std::pair<std::string, std::string>> environment;
    bool fault_injection = false; // the build with the fault-injection seam
    bool unprivileged = false;    // as user nobody, for permission tests under root
    unsigned member_of = 0;       // with unprivileged: a group that nobody is in for the run
    long file_size_limit = -1;    // bytes; SIGXFSZ and SIGPIPE are at their defaults
    output_sink output = output_sink::collected;
    std::vector<std::string> prefix; // a command that runs the program, such as strace
    // An interrupt (one of interrupts()) sent to the run this long after it started.
    int interrupt_signal = 0;
    std::chrono::microseconds interrupt_after{0};
};

// A child still running long after any run would have ended, which the
// harness has ended (see harness_windows.cpp).
struct child_stuck : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// QUARTZUP_TEST_WRAPPER, when set, is a command put before the program in
// every run (CI runs the suite under valgrind this way).
run_result run_quartzup(const std::vector<std::string> &arguments, const run_options &options);

// True when the runs go through QUARTZUP_TEST_WRAPPER.
bool wrapped_runs();

// The shipped program in `directory`, with nothing else set.
run_result run_in(const fs::path &directory, const std::vector<std::string> &arguments);

// The host calls a run makes, in order, as the fault-injection build names them.
std::vector<std::string> traced_calls(const fs::path &directory, const std::vector<std::string> &arguments);

// The host calls named in the standard error of a traced run.
std::vector<std::string> calls_in_trace(const std::string &err);

// The number (from 1) of the first of `calls` named `name` after call number
// `after`; the test fails where there is none.
std::size_t call_number(const std::vector<std::string> &calls, const std::string &name,
                        std::size_t after = 0);

// What the fault-injection build does to one run, host calls numbered from
// 1: fail some with an errno, send an interrupt (one of interrupts()) just
// before one, rename a file just before one, as another run could, and name
// every call on standard error. Only this spells the environment that the
// build's seam reads.
class injected_faults {
  public:
    injected_faults &fail(std::size_t call, int error);
    injected_faults &signal_before(std::size_t call, int signal);
    injected_faults &rename_before(std::size_t call, const std::string &from, const std::string &to);
    injected_faults &trace();
    std::vector<std::pair<std::string, std::string>> environment() const;

  private:
    std::string failures_;
    std::string signal_;
    std::string rename_;
    bool trace_ = false;
};

// The fault-injection build in `directory`, with `faults`.
run_result run_with_faults(const fs::path &directory, const std::vector<std::string> &arguments,
                           const injected_faults &faults);

// The fault-injection build, with host call number `call` failing with `error`.
run_result run_with_fault(const fs::path &directory, const std::vector<std::string> &arguments,
                          std::size_t call, int error);

// The interrupts that this host can send a run under test: on POSIX SIGINT,
// SIGTERM and SIGHUP; under Windows the Ctrl-C that Wine delivers (to every
// process on the test's console, which the test itself ignores).
struct interrupt_kind {
    int number;
    std::string name;
    int status; // of a run that it ended
};
std::vector<interrupt_kind> interrupts();

// POSIX only: every other signal whose default ends a process, which the
// program holds as it holds the interrupts.
std::vector<interrupt_kind> ending_signals();

// The fault-injection build, sent interrupt `signal` just before host call number `call`.
run_result run_with_signal(const fs::path &directory, const std::vector<std::string> &arguments,
                           std::size_t call, int signal);

// A fresh directory of its own for each test, removed afterwards.
class scratch_directory {
  public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;
    const fs::path &path() const { return path_; }
    fs::path operator/(const std::string &name) const { return path_ / name; }

  private:
    fs::path path_;
};

// A path from UTF-8 bytes, as the program takes names on every host.
fs::path utf8_path(const std::string &name);

std::string read_file(const fs::path &path);
void write_file(const fs::path &path, const std::string &contents);

// The bytes of tests/data/<name>.
std::string fixture(const std::string &name);

// The records of the small fixtures, without their line ends.
namespace record_lines {
inline const std::string header = ":040000000807447534";
inline const std::string data1 = ":100100004420823CFDE6F1C26B30F90EC7DD01E40C";
inline const std::string end = ":00000001FF";
inline const std::string comm = ":10200000B07670EB940BD5335F973DAAD8619B9166";
inline const std::string comm_kw_vr_22 = ":102000002E2E16091A2B2C000400FCAAD8619B91D5";
inline const std::string data3 = ":10400000FFC911F57CCED458BBBF2CE03753C9BDD6";
} // namespace record_lines

// An image cut where section 3 begins and where its last end record begins.
struct image_parts {
    std::string head;
    std::string section3;
    std::string end;
};
image_parts parts_of(const std::string &image);

// large.ORX with its section 3 repeated until it holds at least `size` bytes,
// and the same as converted for KW/VR-22.
struct grown_image {
    std::string original;
    std::string converted;
};
grown_image grow_large_image(std::size_t size);

// small_lf.ORX as converted for the channel in row `channel`, with CR LF line ends.
std::string converted_for(int channel);

// small_lf.ORX as converted for KW/VR-22, the channel that most tests name.
std::string converted_for_kw_vr_22();

// Every file below `directory` with its contents, to show what a run changed;
// names in UTF-8.
std::map<std::string, std::string> snapshot(const fs::path &directory);

// The usage text.
std::string usage_text();

// What a run prints for the fixtures' header (model 8, firmware 7), and the
// whole output of a run that converted `image_path` for `channel`.
inline const std::string model_line = "Orvane model number: 8,  Firmware version: 7\n";
std::string converted_output(const std::string &image_path, const std::string &channel = "KW/VR-22");

bool running_as_root();

long process_id();

// What only POSIX hosts have. A test reaches these only behind
// `if constexpr (!windows_host)`, the one way it says "not on this host", so
// the Windows harness defines none of them. The bools say whether it worked.
bool make_fifo(const fs::path &path);
bool mount_small_tmpfs(const fs::path &path, const std::string &size);
bool unmount(const fs::path &path);
bool set_owner(const fs::path &path, unsigned user, unsigned group);
bool owner_of(const fs::path &path, unsigned &user, unsigned &group);
// A FAT file system in the file `disk`, mounted at `path` through FUSE; false
// with the reason in `why` when this machine cannot (tools missing, not root).
bool mount_fuse_fat(const fs::path &path, const fs::path &disk, std::string &why);

// Runs the program on a terminal of its own, in a session of its own, and
// closes the terminal once the run has printed `after` and a further `delay`
// has passed.
run_result run_and_hang_up(const fs::path &directory, const std::vector<std::string> &arguments,
                           const std::string &after, std::chrono::microseconds delay);

// A file or a process that the harness holds, as its host names it: a POSIX
// descriptor, or a Windows HANDLE (which is a void *), without the host's
// headers and with no cast from one to the other.
struct host_handle {
    int descriptor = -1;
    void *handle = nullptr;
    bool held() const { return descriptor != -1 || handle != nullptr; }
};

// `path` held as another run would hold it: on POSIX open and locked, on
// Windows open and shared with nobody. Released on release() or at the end.
class held_file;

// Another program, started apart, that holds `path` open for reading with
// the given sharing ("none", "read", "read+write", "read+write+delete")
// until release() or the end; false from held() where the host has none.
class held_elsewhere {
  public:
    held_elsewhere(const fs::path &path, const std::string &sharing);
    ~held_elsewhere() { release(); }
    held_elsewhere(const held_elsewhere &) = delete;
    held_elsewhere &operator=(const held_elsewhere &) = delete;
    bool held() const { return process_.held(); }
    void release();

  private:
    host_handle process_;
    host_handle input_;
};

class held_file {
  public:
    explicit held_file(const fs::path &path);
    ~held_file() { release(); }
    held_file(const held_file &) = delete;
    held_file &operator=(const held_file &) = delete;
    bool held() const { return handle_.held(); }
    void release();

  private:
    host_handle handle_;
};
