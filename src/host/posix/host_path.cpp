#include "host/posix/host_path.h"

#include "ascii_case.h"
#include "host/fault_seam.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

void to_host_path(host_path &result, const char *path)
{
    std::size_t i = 0;
    // Stops one short to leave room for the terminator; a longer path is cut.
    for (; path[i] != '\0' && i + 1 < host_path_size; ++i)
        result[i] = path[i] == '\\' ? '/' : path[i];
    result[i] = '\0';
}

void parent_directory(host_path &result, const char *path)
{
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(result, ".");
        return;
    }
    // Counting the slash turns "/A.ORX" into "/", not an empty path.
    const std::size_t length = static_cast<std::size_t>(slash - path) + 1;
    std::memcpy(result, path, length);
    result[length] = '\0';
}

const char *last_component(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

static bool same_folded(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (upper_ascii(*a) != upper_ascii(*b))
            return false;
    // True only when both ended together: "node" does not match "node.orx".
    return *a == *b;
}

// A stream of its own on the directory, so that the run's descriptor keeps
// its place and stays open when the stream is closed.
static DIR *opendir_call(int directory)
{
    if (fault_injected(host_call::read_directory))
        return nullptr;
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR *stream = ::fdopendir(fd);
    if (stream == nullptr)
        ::close(fd);
    return stream;
}

// Not behind the seam entry by entry: the calls a run makes must not
// depend on how many files lie beside the image. Failing the open of the
// stream stands for a read that fails.
static const dirent *readdir_call(DIR *stream)
{
    return ::readdir(stream);
}

static bool closedir_call(DIR *stream)
{
    const bool refused = fault_injected(host_call::close);
    return ::closedir(stream) == 0 && !refused;
}

entry_matches match_entries(int directory, const char *name, host_path &folded_name)
{
    entry_matches matches;
    DIR *stream = opendir_call(directory);
    if (stream == nullptr)
        return matches;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir_call(stream);
        if (entry == nullptr)
            break;
        if (!same_folded(entry->d_name, name))
            continue;
        // Same length, so it fits where `name` did.
        std::strcpy(folded_name, entry->d_name);
        ++matches.folded;
        matches.exact = matches.exact || std::strcmp(entry->d_name, name) == 0;
    }
    const bool read_failed = errno != 0;
    matches.read = closedir_call(stream) && !read_failed;
    return matches;
}
