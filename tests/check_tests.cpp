// quartzup --check: one line for each file, saying what its comm params
// record is set for, its model and firmware and what is wrong, read-only;
// and it says exactly what a conversion of the same content would say.
#include "harness.h"
#include "test_paths.h"

#include <gtest/gtest.h>

namespace {

using namespace record_lines;

std::string lf(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const auto &line : lines)
        text += line + "\n";
    return text;
}

// A record line whose checksum is wrong by one.
std::string off_by_one(std::string line)
{
    line.back() = line.back() == '0' ? '1' : '0';
    return line;
}

const std::string image = lf({header, data1, end, comm, end, data3, end});
const std::string none_of_them = "set for none of the 13 channels; model 8, firmware 7";

struct check_case {
    std::string title;
    std::string bytes;
    std::string line; // after "node.ORX: "
    bool posix_only = false;
};

std::vector<check_case> check_cases()
{
    std::string old_firmware = header;
    old_firmware.replace(old_firmware.find("0807"), 4, "0806");
    std::string short_comm = comm;
    short_comm.replace(0, 3, ":0F");
    std::string many;
    for (int i = 0; i < 12; ++i)
        many += off_by_one(data1) + "\n";
    return {
        {"a whole image", image, none_of_them},
        {"one already converted", lf({header, data1, end, comm_kw_vr_22, end, data3, end}),
         "set for KW/VR-22; model 8, firmware 7"},
        {"CR LF and lower-case digits",
         ":040000000807447534\r\n" + lf({data1, end, comm, end, data3}) + ":00000001ff\r\n" + lf({end}),
         none_of_them},
        {"lines after the third end record, never read", image + "garbage\n:00\n", none_of_them},
        {"a wrong checksum", lf({header, off_by_one(data1), end, comm, end, data3, end}),
         none_of_them + "; wrong checksum on line 2"},
        {"a wrong checksum in the comm params record",
         lf({header, data1, end, off_by_one(comm), end, data3, end}),
         none_of_them + "; wrong checksum on line 4"},
        {"twelve of them", header + "\n" + many + lf({end, comm, end, data3, end}),
         none_of_them + "; wrong checksums on lines 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 and 2 more"},
        {"a line that is no record", lf({header, "not a record", data1, end, comm, end, data3, end}),
         none_of_them},
        {"old firmware", lf({old_firmware, data1, end, comm, end, data3, end}),
         "model 8, firmware 6; refused: This firmware version doesn't support 20MHz operation " +
             old_firmware},
        {"a header too short to say", lf({":0400", end, comm, end, data3, end}),
         "refused: This is not a 4475 .ORX file :0400"},
        {"a cut comm params record", lf({header, data1, end, short_comm, end, data3, end}),
         "model 8, firmware 7; refused: Invalid comm. params record " + short_comm},
        {"two records in section 2", lf({header, data1, end, comm, data3, end, data3, end}),
         "set for none of the 13 channels; model 8, firmware 7; refused: Expected EOF record " + data3},
        {"no third end record", lf({header, data1, end, comm, end, data3}),
         none_of_them + "; refused: Error reading input file (cut short in section 3)"},
        {"empty", "", "refused: Error reading input file (cut short in section 1)"},
        {"a line that begins with a NUL byte",
         lf({header, data1, std::string(1, '\0') + "x", end, comm, end, data3, end}),
         "model 8, firmware 7; refused: Error writing output file"},
        {"a control character in a line quoted",
         lf({old_firmware + "\x1B[2J", data1, end, comm, end, data3, end}),
         "model 8, firmware 6; refused: This firmware version doesn't support 20MHz operation " +
             old_firmware + "\\x1B[2J"},
    };
}

// What a conversion of `bytes` prints after the model line, and its status.
std::pair<std::string, int> converted(const std::string &bytes)
{
    scratch_directory dir;
    write_file(dir / "node.ORX", bytes);
    const run_result r = run_in(dir.path(), {"-cKW/VR-22", "node"});
    std::string out = r.out;
    if (out.starts_with("Orvane model number"))
        out = out.substr(out.find('\n') + 1);
    return {out, r.status};
}

