#include "host/files.h"

#include "host/fault_seam.h"
#include "host/posix/host_path.h"

#include <cerrno>
#include <cstdio>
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
    int fd = -1;
    mode_t permissions = 0;
    uid_t owner = 0;
    gid_t group = 0;
    host_path path{};
};
struct temp_file {
    int fd = -1;
    int lock_fd = -1;
    off_t written = 0;
    off_t written_back = 0; // where the last write-back that was started ended
    bool made_by_this_run = false;
    host_path path{};
};
image_file image;
temp_file temp;
} // namespace

constexpr mode_t permission_bits = S_IRWXU | S_IRWXG | S_IRWXO;

// Each system call whose outcome the run acts on, once, behind the seam
// through which the tests fail it; a retry after EINTR sits here too. The
// closes on the way out of a refusal are not: their outcome changes nothing.

static int open_call(const char *path, int flags, mode_t mode = 0)
{
    if (fault_injected(host_call::open))
        return -1;
    int fd = 0;
    do
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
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

static bool lstat_call(const char *path, struct stat &status)
{
    return !fault_injected(host_call::stat) && ::lstat(path, &status) == 0;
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

static bool unlink_call(const char *path)
{
    return !fault_injected(host_call::unlink) && ::unlink(path) == 0;
}

static bool rename_call(const char *from, const char *to)
{
    return !fault_injected(host_call::rename) && std::rename(from, to) == 0;
}

bool open_image_file(const char *path)
{
    to_host_path(image.path, path);
    // Non-blocking, so that a FIFO under the image's name cannot stall the run.
    const int flags = O_RDWR | O_NONBLOCK;
    int fd = open_call(image.path, flags);
    if (fd < 0 && errno == ENOENT && find_case_blind(image.path))
        fd = open_call(image.path, flags);
    if (fd < 0)
        return false;
    struct stat status {};
    if (!fstat_call(fd, status) || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    image.fd = fd;
    image.permissions = status.st_mode & permission_bits;
    image.owner = status.st_uid;
    image.group = status.st_gid;
    return true;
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
    return chown_call(fd, image.owner, image.group) || chown_call(fd, static_cast<uid_t>(-1), image.group);
}

// The image's permission bits, but no group access where the group is not
// the image's.
static bool give_image_permissions(int fd, bool group_kept)
{
    mode_t permissions = image.permissions;
    if (!group_kept)
        permissions &= ~static_cast<mode_t>(S_IRWXG);
    if (chmod_call(fd, permissions))
        return true;
    // Some file systems keep no modes at all (FUSE FAT, MTP): there is nothing
    // to carry over, and the copy is this run's own file.
    return errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSUP;
}

static bool same_file(const struct stat &one, const struct stat &other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A file of this run's own making is safe to use; one that was there before
// only when it is a regular file with no second name, of the running user or
// the image's owner, and still the one the name gives: another run may have
// renamed it away before we held it.
static bool is_safe_temp_file(int fd, bool existed)
{
    struct stat held {};
    struct stat named {};
    if (!fstat_call(fd, held) || !S_ISREG(held.st_mode))
        return false;
    if (existed && (held.st_nlink != 1 || (held.st_uid != ::geteuid() && held.st_uid != image.owner)))
        return false;
    return lstat_call(temp.path, named) && same_file(named, held);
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
    if (fstat_call(fd, held) && lstat_call(temp.path, named) && same_file(named, held))
        unlink_call(temp.path);
}

bool create_temp_file(const char *path)
{
    to_host_path(temp.path, path);
    // Never through a symbolic link, never truncated before it is ours.
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK;
    bool existed = false;
    int fd = open_call(temp.path, flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd < 0 && errno == EEXIST) {
        existed = true;
        fd = open_call(temp.path, flags);
    }
    if (fd < 0)
        return false;
    // The name is fixed and shared by every run in the directory. Where no
    // locks are kept, a file that was there may be another run's copy in the
    // making: only a file this run created is safe from other runs then.
    const lock_outcome lock = lock_call(fd);
    const bool ours = lock == lock_outcome::held || (lock == lock_outcome::no_locks && !existed);
    if (!ours || !take_temp_file(fd, existed)) {
        if (ours && !existed)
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

bool delete_image_file()
{
    return unlink_call(image.path);
}

bool rename_temp_file()
{
    return rename_call(temp.path, image.path);
}

void release_and_make_rename_durable()
{
    // Failures here are not reported: the converted image is already in place.
    close_call(temp.lock_fd);
    temp.lock_fd = -1;
    host_path directory;
    parent_directory(directory, image.path);
    const int fd = open_call(directory, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync_call(fd);
        close_call(fd);
    }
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
    for (int *fd : {&image.fd, &temp.fd, &temp.lock_fd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}
