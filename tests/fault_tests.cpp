// Whatever fails, the image is never lost: every host call a run makes is
// failed in turn, through the program's own seam and from outside it with
// strace and a really full file system, and each run must keep the promise
// checked by expect_image_safe.
#include "harness.h"
#include "in_process_run.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

const std::string success = converted_output("node.ORX");
const std::vector<std::string> convert_node = {"-cKW/VR-22", "node"};
// Lower case, so that the case-blind lookup runs too. Windows finds it by
// itself and the converted file takes the merged name.
const std::string image_name = windows_host ? "node.ORX" : "node.orx";

// A failed run ends with status 1 and no success line, and the image holds its
// original bytes, or only after a failed rename, the copy at QUARTZUP.TMP holds
// the converted ones. A fault after the rename cannot touch the converted file,
// and one that the run gets round (giving the copy the image's owner) must not
// stop it.
::testing::AssertionResult image_safe(const run_result &r, const fs::path &dir, bool must_succeed)
{
    const std::string original = fixture("large.ORX");
    const std::string converted = fixture("large_KW-VR-22.ORX");
    const auto files = snapshot(dir);
    auto holds = [&](const std::string &name, const std::string &bytes) {
        const auto found = files.find(name);
        return found != files.end() && found->second == bytes;
    };
    if (must_succeed) {
        if (r.status == 0 && r.out == success && holds(image_name, converted) && files.size() == 1)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "a fault that must not stop the run spoilt it: " << r.out;
    }
    if (r.status != 1 || r.out.find("Successfully") != std::string::npos)
        return ::testing::AssertionFailure() << "status " << r.status << ", output " << r.out;
    if (r.out.ends_with("Cannot rename temporary file QUARTZUP.TMP\n")) {
        if (holds("QUARTZUP.TMP", converted) && files.count(image_name) == 0)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "rename failed but the converted copy is not complete";
    }
    if (holds(image_name, original))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the image changed; output " << r.out;
}

std::vector<int> errors_for(const std::string &call)
{
    if (call == "write" || call == "fsync")
        return {ENOSPC, EIO};
    if (call == "read" || call == "close" || call == "read_directory" || call == "stat")
        return {EIO};
    if (call == "lock")
        return {EWOULDBLOCK};
    if (call == "chmod" || call == "chown")
        return {EPERM};
    if (call == "duplicate")
        return {EMFILE};
    return {EACCES, EROFS};
}

TEST(FaultsCases, EveryHostCallFailingKeepsTheImageSafe)
{
    scratch_directory probe;
    write_file(probe / image_name, fixture("large.ORX"));
    const auto calls = case_traced_calls(probe.path(), convert_node);
    ASSERT_GT(calls.size(), 10U);
    const auto rename = std::find(calls.begin(), calls.end(), "rename");
    ASSERT_NE(rename, calls.end());
    const std::size_t rename_call = static_cast<std::size_t>(rename - calls.begin()) + 1;

    for (std::size_t call = 1; call <= calls.size(); ++call) {
        for (const int error : errors_for(calls[call - 1])) {
            SCOPED_TRACE("call " + std::to_string(call) + " " + calls[call - 1] + " errno " +
                         std::to_string(error));
            scratch_directory dir;
            write_file(dir / image_name, fixture("large.ORX"));
            const run_result r = case_with_fault(dir.path(), convert_node, call, error);
            EXPECT_NE(r.err.find("fault " + std::to_string(call) + " "), std::string::npos)
                << "fault never fired";
            // Faults the run gets round: the owner it cannot give away, and
            // on Windows the close that carries out a delete already marked.
            const bool got_round =
                calls[call - 1] == "chown" || (calls[call - 1] == "close" && calls[call - 2] == "unlink");
            EXPECT_TRUE(image_safe(r, dir.path(), call > rename_call || got_round));
            // What was read before a failed read is never written as a line.
            if (calls[call - 1] == "read" && fs::exists(dir / "QUARTZUP.TMP")) {
                const std::string copy = read_file(dir / "QUARTZUP.TMP");
                EXPECT_TRUE(copy.empty() || copy.ends_with("\r\n")) << "a part of a line was written";
                EXPECT_TRUE(fixture("large_KW-VR-22.ORX").starts_with(copy));
            }
        }
    }
}

