// What the Windows host alone keeps: the name its directory holds, the
// folder a run holds, the copy's names counted through its handle, and the
// image held for reading only. Some cases call the host in this process, so
// that the test can act between two of its calls as another program would.
#include "harness.h"
#include "host/fault_seam.h"
#include "host/files.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <windows.h>

// The host called here in-process fails no call of its own.
bool fault_injected(host_call /*call*/)
{
    return false;
}

namespace {

const std::vector<std::string> convert_node = {"-cKW/VR-22", "node"};
const std::string temp_refused = model_line + "Cannot create temporary file QUARTZUP.TMP\n";

std::string utf8(const fs::path &path)
{
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

TEST(WindowsHost, ConvertedFileKeepsTheNameItsDirectoryHolds)
{
    const struct {
        std::string file;
        std::string typed;
    } cases[] = {
        {"node.orx", "node"},
        {"Node.Orx", "NODE"},
        {"node.orx", "node.ORX"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + " as " + c.typed);
        scratch_directory dir;
        write_file(dir / c.file, fixture("small_lf.ORX"));
        const run_result r = run_in(dir.path(), {"-cKW/VR-22", c.typed});
        std::string merged = c.typed.substr(0, c.typed.find('.')) + ".ORX";
        EXPECT_EQ(r.out, converted_output(merged));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(snapshot(dir.path()),
                  (std::map<std::string, std::string>{{c.file, converted_for_kw_vr_22()}}));
    }
}

TEST(WindowsHost, TemporaryFileThatMustNotBeEmptiedIsRefused)
{
    const std::string original = fixture("small_lf.ORX");
    const std::string converted = converted_for_kw_vr_22();
    const image_parts parts = parts_of(converted);
    const struct {
        std::string title;
        std::string link_to; // QUARTZUP.TMP a second name of this file, when not empty
        std::string left;    // else QUARTZUP.TMP's bytes
        bool refused;
    } cases[] = {
        {"a second name of another file", "precious.txt", "", true},
        {"a second name of the image", "node.ORX", "", true},
        // The only copy of an image that a stopped run deleted.
        {"a whole converted image", "", converted, true},
        {"a copy cut before its last end record", "", parts.head + parts.section3, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        scratch_directory dir;
        write_file(dir / "node.ORX", original);
        write_file(dir / "precious.txt", "precious");
        if (c.link_to.empty())
            write_file(dir / "QUARTZUP.TMP", c.left);
        else
            fs::create_hard_link(dir / c.link_to, dir / "QUARTZUP.TMP");
        auto expected = snapshot(dir.path());
        const run_result r = run_in(dir.path(), convert_node);
        EXPECT_EQ(r.out, c.refused ? temp_refused : converted_output("node.ORX"));
        EXPECT_EQ(r.status, c.refused ? 1 : 0);
        if (!c.refused) {
            expected.erase("QUARTZUP.TMP");
            expected["node.ORX"] = converted;
        }
        EXPECT_EQ(snapshot(dir.path()), expected);
    }
}

TEST(WindowsHost, FolderOfARunCannotBeMovedUnderIt)
{
    scratch_directory probe;
    fs::create_directory(probe / "images");
    write_file(probe / "images" / "node.ORX", fixture("small_lf.ORX"));
    const std::vector<std::string> arguments = {"-cKW/VR-22", "images\\node"};
    const auto calls = traced_calls(probe.path(), arguments);
    const auto unlink = std::find(calls.begin(), calls.end(), "unlink");
    ASSERT_NE(unlink, calls.end());
    // Before each call from the image's open to the delete.
    for (std::size_t call = 2; call <= static_cast<std::size_t>(unlink - calls.begin()) + 1; ++call) {
        SCOPED_TRACE("moved before call " + std::to_string(call) + " " + calls[call - 1]);
        scratch_directory dir;
        fs::create_directory(dir / "images");
        write_file(dir / "images" / "node.ORX", fixture("small_lf.ORX"));
        const run_result r =
            run_with_faults(dir.path(), arguments, injected_faults().rename_before(call, "images", "moved"));
        EXPECT_NE(r.err.find("could not rename images"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, converted_output("images\\node.ORX"));
        EXPECT_EQ(snapshot(dir.path()),
                  (std::map<std::string, std::string>{{"images", "<dir>"},
                                                      {"images/node.ORX", converted_for_kw_vr_22()}}));
    }
}

// The steps of a run up to the delete, in this process.
void run_up_to_the_delete(const fs::path &dir)
{
    ASSERT_EQ(open_image_file(utf8(dir / "node.ORX").c_str(), nullptr, image_use::convert),
              image_lookup::opened);
    char block[65536];
    while (read_image_file(block, sizeof block) > 0) {
    }
    ASSERT_TRUE(close_image_file());
    ASSERT_TRUE(create_temp_file(utf8(dir / "QUARTZUP.TMP").c_str()));
    const std::string converted = converted_for_kw_vr_22();
    ASSERT_TRUE(write_temp_file(converted.data(), converted.size()));
    ASSERT_TRUE(finish_temp_file());
}

TEST(WindowsHost, DeleteActsOnlyOnTheImageThatWasRead)
{
    const std::string original = fixture("small_lf.ORX");
    const std::string converted = converted_for_kw_vr_22();
    // Another program's file under the image's name is never deleted, and
    // the copy stays beside it; while the image is still in its place, only
    // held, the copy goes.
    {
        scratch_directory dir;
        write_file(dir / "node.ORX", original);
        run_up_to_the_delete(dir.path());
        fs::rename(dir / "node.ORX", dir / "kept.ORX");
        write_file(dir / "node.ORX", "another program's file");
        EXPECT_FALSE(delete_image_file());
        EXPECT_FALSE(image_still_in_place());
        forget_open_files();
        EXPECT_EQ(snapshot(dir.path()),
                  (std::map<std::string, std::string>{{"kept.ORX", original},
                                                      {"node.ORX", "another program's file"},
                                                      {"QUARTZUP.TMP", converted}}));
    }
    {
        scratch_directory dir;
        write_file(dir / "node.ORX", original);
        run_up_to_the_delete(dir.path());
        held_elsewhere other(dir / "node.ORX", "read+write+delete");
        EXPECT_FALSE(delete_image_file());
        EXPECT_TRUE(image_still_in_place());
        abandon_temp_file();
        forget_open_files();
        other.release();
        EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{{"node.ORX", original}}));
    }
}

TEST(WindowsHost, ImageIsHeldForReadingOnly)
{
    scratch_directory dir;
    write_file(dir / "node.ORX", fixture("small_lf.ORX"));
    ASSERT_EQ(open_image_file(utf8(dir / "node.ORX").c_str(), nullptr, image_use::convert),
              image_lookup::opened);
    // A reader that lets nobody write, as many do, still opens it during a run.
    HANDLE reader = CreateFileW((dir / "node.ORX").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    if (reader != INVALID_HANDLE_VALUE)
        CloseHandle(reader);
    forget_open_files();
}

} // namespace
