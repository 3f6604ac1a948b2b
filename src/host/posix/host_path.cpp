/*
 * Spells DOS paths the host's way and looks a name up regardless of case. Paths must go through
 * to_host_path first, since the other functions split at '/' alone. The case-blind search folds
 * only the last component; the directories before it must already match exactly.
 */
#include "host/posix/host_path.h"

#include "ascii_case.h"
#include "host/fault_seam.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>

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

static bool same_folded(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (upper_ascii(*a) != upper_ascii(*b))
            return false;
    // True only when both ended together: "node" does not match "node.orx".
    return *a == *b;
}

static DIR *opendir_call(const char *path)
{
    return fault_injected(host_call::read_directory) ? nullptr : ::opendir(path);
}

static const dirent *readdir_call(DIR *stream)
{
    return fault_injected(host_call::read_directory) ? nullptr : ::readdir(stream);
}

static bool closedir_call(DIR *stream)
{
    const bool refused = fault_injected(host_call::close);
    return ::closedir(stream) == 0 && !refused;
}

bool find_case_blind(host_path &path)
{
    char *slash = std::strrchr(path, '/');
    char *component = slash != nullptr ? slash + 1 : path;
    host_path directory;
    parent_directory(directory, path);

    DIR *stream = opendir_call(directory);
    if (stream == nullptr)
        return false;
    host_path found;
    int matches = 0;
    for (;;) {
        // A null entry means either the end or an error, and only errno tells which.
        errno = 0;
        const dirent *entry = readdir_call(stream);
        if (entry == nullptr)
            break;
        if (same_folded(entry->d_name, component)) {
            // Fits, because a match is exactly as long as component.
            std::strcpy(found, entry->d_name);
            ++matches;
        }
    }
    // Read before closedir, which may change errno.
    const bool read_failed = errno != 0;
    const bool closed = closedir_call(stream);
    if (read_failed || !closed || matches != 1)
        return false;
    std::strcpy(component, found);
    return true;
}