TEST(Check, SaysWhatEachImageIsAndWhatAConversionWouldSay)
{
    for (const auto &c : check_cases()) {
        SCOPED_TRACE(c.title);
        scratch_directory dir;
        write_file(dir / "node.ORX", c.bytes);
        const auto before = snapshot(dir.path());
        const run_result r = run_in(dir.path(), {"--check", "node"});
        EXPECT_EQ(r.out, "node.ORX: " + c.line + "\n");
        const bool clean =
            c.line.find("refused") == std::string::npos && c.line.find("wrong") == std::string::npos;
        EXPECT_EQ(r.status, clean ? 0 : 1);
        EXPECT_EQ(snapshot(dir.path()), before) << "a check wrote";
        // A refusal is the conversion's own, and only a refusal stops one.
        const auto [out, status] = converted(c.bytes);
        const auto refused = c.line.find("refused: ");
        EXPECT_EQ(status, refused == std::string::npos ? 0 : 1) << out;
        if (refused != std::string::npos && c.line.find("\\x") == std::string::npos) {
            const std::string message = c.line.substr(refused + 9);
            EXPECT_EQ(out.substr(0, out.find('\n')), message.substr(0, message.find(" (cut short")));
        }
    }
}

// Several files, one line each in the order given; names as a conversion
// shows them; no regular file is a refusal on its line.
TEST(Check, EachFileOnItsLineAndTheStatusForAll)
{
    scratch_directory dir;
    write_file(dir / "good.ORX", image);
    write_file(dir / "tower12b-spare.orx", image);
    fs::create_directory(dir / "folder.ORX");
    const auto before = snapshot(dir.path());
    const run_result all_good = run_in(dir.path(), {"--check", "good", "tower12b-spare.orx"});
    EXPECT_EQ(all_good.out, "good.ORX: " + none_of_them + "\ntower12b-spare.ORX: " + none_of_them + "\n");
    EXPECT_EQ(all_good.status, 0);
    const run_result some_bad = run_in(dir.path(), {"--check", "good", "folder", "missing", "good.hex"});
    EXPECT_EQ(some_bad.out, "good.ORX: " + none_of_them +
                                "\nfolder.ORX: refused: Can't open file folder.ORX\n"
                                "missing.ORX: refused: Can't open file missing.ORX\ngood.ORX: " +
                                none_of_them + "\n");
    EXPECT_EQ(some_bad.status, 1);
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(run_in(dir.path(), {"--check"}).out, usage_text());
}

// Read-only: an image the user may not write, in a folder the user may not
// write, on a medium that takes no writes, is still judged, and a device
// or a name with a control character is a line like any other.
TEST(Check, ReadsWhatAConversionCouldNotReplace)
{
    if constexpr (windows_host) {
        GTEST_SKIP() << "modes, devices and control characters in names are POSIX's";
    } else {
        scratch_directory dir;
        fs::create_directory(dir / "locked");
        write_file(dir / "locked" / "node.ORX", image);
        write_file(dir / "locked" / "bad\x01name.ORX", image);
        fs::create_symlink("/dev/zero", dir / "locked" / "device.ORX");
        fs::permissions(dir / "locked" / "node.ORX",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                            fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
        const auto before = snapshot(dir.path());
        run_options options;
        options.directory = dir / "locked";
        options.unprivileged = running_as_root();
        const run_result r = run_quartzup({"--check", "node", "bad\x01name", "device"}, options);
        EXPECT_EQ(r.out, "node.ORX: " + none_of_them + "\nbad\\x01name.ORX: " + none_of_them +
                             "\ndevice.ORX: refused: Can't open file device.ORX\n");
        EXPECT_EQ(r.status, 1);
        const run_result conversion = run_quartzup({"-cKW/VR-22", "node"}, options);
        EXPECT_EQ(conversion.out, "Can't open file node.ORX\n");
        fs::permissions(dir / "locked", fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

} // namespace
