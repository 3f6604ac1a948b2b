// Names in any script reach exactly the file the user typed, and a file
// that another program holds open is converted or refused, never lost.
#include "harness.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

TEST(Names, EveryScriptNamesItsOwnFileAndNoOther)
{
    const struct {
        std::string typed;
        std::vector<std::string> files; // the first is the one typed, when it converts
        std::string out;
    } cases[] = {
        {"café", {"café.ORX"}, converted_output("café.ORX")},
        {"Größe", {"Größe.ORX"}, converted_output("Größe.ORX")},
        {"файл", {"файл.ORX"}, converted_output("файл.ORX")},
        {"文件", {"文件.ORX"}, converted_output("文件.ORX")},
        // Windows' best fit would take a.ORX for the ā that the user typed.
        {"ā", {"ā.ORX", "a.ORX"}, converted_output("ā.ORX")},
        {"a", {"a.ORX", "ā.ORX"}, converted_output("a.ORX")},
        // A name past the DOS width of 8 bytes is found under its own name.
        {"aфффф", {"aфффф.ORX"}, converted_output("aфффф.ORX")},
        // Where it is not there, the width cuts the fifth ф in two: no file
        // has that name, and on Windows it is no UTF-8 at all.
        {"aффффф", {"aфффф.ORX"}, "Can't open file aффф\xD1.ORX\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        scratch_directory dir;
        for (const auto &file : c.files)
            write_file(dir.path() / utf8_path(file), fixture("small_lf.ORX"));
        auto expected = snapshot(dir.path());
        const run_result r = run_in(dir.path(), {"-cKW/VR-22", c.typed});
        EXPECT_EQ(r.out, c.out);
        const bool converts = r.out.find("Successfully") != std::string::npos;
        EXPECT_EQ(r.status, converts ? 0 : 1);
        if (converts)
            expected[c.files[0]] = converted_for_kw_vr_22();
        EXPECT_EQ(snapshot(dir.path()), expected);
    }
}

TEST(Names, ImageHeldByAnotherProgramIsConvertedOrKept)
{
    if (!windows_host)
        GTEST_SKIP() << "sharing modes are Windows'; POSIX has none";
    const std::string original = fixture("small_lf.ORX");
    const std::string kept_out = "Can't open file node.ORX\n";
    const std::string refused_delete = model_line + "Can't delete file node.ORX\n";
    const struct {
        std::string sharing;
        std::string out;
    } cases[] = {
        {"none", kept_out},
        {"read", kept_out},
        // The run may open the image, but not delete it while it is held;
        // the image is whole, so the copy goes.
        {"read+write", refused_delete},
        {"read+write+delete", refused_delete},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("held with sharing " + c.sharing);
        scratch_directory dir;
        write_file(dir / "node.ORX", original);
        held_elsewhere other(dir / "node.ORX", c.sharing);
        const run_result r = run_in(dir.path(), {"-cKW/VR-22", "node"});
        other.release();
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 1);
        // Never lost, not even once the other program has let go.
        ASSERT_TRUE(fs::exists(dir / "node.ORX"));
        EXPECT_EQ(read_file(dir / "node.ORX"), original);
        EXPECT_FALSE(fs::exists(dir / "QUARTZUP.TMP"));
    }
}

} // namespace
