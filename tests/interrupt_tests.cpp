// An interrupt leaves one of two outcomes and no debris: before the delete the
// run stops, the image as it was, no QUARTZUP.TMP of its own making left, and
// the process ends by the signal; from the delete on, the conversion completes
// and is reported as usual.
#include "harness.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <random>

namespace {

const std::vector<std::string> convert_node = {"-cKW/VR-22", "node"};
const std::string success = converted_output("node.ORX");

// Of `original`, converted as `converted`, a run `r` in `dir` left one of the
// two outcomes. `users_temp` names a QUARTZUP.TMP that was there before the
// run and may stay.
::testing::AssertionResult one_of_two_outcomes(const run_result &r, const fs::path &dir,
                                               const interrupt_kind &signal, const std::string &original,
                                               const std::string &converted, bool users_temp = false)
{
    const auto files = snapshot(dir);
    const auto image = files.find("node.ORX");
    if (image == files.end())
        return ::testing::AssertionFailure() << "the image is gone; status " << r.status;
    const bool temp_left = files.count("QUARTZUP.TMP") != 0;
    if (r.status == signal.status) {
        if (image->second != original)
            return ::testing::AssertionFailure() << "interrupted, but the image changed";
        if (temp_left && !users_temp)
            return ::testing::AssertionFailure() << "interrupted, and its QUARTZUP.TMP left behind";
        if (r.out.find("Successfully") != std::string::npos)
            return ::testing::AssertionFailure() << "ended by the signal after a conversion: " << r.out;
        return ::testing::AssertionSuccess();
    }
    if (r.status == 0 && r.out == success && image->second == converted && !temp_left)
        return ::testing::AssertionSuccess();
    // A Ctrl-C that reaches the process under Wine before main has taken the
    // console's events meets Wine's default handler, which (in Debian 12's
    // Wine) ends it with status 0 where Windows' own gives STATUS_CONTROL_C_EXIT.
    // Before main nothing is touched, and nothing is printed.
    if (windows_host && r.status == 0 && r.out.empty() && image->second == original && !temp_left)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "status " << r.status << ", output " << r.out << (temp_left ? ", QUARTZUP.TMP left" : "")
           << (image->second == converted ? ", converted" : ", not converted");
}

// The host calls of a run and the number of the first that deletes the image
// (the look at the name that makes sure it is still the image, and on
// Windows an open for the delete, come before it).
std::pair<std::vector<std::string>, std::size_t> calls_and_delete()
{
    scratch_directory probe;
    write_file(probe / "node.ORX", fixture("large.ORX"));
    const auto calls = traced_calls(probe.path(), convert_node);
    auto unlink = std::find(calls.begin(), calls.end(), "unlink");
    while (unlink != calls.begin() && (unlink[-1] == "stat" || (windows_host && unlink[-1] == "open")))
        --unlink;
    return {calls, static_cast<std::size_t>(unlink - calls.begin()) + 1};
}

// Just before each host call, which is also just after the one before it.
TEST(Interrupts, SignalAtEveryHostCallStopsTheRunOrLetsItComplete)
{
    const auto [calls, delete_call] = calls_and_delete();
    ASSERT_LT(delete_call, calls.size());
    ASSERT_GT(std::count(calls.begin(), calls.end(), "write"), 1) << "the copy is one block";
    const std::size_t last_write =
        calls.size() -
        static_cast<std::size_t>(std::find(calls.rbegin(), calls.rend(), "write") - calls.rbegin());
    const std::string original = fixture("large.ORX");
    const std::string converted = fixture("large_KW-VR-22.ORX");
    // Under valgrind one signal is enough to show the host code at every call.
    auto signals = interrupts();
    if (wrapped_runs())
        signals.resize(1);
    for (const auto &signal : signals) {
        for (std::size_t call = 1; call <= calls.size(); ++call) {
            SCOPED_TRACE(signal.name + " before call " + std::to_string(call) + " " + calls[call - 1]);
            scratch_directory dir;
            write_file(dir / "node.ORX", original);
            const run_result r = run_with_faults(
                dir.path(), convert_node, injected_faults().signal_before(call, signal.number).trace());
            const std::size_t sent = r.err.find("signal " + std::to_string(signal.number) + " before call");
            ASSERT_NE(sent, std::string::npos);
            EXPECT_TRUE(one_of_two_outcomes(r, dir.path(), signal, original, converted));
            // The run stops at the next safe point, before it writes more of
            // the copy or flushes it (but for the flush that follows the
            // copy's last write), and completes from the delete on.
            if (call < delete_call) {
                EXPECT_EQ(r.status, signal.status);
                EXPECT_EQ(r.out, model_line) << "an interrupt stops a run without a word";
                const std::string after = r.err.substr(sent);
                EXPECT_EQ(after.find(" write\n"), std::string::npos) << after;
                if (call != last_write) {
                    EXPECT_EQ(after.find(" fsync\n"), std::string::npos) << after;
                }
            } else {
                EXPECT_EQ(r.status, 0);
            }
        }
    }
}

// A QUARTZUP.TMP of the user's may be emptied and written, but never removed;
// and where no locks are kept, the file this run created still goes.
TEST(Interrupts, TemporaryFileThatWasThereStaysAndOneMadeWithoutALockGoes)
{
    const auto [calls, delete_call] = calls_and_delete();
    const auto lock = std::find(calls.begin(), calls.end(), "lock");
    const std::size_t lock_call = static_cast<std::size_t>(lock - calls.begin()) + 1;
    const std::string original = fixture("large.ORX");
    const std::string converted = fixture("large_KW-VR-22.ORX");
    const interrupt_kind signal = interrupts().front();
    for (std::size_t call = 1; call < delete_call; ++call) {
        SCOPED_TRACE(signal.name + " before call " + std::to_string(call) + " " + calls[call - 1]);
        {
            scratch_directory dir;
            write_file(dir / "node.ORX", original);
            write_file(dir / "QUARTZUP.TMP", "the user's own\n");
            const run_result r = run_with_signal(dir.path(), convert_node, call, signal.number);
            EXPECT_EQ(r.status, signal.status);
            EXPECT_TRUE(one_of_two_outcomes(r, dir.path(), signal, original, converted, true));
            EXPECT_TRUE(fs::exists(dir / "QUARTZUP.TMP"));
        }
        // Windows keeps runs apart by sharing, not by locks.
        if (!windows_host && call > lock_call) {
            scratch_directory dir;
            write_file(dir / "node.ORX", original);
            const run_result r =
                run_with_faults(dir.path(), convert_node,
                                injected_faults().fail(lock_call, ENOLCK).signal_before(call, signal.number));
            EXPECT_EQ(r.status, signal.status);
            EXPECT_TRUE(one_of_two_outcomes(r, dir.path(), signal, original, converted));
        }
    }
}

// Every signal that would end the process is held as an interrupt is: the
// few that cannot be (SIGKILL, SIGSTOP) and those of the program's own
// faults aside. Before the delete it ends the run by that signal with the
// image as it was; from the delete on the run completes.
TEST(Interrupts, EverySignalThatEndsAProcessIsHeld)
{
    if constexpr (windows_host) {
        GTEST_SKIP() << "Windows has no signals";
    } else {
        const auto [calls, delete_call] = calls_and_delete();
        const std::size_t copying = call_number(calls, "write");
        const std::string original = fixture("large.ORX");
        for (const interrupt_kind &signal : ending_signals()) {
            for (const std::size_t call : {copying, delete_call}) {
                SCOPED_TRACE(signal.name + (call == copying ? " while copying" : " at the delete"));
                scratch_directory dir;
                write_file(dir / "node.ORX", original);
                const run_result r = run_with_signal(dir.path(), convert_node, call, signal.number);
                if (call == copying) {
                    EXPECT_EQ(r.status, signal.status);
                    EXPECT_EQ(r.out, model_line);
                    EXPECT_EQ(snapshot(dir.path()),
                              (std::map<std::string, std::string>{{"node.ORX", original}}));
                } else {
                    EXPECT_EQ(r.status, 0);
                    EXPECT_EQ(r.out, success);
                    EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{
                                                        {"node.ORX", fixture("large_KW-VR-22.ORX")}}));
                }
            }
        }
    }
}

