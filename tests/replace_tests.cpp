// The temporary file and the replace: a run never writes through a planted
// link, keeps the image's permissions, and reports every failed step with
// the image either untouched or its converted copy where the message says.
#include "harness.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>

namespace {

// What a complete conversion of node.ORX prints; the tests below tell a conversion from a refusal
// by comparing with this or with temp_refused.
const std::string success = converted_output("node.ORX");
const std::vector<std::string> convert_node = {"-cKW/VR-22", "node"};
// The model line comes first because the run has already opened the image and read its model by
// the time it asks for the temporary file.
const std::string temp_refused = model_line + "Cannot create temporary file QUARTZUP.TMP\n";

// A run in `dir` refuses the temporary file and leaves every file as `before`.
void expect_temp_refused(const fs::path &dir, const std::map<std::string, std::string> &before)
{
    const run_result r = run_in(dir, convert_node);
    EXPECT_EQ(r.out, temp_refused);
    EXPECT_EQ(r.status, 1);
    // The snapshot maps names to bytes, so a file that was added, removed or changed shows up
    // here, the planted QUARTZUP.TMP included.
    EXPECT_EQ(snapshot(dir), before);
}

// A run that followed the link would overwrite the bytes of victim, and one that followed the
// dangling link would create nowhere; either would show in the snapshot. A fifo opened plainly for
// writing would block until someone reads it.
TEST(Replace, TemporaryFileThatIsNotARegularFileIsRefused)
{
    for (const std::string kind : {"link", "dangling link", "directory", "fifo"}) {
        if (windows_host && kind != "directory")
            continue;
        SCOPED_TRACE(kind);
        scratch_directory dir;
        write_file(dir / "node.ORX", fixture("small_lf.ORX"));
        write_file(dir / "victim", "precious");
        if (kind == "link")
            fs::create_symlink("victim", dir / "QUARTZUP.TMP");
        else if (kind == "dangling link")
            fs::create_symlink("nowhere", dir / "QUARTZUP.TMP");
        else if (kind == "directory")
            fs::create_directory(dir / "QUARTZUP.TMP");
        else if constexpr (!windows_host) {
            ASSERT_TRUE(make_fifo(dir / "QUARTZUP.TMP"));
        }
        // The snapshot is an argument, so it is taken after the planting and before the run
        // starts.
        expect_temp_refused(dir.path(), snapshot(dir.path()));
    }
}

TEST(Replace, ReadOnlyTemporaryFileIsRefused)
{
    if (!windows_host)
        GTEST_SKIP() << "the read-only attribute is Windows'; POSIX modes are no attribute of the name";
    scratch_directory dir;
    write_file(dir / "node.ORX", fixture("small_lf.ORX"));
    write_file(dir / "QUARTZUP.TMP", "left by a run long ago");
    // Windows has no separate write bits: taking all three away is what makes the library set the
    // read-only attribute.
    fs::permissions(dir / "QUARTZUP.TMP",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    expect_temp_refused(dir.path(), snapshot(dir.path()));
}

TEST(Replace, ExistingTemporaryFileIsEmptiedAndUsed)
{
    scratch_directory dir;
    write_file(dir / "node.ORX", fixture("large.ORX"));
    // Old bytes that reached past the end of the new copy would turn up at the tail of node.ORX if
    // the run did not empty the file first.
    write_file(dir / "QUARTZUP.TMP", std::string(500000, 'x'));
    const run_result r = run_in(dir.path(), convert_node);
    EXPECT_EQ(r.out, success);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(dir.path()),
              (std::map<std::string, std::string>{{"node.ORX", fixture("large_KW-VR-22.ORX")}}));
}

// A QUARTZUP.TMP that holds a whole converted image may be the only copy of
// one: a run stopped between its delete and its rename leaves it so. Only
// that is never emptied; any other file left there is used as before.
TEST(Replace, TemporaryFileHoldingAConvertedImageIsNeverEmptied)
{
    const std::string converted = fixture("large_KW-VR-22.ORX");
    const std::string bare_line_feeds = fixture("large.ORX");
    const struct {
        std::string title;
        std::string left;
        bool kept;
    } cases[] = {
        {"a converted image", converted, true},
        {"a converted image with more after it", converted + "x\r\n", true},
        {"three end records anywhere", "a\r\n:00000001FF\r\nb\r\n:00000001FF\r\n:00000001FF\r\n", true},
        {"a copy cut short", converted.substr(0, converted.rfind(":00000001FF")), false},
        {"end records with bare line feeds, as no run writes them", bare_line_feeds, false},
        {"end records inside a line", "x:00000001FF\r\nx:00000001FF\r\nx:00000001FF\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        scratch_directory dir;
        write_file(dir / "node.ORX", fixture("small_lf.ORX"));
        write_file(dir / "QUARTZUP.TMP", c.left);
        if (c.kept) {
            expect_temp_refused(dir.path(), snapshot(dir.path()));
            continue;
        }
        const run_result r = run_in(dir.path(), convert_node);
        EXPECT_EQ(r.out, success);
        EXPECT_EQ(snapshot(dir.path()),
                  (std::map<std::string, std::string>{{"node.ORX", converted_for_kw_vr_22()}}));
    }
}

// The batch rerun after a kill between the delete and the rename: the next
// image's run leaves the first one's only copy as it is.
TEST(Replace, RerunAfterAStopBetweenDeleteAndRenameKeepsTheOnlyCopy)
{
    scratch_directory probe;
    write_file(probe / "first.ORX", fixture("large.ORX"));
    const auto calls = traced_calls(probe.path(), {"-cKW/VR-22", "first"});
    const auto rename = std::find(calls.begin(), calls.end(), "rename");
    ASSERT_NE(rename, calls.end());
    scratch_directory dir;
    write_file(dir / "first.ORX", fixture("large.ORX"));
    write_file(dir / "second.ORX", fixture("large.ORX"));
    // The run that is stopped dead: its rename fails, as a kill there would
    // leave it, so the copy stands alone.
    const run_result stopped = run_with_fault(dir.path(), {"-cKW/VR-22", "first"},
                                              static_cast<std::size_t>(rename - calls.begin()) + 1, EIO);
    ASSERT_EQ(stopped.status, 1);
    const auto before = snapshot(dir.path());
    ASSERT_EQ(before, (std::map<std::string, std::string>{{"QUARTZUP.TMP", fixture("large_KW-VR-22.ORX")},
                                                          {"second.ORX", fixture("large.ORX")}}));
    const run_result r = run_in(dir.path(), {"-cKW/VR-22", "second"});
    EXPECT_EQ(r.out, temp_refused);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Used both as a user and as a group ID. It is also who an unprivileged run acts as: the cases
// further down expect it as the owner of the file such a run leaves.
constexpr unsigned nobody = 65534;

// The run is root's and the planted file belongs to someone else. In the first two cases the owner
// gives it away; in the third the image has the same owner, so the owner proves nothing and the
// link count of 2 has to decide.
TEST(Replace, TemporaryFileLeftByAnotherUserIsRefused)
{
    if constexpr (windows_host) {
        GTEST_SKIP() << "Windows files have no owner that a test can set";
    } else {
        if (!running_as_root())
            GTEST_SKIP() << "planting another user's file takes root";
        const struct {
            std::string plant;
            unsigned image_owner;
        } cases[] = {
            {"their own file", 0},
            {"a second name of their file", 0},
            // Only the second name tells this one apart from a file root may use.
            {"a second name of a file of the image's owner", nobody},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.plant);
            // A shared directory, such as /tmp.
            scratch_directory dir;
            // Anyone may create files here, but the sticky bit lets only a file's owner, the
            // directory's owner or root remove or rename it.
            fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
            write_file(dir / "node.ORX", fixture("small_lf.ORX"));
            ASSERT_TRUE(set_owner(dir / "node.ORX", c.image_owner, c.image_owner));
            write_file(dir / "theirs", "their bytes");
            ASSERT_TRUE(set_owner(dir / "theirs", nobody, nobody));
            // Mode 0666 lets anyone write the file, so the refusal cannot be put down to its
            // permission bits.
            fs::permissions(dir / "theirs", fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::group_write |
                                                fs::perms::others_read | fs::perms::others_write);
            // The rename leaves the file with one name. The hard link keeps theirs as well, so
            // bytes written through QUARTZUP.TMP would show under both names.
            if (c.plant == "their own file")
                fs::rename(dir / "theirs", dir / "QUARTZUP.TMP");
            else
                fs::create_hard_link(dir / "theirs", dir / "QUARTZUP.TMP");
            expect_temp_refused(dir.path(), snapshot(dir.path()));
            unsigned user = 0, group = 0;
            // The snapshot holds no owners, so this separately checks that the refused run did not
            // take the file over.
            EXPECT_TRUE(owner_of(dir / "QUARTZUP.TMP", user, group) && user == nobody);
        }
    }
}

// The run goes on a thread of its own so that this one can time it while holding the lock. The
// order at the end matters: release first, then get, because get waits for the thread and a run
// blocked on the lock would never finish.
TEST(Replace, TemporaryFileHeldByAnotherRunIsRefusedAtOnce)
{
    scratch_directory dir;
    write_file(dir / "node.ORX", fixture("small_lf.ORX"));
    write_file(dir / "QUARTZUP.TMP", "another run's copy");
    held_file other_run(dir / "QUARTZUP.TMP");
    ASSERT_TRUE(other_run.held());
    // Taken before the thread starts, so that it cannot catch the directory halfway through the
    // run.
    const auto before = snapshot(dir.path());
    auto run = std::async(std::launch::async, [&] { expect_temp_refused(dir.path(), before); });
    // Only so that a run that waits for the lock cannot hang the suite.
    const bool returned = run.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    other_run.release();
    run.get();
    EXPECT_TRUE(returned) << "the run waited for the other run";
}

// Each case gives the image an owner, group and mode, converts it as root or as an unprivileged
// user, and compares all three afterwards. Where the group cannot be kept, the group's access has
// to go too, or a different group would gain it: 0666 becomes 0606 in the third case.
TEST(Replace, ConvertedFileKeepsTheImagesOwnerAndGroup)
{
    if constexpr (windows_host) {
        GTEST_SKIP() << "Windows files have no owner that a test can set";
    } else {
        if (!running_as_root())
            GTEST_SKIP() << "files of other users and groups take root to make";
        const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
        const fs::perms rw_r = rw | fs::perms::group_read;
        const fs::perms rw_rw_rw = rw | fs::perms::group_read | fs::perms::group_write |
                                   fs::perms::others_read | fs::perms::others_write;
        const struct {
            std::string title;
            // A new file in a set-group-ID directory takes the directory's group, so the copy
            // would start with 12345 and must be given the image's 23456.
            unsigned directory_group;
            bool set_group_id;
            unsigned image_user, image_group;
            fs::perms image_mode;
            bool unprivileged;
            // A group the unprivileged user belongs to, in the last case 34567. A file's owner may
            // give it to a group of their own without being root, which is why that case keeps
            // 0660.
            unsigned member_of;
            // The owner and group expected on node.ORX after the run; they differ from the image's
            // where an unprivileged run could not pass them on.
            unsigned user_after, group_after;
            fs::perms mode_after;
        } cases[] = {
            {"a user's private image converted by root", 0, false, nobody, nobody, rw, false, 0, nobody,
             nobody, rw},
            {"a set-group-ID directory", 12345, true, 0, 23456, rw_r, false, 0, 0, 23456, rw_r},
            // The owner cannot be given away, nor the group kept: no group access.
            {"root's image converted by another user", 0, false, 0, 0, rw_rw_rw, true, 0, nobody, nobody,
             rw | fs::perms::others_read | fs::perms::others_write},
            // The owner cannot be given away, but the group is set alone.
            {"a group-writable image converted by a member of its group", 0, false, 0, 34567,
             rw | fs::perms::group_read | fs::perms::group_write, true, 34567, nobody, 34567,
             rw | fs::perms::group_read | fs::perms::group_write},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.title);
            scratch_directory dir;
            ASSERT_TRUE(set_owner(dir.path(), 0, c.directory_group));
            // Deleting and renaming take write access to the directory, not to the file. With no
            // sticky bit here, an unprivileged run may replace even root's image.
            fs::permissions(dir.path(),
                            fs::perms::all | (c.set_group_id ? fs::perms::set_gid : fs::perms::none));
            write_file(dir / "node.ORX", fixture("small_lf.ORX"));
            ASSERT_TRUE(set_owner(dir / "node.ORX", c.image_user, c.image_group));
            fs::permissions(dir / "node.ORX", c.image_mode);
            run_options options;
            options.directory = dir.path();
            options.unprivileged = c.unprivileged;
            options.member_of = c.member_of;
            const run_result r = run_quartzup(convert_node, options);
            EXPECT_EQ(r.out, success);
            EXPECT_EQ(read_file(dir / "node.ORX"), converted_for_kw_vr_22());
            unsigned user = 0, group = 0;
            ASSERT_TRUE(owner_of(dir / "node.ORX", user, group));
            EXPECT_EQ(user, c.user_after);
            EXPECT_EQ(group, c.group_after);
            EXPECT_EQ(fs::status(dir / "node.ORX").permissions(), c.mode_after);
        }
    }
}

TEST(Replace, ConvertsOnAFileSystemThatKeepsNoModes)
{
    if constexpr (windows_host) {
        GTEST_SKIP() << "FUSE is a Linux file system interface";
    } else {
        scratch_directory dir;
        fs::create_directory(dir / "mount");
        std::string why;
        if (!mount_fuse_fat(dir / "mount", dir / "fat.img", why))
            GTEST_SKIP() << why;
        write_file(dir / "mount" / "node.ORX", fixture("small_lf.ORX"));
        // FAT is case-blind: the name that its directory holds stays.
        write_file(dir / "mount" / "other.orx", fixture("small_lf.ORX"));
        const run_result r = run_in(dir / "mount", convert_node);
        EXPECT_EQ(r.out, success);
        EXPECT_EQ(r.status, 0);
        const run_result other = run_in(dir / "mount", {"-cKW/VR-22", "other"});
        EXPECT_EQ(other.out, converted_output("other.ORX"));
        EXPECT_EQ(snapshot(dir / "mount"),
                  (std::map<std::string, std::string>{{"node.ORX", converted_for_kw_vr_22()},
                                                      {"other.orx", converted_for_kw_vr_22()}}));
        EXPECT_TRUE(unmount(dir / "mount"));
    }
}

// With a usual umask of 022, a file created with 0777 comes out as 0755, so the last mode shows
// that the bits are set on the copy and not merely asked for at its creation. The first, 0600,
// shows that a private image does not become readable to others.
TEST(Replace, ConvertedFileKeepsThePermissionBits)
{
    if (windows_host)
        GTEST_SKIP() << "Windows files have no permission bits";
    for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                                 fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all}) {
        scratch_directory dir;
        write_file(dir / "node.ORX", fixture("small_lf.ORX"));
        fs::permissions(dir / "node.ORX", mode);
        EXPECT_EQ(run_in(dir.path(), convert_node).status, 0);
        EXPECT_EQ(fs::status(dir / "node.ORX").permissions(), mode);
    }
}

