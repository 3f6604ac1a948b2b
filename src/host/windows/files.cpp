// The image and temporary files on Windows. Both separators work natively and
// the file system is case-blind, so the directory's path is used as merged,
// turned from the program's UTF-8 into UTF-16 for the wide calls: no ANSI
// call, so no name is ever mapped to a look-alike. The directory is opened
// once; every later open, the delete and the rename are made relative to
// that handle, through ntdll, since Win32 has no call that takes one. Every
// file is written through handles in binary mode: the DOS text rules are
// the program's own, never the C runtime's.
#include "host/files.h"

#include "host/complete_copy.h"
#include "host/dos_path.h"
#include "host/fault_seam.h"

#include <cwchar>
#include <initializer_list>
#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

// ntdll's directory listing, which no header of the user-mode SDK declares.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                                               FILE_INFORMATION_CLASS, BOOLEAN, PUNICODE_STRING, BOOLEAN);

namespace {
// A path of UTF-8 has at most as many UTF-16 units as it has bytes.
constexpr int wide_path_size = static_cast<int>(long_path_size);
using wide_path = wchar_t[wide_path_size];

// A file as the volume knows it, whatever its names.
struct file_identity {
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
    bool operator==(const file_identity &) const = default;
};

struct image_file {
    HANDLE handle = INVALID_HANDLE_VALUE;    // open for reading only
    HANDLE directory = INVALID_HANDLE_VALUE; // the directory that holds it, for every call after the lookup
    file_identity entry;                     // the directory entry itself, which the delete must still find
    file_identity file;                      // the file read, which the temporary file must never be
    wide_path name{};                        // the entry's name as the directory holds it
};
struct temp_file {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool made_by_this_run = false;
};
image_file image;
temp_file temp;

// The outcomes of ntdll's calls that the run tells apart.
constexpr NTSTATUS access_denied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS name_invalid = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS name_not_found = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS path_not_found = static_cast<NTSTATUS>(0xC000003A);

// The copy's FILE_RENAME_INFORMATION, with room for any name.
struct rename_information {
    FILE_RENAME_INFO head;
    wide_path rest;
};
rename_information renamed_to;
} // namespace

// False when `path` is no valid UTF-8, as after a width cut inside a character.
static bool to_wide_path(wide_path &result, const char *path)
{
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, result, wide_path_size) > 0;
}

static const wchar_t *last_component(const wchar_t *path)
{
    const wchar_t *name = path;
    for (const wchar_t *c = path; *c != L'\0'; ++c)
        if (*c == L'\\' || *c == L'/')
            name = c + 1;
    // A drive-relative path, such as C:node.ORX.
    if (name == path && path[0] != L'\0' && path[1] == L':')
        name = path + 2;
    return name;
}

// The directory that `path` names its last component in: what comes before
// that component, "." where nothing does, and "C:." for a drive's own.
static void directory_of(wide_path &directory, const wchar_t *path)
{
    const auto length = static_cast<std::size_t>(last_component(path) - path);
    std::wmemcpy(directory, path, length);
    directory[length] = L'\0';
    if (length == 0 || directory[length - 1] == L':')
        std::wcscpy(directory + length, L".");
}

// Opens `name`, one component, in the directory held, never through the
// directory's path again. Synchronous, as a Win32 handle is.
static HANDLE open_in_directory(const wchar_t *name, ACCESS_MASK access, ULONG share, ULONG disposition,
                                ULONG options, NTSTATUS &status, ULONG_PTR *outcome = nullptr)
{
    const std::size_t bytes = std::wcslen(name) * sizeof(wchar_t);
    status = name_invalid;
    if (bytes >= 0xFFFF)
        return INVALID_HANDLE_VALUE;
    UNICODE_STRING text{static_cast<USHORT>(bytes), static_cast<USHORT>(bytes), const_cast<wchar_t *>(name)};
    OBJECT_ATTRIBUTES attributes{};
    attributes.Length = sizeof attributes;
    attributes.RootDirectory = image.directory;
    attributes.ObjectName = &text;
    attributes.Attributes = OBJ_CASE_INSENSITIVE;
    IO_STATUS_BLOCK io{};
    HANDLE handle = INVALID_HANDLE_VALUE;
    status = NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                          share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (status < 0)
        return INVALID_HANDLE_VALUE;
    if (outcome != nullptr)
        *outcome = io.Information;
    return handle;
}