// The system calls strace sees on the image, the temporary file and their
// directory, in order.
std::vector<std::string> traced_syscalls(const fs::path &log)
{
    std::vector<std::string> names;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string pid, call;
        words >> pid >> call;
        const auto paren = call.find('(');
        if (paren != std::string::npos && line.find("resumed>") == std::string::npos)
            names.push_back(call.substr(0, paren));
    }
    return names;
}

// Each architecture names a system call's family its own way: arm64 (and
// qemu on x86-64) makes renameat, unlinkat and newfstatat, i386 fchown32 and
// fcntl64. The family's name begins every one of them.
bool of_family(const std::string &call, const std::string &family)
{
    return call.starts_with(family);
}

int strace_error(const std::string &call)
{
    if (of_family(call, "write") || of_family(call, "fsync"))
        return ENOSPC;
    if (of_family(call, "unlink") || of_family(call, "rename") || of_family(call, "open"))
        return EACCES;
    if (of_family(call, "flock"))
        return EWOULDBLOCK;
    if (of_family(call, "fchmod") || of_family(call, "fchown"))
        return EPERM;
    return EIO;
}

// The image is only ever opened for reading: a refused image is never
// opened for writing, so that it can never take a stream's place as one
// written to, and no tool that watches files takes it for changed.
TEST(Faults, ImageIsOnlyEverOpenedForReading)
{
    if (windows_host || wrapped_runs() || std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not available here";
    std::string old_firmware = fixture("small_lf.ORX");
    old_firmware.replace(old_firmware.find("0807"), 4, "0806");
    for (const auto &[title, image] :
         {std::pair<std::string, std::string>{"a conversion", fixture("small_lf.ORX")},
          {"old firmware", old_firmware},
          {"a surplus argument", fixture("small_lf.ORX")}}) {
        SCOPED_TRACE(title);
        scratch_directory dir;
        scratch_directory logs;
        write_file(dir / "node.ORX", image);
        run_options options;
        options.directory = dir.path();
        options.prefix = {
            "strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", (logs / "trace").string()};
        std::vector<std::string> arguments = convert_node;
        if (title == "a surplus argument")
            arguments.push_back("extra");
        run_quartzup(arguments, options);
        std::ifstream trace(logs / "trace");
        int opens = 0;
        for (std::string line; std::getline(trace, line);) {
            if (line.find("\"node.ORX\"") == std::string::npos)
                continue;
            ++opens;
            EXPECT_EQ(line.find("O_RDWR"), std::string::npos) << line;
            EXPECT_EQ(line.find("O_WRONLY"), std::string::npos) << line;
        }
        EXPECT_GT(opens, 0) << "strace saw no open of the image";
    }
}

TEST(Faults, SystemCallsFailedByStraceKeepTheImageSafe)
{
    if (windows_host || wrapped_runs() || std::system("strace -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not available here";
    scratch_directory logs;
    auto strace_run = [&](const fs::path &dir, const std::string &inject) {
        run_options options;
        options.directory = dir;
        options.prefix = {"strace", "-f", "-qq", "-o", (logs / "trace").string()};
        // LeakSanitizer cannot work under ptrace; the other sanitizers can.
        options.environment = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}};
        // Relative names match the calls that take a path, absolute ones the
        // calls on a descriptor.
        for (const fs::path &name : {fs::path(image_name), fs::path("node.ORX"), fs::path("QUARTZUP.TMP")}) {
            options.prefix.insert(options.prefix.end(), {"-P", name.string(), "-P", (dir / name).string()});
        }
        options.prefix.insert(options.prefix.end(), {"-P", ".", "-P", dir.string()});
        if (!inject.empty())
            options.prefix.insert(options.prefix.end(), {"-e", "inject=" + inject});
        return run_quartzup(convert_node, options);
    };

    scratch_directory probe;
    write_file(probe / image_name, fixture("large.ORX"));
    const run_result plain = strace_run(probe.path(), "");
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    const auto calls = traced_syscalls(logs / "trace");
    const auto rename = std::find_if(calls.begin(), calls.end(),
                                     [](const std::string &call) { return of_family(call, "rename"); });
    ASSERT_NE(rename, calls.end()) << "strace saw no rename";
    const std::size_t rename_index = static_cast<std::size_t>(rename - calls.begin());

    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const int occurrence = ++seen[calls[i]];
        const std::string inject = calls[i] + ":error=" + std::to_string(strace_error(calls[i])) +
                                   ":when=" + std::to_string(occurrence);
        SCOPED_TRACE(inject);
        scratch_directory dir;
        write_file(dir / image_name, fixture("large.ORX"));
        const run_result r = strace_run(dir.path(), inject);
        EXPECT_NE(read_file(logs / "trace").find("(INJECTED)"), std::string::npos) << "nothing was injected";
        EXPECT_TRUE(image_safe(r, dir.path(), i > rename_index || of_family(calls[i], "fchown")));
    }
}