TEST(Replace, WriteFailureLeavesTheImageUntouched)
{
    if (windows_host)
        GTEST_SKIP() << "no file-size limit on Windows; the fault tests fail its writes instead";
    // A file-size limit makes the writes fail as a full disk would.
    scratch_directory dir;
    write_file(dir / "node.ORX", fixture("large.ORX"));
    run_options options;
    options.directory = dir.path();
    // In bytes, and below the size of the converted large image, so the copy fails partway
    // through. The limit is given to the run alone; the test writes its fixture without it.
    options.file_size_limit = 100000;
    const run_result r = run_quartzup(convert_node, options);
    EXPECT_EQ(r.out, model_line + "Error writing output file\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "node.ORX"), fixture("large.ORX"));
    // The unfinished copy stays behind, cut off at the limit at the latest. If it were absent,
    // file_size would throw and fail the test.
    EXPECT_LE(fs::file_size(dir / "QUARTZUP.TMP"), 100000U);
}

// The number of the first host call named `name` at or after call `from`.
TEST(Replace, FailedStepsAreReportedWithTheFileWhereTheMessageSays)
{
    scratch_directory probe;
    write_file(probe / "node.ORX", fixture("small_lf.ORX"));
    const auto calls = traced_calls(probe.path(), convert_node);
    const std::size_t unlink_call = call_number(calls, "unlink");
    const struct {
        std::string title;
        std::size_t call;
        int error;
        std::string message;
        bool image_kept;
    } cases[] = {
        {"fsync of the copy", call_number(calls, "fsync"), EIO, "Error writing output file\n", true},
        {"close of the copy", call_number(calls, "close", call_number(calls, "fsync")), EIO,
         "Error writing output file\n", true},
        {"delete", unlink_call, EACCES, "Can't delete file node.ORX\n", true},
        {"rename", call_number(calls, "rename"), EACCES, "Cannot rename temporary file QUARTZUP.TMP\n",
         false},
    };
    for (const auto &c : cases) {
        // Windows renames the copy while it is still open, and so locked.
        if (windows_host && c.title == "close of the copy")
            continue;
        SCOPED_TRACE(c.title);
        scratch_directory dir;
        write_file(dir / "node.ORX", fixture("small_lf.ORX"));
        const run_result r = run_with_fault(dir.path(), convert_node, c.call, c.error);
        EXPECT_EQ(r.out, model_line + c.message);
        EXPECT_EQ(r.status, 1);
        if (c.image_kept) {
            EXPECT_EQ(read_file(dir / "node.ORX"), fixture("small_lf.ORX"));
        } else {
            EXPECT_FALSE(fs::exists(dir / "node.ORX"));
        }
        // The converted copy is complete wherever the run stopped after
        // writing it, but gone where the image was shown to be whole.
        if (c.call > unlink_call) {
            EXPECT_EQ(read_file(dir / "QUARTZUP.TMP"), converted_for_kw_vr_22());
        } else if (c.call == unlink_call) {
            EXPECT_FALSE(fs::exists(dir / "QUARTZUP.TMP"));
        }
    }
}

// The image, and QUARTZUP.TMP as an earlier run left it when `left` holds it.
void set_up(const fs::path &dir, const std::optional<std::string> &left)
{
    // Written in either case; an empty `left` means that no QUARTZUP.TMP exists, which is not the
    // same as one with no bytes.
    write_file(dir / "node.ORX", fixture("small_lf.ORX"));
    if (left)
        write_file(dir / "QUARTZUP.TMP", *left);
}

// The host calls of a run in a directory set up as `set_up` does.
std::vector<std::string> calls_with(const std::optional<std::string> &left)
{
    // A directory of its own, because the traced run really converts the image and would use up
    // the state that a test has set up. Callers pass the same `left` as in their own run, since a
    // file that is already there can change the calls and so their numbers.
    scratch_directory probe;
    set_up(probe.path(), left);
    return traced_calls(probe.path(), convert_node);
}

const std::string earlier_copy = "left by an earlier run";

// An errno that says locks are not to be had lets the run go on, provided it created the temporary
// file itself. EWOULDBLOCK says that someone else holds the lock, and EIO tells nothing about
// locks, so both refuse.
TEST(Replace, LockThatTheFileSystemCannotKeepIsDoneWithout)
{
    if (windows_host)
        GTEST_SKIP() << "Windows keeps runs apart by sharing, not by locks";
    const std::map<std::string, std::string> converted = {{"node.ORX", converted_for_kw_vr_22()}};
    // The earlier bytes are still there, which shows that the file is not emptied before its lock
    // is settled.
    const std::map<std::string, std::string> kept = {{"node.ORX", fixture("small_lf.ORX")},
                                                     {"QUARTZUP.TMP", earlier_copy}};
    // Left by this run, which holds no lock on it: another run may.
    const std::map<std::string, std::string> empty_left = {{"node.ORX", fixture("small_lf.ORX")},
                                                           {"QUARTZUP.TMP", ""}};
    const struct {
        int error;
        std::optional<std::string> left;
        std::map<std::string, std::string> after;
    } cases[] = {
        {ENOLCK, std::nullopt, converted},
        {ENOSYS, std::nullopt, converted},
        {EOPNOTSUPP, std::nullopt, converted},
        {ENOTSUP, std::nullopt, converted},
        {EINVAL, std::nullopt, converted},
        // Without locks a file that was there may be another run's copy.
        {ENOLCK, earlier_copy, kept},
        {EWOULDBLOCK, std::nullopt, empty_left},
        {EWOULDBLOCK, earlier_copy, kept},
        {EIO, std::nullopt, empty_left},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("flock errno " + std::to_string(c.error) +
                     (c.left ? ", QUARTZUP.TMP there before" : ""));
        const std::size_t lock = call_number(calls_with(c.left), "lock");
        scratch_directory dir;
        set_up(dir.path(), c.left);
        const run_result r = run_with_fault(dir.path(), convert_node, lock, c.error);
        // The expected files decide the rest: a case that ends in the converted image must also
        // print the success text and return 0.
        const bool converts = c.after == converted;
        EXPECT_EQ(r.out, converts ? success : temp_refused);
        EXPECT_EQ(r.status, converts ? 0 : 1);
        EXPECT_EQ(snapshot(dir.path()), c.after);
    }
}

// Fails the steps of taking the file one at a time, from the call after the lock up to the
// duplicate. A file that this run created must be gone afterwards; one from an earlier run must
// still be there.
TEST(Replace, RefusedTemporaryFileIsRemovedOnlyWhenThisRunMadeIt)
{
    if (windows_host)
        GTEST_SKIP() << "Windows takes the file in one call that nothing can fail halfway";
    for (const auto &left : {std::optional<std::string>(), std::optional<std::string>(earlier_copy)}) {
        const auto calls = calls_with(left);
        const std::size_t truncate = call_number(calls, "truncate");
        // Every step of taking the file after the lock, but the owner that
        // the run does without when it cannot give it.
        for (std::size_t call = call_number(calls, "lock") + 1; call <= call_number(calls, "duplicate");
             ++call) {
            // A failed chown does not refuse the file, so the checks below would not hold for it.
            if (calls[call - 1] == "chown")
                continue;
            SCOPED_TRACE("call " + std::to_string(call) + " " + calls[call - 1] +
                         (left ? " failing, QUARTZUP.TMP there before" : " failing"));
            scratch_directory dir;
            set_up(dir.path(), left);
            const run_result r = run_with_fault(dir.path(), convert_node, call, EIO);
            EXPECT_EQ(r.out, temp_refused);
            EXPECT_EQ(r.status, 1);
            std::map<std::string, std::string> after = {{"node.ORX", fixture("small_lf.ORX")}};
            // One that was there is never removed, though emptied once taken.
            if (left)
                after["QUARTZUP.TMP"] = call <= truncate ? *left : "";
            EXPECT_EQ(snapshot(dir.path()), after);
            if (left)
                continue;
            // Where no locks are kept, the file this run created goes too.
            scratch_directory lockless;
            set_up(lockless.path(), left);
            // Two faults in one run: the lock fails with ENOLCK, which the run gets over, and then
            // the step under test fails. The numbers from the trace with a working lock are used
            // for both.
            const run_result without_locks =
                run_with_faults(lockless.path(), convert_node,
                                injected_faults().fail(call_number(calls, "lock"), ENOLCK).fail(call, EIO));
            EXPECT_EQ(without_locks.out, temp_refused);
            EXPECT_EQ(snapshot(lockless.path()), after) << "without locks";
        }
    }
}

// A lock belongs to the open file and not to its name, so holding it does not prove that
// QUARTZUP.TMP still leads there. The run has to notice the change and refuse, without writing to
// the file it opened or removing whatever now has the name.
TEST(Replace, TemporaryFileRenamedAwayBeforeTheLockIsLeftAlone)
{
    if (windows_host)
        GTEST_SKIP() << "Windows shares the open file with nobody, so nobody can rename it";
    const std::string image = fixture("small_lf.ORX");
    const std::string next_copy = "the next run's copy";
    // Between this run's open and its lock another run ends and gives the
    // file its image's name, or puts a file of its own in its place.
    const struct {
        std::string title;
        std::optional<std::string> left;
        // The rename is slipped in just before the run's lock call. From QUARTZUP.TMP it takes the
        // opened file away; from next it puts a different file over it.
        std::string from, to;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"the file there before, made another image",
         earlier_copy,
         "QUARTZUP.TMP",
         "other.ORX",
         {{"node.ORX", image}, {"other.ORX", earlier_copy}}},
        {"the file this run made, made another image",
         std::nullopt,
         "QUARTZUP.TMP",
         "other.ORX",
         {{"node.ORX", image}, {"other.ORX", ""}}},
        {"the file this run made, replaced by another run's",
         std::nullopt,
         "next",
         "QUARTZUP.TMP",
         {{"node.ORX", image}, {"QUARTZUP.TMP", next_copy}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        const std::size_t lock = call_number(calls_with(c.left), "lock");
        scratch_directory dir;
        set_up(dir.path(), c.left);
        // Only the third case needs this file; in the others it would be left over and upset the
        // snapshot.
        if (c.from == "next")
            write_file(dir / "next", next_copy);
        const run_result r =
            run_with_faults(dir.path(), convert_node, injected_faults().rename_before(lock, c.from, c.to));
        // The note on standard error proves that the rename really took place, so the refusal is
        // not owed to something else.
        EXPECT_NE(r.err.find("renamed " + c.from), std::string::npos) << r.err;
        EXPECT_EQ(r.out, temp_refused);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(dir.path()), c.after);
    }
}

// Another file put under the image's name after it was read is never
// deleted: the run says so, and its converted copy stays for the user.
TEST(Replace, ImageReplacedUnderItsNameIsNeverDeleted)
{
    if (windows_host)
        GTEST_SKIP() << "a rename over an existing file fails in the harness's C library on Windows";
    scratch_directory probe;
    write_file(probe / "node.ORX", fixture("small_lf.ORX"));
    const auto calls = traced_calls(probe.path(), convert_node);
    const std::size_t check = call_number(calls, "unlink") - 1;
    ASSERT_EQ(calls[check - 1], "stat");
    scratch_directory dir;
    write_file(dir / "node.ORX", fixture("small_lf.ORX"));
    write_file(dir / "intruder", "never read");
    const run_result r = run_with_faults(dir.path(), convert_node,
                                         injected_faults().rename_before(check, "intruder", "node.ORX"));
    EXPECT_EQ(r.out, model_line + "Can't delete file node.ORX\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(dir.path()),
              (std::map<std::string, std::string>{{"node.ORX", "never read"},
                                                  {"QUARTZUP.TMP", converted_for_kw_vr_22()}}));
}

// The directory is the one the run opened, whatever its path names later:
// a folder link retargeted mid-run leaves the other folder's files alone.
TEST(Replace, FolderRetargetedMidRunIsNotFollowed)
{
    if (windows_host)
        GTEST_SKIP() << "the folder link is POSIX's; the Windows host holds its folder by a handle";
    const std::vector<std::string> convert_in_images = {"-cKW/VR-22", "images/node"};
    scratch_directory probe;
    fs::create_directory(probe / "a");
    fs::create_directory_symlink("a", probe / "images");
    write_file(probe / "a" / "node.ORX", fixture("small_lf.ORX"));
    const auto calls = traced_calls(probe.path(), convert_in_images);
    // Before the copy is made, before the delete, before the rename.
    for (const std::string before : {"truncate", "unlink", "rename"}) {
        SCOPED_TRACE("retargeted before the " + before);
        scratch_directory dir;
        fs::create_directory(dir / "a");
        fs::create_directory(dir / "b");
        fs::create_directory_symlink("a", dir / "images");
        fs::create_directory_symlink("b", dir / "retarget");
        write_file(dir / "a" / "node.ORX", fixture("small_lf.ORX"));
        write_file(dir / "b" / "node.ORX", "another folder's image");
        const run_result r = run_with_faults(
            dir.path(), convert_in_images,
            injected_faults().rename_before(call_number(calls, before), "retarget", "images"));
        EXPECT_NE(r.err.find("renamed retarget"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, converted_output("images/node.ORX"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir / "a" / "node.ORX"), converted_for_kw_vr_22());
        EXPECT_EQ(read_file(dir / "b" / "node.ORX"), "another folder's image");
        EXPECT_FALSE(fs::exists(dir / "a" / "QUARTZUP.TMP"));
        EXPECT_FALSE(fs::exists(dir / "b" / "QUARTZUP.TMP"));
        EXPECT_EQ(fs::read_symlink(dir / "images"), "b");
    }
}

// An image that is QUARTZUP.TMP under another name would be emptied as it
// is read.
TEST(Replace, ImageThatIsTheTemporaryFileIsRefused)
{
    if (windows_host)
        GTEST_SKIP() << "the link is POSIX's";
    scratch_directory dir;
    write_file(dir / "QUARTZUP.TMP", fixture("large.ORX"));
    fs::create_symlink("QUARTZUP.TMP", dir / "node.ORX");
    expect_temp_refused(dir.path(), snapshot(dir.path()));
}

// One run per image, by whatever name: C:node and ./C:node are one file on
// POSIX, with two temporary files. A lock held on the image refuses the
// run; one that the file system cannot give is done without, and on NFS,
// which locks only what is open for writing, it is taken on such a
// descriptor.
TEST(Replace, ImageLockedByAnotherRunIsRefusedByAnyName)
{
    if (windows_host)
        GTEST_SKIP() << "Windows keeps runs apart by sharing, not by locks";
    const std::vector<std::string> convert_by_drive = {"-cKW/VR-22", "./C:node"};
    {
        scratch_directory dir;
        write_file(dir / "C:node.ORX", fixture("small_lf.ORX"));
        held_file other_run(dir / "C:node.ORX");
        ASSERT_TRUE(other_run.held());
        const auto before = snapshot(dir.path());
        const run_result r = run_in(dir.path(), convert_by_drive);
        EXPECT_EQ(r.out, model_line + "Cannot create temporary file ./QUARTZUP.TMP\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    scratch_directory probe;
    write_file(probe / "C:node.ORX", fixture("small_lf.ORX"));
    const auto calls = traced_calls(probe.path(), convert_by_drive);
    const std::size_t image_lock = call_number(calls, "lock", call_number(calls, "lock"));
    for (const int error : {EBADF, ENOLCK}) {
        SCOPED_TRACE("the image's lock failing with errno " + std::to_string(error));
        scratch_directory dir;
        write_file(dir / "C:node.ORX", fixture("small_lf.ORX"));
        const run_result r =
            run_with_faults(dir.path(), convert_by_drive, injected_faults().fail(image_lock, error).trace());
        EXPECT_EQ(r.out, converted_output("./C:node.ORX"));
        EXPECT_EQ(snapshot(dir.path()),
                  (std::map<std::string, std::string>{{"C:node.ORX", converted_for_kw_vr_22()}}));
        // After EBADF the lock is tried once more, on a descriptor opened
        // for writing.
        const auto traced = calls_in_trace(r.err.substr(0, r.err.find("fault")) +
                                           r.err.substr(r.err.find('\n', r.err.find("fault")) + 1));
        EXPECT_EQ(std::count(traced.begin(), traced.end(), "lock"), error == EBADF ? 3 : 2) << r.err;
    }
}

TEST(Replace, RenameIsMadeDurableByAnFsyncOfTheDirectory)
{
    if (windows_host)
        GTEST_SKIP() << "Windows gives no handle on a directory to flush";
    scratch_directory dir;
    write_file(dir / "node.ORX", fixture("small_lf.ORX"));
    const auto calls = traced_calls(dir.path(), convert_node);
    const auto rename = std::find(calls.begin(), calls.end(), "rename");
    ASSERT_NE(rename, calls.end());
    // The locks on the copy and the image let go, then the directory, held
    // since the image was looked up, is flushed.
    EXPECT_EQ(std::vector<std::string>(rename + 1, calls.end()),
              (std::vector<std::string>{"close", "close", "fsync", "close"}));
    EXPECT_EQ(read_file(dir / "node.ORX"), converted_for_kw_vr_22());
}

} // namespace
