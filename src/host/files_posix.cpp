#include "host/files.h"

#include "host/fault_seam.h"
#include "host/host_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct image_file {
    int fd = -1;
    mode_t permissions = 0;
    host_path path{};
};
struct temp_file {
    int fd = -1;
    int lock_fd = -1;
    host_path path{};
};
image_file image;
temp_file temp;
} // namespace

constexpr mode_t permission_bits = S_IRWXU | S_IRWXG | S_IRWXO;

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

static bool fstat_call(int fd, struct stat &status)
{
    return !fault_injected(host_call::stat) && ::fstat(fd, &status) == 0;
}

static bool fsync_call(int fd)
{
    return !fault_injected(host_call::fsync) && ::fsync(fd) == 0;
}

static bool is_regular(int fd, struct stat &status)
{
    return fstat_call(fd, status) && S_ISREG(status.st_mode);
}

bool open_image_file(const char *dos_path)
{
    to_host_path(image.path, dos_path);
    // Non-blocking, so that a FIFO under the image's name cannot stall the run.
    const int flags = O_RDWR | O_NONBLOCK;
    int fd = open_call(image.path, flags);
    if (fd < 0 && errno == ENOENT && find_case_blind(image.path))
        fd = open_call(image.path, flags);
    if (fd < 0)
        return false;
    struct stat status {};
    if (!is_regular(fd, status)) {
        ::close(fd);
        return false;
    }
    image.fd = fd;
    image.permissions = status.st_mode & permission_bits;
    return true;
}

long read_image_file(char *buffer, std::size_t size)
{
    if (fault_injected(host_call::read))
        return -1;
    ssize_t count = 0;
    do
        count = ::read(image.fd, buffer, size);
    while (count < 0 && errno == EINTR);
    return static_cast<long>(count);
}

bool close_image_file()
{
    const int fd = image.fd;
    image.fd = -1;
    return close_call(fd);
}

// The name is fixed and shared by every run in the directory, so it is only
// used when it is a regular file of our own that no other run holds.
static bool take_temp_file(int fd)
{
    struct stat held {};
    struct stat named {};
    if (!is_regular(fd, held))
        return false;
    if (fault_injected(host_call::lock) || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    // Another run may have renamed the file away while we waited for it.
    if (fault_injected(host_call::stat) || ::lstat(temp.path, &named) != 0)
        return false;
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return false;
    if (fault_injected(host_call::truncate) || ::ftruncate(fd, 0) != 0)
        return false;
    if (fault_injected(host_call::chmod) || ::fchmod(fd, image.permissions) != 0)
        return false;
    // A second descriptor keeps the lock after the written one is closed.
    temp.lock_fd = fault_injected(host_call::duplicate) ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    return temp.lock_fd >= 0;
}

bool create_temp_file(const char *dos_path)
{
    to_host_path(temp.path, dos_path);
    // Never through a symbolic link, never truncated before it is ours.
    const int fd = open_call(temp.path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    if (!take_temp_file(fd)) {
        ::close(fd);
        return false;
    }
    temp.fd = fd;
    return true;
}

bool write_temp_file(const char *data, std::size_t size)
{
    while (size > 0) {
        if (fault_injected(host_call::write))
            return false;
        const ssize_t count = ::write(temp.fd, data, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        data += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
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
    return !fault_injected(host_call::unlink) && ::unlink(image.path) == 0;
}

bool rename_temp_file()
{
    return !fault_injected(host_call::rename) && std::rename(temp.path, image.path) == 0;
}

void release_temp_file()
{
    // Failures here are not reported: the converted image is already in place.
    close_call(temp.lock_fd);
    temp.lock_fd = -1;

    host_path directory;
    std::strcpy(directory, image.path);
    char *slash = std::strrchr(directory, '/');
    if (slash == nullptr)
        std::strcpy(directory, ".");
    else
        slash[1] = '\0';
    const int fd = open_call(directory, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        fsync_call(fd);
        close_call(fd);
    }
}

void forget_open_files()
{
    for (int *fd : {&image.fd, &temp.fd, &temp.lock_fd}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}
