#include "host/files.h"

#include "host/complete_copy.h"
#include "host/fault_seam.h"
#include "host/posix/host_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Images pass 2 GiB, and file systems hand out inode numbers past 2^32: a
// build with 32-bit file offsets would refuse such an image or cut its copy
// short, so it must not compile at all.
static_assert(sizeof(off_t) >= 8 && sizeof(ino_t) >= 8, "build with _FILE_OFFSET_BITS=64");

namespace {
struct image_file {
    int fd = -1;          // open for reading only
    int lock_fd = -1;     // holds the lock on it from the temporary file's creation to the end
    int directory = -1;   // the directory that holds it, for every call after the lookup
    struct stat entry {}; // the directory entry itself, which the delete must still find
    struct stat file {};  // the file read, which the temporary file must never be
    host_path name{};     // the entry's name as the directory holds it
};
struct temp_file {
    int fd = -1;
    int lock_fd = -1;
    off_t written = 0;
    off_t written_back = 0; // where the last write-back that was started ended
    bool made_by_this_run = false;
    host_path name{};
};
image_file image;
temp_file temp;
} // namespace

constexpr mode_t permission_bits = S_IRWXU | S_IRWXG | S_IRWXO;

// Each system call whose outcome the run acts on, once, behind the seam
// through which the tests fail it; a retry after EINTR sits here too. The
// closes on the way out of a refusal are not: their outcome changes nothing.

