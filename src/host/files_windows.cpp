// The image and temporary files on Windows. Both separators work natively and
// the file system is case-blind, so paths are used as merged. Every file is
// written through Win32 handles in binary mode: the DOS text rules are the
// program's own, never the C runtime's.
#include "host/files.h"

#include "host/fault_seam.h"

#include <cstring>
#include <initializer_list>
#include <windows.h>

namespace {
struct open_file {
    HANDLE handle = INVALID_HANDLE_VALUE;
    char path[MAX_PATH]{};
};
open_file image;
open_file temp;
} // namespace

static void copy_path(char (&result)[MAX_PATH], const char *dos_path)
{
    std::strncpy(result, dos_path, MAX_PATH - 1);
    result[MAX_PATH - 1] = '\0';
}

static HANDLE open_call(const char *path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    if (fault_injected(host_call::open))
        return INVALID_HANDLE_VALUE;
    return CreateFileA(path, access, share, nullptr, disposition, flags, nullptr);
}

static bool close_call(HANDLE &handle)
{
    const bool refused = fault_injected(host_call::close);
    const bool closed = CloseHandle(handle) != 0;
    handle = INVALID_HANDLE_VALUE;
    return closed && !refused;
}

// A plain file on a disk: no directory, link, device or pipe.
static bool is_regular(HANDLE handle, BY_HANDLE_FILE_INFORMATION &info)
{
    if (fault_injected(host_call::stat) || GetFileType(handle) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(handle, &info) == 0)
        return false;
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool open_image_file(const char *dos_path)
{
    copy_path(image.path, dos_path);
    // Others may read and write it as they could a DOS file, but no other run
    // can delete it while this one reads it.
    HANDLE handle = open_call(image.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Windows itself refuses to open a read-only file for writing; say so
    // here too, for hosts that let an administrator do it.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!is_regular(handle, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        CloseHandle(handle);
        return false;
    }
    image.handle = handle;
    return true;
}

long read_image_file(char *buffer, std::size_t size)
{
    DWORD count = 0;
    if (fault_injected(host_call::read) ||
        ReadFile(image.handle, buffer, static_cast<DWORD>(size), &count, nullptr) == 0)
        return -1;
    return static_cast<long>(count);
}

bool close_image_file()
{
    return close_call(image.handle);
}

bool create_temp_file(const char *dos_path)
{
    copy_path(temp.path, dos_path);
    // Shared for renaming alone, so that a second run in the directory is
    // refused here while this one can still give the copy the image's name
    // before it lets go. The link itself is opened, never what it points at.
    HANDLE handle = open_call(temp.path, GENERIC_WRITE, FILE_SHARE_DELETE, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!is_regular(handle, info) || fault_injected(host_call::truncate) ||
        SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        SetEndOfFile(handle) == 0) {
        CloseHandle(handle);
        return false;
    }
    temp.handle = handle;
    return true;
}

bool write_temp_file(const char *data, std::size_t size)
{
    while (size > 0) {
        DWORD count = 0;
        if (fault_injected(host_call::write) ||
            WriteFile(temp.handle, data, static_cast<DWORD>(size), &count, nullptr) == 0 || count == 0)
            return false;
        data += count;
        size -= count;
    }
    return true;
}

bool finish_temp_file()
{
    // The copy stays open, and so locked, until release_temp_file.
    return !fault_injected(host_call::fsync) && FlushFileBuffers(temp.handle) != 0;
}

bool delete_image_file()
{
    return !fault_injected(host_call::unlink) && DeleteFileA(image.path) != 0;
}

bool rename_temp_file()
{
    return !fault_injected(host_call::rename) && MoveFileA(temp.path, image.path) != 0;
}

void release_temp_file()
{
    // Not reported: the converted image is in place.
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
