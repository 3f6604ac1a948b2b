// The image and temporary files on Windows. Both separators work natively and
// the file system is case-blind, so paths are used as merged, turned from the
// program's UTF-8 into UTF-16 for the wide calls: no ANSI call, so no name
// is ever mapped to a look-alike. Every file is written through Win32 handles
// in binary mode: the DOS text rules are the program's own, never the C
// runtime's.
#include "host/files.h"

#include "host/dos_path.h"
#include "host/fault_seam.h"

#include <initializer_list>
#include <windows.h>

namespace {
// A merged path has at most path_width bytes of UTF-8, so as many UTF-16 units.
constexpr int wide_path_size = static_cast<int>(dos_path_size);
struct open_file {
    HANDLE handle = INVALID_HANDLE_VALUE;
    wchar_t path[wide_path_size]{};
    bool made_by_this_run = false;
};
open_file image;
open_file temp;
} // namespace

// False when `path` is no valid UTF-8, as after a width cut inside a character.
static bool to_wide_path(wchar_t (&result)[wide_path_size], const char *path)
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, result, wide_path_size) > 0;
}

// Each system call once, behind the seam through which the tests fail it.

static HANDLE open_call(const wchar_t *path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    if (fault_injected(host_call::open))
        return INVALID_HANDLE_VALUE;
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

static bool close_call(HANDLE &handle)
{
    const bool refused = fault_injected(host_call::close);
    const bool closed = CloseHandle(handle) != 0;
    handle = INVALID_HANDLE_VALUE;
    return closed && !refused;
}

static bool stat_call(HANDLE handle, BY_HANDLE_FILE_INFORMATION &info)
{
    return !fault_injected(host_call::stat) && GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(handle, &info) != 0;
}

static bool truncate_call(HANDLE handle)
{
    return !fault_injected(host_call::truncate) &&
           SetFilePointer(handle, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           SetEndOfFile(handle) != 0;
}

static bool read_call(HANDLE handle, char *buffer, std::size_t size, DWORD &count)
{
    return !fault_injected(host_call::read) &&
           ReadFile(handle, buffer, static_cast<DWORD>(size), &count, nullptr) != 0;
}

static bool write_call(HANDLE handle, const char *data, std::size_t size, DWORD &count)
{
    return !fault_injected(host_call::write) &&
           WriteFile(handle, data, static_cast<DWORD>(size), &count, nullptr) != 0;
}

static bool fsync_call(HANDLE handle)
{
    return !fault_injected(host_call::fsync) && FlushFileBuffers(handle) != 0;
}

// Marks the file for deletion; it goes when the last handle to it closes.
static bool unlink_call(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return !fault_injected(host_call::unlink) &&
           SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Written through, so that the new name is on the disk when the call returns.
static bool rename_call(const wchar_t *from, const wchar_t *to)
{
    return !fault_injected(host_call::rename) && MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH) != 0;
}

// A plain file on a disk, no directory, link, device or pipe; the read-only
// attribute refuses it too, for hosts that let an administrator write one.
static bool is_writable_file(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    constexpr DWORD refused =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
    return stat_call(handle, info) && (info.dwFileAttributes & refused) == 0;
}

bool open_image_file(const char *path)
{
    if (!to_wide_path(image.path, path))
        return false;
    // Others may read and write it as they could a DOS file, but no other run
    // can delete it while this one reads it.
    HANDLE handle = open_call(image.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    if (!is_writable_file(handle)) {
        CloseHandle(handle);
        return false;
    }
    image.handle = handle;
    return true;
}

long read_image_file(char *buffer, std::size_t size)
{
    DWORD count = 0;
    if (!read_call(image.handle, buffer, size, count))
        return -1;
    return static_cast<long>(count);
}

bool close_image_file()
{
    return close_call(image.handle);
}

bool create_temp_file(const char *path)
{
    if (!to_wide_path(temp.path, path))
        return false;
    // Shared for renaming alone, so that a second run in the directory is
    // refused here while this one can still give the copy the image's name
    // before it lets go. The link itself is opened, never what it points at.
    HANDLE handle = open_call(temp.path, GENERIC_WRITE, FILE_SHARE_DELETE, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!is_writable_file(handle) || !truncate_call(handle)) {
        CloseHandle(handle);
        return false;
    }
    temp.handle = handle;
    temp.made_by_this_run = !existed;
    return true;
}

bool write_temp_file(const char *data, std::size_t size)
{
    while (size > 0) {
        DWORD count = 0;
        if (!write_call(temp.handle, data, size, count) || count == 0)
            return false;
        data += count;
        size -= count;
    }
    return true;
}

bool finish_temp_file()
{
    // The copy stays open, and so locked, until the rename is done.
    return fsync_call(temp.handle);
}

bool delete_image_file()
{
    // Shared with nobody: if any other program holds the image, it is left
    // as it is, where a plain delete would only mark it and let it vanish
    // later, once the converted copy could no longer take its name.
    HANDLE handle = open_call(image.path, DELETE, 0, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool marked = unlink_call(handle);
    if (close_call(handle) || !marked)
        return marked;
    // The mark takes effect as the handle goes, whatever the close said.
    return GetFileAttributesW(image.path) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool rename_temp_file()
{
    return rename_call(temp.path, image.path);
}

// The rename itself was written through: letting go is all that is left.
void release_and_make_rename_durable()
{
    // Not reported: the converted image is in place.
    close_call(temp.handle);
}

static bool same_file(HANDLE one, HANDLE other)
{
    BY_HANDLE_FILE_INFORMATION first{};
    BY_HANDLE_FILE_INFORMATION second{};
    return stat_call(one, first) && stat_call(other, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

void abandon_temp_file()
{
    if (temp.handle == INVALID_HANDLE_VALUE || !temp.made_by_this_run)
        return;
    // Our handle shares nothing but renaming, so the name may have been given
    // to another file since: only the file this run holds is marked.
    HANDLE name = open_call(temp.path, DELETE, FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT);
    if (name == INVALID_HANDLE_VALUE)
        return;
    if (same_file(name, temp.handle))
        unlink_call(name);
    CloseHandle(name);
    close_call(temp.handle);
}

void forget_open_files()
{
    for (HANDLE *handle : {&image.handle, &temp.handle}) {
        if (*handle != INVALID_HANDLE_VALUE)
            CloseHandle(*handle);
        *handle = INVALID_HANDLE_VALUE;
    }
}