// Every path but the directory's is taken relative to the directory that
// was opened, so that nothing can swap the folder under the run.
static int open_call(int directory, const char *path, int flags, mode_t mode = 0)
{
    if (fault_injected(host_call::open))
        return -1;
    int fd = 0;
    do
        fd = ::openat(directory, path, flags | O_CLOEXEC | O_NOCTTY, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

static bool close_call(int fd)
{
    if (fault_injected(host_call::close)) {
        ::close(fd);
        return false;
    }
    // Linux releases the descriptor even when close reports EINTR: never retry.
    return ::close(fd) == 0;
}

static long read_call(int fd, char *buffer, std::size_t size)
{
    if (fault_injected(host_call::read))
        return -1;
    ssize_t count = 0;
    do
        count = ::read(fd, buffer, size);
    while (count < 0 && errno == EINTR);
    return static_cast<long>(count);
}

static ssize_t write_call(int fd, const char *data, std::size_t size)
{
    if (fault_injected(host_call::write))
        return -1;
    ssize_t count = 0;
    do
        count = ::write(fd, data, size);
    while (count < 0 && errno == EINTR);
    return count;
}

static bool fstat_call(int fd, struct stat &status)
{
    return !fault_injected(host_call::stat) && ::fstat(fd, &status) == 0;
}

// The entry itself, never what a symbolic link points at.
static bool lstat_call(int directory, const char *name, struct stat &status)
{
    return !fault_injected(host_call::stat) && ::fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

static bool stat_call(int directory, const char *name, struct stat &status)
{
    return !fault_injected(host_call::stat) && ::fstatat(directory, name, &status, 0) == 0;
}

// Whether the user may write the file, as an open for writing would judge
// (root included), without opening it so: the image is only ever read.
static bool access_call(int directory, const char *name)
{
    return !fault_injected(host_call::access) && ::faccessat(directory, name, W_OK, AT_EACCESS) == 0;
}

static long pread_call(int fd, char *buffer, std::size_t size, off_t offset)
{
    if (fault_injected(host_call::read))
        return -1;
    ssize_t count = 0;
    do
        count = ::pread(fd, buffer, size, offset);
    while (count < 0 && errno == EINTR);
    return static_cast<long>(count);
}

static bool fsync_call(int fd)
{
    return !fault_injected(host_call::fsync) && ::fsync(fd) == 0;
}

enum class lock_outcome { held, no_locks, refused };

// Refuses at once when another run holds the lock: a batch never hangs. A
// file system that keeps no locks (NFS without its lock service, some FUSE
// mounts) says so, and that is no reason to refuse a conversion.
static lock_outcome lock_call(int fd)
{
    if (!fault_injected(host_call::lock) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return lock_outcome::held;
    for (const int no_locks : {ENOLCK, ENOSYS, EOPNOTSUPP, ENOTSUP, EINVAL})
        if (errno == no_locks)
            return lock_outcome::no_locks;
    return lock_outcome::refused;
}

static bool truncate_call(int fd)
{
    return !fault_injected(host_call::truncate) && ::ftruncate(fd, 0) == 0;
}

static bool chown_call(int fd, uid_t owner, gid_t group)
{
    return !fault_injected(host_call::chown) && ::fchown(fd, owner, group) == 0;
}

static bool chmod_call(int fd, mode_t mode)
{
    return !fault_injected(host_call::chmod) && ::fchmod(fd, mode) == 0;
}

static int duplicate_call(int fd)
{
    return fault_injected(host_call::duplicate) ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Only a hint to the kernel: a file system that cannot take it loses nothing.
static bool write_back_call([[maybe_unused]] int fd, [[maybe_unused]] off_t from,
                            [[maybe_unused]] off_t length)
{
    if (fault_injected(host_call::sync_range))
        return false;
#ifdef __linux__
    if (::sync_file_range(fd, from, length, SYNC_FILE_RANGE_WRITE) == 0)
        return true;
    return errno == ENOSYS || errno == EINVAL || errno == ESPIPE || errno == EOPNOTSUPP;
#else
    return true;
#endif
}

static bool unlink_call(int directory, const char *name)
{
    return !fault_injected(host_call::unlink) && ::unlinkat(directory, name, 0) == 0;
}

static bool rename_call(int directory, const char *from, const char *to)
{
    return !fault_injected(host_call::rename) && ::renameat(directory, from, directory, to) == 0;
}

static bool same_file(const struct stat &one, const struct stat &other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Where no entry has a name: the directory or the entry is missing.
static bool no_such_entry()
{
    return errno == ENOENT || errno == ENOTDIR;
}

// The name of the entry in image.directory that `name` gives: itself when
// it is there, else, when `case_blind`, the one entry that matches it so.
static image_lookup find_entry(const char *name, bool case_blind)
{
    struct stat entry {};
    if (lstat_call(image.directory, name, entry)) {
        std::strcpy(image.name, name);
        // A case-blind file system finds the entry under any spelling: the
        // delete and the rename keep the one its directory holds.
        host_path spelled;
        const entry_matches matches = match_entries(image.directory, name, spelled);
        if (matches.read && !matches.exact && matches.folded == 1)
            std::strcpy(image.name, spelled);
        return image_lookup::opened;
    }
    if (!no_such_entry())
        return image_lookup::refused;
    if (!case_blind)
        return image_lookup::absent;
    const entry_matches matches = match_entries(image.directory, name, image.name);
    if (!matches.read || matches.folded > 1)
        return image_lookup::refused;
    return matches.folded == 1 ? image_lookup::opened : image_lookup::absent;
}

// Opens the entry found, for reading only: only a regular file that the
// user may write (where it is to be converted), still the entry that was
// found once it is open.
static bool open_entry(image_use use)
{
    // Non-blocking, so that a FIFO under the image's name cannot stall the run.
    const int fd = open_call(image.directory, image.name, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat named {};
    const bool taken = fstat_call(fd, image.file) && S_ISREG(image.file.st_mode) &&
                       (use == image_use::check || access_call(image.directory, image.name)) &&
                       lstat_call(image.directory, image.name, image.entry) &&
                       (S_ISLNK(image.entry.st_mode) ? stat_call(image.directory, image.name, named)
                                                     : (named = image.entry, true)) &&
                       same_file(named, image.file);
    if (!taken) {
        ::close(fd);
        return false;
    }
    image.fd = fd;
    return true;
}

image_lookup open_image_file(const char *path, const char *typed, image_use use)
{
    host_path host;
    to_host_path(host, path);
    host_path directory;
    parent_directory(directory, host);
    if (image.directory >= 0)
        ::close(image.directory);
    image.directory = open_call(AT_FDCWD, directory, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (image.directory < 0)
        return no_such_entry() ? image_lookup::absent : image_lookup::refused;
    image_lookup found = image_lookup::absent;
    if (typed != nullptr) {
        host_path spelled;
        to_host_path(spelled, typed);
        found = find_entry(last_component(spelled), false);
    }
    if (found == image_lookup::absent)
        found = find_entry(last_component(host), true);
    if (found == image_lookup::opened && !open_entry(use))
        found = image_lookup::refused;
    if (found != image_lookup::opened) {
        ::close(image.directory);
        image.directory = -1;
    }
    return found;
}

long read_image_file(char *buffer, std::size_t size)
{
    return read_call(image.fd, buffer, size);
}

bool close_image_file()
{
    const int fd = image.fd;
    image.fd = -1;
    return close_call(fd);
}

// The copy takes the image's owner and group, so that the conversion gives
// nobody access and takes none away. A user who is not root cannot give the
// owner away: then the group at least. False when not even that was kept.
static bool give_image_owner(int fd)
{
    return chown_call(fd, image.file.st_uid, image.file.st_gid) ||
           chown_call(fd, static_cast<uid_t>(-1), image.file.st_gid);
}

// The image's permission bits, but no group access where the group is not
// the image's.
static bool give_image_permissions(int fd, bool group_kept)
{
    mode_t permissions = image.file.st_mode & permission_bits;
    if (!group_kept)
        permissions &= ~static_cast<mode_t>(S_IRWXG);
    if (chmod_call(fd, permissions))
        return true;
    // Some file systems keep no modes at all (FUSE FAT, MTP): there is nothing
    // to carry over, and the copy is this run's own file.
    return errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP;
}

// The temporary file that was there holds a whole converted image: the
// only copy of one whose run was stopped between the delete and the rename.
static bool holds_converted_image(int fd)
{
    end_record_scan scan;
    char block[64 * 1024];
    for (off_t offset = 0;;) {
        const long count = pread_call(fd, block, sizeof block, offset);
        // Unreadable, it might be one: it is left alone.
        if (count < 0)
            return true;
        if (count == 0)
            return false;
        scan_for_end_records(scan, block, static_cast<std::size_t>(count));
        if (holds_complete_copy(scan))
            return true;
        offset += count;
    }
}

// A file of this run's own making is safe to use; one that was there before
// only when it is a regular file with no second name, of the running user or
// the image's owner, that holds no converted image, and still the one the
// name gives: another run may have renamed it away before we held it. Never
// the image itself, reached through a link under the image's name.
static bool is_safe_temp_file(int fd, bool existed)
{
    struct stat held {};
    struct stat named {};
    if (!fstat_call(fd, held) || !S_ISREG(held.st_mode) || same_file(held, image.file))
        return false;
    if (existed && (held.st_nlink != 1 || (held.st_uid != ::geteuid() && held.st_uid != image.file.st_uid)))
        return false;
    if (existed && holds_converted_image(fd))
        return false;
    return lstat_call(image.directory, temp.name, named) && same_file(named, held);
}

// Takes the file at `fd`, safe from other runs by now: emptied before it gets
// the image's owner and mode, so that old contents never do, and a second
// descriptor that keeps the lock after the written one is closed.
static bool take_temp_file(int fd, bool existed)
{
    if (!is_safe_temp_file(fd, existed) || !truncate_call(fd))
        return false;
    if (!give_image_permissions(fd, give_image_owner(fd)))
        return false;
    temp.lock_fd = duplicate_call(fd);
    return temp.lock_fd >= 0;
}

// A refused run leaves no file of its own making behind, but removes the name
// only while it still names the file this run created and holds. Should the
// removal fail, the refusal that follows says all there is to say.
static void remove_own_temp_file(int fd)
{
    struct stat held {};
    struct stat named {};
    if (fstat_call(fd, held) && lstat_call(image.directory, temp.name, named) && same_file(named, held))
        unlink_call(image.directory, temp.name);
}

// The image is locked too, so that a run on the same file under another
// name (C:node and ./C:node have two temporary files) is refused as well.
// The lock needs no write access on the local file systems; NFS takes a
// flock as a byte-range lock, which does, and then it is taken on a
// descriptor opened for writing that never writes.
static lock_outcome lock_image()
{
    image.lock_fd = duplicate_call(image.fd);
    if (image.lock_fd < 0)
        return lock_outcome::refused;
    lock_outcome lock = lock_call(image.lock_fd);
    if (lock == lock_outcome::refused && errno == EBADF) {
        ::close(image.lock_fd);
        image.lock_fd = open_call(image.directory, image.name, O_WRONLY | O_NONBLOCK);
        struct stat held {};
        if (image.lock_fd < 0 || !fstat_call(image.lock_fd, held) || !same_file(held, image.file))
            return lock_outcome::refused;
        lock = lock_call(image.lock_fd);
    }
    // A run that held the lock until now has put its converted image under
    // the name: this run read the one it replaced.
    return lock == lock_outcome::refused || !image_still_in_place() ? lock_outcome::refused : lock;
}

bool create_temp_file(const char *path)
{
    host_path host;
    to_host_path(host, path);
    std::strcpy(temp.name, last_component(host));
    // Never through a symbolic link, never truncated before it is ours; read
    // too, to see what a file that was there holds.
    constexpr int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK;
    bool existed = false;
    int fd = open_call(image.directory, temp.name, flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno == EEXIST) {
        existed = true;
        fd = open_call(image.directory, temp.name, flags);
    }
    if (fd < 0)
        return false;
    // The name is fixed and shared by every run in the directory. Where no
    // locks are kept, a file that was there may be another run's copy in the
    // making: only a file this run created is safe from other runs then.
    const lock_outcome lock = lock_call(fd);
    const bool ours = (lock == lock_outcome::held || (lock == lock_outcome::no_locks && !existed)) &&
                      lock_image() != lock_outcome::refused;
    if (!ours || !take_temp_file(fd, existed)) {
        if (lock != lock_outcome::refused && !existed)
            remove_own_temp_file(fd);
        ::close(fd);
        return false;
    }
    temp.fd = fd;
    temp.written = temp.written_back = 0;
    temp.made_by_this_run = !existed;
    return true;
}

// The copy's write-back starts every few MiB, so that the disk writes while
// the rest is read; the fsync before the replace still waits for all of it.
constexpr off_t write_back_step = off_t{4} << 20;

bool write_temp_file(const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t count = write_call(temp.fd, data, size);
        if (count <= 0)
            return false;
        data += count;
        size -= static_cast<std::size_t>(count);
        temp.written += count;
    }
    if (temp.written - temp.written_back < write_back_step)
        return true;
    const off_t from = temp.written_back;
    temp.written_back = temp.written;
    return write_back_call(temp.fd, from, temp.written - from);
}

bool finish_temp_file()
{
    const int fd = temp.fd;
    temp.fd = -1;
    if (!fsync_call(fd)) {
        ::close(fd);
        return false;
    }
    return close_call(fd);
}

// The entry the run opened, the link itself where the image was named
// through one, is still under the image's name.
bool image_still_in_place()
{
    struct stat named {};
    return lstat_call(image.directory, image.name, named) && same_file(named, image.entry) &&
           named.st_mode == image.entry.st_mode;
}

bool delete_image_file()
{
    // Another entry under the name was never read: it stays. Between this
    // check and the delete lies one system call, a window no path can close.
    return image_still_in_place() && unlink_call(image.directory, image.name);
}

bool rename_temp_file()
{
    return rename_call(image.directory, temp.name, image.name);
}

void release_and_make_rename_durable()
{
    // Failures here are not reported: the converted image is already in place.
    for (int *fd : {&temp.lock_fd, &image.lock_fd}) {
        if (*fd >= 0)
            close_call(*fd);
        *fd = -1;
    }
    fsync_call(image.directory);
    close_call(image.directory);
    image.directory = -1;
}

void abandon_temp_file()
{
    // Held by either descriptor: the lock belongs to the file, not to one of them.
    const int fd = temp.fd >= 0 ? temp.fd : temp.lock_fd;
    if (fd >= 0 && temp.made_by_this_run)
        remove_own_temp_file(fd);
}

void forget_open_files()
{
    for (int *fd : {&image.fd, &image.lock_fd, &image.directory, &temp.fd, &temp.lock_fd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}
