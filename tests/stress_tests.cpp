// Runs at once in one directory share the name QUARTZUP.TMP: the lock must
// keep one run from putting another's half-written copy in place of an image.
#include "harness.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <thread>

namespace {

constexpr int runs_at_once = 12;
constexpr int rounds = 10;

std::vector<run_result> run_all_at_once(const fs::path &dir, const std::vector<std::string> &names)
{
    std::vector<run_result> results(names.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&, i] { results[i] = run_in(dir, {"-cKW/VR-22", names[i]}); });
    for (auto &t : threads)
        t.join();
    return results;
}

// Windows will not delete a file that another run holds open: that run's
// image stays, and its converted copy is left in QUARTZUP.TMP.
bool refused_delete(const run_result &r, const std::string &name)
{
    return windows_host && r.out == model_line + "Can't delete file " + name + ".ORX\n";
}

// The outcomes a run may have when others run beside it.
void expect_allowed(const run_result &r, const std::string &name, const std::string &image_after)
{
    const std::string success = converted_output(name + ".ORX");
    if (r.status == 0) {
        EXPECT_EQ(r.out, success);
        EXPECT_EQ(image_after, fixture("large_KW-VR-22.ORX")) << name << " reported success";
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out == model_line + "Cannot create temporary file QUARTZUP.TMP\n" ||
                r.out == "Can't open file " + name + ".ORX\n" || refused_delete(r, name))
        << r.out;
}

TEST(Stress, RunsOnDifferentImagesInOneDirectory)
{
    std::vector<std::string> names;
    for (int i = 0; i < runs_at_once; ++i)
        names.push_back("node" + std::to_string(i));
    int succeeded = 0;
    for (int round = 0; round < rounds; ++round) {
        scratch_directory dir;
        for (const auto &name : names)
            write_file(dir / (name + ".ORX"), fixture("large.ORX"));
        const auto results = run_all_at_once(dir.path(), names);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string after = read_file(dir / (names[i] + ".ORX"));
            EXPECT_TRUE(after == fixture("large.ORX") || after == fixture("large_KW-VR-22.ORX")) << names[i];
            expect_allowed(results[i], names[i], after);
            succeeded += results[i].status == 0 ? 1 : 0;
        }
        EXPECT_FALSE(fs::exists(dir / "QUARTZUP.TMP"));
    }
    EXPECT_GE(succeeded, rounds) << "of " << rounds * runs_at_once << " runs";
}

TEST(Stress, RunsOnTheSameImage)
{
    const std::vector<std::string> names(runs_at_once, "node");
    int succeeded = 0;
    for (int round = 0; round < rounds; ++round) {
        scratch_directory dir;
        write_file(dir / "node.ORX", fixture("large.ORX"));
        const auto results = run_all_at_once(dir.path(), names);
        const std::string after = read_file(dir / "node.ORX");
        EXPECT_TRUE(after == fixture("large.ORX") || after == fixture("large_KW-VR-22.ORX"));
        for (const auto &r : results) {
            expect_allowed(r, "node", after);
            succeeded += r.status == 0 ? 1 : 0;
        }
        const bool refused = std::any_of(results.begin(), results.end(),
                                         [](const run_result &r) { return refused_delete(r, "node"); });
        // A later run may have taken the copy that a refused delete left.
        if (refused && fs::exists(dir / "QUARTZUP.TMP")) {
            EXPECT_EQ(read_file(dir / "QUARTZUP.TMP"), fixture("large_KW-VR-22.ORX"));
        } else {
            EXPECT_FALSE(fs::exists(dir / "QUARTZUP.TMP"));
        }
    }
    EXPECT_GE(succeeded, rounds) << "of " << rounds * runs_at_once << " runs";
}

// An interrupted run beside another in the same directory: the other one is
// never harmed, and the interrupted one leaves its image as it was.
TEST(Stress, RunInterruptedBesideAnother)
{
    if (windows_host)
        GTEST_SKIP() << "Windows has no signals";
    std::mt19937 random(20261226);
    std::uniform_int_distribution<int> moment(0, 20000);
    for (int round = 0; round < rounds * 2; ++round) {
        scratch_directory dir;
        for (const char *name : {"node0", "node1"})
            write_file(dir / (std::string(name) + ".ORX"), fixture("large.ORX"));
        run_result undisturbed;
        run_result interrupted;
        run_options options;
        options.directory = dir.path();
        options.interrupt_signal = SIGTERM;
        options.interrupt_after = std::chrono::microseconds(moment(random));
        std::thread beside([&] { undisturbed = run_in(dir.path(), {"-cKW/VR-22", "node0"}); });
        interrupted = run_quartzup({"-cKW/VR-22", "node1"}, options);
        beside.join();
        SCOPED_TRACE("interrupted after " + std::to_string(options.interrupt_after.count()) + " us");
        expect_allowed(undisturbed, "node0", read_file(dir / "node0.ORX"));
        const std::string after = read_file(dir / "node1.ORX");
        if (interrupted.status == 128 + SIGTERM)
            EXPECT_EQ(after, fixture("large.ORX"));
        else
            expect_allowed(interrupted, "node1", after);
        // A QUARTZUP.TMP that the refused run created and the interrupted one
        // then locked first was there before the interrupted run, and so may stay.
        const bool taken_over = undisturbed.status == 1 && interrupted.status == 128 + SIGTERM;
        EXPECT_TRUE(!fs::exists(dir / "QUARTZUP.TMP") || taken_over);
    }
}

} // namespace