// Each system call whose outcome the run acts on, once, behind the seam
// through which the tests fail it. The closes on the way out of a refusal
// are not: their outcome changes nothing.

// Shared for reading and writing, not for deleting: while a conversion
// holds it, nobody can move the folder away or put another in its place. A
// check, which replaces nothing, shares all.
static HANDLE open_directory_call(const wchar_t *path, ULONG share)
{
    if (fault_injected(host_call::open)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

static HANDLE open_call(const wchar_t *name, ACCESS_MASK access, ULONG share, ULONG disposition,
                        ULONG options, NTSTATUS &status, ULONG_PTR *outcome = nullptr)
{
    if (fault_injected(host_call::open)) {
        status = access_denied;
        return INVALID_HANDLE_VALUE;
    }
    return open_in_directory(name, access, share, disposition, options, status, outcome);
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

// The name of the one entry that `name` matches, long or short, in any case,
// as the directory holds it.
static bool read_directory_call(const wchar_t *name, wide_path &held)
{
    if (fault_injected(host_call::read_directory))
        return false;
    const std::size_t bytes = std::wcslen(name) * sizeof(wchar_t);
    UNICODE_STRING pattern{static_cast<USHORT>(bytes), static_cast<USHORT>(bytes),
                           const_cast<wchar_t *>(name)};
    // No name holds a wildcard, so the name matches itself alone.
    struct {
        FILE_BOTH_DIR_INFORMATION head;
        wchar_t rest[MAX_PATH];
    } found{};
    IO_STATUS_BLOCK io{};
    const NTSTATUS status =
        NtQueryDirectoryFile(image.directory, nullptr, nullptr, nullptr, &io, &found, sizeof found,
                             FileBothDirectoryInformation, TRUE, &pattern, TRUE);
    const std::size_t units = found.head.FileNameLength / sizeof(wchar_t);
    if (status < 0 || units == 0 || units >= wide_path_size)
        return false;
    std::wmemcpy(held, found.head.FileName, units);
    held[units] = L'\0';
    return true;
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

// Renames the file held to `name` in the directory held, never over
// another file. Through ntdll: Wine's SetFileInformationByHandle takes a
// relative name as one relative to the current directory.
static bool rename_call(HANDLE handle, const wchar_t *name)
{
    if (fault_injected(host_call::rename))
        return false;
    const std::size_t units = std::wcslen(name);
    renamed_to.head.ReplaceIfExists = FALSE;
    renamed_to.head.RootDirectory = image.directory;
    renamed_to.head.FileNameLength = static_cast<DWORD>(units * sizeof(wchar_t));
    std::wmemcpy(renamed_to.head.FileName, name, units + 1);
    IO_STATUS_BLOCK io{};
    return NtSetInformationFile(handle, &io, &renamed_to, sizeof renamed_to, FileRenameInformation) >= 0;
}

static file_identity identity_of(const BY_HANDLE_FILE_INFORMATION &info)
{
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Where no entry has a name: the directory or the entry is missing.
static bool no_such_entry(NTSTATUS status)
{
    return status == name_not_found || status == path_not_found;
}

constexpr std::size_t longest_name = 255;

// A plain file on a disk, no directory, link or device; the read-only
// attribute refuses it too, for hosts that let an administrator write one.
constexpr DWORD refused_attributes =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;

// Whether the user may write the file that `name` gives, as the open for
// reading and writing of earlier versions judged it: the file's access list
// and another program that lets nobody write it refuse it alike. The handle
// asks for writing but is never written, and it is closed at once.
static bool may_write(const wchar_t *name)
{
    NTSTATUS status = 0;
    HANDLE probe = open_call(name, FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             FILE_OPEN, FILE_NON_DIRECTORY_FILE, status);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same = stat_call(probe, info) && identity_of(info) == image.file;
    CloseHandle(probe);
    return same;
}

// Opens the entry `name` of the directory held for reading only, through a
// symbolic link, as the image; only a regular file, and for a conversion
// one that the user may write.
static image_lookup open_entry(const wchar_t *name, image_use use)
{
    // A colon names a stream of a file, never an entry; and no file system
    // of Windows' holds a longer name, which Wine calls missing.
    if (std::wcschr(name, L':') != nullptr || std::wcslen(name) > longest_name)
        return image_lookup::refused;
    // Others may read and write it as they could a DOS file, but nobody can
    // rename or delete it while a conversion reads it; a check shares all.
    const ULONG share = use == image_use::check ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                                : FILE_SHARE_READ | FILE_SHARE_WRITE;
    NTSTATUS status = 0;
    HANDLE handle = open_call(name, GENERIC_READ, share, FILE_OPEN,
                              FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, status);
    if (handle == INVALID_HANDLE_VALUE)
        return no_such_entry(status) ? image_lookup::absent : image_lookup::refused;
    BY_HANDLE_FILE_INFORMATION info{};
    bool taken = stat_call(handle, info);
    image.entry = image.file = identity_of(info);
    // A link: the delete and the rename act on it, the reads on what it names.
    if (taken && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        handle = open_call(name, GENERIC_READ, share, FILE_OPEN, FILE_NON_DIRECTORY_FILE, status);
        taken = handle != INVALID_HANDLE_VALUE && stat_call(handle, info);
        image.file = identity_of(info);
    }
    taken = taken &&
            (use == image_use::check ? (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
                                     : (info.dwFileAttributes & refused_attributes) == 0 && may_write(name));
    // A case-blind file system finds the entry under any spelling, and a
    // short name under its long one: the rename keeps the one it holds.
    taken = taken && read_directory_call(name, image.name);
    if (!taken) {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        return image_lookup::refused;
    }
    image.handle = handle;
    return image_lookup::opened;
}

image_lookup open_image_file(const char *path, const char *typed, image_use use)
{
    forget_open_files();
    wide_path wide;
    if (!to_wide_path(wide, path))
        return image_lookup::refused;
    wide_path directory;
    directory_of(directory, wide);
    image.directory = open_directory_call(
        directory, use == image_use::check ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                                           : FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (image.directory == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Windows refuses a long path as if it were missing: that is no
        // reason to look for another file.
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return missing && std::wcslen(wide) < MAX_PATH ? image_lookup::absent : image_lookup::refused;
    }
    image_lookup found = image_lookup::absent;
    if (typed != nullptr) {
        wide_path spelled;
        found =
            to_wide_path(spelled, typed) ? open_entry(last_component(spelled), use) : image_lookup::refused;
    }
    if (found == image_lookup::absent)
        found = open_entry(last_component(wide), use);
    if (found != image_lookup::opened)
        forget_open_files();
    return found;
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

// Whether the file at `handle`, read from its start, holds a whole converted
// image: then it may be the only copy of one, and it stays as it is.
static bool holds_converted_image(HANDLE handle, bool &complete)
{
    end_record_scan scan;
    char block[65536];
    DWORD count = 0;
    do {
        if (!read_call(handle, block, sizeof block, count))
            return false;
        scan_for_end_records(scan, block, count);
    } while (count > 0 && !holds_complete_copy(scan));
    complete = holds_complete_copy(scan);
    return true;
}

// A file of this run's own making is safe to use; one that was there before
// only when it has no second name and holds no whole converted image. Never
// the image itself, reached through a second name or a link: emptying it
// would cut the file being read.
static bool take_temp_file(HANDLE handle, bool existed)
{
    BY_HANDLE_FILE_INFORMATION held{};
    if (!stat_call(handle, held) || (held.dwFileAttributes & refused_attributes) != 0 ||
        identity_of(held) == image.file)
        return false;
    bool complete = false;
    if (existed && (held.nNumberOfLinks != 1 || !holds_converted_image(handle, complete) || complete))
        return false;
    return truncate_call(handle);
}

bool create_temp_file(const char *path)
{
    wide_path wide;
    if (!to_wide_path(wide, path))
        return false;
    // Shared with nobody: a second run in the directory, by whatever path it
    // names it, is refused here, and the name names this file until the run
    // lets go of it; the rename goes through this handle. The link itself is
    // opened, never what it points at.
    NTSTATUS status = 0;
    ULONG_PTR outcome = 0;
    HANDLE handle = open_call(last_component(wide), GENERIC_READ | GENERIC_WRITE | DELETE, 0, FILE_OPEN_IF,
                              FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, status, &outcome);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool existed = outcome != FILE_CREATED;
    if (!take_temp_file(handle, existed)) {
        // Should the mark fail, the refusal that follows says all there is to say.
        if (!existed)
            unlink_call(handle);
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

// After a close that reported an error: whether the entry opened is gone
// from the directory all the same.
static bool entry_gone()
{
    NTSTATUS status = 0;
    HANDLE handle = open_in_directory(image.name, FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                      FILE_OPEN_REPARSE_POINT, status);
    if (handle == INVALID_HANDLE_VALUE)
        return no_such_entry(status);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool other = GetFileInformationByHandle(handle, &info) != 0 && identity_of(info) != image.entry;
    CloseHandle(handle);
    return other;
}

bool delete_image_file()
{
    // Shared with nobody: if any other program holds the image, it is left
    // as it is, where a plain delete would only mark it and let it vanish
    // later, once the converted copy could no longer take its name. The
    // handle holds the entry from the check to the mark: no other file can
    // take the name in between.
    NTSTATUS status = 0;
    HANDLE handle =
        open_call(image.name, DELETE | FILE_READ_ATTRIBUTES, 0, FILE_OPEN, FILE_OPEN_REPARSE_POINT, status);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION named{};
    if (!stat_call(handle, named) || identity_of(named) != image.entry) {
        CloseHandle(handle);
        return false;
    }
    const bool marked = unlink_call(handle);
    if (close_call(handle) || !marked)
        return marked;
    // The mark takes effect as the handle goes, whatever the close said.
    return entry_gone();
}

bool image_still_in_place()
{
    // Through a link, as the image was read; attributes alone, which no
    // other program's sharing refuses.
    NTSTATUS status = 0;
    HANDLE handle =
        open_call(image.name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  FILE_OPEN, FILE_NON_DIRECTORY_FILE, status);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION named{};
    const bool same = stat_call(handle, named) && identity_of(named) == image.file;
    CloseHandle(handle);
    return same;
}

bool rename_temp_file()
{
    return rename_call(temp.handle, image.name);
}

void release_and_make_rename_durable()
{
    // Not reported: the converted image is in place. A rename through a
    // handle is not written through, as MoveFileEx's can be; the flush of
    // the renamed file is what makes it so.
    fsync_call(temp.handle);
    close_call(temp.handle);
    CloseHandle(image.directory);
    image.directory = INVALID_HANDLE_VALUE;
}

void abandon_temp_file()
{
    if (temp.handle == INVALID_HANDLE_VALUE || !temp.made_by_this_run)
        return;
    // Shared with nobody since it was made, the name still names the file
    // this run holds: marking the handle removes that file alone.
    unlink_call(temp.handle);
    close_call(temp.handle);
}

void forget_open_files()
{
    for (HANDLE *handle : {&image.handle, &temp.handle, &image.directory}) {
        if (*handle != INVALID_HANDLE_VALUE)
            CloseHandle(*handle);
        *handle = INVALID_HANDLE_VALUE;
    }
}