TEST(Faults, FailedWriteBackOfALargeImageKeepsItSafe)
{
    if (windows_host)
        GTEST_SKIP() << "Windows starts no write-back of its own";
    // Section 3 many times over: past the few MiB after which the copy's
    // write-back starts.
    const std::string image = grow_large_image(std::size_t{5} << 20).original;
    scratch_directory probe;
    write_file(probe / "node.ORX", image);
    const auto calls = traced_calls(probe.path(), convert_node);
    const auto write_back = std::find(calls.begin(), calls.end(), "sync_range");
    ASSERT_NE(write_back, calls.end());
    scratch_directory dir;
    write_file(dir / "node.ORX", image);
    const run_result r = run_with_fault(dir.path(), convert_node,
                                        static_cast<std::size_t>(write_back - calls.begin()) + 1, EIO);
    EXPECT_EQ(r.out, model_line + "Error writing output file\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(dir / "node.ORX") == image);
}

TEST(Faults, ReallyFullFileSystemKeepsTheImageSafe)
{
    if constexpr (windows_host) {
        GTEST_SKIP() << "Windows mounts no small file system for a test";
    } else {
        scratch_directory dir;
        // Room for the image, not for the image and its copy.
        if (!mount_small_tmpfs(dir.path(), "256k"))
            GTEST_SKIP() << "cannot mount a small file system here (it takes root on Linux)";
        write_file(dir / image_name, fixture("large.ORX"));
        const run_result r = run_in(dir.path(), convert_node);
        EXPECT_EQ(r.out, model_line + "Error writing output file\n");
        EXPECT_TRUE(image_safe(r, dir.path(), false));
        EXPECT_TRUE(unmount(dir.path()));
    }
}

TEST(Faults, InputsUsersMeetAreRefusedWithTheImageUntouched)
{
    std::mt19937 random(4475);
    std::string junk(5000, '\0');
    for (char &c : junk)
        c = static_cast<char>(random());
    const std::string header = ":040000000807447534\n";
    const struct {
        std::string title;
        std::string input;
        std::string out;
    } cases[] = {
        {"binary junk", junk, "Orvane model number: 182,  Firmware version: 171\nError reading input file\n"},
        {"NUL bytes only", std::string(1000, '\0'),
         "Orvane model number: 208,  Firmware version: 208\nError writing output file\n"},
        {"carriage returns only", std::string(1000, '\r'), "Error reading input file\n"},
        // The buffers are fixed: a line over a few blocks shows what any longer one would.
        {"a line of four 64 KiB blocks without a line feed", header + std::string(4 << 16, '7'),
         model_line + "Error reading input file\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        scratch_directory dir;
        write_file(dir / "node.ORX", c.input);
        const run_result r = run_in(dir.path(), convert_node);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(read_file(dir / "node.ORX") == c.input);
    }
}

TEST(FaultsCases, ImageCutAnywhereIsRefusedWithTheImageUntouched)
{
    const std::string whole = fixture("small_crlf.ORX");
    struct cut_run {
        std::string cut;
        run_result result;
        std::string after;
    };
    std::vector<cut_run> runs(whole.size() - 2);
    // Several runs at once, each in a directory of its own; the checks
    // below stay on this thread.
    std::vector<std::thread> workers;
    const std::size_t worker_count = 6;
    for (std::size_t w = 0; w < worker_count; ++w) {
        workers.emplace_back([&, w] {
            for (std::size_t length = w; length < runs.size(); length += worker_count) {
                scratch_directory dir;
                runs[length].cut = whole.substr(0, length);
                write_file(dir / "node.ORX", runs[length].cut);
                runs[length].result = run_case(dir.path(), convert_node);
                runs[length].after = read_file(dir / "node.ORX");
            }
        });
    }
    for (auto &worker : workers)
        worker.join();
    for (std::size_t length = 0; length < runs.size(); ++length) {
        SCOPED_TRACE("cut after " + std::to_string(length) + " bytes");
        EXPECT_EQ(runs[length].result.status, 1);
        EXPECT_EQ(runs[length].result.out.find("Successfully"), std::string::npos);
        EXPECT_EQ(runs[length].after, runs[length].cut);
    }
}

} // namespace
