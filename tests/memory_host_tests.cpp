// The in-memory host that the web page runs, here natively: the program's
// own main over files in memory, many runs in one process, each host call
// failed in turn through the seam (and in the sanitize build, under
// AddressSanitizer and UndefinedBehaviorSanitizer).
#include "harness.h"

#include "cli/channel_table.h"
#include "cli/command_line.h"
#include "image/records.h"
#include "image/run.h"

#include "host/fault_seam.h"
#include "host/process_end.h"
#include "page_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// This build's seam: it notes the host calls of a run and fails those
// numbered in `fail_at`.
struct fault_plan {
    std::vector<host_call> calls;
    std::vector<long> fail_at;
};
// Shared by run_in_memory, which resets it, and fault_injected, which the program's host calls
// reach. Runs must therefore follow one another, not overlap.
fault_plan plan;

using memory_files = std::map<std::string, std::string>;

struct memory_run {
    int status;
    std::string out;
    memory_files files;
    std::vector<host_call> host_calls;
};

// One run as the page makes it: a clean start, the files put in, main, and
// standard output written out.
memory_run run_in_memory(std::vector<std::string> arguments, const memory_files &files,
                         std::vector<long> fail_at = {})
{
    begin_memory_run();
    for (const auto &[name, bytes] : files) {
        char *room = add_memory_file(name.c_str(), bytes.size());
        if (room == nullptr)
            throw std::runtime_error("no room for " + name);
        std::memcpy(room, bytes.data(), bytes.size());
    }
    arguments.insert(arguments.begin(), "quartzup");
    std::vector<char *> argv;
    for (auto &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    plan = {{}, std::move(fail_at)};
    memory_run run{};
    ::testing::internal::CaptureStdout();
    try {
        run.status = run_conversion(static_cast<int>(arguments.size()), argv.data());
    } catch (const process_ended &ended) {
        run.status = ended.status;
    }
    end_memory_run();
    run.out = ::testing::internal::GetCapturedStdout();
    run.host_calls = plan.calls;
    for (std::size_t slot = 0; slot < memory_file_slots(); ++slot)
        if (memory_file_name(slot) != nullptr)
            run.files[memory_file_name(slot)] = std::string(memory_file_data(slot), memory_file_size(slot));
    return run;
}

const std::string header = record_lines::header + "\n";
const std::string data1 = record_lines::data1 + "\n";
const std::string end = record_lines::end + "\n";
const std::string comm = record_lines::comm + "\n";
const std::string data3 = record_lines::data3 + "\n";
// The program ends the lines of its copy with CR LF even when the image has bare line feeds, so
// the expected start of a copy is spelled out separately.
const std::string section1_crlf =
    record_lines::header + "\r\n" + record_lines::data1 + "\r\n" + record_lines::end + "\r\n";

TEST(MemoryHost, ConvertsForEveryChannel)
{
    const std::string image = fixture("small_lf.ORX");
    for (int channel = 0; channel < channel_count; ++channel) {
        const std::string name = channel_name_at(channel);
        SCOPED_TRACE(name);
        const memory_run run = run_in_memory({"-c" + name, "node"}, {{"node.ORX", image}});
        EXPECT_EQ(run.out, converted_output("node.ORX", name));
        EXPECT_EQ(run.status, 0);
        // Comparing the whole map also shows that QUARTZUP.TMP is gone after a conversion.
        EXPECT_EQ(run.files, (memory_files{{"node.ORX", converted_for(channel)}}));
    }
    // Larger than a block, so that the copy grows as it is written.
    const memory_run run = run_in_memory({"-cKW/VR-22", "big"}, {{"big.ORX", fixture("large.ORX")}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.files, (memory_files{{"big.ORX", fixture("large_KW-VR-22.ORX")}}));
}

// The last two cases stop in the middle of the copy, and the QUARTZUP.TMP they expect shows how
// far it got. With a second comm record where an end record belongs, the copy holds header, data1,
// end and one comm; with the closing end record absent, it goes on through data3.
TEST(MemoryHost, RefusalsPrintTheirMessageAndLeaveTheImage)
{
    const std::string image = fixture("small_lf.ORX");
    const struct {
        std::vector<std::string> arguments;
        memory_files before;
        std::string out;
        memory_files after;
    } cases[] = {
        {{}, {{"node.ORX", image}}, usage_text(), {{"node.ORX", image}}},
        {{"-cFOO", "node"}, {}, "Unrecognized channel name FOO\n" + usage_text(), {}},
        {{"-cKW/VR-22"}, {}, ".ORX file name must be supplied\n", {}},
        {{"-cKW/VR-22", "missing", "extra"}, {}, "Can't open file missing.ORX\n", {}},
        {{"-cKW/VR-22", "node", "extra"},
         {{"node.ORX", image}},
         "Too many parameters\n",
         {{"node.ORX", image}}},
        // The message quotes the line, which has no line feed of its own.
        {{"-cKW/VR-22", "node"},
         {{"node.ORX", ":040000000707447535"}},
         "Orvane model number: 7,  Firmware version: 7\nThis is not a 4475 .ORX file :040000000707447535",
         {{"node.ORX", ":040000000707447535"}}},
        {{"-cKW/VR-22", "node"},
         {{"node.ORX", header + data1 + end + comm + comm + end + data3 + end}},
         model_line + "Expected EOF record " + comm,
         {{"node.ORX", header + data1 + end + comm + comm + end + data3 + end},
          {"QUARTZUP.TMP", section1_crlf + record_lines::comm_kw_vr_22 + "\r\n"}}},
        {{"-cKW/VR-22", "node"},
         {{"node.ORX", header + data1 + end + comm + end + data3}},
         model_line + "Error reading input file\n",
         {{"node.ORX", header + data1 + end + comm + end + data3},
          {"QUARTZUP.TMP", section1_crlf + record_lines::comm_kw_vr_22 + "\r\n" + record_lines::end + "\r\n" +
                               ":10400000FFC911F57CCED458BBBF2CE03753C9BDD6\r\n"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        const memory_run run = run_in_memory(c.arguments, c.before);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.files, c.after);
    }
}

// Runs that stop early, stop in section 3 or convert are mixed, so that different leftovers
// precede a run. The ZJ-14 conversion, for one, comes once after a refused first record and once
// after input that ends too soon.
TEST(MemoryHost, EachRunGivesWhatAFirstRunGives)
{
    const std::string image = fixture("small_crlf.ORX");
    const struct {
        std::vector<std::string> arguments;
        memory_files files;
    } runs[] = {
        {{"-cKW/VR-22", "node"}, {{"node.ORX", ":040000000707447535"}}},
        {{"-cZJ-14", "node"}, {{"node.ORX", image}}},
        {{"-cKW/VR-22", "node"}, {{"node.ORX", header + data1 + end + comm + end + data3}}},
        {{"-cZJ-14", "node"}, {{"node.ORX", image}}},
        {{"-cKW/VR-22", "node"}, {{"node.ORX", header + data1 + end + comm + end + data3 + "\x1A" + end}}},
        {{"-cHM-22", "other"}, {{"other.ORX", fixture("large.ORX")}}},
        {{"-cKW/VR-22", "node", "extra"}, {{"node.ORX", image}}},
    };
    std::vector<memory_run> first;
    for (const auto &r : runs)
        first.push_back(run_in_memory(r.arguments, r.files));
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < std::size(runs); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", run " + std::to_string(i));
            const memory_run again = run_in_memory(runs[i].arguments, runs[i].files);
            EXPECT_EQ(again.out, first[i].out);
            EXPECT_EQ(again.status, first[i].status);
            EXPECT_EQ(again.files, first[i].files);
        }
    }
}

// Most of what a run leaves the next one sets again before it reads it, so
// no run shows it: each subsystem's own state is compared with the one a
// process starts with, so that a part left out of the reset is seen.
TEST(MemoryHost, NextRunStartsAsAFreshProcess)
{
    EXPECT_TRUE(run_as_at_start()) << "a process starts with some state set";
    for (const bool converts : {true, false}) {
        SCOPED_TRACE(converts ? "after a conversion" : "after a refusal and a check");
        if (converts) {
            ASSERT_EQ(run_in_memory({"-cZJ-6600", "C:sub\\node.hex"},
                                    {{"C:sub\\node.ORX", fixture("small_lf.ORX")}})
                          .status,
                      0);
        } else {
            ASSERT_EQ(run_in_memory({"-cZJ-6600", "node"}, {{"node.ORX", "abc"}}).status, 1);
            add_picked_file("other", 3);
            check_picked_file("other");
        }
        ASSERT_FALSE(run_as_at_start()) << "the run left nothing to reset";
        begin_memory_run();
        EXPECT_TRUE(run_as_at_start());
    }
}

TEST(MemoryHost, EveryHostCallFailingKeepsTheImageSafe)
{
    const std::string original = fixture("large.ORX");
    const std::string converted = fixture("large_KW-VR-22.ORX");
    const memory_run clean = run_in_memory({"-cKW/VR-22", "node"}, {{"node.ORX", original}});
    ASSERT_EQ(clean.status, 0);
    ASSERT_GT(clean.host_calls.size(), 5U);
    bool rename_failed = false;
    for (long call = 1; call <= std::ssize(clean.host_calls); ++call) {
        SCOPED_TRACE("host call " + std::to_string(call));
        const memory_run run = run_in_memory({"-cKW/VR-22", "node"}, {{"node.ORX", original}}, {call});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out.find("Successfully"), std::string::npos);
        // A failed write is the memory's limit only when the memory gave out.
        EXPECT_FALSE(memory_ran_short());
        // Only a failed rename leaves the image deleted, with the whole copy beside it.
        rename_failed = run.out.ends_with("Cannot rename temporary file QUARTZUP.TMP\n");
        if (rename_failed)
            EXPECT_EQ(run.files, (memory_files{{"QUARTZUP.TMP", converted}}));
        else
            EXPECT_EQ(run.files.at("node.ORX"), original);
    }
    EXPECT_TRUE(rename_failed) << "the last host call is the rename";
}

