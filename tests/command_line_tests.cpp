// The command line as a user meets it: each refusal's exact output, exit
// status 1, and no file created or changed.
#include "harness.h"
#include "in_process_run.h"

#include <gtest/gtest.h>

#include "quartzup_version.h"
#include "test_paths.h"

namespace {

// What a converting run prints for an image whose merged name is node.ORX. The accepted forms
// below share it, because none of the ways to type that name or the channel may show in the
// output.
const std::string success_kw_vr_22 = converted_output("node.ORX");

struct refusal {
    std::vector<std::string> arguments;
    std::string expected;
    bool posix_only = false; // needs a FIFO, a link or names that differ in case alone
};

TEST(CommandLineCases, RefusalsPrintTheirMessageAndChangeNothing)
{
    const std::string usage = usage_text();
    const refusal cases[] = {
        {{}, usage},
        {{"node"}, usage},
        {{"-x", "node"}, usage},
        {{"-c"}, usage},
        {{"-"}, usage},
        {{"node", "-cKW/VR-22"}, usage},
        {{"--cKW/VR-22", "node"}, usage},
        // Only the options spelled out answer; anything else is a wrong use.
        {{"-h"}, usage},
        {{"/?"}, usage},
        {{"--HELP"}, usage},
        {{"--help", "node"}, usage},
        {{"--version", "node"}, usage},
        {{"--check"}, usage},
        {{"-cFOO", "node"}, "Unrecognized channel name FOO\n" + usage},
        {{"-c", "kw/vr-2", "node"}, "Unrecognized channel name kw/vr-2\n" + usage},
        {{"-c%s%n", "node"}, "Unrecognized channel name %s%n\n" + usage},
        {{"-cFOO"}, "Unrecognized channel name FOO\n" + usage},
        {{"-cKW/VR-22"}, ".ORX file name must be supplied\n"},
        {{"-c", "KW/VR-22"}, ".ORX file name must be supplied\n"},
        {{"-cKW/VR-22", "missing", "extra"}, "Can't open file missing.ORX\n"},
        {{"-cKW/VR-22", "node", "extra"}, "Too many parameters\n"},
        {{"-cKW/VR-22", "sub\\missing.orx"}, "Can't open file sub\\missing.ORX\n"},
        {{"-cKW/VR-22", "%s%s%n"}, "Can't open file %s%s%n.ORX\n"},
        {{"-cKW/VR-22", "folder"}, "Can't open file folder.ORX\n"},
        {{"-cKW/VR-22", "fifo"}, "Can't open file fifo.ORX\n", true},
        {{"-cKW/VR-22", "device"}, "Can't open file device.ORX\n", true},
        {{"-cKW/VR-22", "twice"}, "Can't open file twice.ORX\n", true},
        {{"-cKW/VR-22", "dangling"}, "Can't open file dangling.ORX\n", true},
        // The case-blind lookup folds a to z alone: x{.orx and \xE9.orx stay apart.
        {{"-cKW/VR-22", "X["}, "Can't open file X[.ORX\n", true},
        {{"-cKW/VR-22", "\xC9"}, "Can't open file \xC9.ORX\n", true},
        // Only a name equal apart from case: never one that begins with the
        // merged name, nor one that the merged name begins with.
        {{"-cKW/VR-22", "longer"}, "Can't open file longer.ORX\n"},
        {{"-cKW/VR-22", "shorter"}, "Can't open file shorter.ORX\n"},
    };
    for (const refusal &c : cases) {
        if (c.posix_only && windows_host)
            continue;
        std::string shown;
        for (const auto &a : c.arguments)
            shown += " [" + a + "]";
        SCOPED_TRACE("arguments" + shown);
        scratch_directory dir;
        write_file(dir / "node.ORX", fixture("small_lf.ORX"));
        fs::create_directory(dir / "folder.ORX");
        write_file(dir / "longer.orx.bak", fixture("small_lf.ORX"));
        write_file(dir / "shorter.or", fixture("small_lf.ORX"));
        if constexpr (!windows_host) {
            ASSERT_TRUE(make_fifo(dir / "fifo.ORX"));
            fs::create_symlink("/dev/null", dir / "device.ORX");
            fs::create_symlink("nowhere.ORX", dir / "dangling.ORX");
            write_file(dir / "twice.orx", "a");
            write_file(dir / "TWICE.orx", "b");
            write_file(dir / "x{.orx", fixture("small_lf.ORX"));
            write_file(dir / "\xE9.orx", fixture("small_lf.ORX"));
        }
        const auto before = snapshot(dir.path());
        const run_result r = run_case(dir.path(), c.arguments);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(CommandLineCases, AcceptedFormsConvertTheNamedFile)
{
    const std::string success_in_sub = converted_output("sub\\node.ORX");
    const std::string success_upper = converted_output("NODE.ORX");
    const struct {
        std::vector<std::string> arguments;
        std::string file;
        std::string expected;
        bool posix_only = false;
    } cases[] = {
        {{"-cKW/VR-22", "node"}, "node.ORX", success_kw_vr_22},
        {{"-c", "KW/VR-22", "node"}, "node.ORX", success_kw_vr_22},
        {{"/ckw/vr-22", "node"}, "node.ORX", success_kw_vr_22},
        {{"-Ckw vr 22", "node.hex"}, "node.ORX", success_kw_vr_22},
        {{"-cKWXVRX22", "  node.ORX"}, "node.ORX", success_kw_vr_22},
        {{"-cKW/VR-22", "sub\\node"}, "sub/node.ORX", success_in_sub},
        // The last component is found whatever its case and keeps its own
        // name; Windows finds it by itself and gives the copy the merged name.
        {{"-cKW/VR-22", "node"}, "node.orx", success_kw_vr_22, true},
        {{"-cKW/VR-22", "NODE"}, "node.ORX", success_upper, true},
    };
    for (const auto &c : cases) {
        if (c.posix_only && windows_host)
            continue;
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back() + " on " + c.file);
        scratch_directory dir;
        fs::create_directory(dir / "sub");
        write_file(dir / c.file, fixture("small_lf.ORX"));
        const run_result r = run_case(dir.path(), c.arguments);
        EXPECT_EQ(r.out, c.expected);
        EXPECT_EQ(r.status, 0);
        const auto expected_files =
            std::map<std::string, std::string>{{"sub", "<dir>"}, {c.file, converted_for_kw_vr_22()}};
        EXPECT_EQ(snapshot(dir.path()), expected_files);
    }
}

// The name as typed is the image whenever a file of that name is there;
// only when none is does the DOS cut of the name (8 characters, 80 in
// all) find one. Every other file stays as it was.
TEST(CommandLineCases, NameAsTypedComesBeforeItsDosCut)
{
    const std::string deep = "levelone/leveltwo/levelthree/levelfour/levelfive/levelsix/";
    const std::string too_long(300, 'n');
    const struct {
        std::string title;
        std::string typed;
        std::vector<std::string> files; // the one to convert first, if any
        std::string expected;
        bool posix_only = false;
    } cases[] = {
        {"a longer name beside its cut",
         "tower12b-spare.orx",
         {"tower12b-spare.orx", "tower12b.orx"},
         converted_output("tower12b-spare.ORX")},
        {"names that share their first eight characters",
         "radio_001.orx",
         {"radio_001.orx", "radio_00.ORX", "radio_002.orx"},
         converted_output("radio_001.ORX")},
        {"a typo finds its cut", "tower12b-sparx", {"tower12b.ORX"}, converted_output("tower12b.ORX")},
        {"a path past 80 characters",
         deep + "node",
         {deep + "node.ORX"},
         converted_output(deep + "node.ORX")},
        {"the extension as typed first",
         "node.orx",
         {"node.orx", "node.Orx"},
         converted_output("node.ORX"),
         true},
        {"a folder of the name is refused, not its cut",
         "tower12b-spare",
         {"", "tower12b.ORX", "tower12b-spare.ORX/"},
         "Can't open file tower12b-spare.ORX\n"},
        {"a name longer than the host takes",
         too_long,
         {"", "nnnnnnnn.ORX"},
         "Can't open file " + too_long + ".ORX\n"},
    };
    for (const auto &c : cases) {
        if (c.posix_only && windows_host)
            continue;
        SCOPED_TRACE(c.title);
        scratch_directory dir;
        fs::create_directories(dir / deep);
        for (const auto &file : c.files) {
            if (file.ends_with("/"))
                fs::create_directory(dir / file);
            else if (!file.empty())
                write_file(dir / file, fixture("small_lf.ORX"));
        }
        auto expected = snapshot(dir.path());
        const run_result r = run_case(dir.path(), {"-cKW/VR-22", c.typed});
        EXPECT_EQ(r.out, c.expected);
        const bool converts = !c.files[0].empty();
        EXPECT_EQ(r.status, converts ? 0 : 1);
        if (converts)
            expected[c.files[0]] = converted_for_kw_vr_22();
        EXPECT_EQ(snapshot(dir.path()), expected);
    }
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutput)
{
    scratch_directory dir;
    const run_result help = run_in(dir.path(), {"--help"});
    EXPECT_EQ(help.out, usage_text() +
                            "\nOptions:\n"
                            "\t--check FILE...\tsay what each image is set for and whether it would\n"
                            "\t\t\tconvert, writing nothing\n"
                            "\t--help\t\tthis text\n"
                            "\t--version\tthe version\n");
    EXPECT_EQ(help.status, 0);
    const run_result version = run_in(dir.path(), {"--version"});
    EXPECT_EQ(version.out, "quartzup " + std::string(quartzup_version) + "\n");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(snapshot(dir.path()), (std::map<std::string, std::string>{}));
}

// The image can be read but not written, and the run must notice at the open: the expected output
// has no model line, which comes only once the header has been read.
TEST(CommandLine, ReadOnlyImageIsRefused)
{
    scratch_directory dir;
    write_file(dir / "node.ORX", fixture("small_lf.ORX"));
    // The directory is open to everybody, so that an unprivileged run can enter it and the refusal
    // can come only from the image's own permissions.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(dir / "node.ORX", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto before = snapshot(dir.path());
    // Root may write a read-only file: run as an ordinary user then.
    run_options options;
    options.directory = dir.path();
    options.unprivileged = running_as_root();
    const run_result r = run_quartzup({"-cKW/VR-22", "node"}, options);
    EXPECT_EQ(r.out, "Can't open file node.ORX\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(dir.path()), before);
}

} // namespace