// From the delete on the run completes: a delete or a rename that fails with
// an interrupt waiting is reported as it would be without one, and the
// complete copy stays where the message says.
TEST(Interrupts, FailedDeleteOrRenameWithAnInterruptWaitingKeepsTheCopy)
{
    const auto [calls, delete_call] = calls_and_delete();
    const std::string original = fixture("large.ORX");
    const std::string converted = fixture("large_KW-VR-22.ORX");
    const interrupt_kind signal = interrupts().front();
    const struct {
        std::string step;
        std::string message;
        std::map<std::string, std::string> after;
    } cases[] = {
        // The image is whole, so the copy is not needed.
        {"unlink", "Can't delete file node.ORX\n", {{"node.ORX", original}}},
        {"rename", "Cannot rename temporary file QUARTZUP.TMP\n", {{"QUARTZUP.TMP", converted}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(signal.name + " before the delete, the " + c.step + " failing");
        scratch_directory dir;
        write_file(dir / "node.ORX", original);
        const run_result r = run_with_faults(dir.path(), convert_node,
                                             injected_faults()
                                                 .signal_before(delete_call, signal.number)
                                                 .fail(call_number(calls, c.step), EACCES));
        EXPECT_EQ(r.out, model_line + c.message);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(dir.path()), c.after);
    }
}

// Before the delete, a run that is refused with an interrupt waiting ends by
// the interrupt, after its message, and removes the QUARTZUP.TMP it made.
TEST(Interrupts, RefusalWithAnInterruptWaitingEndsByTheInterrupt)
{
    using namespace record_lines;
    const std::string damaged =
        header + "\n" + end + "\n" + comm.substr(0, 42) + "\n" + end + "\n" + end + "\n";
    const interrupt_kind signal = interrupts().front();
    const struct {
        std::string title;
        std::map<std::string, std::string> files;
        std::string before_call;
        std::string after_call; // the first call named so, or none
        std::string out;
    } cases[] = {
        {"no image", {}, "open", "", "Can't open file node.ORX\n"},
        {"QUARTZUP.TMP a directory",
         {{"node.ORX", fixture("small_lf.ORX")}, {"QUARTZUP.TMP", ""}},
         "open",
         "read",
         model_line + "Cannot create temporary file QUARTZUP.TMP\n"},
        {"a damaged comm params record",
         {{"node.ORX", damaged}},
         "read",
         "",
         model_line + "Invalid comm. params record " + comm.substr(0, 42) + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(signal.name + " before " + c.before_call + ", " + c.title);
        const auto set_up = [&](const fs::path &dir) {
            for (const auto &[name, bytes] : c.files)
                if (name == "QUARTZUP.TMP")
                    fs::create_directory(dir / name);
                else
                    write_file(dir / name, bytes);
        };
        scratch_directory probe;
        set_up(probe.path());
        const auto calls = traced_calls(probe.path(), convert_node);
        const std::size_t call =
            call_number(calls, c.before_call, c.after_call.empty() ? 0 : call_number(calls, c.after_call));
        scratch_directory dir;
        set_up(dir.path());
        const auto before = snapshot(dir.path());
        const run_result r =
            run_with_faults(dir.path(), convert_node, injected_faults().signal_before(call, signal.number));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, signal.status);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// An image of some MB, and how long an uninterrupted run takes over it.
struct large_image : grown_image {
    std::chrono::microseconds run_time{0};
};

const large_image &image_of_some_megabytes()
{
    static const large_image image = [] {
        large_image made{grow_large_image(std::size_t{6} << 20)};
        scratch_directory dir;
        write_file(dir / "node.ORX", made.original);
        const auto start = std::chrono::steady_clock::now();
        run_in(dir.path(), convert_node);
        made.run_time =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        return made;
    }();
    return image;
}

// Signals sent from outside at random moments of real runs.
TEST(Interrupts, SignalAtARandomMomentLeavesOneOfTwoOutcomes)
{
    const large_image &image = image_of_some_megabytes();
    std::mt19937 random(20261226);
    std::uniform_int_distribution<long long> moment(0, image.run_time.count() * 5 / 4);
    int interrupted = 0;
    int completed = 0;
    const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto kinds = interrupts();
    const int rounds = wrapped_runs() ? 15 : 60;
    int stuck_left = 2;
    for (int round = 0; round < rounds && std::chrono::steady_clock::now() < give_up_at; ++round) {
        const interrupt_kind &signal = kinds[static_cast<std::size_t>(round) % kinds.size()];
        scratch_directory dir;
        write_file(dir / "node.ORX", image.original);
        run_options options;
        options.directory = dir.path();
        options.interrupt_signal = signal.number;
        options.interrupt_after = std::chrono::microseconds(moment(random));
        run_result r;
        try {
            r = run_quartzup(convert_node, options);
        } catch (const child_stuck &stuck) {
            // Wine now and then leaves a child that got its Ctrl-C as it
            // started waiting for ever. One that touched nothing says
            // nothing of the program: the round is run again, a few times
            // at most.
            ASSERT_GT(stuck_left--, 0) << stuck.what();
            ASSERT_EQ(snapshot(dir.path()),
                      (std::map<std::string, std::string>{{"node.ORX", image.original}}))
                << stuck.what();
            --round;
            continue;
        }
        SCOPED_TRACE(signal.name + " after " + std::to_string(options.interrupt_after.count()) + " us");
        EXPECT_TRUE(one_of_two_outcomes(r, dir.path(), signal, image.original, image.converted));
        (r.status == 0 ? completed : interrupted) += 1;
    }
    RecordProperty("interrupted", interrupted);
    RecordProperty("completed", completed);
}

// The terminal closed under a run, as when an ssh session drops.
TEST(Interrupts, HangUpOfTheTerminalLeavesOneOfTwoOutcomes)
{
    if constexpr (windows_host) {
        GTEST_SKIP() << "Wine closes no console under a run";
    } else {
        const large_image &image = image_of_some_megabytes();
        for (const auto delay : {0, 1000, 5000}) {
            SCOPED_TRACE("hung up " + std::to_string(delay) + " us after the model line");
            scratch_directory dir;
            write_file(dir / "node.ORX", image.original);
            const run_result r = run_and_hang_up(dir.path(), convert_node, model_line.substr(0, 20),
                                                 std::chrono::microseconds(delay));
            // A terminal turns line feeds into CR LF, and after the hang-up the
            // success line has nowhere to go.
            const auto files = snapshot(dir.path());
            ASSERT_EQ(files.count("node.ORX"), 1U);
            EXPECT_EQ(files.count("QUARTZUP.TMP"), 0U);
            if (r.status == interrupts().back().status)
                EXPECT_EQ(files.at("node.ORX"), image.original);
            else
                EXPECT_TRUE(r.status == 0 && files.at("node.ORX") == image.converted)
                    << "status " << r.status;
        }
    }
}

} // namespace