// The delete fails while the image is whole: the copy this run made goes,
// unless the run cannot tell that the image is still there, or cannot
// remove the copy; one that was there before stays.
TEST(MemoryHost, ARefusedDeleteLeavesTheImageAndOnlyACopyItNeeds)
{
    const std::string image = fixture("small_lf.ORX");
    const std::string converted = converted_for_kw_vr_22();
    const memory_run clean = run_in_memory({"-cKW/VR-22", "node"}, {{"node.ORX", image}});
    ASSERT_EQ(clean.status, 0);
    const auto unlink = std::ranges::find(clean.host_calls, host_call::unlink);
    ASSERT_NE(unlink, clean.host_calls.end());
    const long delete_call = static_cast<long>(unlink - clean.host_calls.begin()) + 1;
    const struct {
        const char *name;
        std::vector<long> fail_at;
        memory_files before;
        memory_files after;
    } cases[] = {
        {"the copy this run made", {delete_call}, {{"node.ORX", image}}, {{"node.ORX", image}}},
        {"a copy from before",
         {delete_call},
         {{"node.ORX", image}, {"QUARTZUP.TMP", "left over\n"}},
         {{"node.ORX", image}, {"QUARTZUP.TMP", converted}}},
        {"the image not shown to be there",
         {delete_call, delete_call + 1},
         {{"node.ORX", image}},
         {{"node.ORX", image}, {"QUARTZUP.TMP", converted}}},
        {"the copy not removed",
         {delete_call, delete_call + 2},
         {{"node.ORX", image}},
         {{"node.ORX", image}, {"QUARTZUP.TMP", converted}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const memory_run run = run_in_memory({"-cKW/VR-22", "node"}, c.before, c.fail_at);
        EXPECT_EQ(run.out, model_line + "Can't delete file node.ORX\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.files, c.after);
    }
}

// The name as typed, with .ORX, is the image whenever a file has it, and
// the typed spelling of .ORX before that; only when neither is there is
// the name cut to the DOS widths. A name too long for this host's files is
// refused wherever it would be kept.
TEST(MemoryHost, TheFileNamedIsTheFileConverted)
{
    const std::string image = fixture("small_lf.ORX");
    const std::string converted = converted_for_kw_vr_22();
    const std::string long_directory = std::string(70, 'd') + "/";
    const std::string long_name = long_directory + std::string(100, 'n');
    // Room for the image's name, none for QUARTZUP.TMP beside it.
    const std::string crowded_directory = std::string(memory_name_size - 8, 'd') + "/";
    const std::string beyond_memory = std::string(memory_name_size, 'n');
    const struct {
        std::string typed;
        memory_files before;
        std::string out;
        memory_files after;
    } cases[] = {
        {"tower12b-spare.orx",
         {{"tower12b-spare.ORX", image}, {"tower12b.ORX", image}},
         converted_output("tower12b-spare.ORX"),
         {{"tower12b-spare.ORX", converted}, {"tower12b.ORX", image}}},
        {"node.orx",
         {{"node.orx", image}, {"node.ORX", image}},
         converted_output("node.ORX"),
         {{"node.orx", converted}, {"node.ORX", image}}},
        {"  " + long_name + ".hex",
         {{long_name + ".ORX", image}},
         converted_output(long_name + ".ORX"),
         {{long_name + ".ORX", converted}}},
        {"verylongname.hex",
         {{"verylong.ORX", image}},
         converted_output("verylong.ORX"),
         {{"verylong.ORX", converted}}},
        {beyond_memory,
         {{"nnnnnnnn.ORX", image}},
         converted_output("nnnnnnnn.ORX"),
         {{"nnnnnnnn.ORX", converted}}},
        {beyond_memory, {}, "Can't open file nnnnnnnn.ORX\n", {}},
        {crowded_directory + "x",
         {{crowded_directory + "x.ORX", image}},
         model_line + "Cannot create temporary file " + crowded_directory + "QUARTZUP.TMP\n",
         {{crowded_directory + "x.ORX", image}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.substr(0, 100));
        const memory_run run = run_in_memory({"-cKW/VR-22", c.typed}, c.before);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.status, c.out.ends_with(" channel\n") ? 0 : 1);
        EXPECT_EQ(run.files, c.after);
    }
}

TEST(MemoryHost, PickedFileLivesUnderThePathTheProgramMakes)
{
    begin_memory_run();
    char *room = add_picked_file("  verylongname.hex", 3);
    ASSERT_NE(room, nullptr);
    std::memcpy(room, "abc", 3);
    const std::size_t slot = picked_file_slot();
    ASSERT_LT(slot, memory_file_slots());
    EXPECT_STREQ(memory_file_name(slot), "verylongname.ORX");
    EXPECT_EQ(std::string(memory_file_data(slot), memory_file_size(slot)), "abc");
    EXPECT_EQ(channel_name_at(channel_count), nullptr);
    begin_memory_run();
    EXPECT_EQ(picked_file_slot(), memory_file_slots());
    // Too long for this host's files, and too long for any host.
    for (const std::size_t length : {memory_name_size, long_path_size}) {
        SCOPED_TRACE(length);
        begin_memory_run();
        EXPECT_EQ(add_picked_file(std::string(length, 'n').c_str(), 3), nullptr);
        EXPECT_EQ(picked_file_slot(), memory_file_slots());
    }
}

} // namespace

bool fault_injected(host_call call)
{
    plan.calls.push_back(call);
    return std::ranges::find(plan.fail_at, std::ssize(plan.calls)) != plan.fail_at.end();
}
