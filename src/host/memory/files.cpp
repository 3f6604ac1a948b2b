#include "host/files.h"

#include "host/fault_seam.h"
#include "host/memory/memory_files.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
constexpr std::size_t name_size = memory_name_size;

struct memory_file {
    bool used;
    char name[name_size];
    char *data;
    std::size_t size;
    std::size_t capacity;
};
// Files are named, not held: the image is deleted and the copy renamed by
// name, as on a disk, once both are closed.
struct open_files {
    std::size_t image;
    std::size_t position;
    std::size_t temp;
    // The file read, still known once closed, and the temporary file when
    // this run made it, which is then its to remove.
    std::size_t image_read;
    std::size_t temp_made;
    char image_name[name_size];
    char temp_name[name_size];
};
memory_file files[memory_file_limit];
open_files opened{memory_file_limit, 0, memory_file_limit, memory_file_limit, memory_file_limit, {}, {}};
bool ran_short = false;
} // namespace

constexpr std::size_t no_file = memory_file_limit;

static bool copy_name(char (&to)[name_size], const char *from)
{
    const std::size_t length = std::strlen(from);
    if (length >= name_size)
        return false;
    std::memcpy(to, from, length + 1);
    return true;
}

static void free_file(memory_file &file)
{
    std::free(file.data);
    file = memory_file{};
}

// Grows by an eighth, not by doubling: an image near the memory's limit
// must not ask for twice what it needs.
static bool make_room(memory_file &file, std::size_t needed)
{
    if (needed <= file.capacity)
        return true;
    std::size_t capacity = file.capacity < 4096 ? 4096 : file.capacity + file.capacity / 8;
    if (capacity < needed || capacity < file.capacity)
        capacity = needed;
    void *grown = std::realloc(file.data, capacity);
    if (grown == nullptr)
        return false;
    file.data = static_cast<char *>(grown);
    file.capacity = capacity;
    return true;
}

void clear_memory_files()
{
    for (memory_file &file : files)
        free_file(file);
    forget_open_files();
    ran_short = false;
}

std::size_t find_memory_file(const char *path)
{
    for (std::size_t slot = 0; slot < memory_file_limit; ++slot)
        if (files[slot].used && std::strcmp(files[slot].name, path) == 0)
            return slot;
    return no_file;
}

static std::size_t free_slot()
{
    for (std::size_t slot = 0; slot < memory_file_limit; ++slot)
        if (!files[slot].used)
            return slot;
    return no_file;
}

char *add_memory_file(const char *path, std::size_t size)
{
    std::size_t slot = find_memory_file(path);
    if (slot != no_file)
        free_file(files[slot]);
    else
        slot = free_slot();
    if (slot == no_file)
        return nullptr;
    memory_file &file = files[slot];
    // A file of no bytes still has an address to fill in.
    if (!copy_name(file.name, path) || !make_room(file, size == 0 ? 1 : size)) {
        free_file(file);
        return nullptr;
    }
    file.used = true;
    file.size = size;
    return file.data;
}

std::size_t memory_file_slots()
{
    return memory_file_limit;
}

const char *memory_file_name(std::size_t slot)
{
    return files[slot].used ? files[slot].name : nullptr;
}

const char *memory_file_data(std::size_t slot)
{
    return files[slot].data;
}

std::size_t memory_file_size(std::size_t slot)
{
    return files[slot].size;
}

bool memory_ran_short()
{
    return ran_short;
}

// Names are exact here: the page adds the picked file under the name the
// program tries first, and the tests under the names they mean.
static image_lookup open_image_named(const char *name)
{
    const std::size_t slot = find_memory_file(name);
    if (slot == no_file)
        return image_lookup::absent;
    if (fault_injected(host_call::open))
        return image_lookup::refused;
    copy_name(opened.image_name, files[slot].name);
    opened.image = opened.image_read = slot;
    opened.position = 0;
    return image_lookup::opened;
}

// Nothing else reaches these files: a check opens them as a conversion does.
image_lookup open_image_file(const char *path, const char *typed, image_use /*use*/)
{
    if (typed != nullptr) {
        const image_lookup found = open_image_named(typed);
        if (found != image_lookup::absent)
            return found;
    }
    return open_image_named(path);
}

long read_image_file(char *buffer, std::size_t size)
{
    if (fault_injected(host_call::read) || opened.image == no_file)
        return -1;
    const memory_file &file = files[opened.image];
    std::size_t count = file.size - opened.position;
    if (count > size)
        count = size;
    std::memcpy(buffer, file.data + opened.position, count);
    opened.position += count;
    return static_cast<long>(count);
}

bool close_image_file()
{
    const bool was_open = opened.image != no_file;
    opened.image = no_file;
    return !fault_injected(host_call::close) && was_open;
}

// Nobody else can reach these files, so an existing copy is simply emptied.
bool create_temp_file(const char *path)
{
    if (fault_injected(host_call::open) || !copy_name(opened.temp_name, path))
        return false;
    std::size_t slot = find_memory_file(path);
    if (slot == no_file) {
        slot = free_slot();
        if (slot == no_file)
            return false;
        files[slot].used = true;
        copy_name(files[slot].name, path);
        opened.temp_made = slot;
    }
    files[slot].size = 0;
    // The copy of a CR LF image is as large as the image: room for that at
    // once, and no more. One with bare line feeds grows as it goes.
    if (opened.image != no_file)
        make_room(files[slot], files[opened.image].size);
    opened.temp = slot;
    return true;
}

bool write_temp_file(const char *data, std::size_t size)
{
    if (fault_injected(host_call::write) || opened.temp == no_file)
        return false;
    memory_file &file = files[opened.temp];
    if (size > SIZE_MAX - file.size || !make_room(file, file.size + size)) {
        ran_short = true;
        return false;
    }
    std::memcpy(file.data + file.size, data, size);
    file.size += size;
    return true;
}

bool finish_temp_file()
{
    const bool was_open = opened.temp != no_file;
    opened.temp = no_file;
    return !fault_injected(host_call::close) && was_open;
}

bool delete_image_file()
{
    if (fault_injected(host_call::unlink))
        return false;
    const std::size_t slot = find_memory_file(opened.image_name);
    if (slot == no_file)
        return false;
    free_file(files[slot]);
    return true;
}

// Nothing else can take the image's name here: it names the file read
// unless the delete took it.
bool image_still_in_place()
{
    return !fault_injected(host_call::stat) && opened.image_read != no_file &&
           find_memory_file(opened.image_name) == opened.image_read;
}

// As on DOS, a rename never replaces a file.
bool rename_temp_file()
{
    if (fault_injected(host_call::rename))
        return false;
    const std::size_t slot = find_memory_file(opened.temp_name);
    if (slot == no_file || find_memory_file(opened.image_name) != no_file)
        return false;
    return copy_name(files[slot].name, opened.image_name);
}

// Memory has nothing to flush and no other run to lock out.
void release_and_make_rename_durable() {}

// Nothing interrupts a run here: only a refused delete comes this way.
void abandon_temp_file()
{
    const std::size_t slot = opened.temp_made;
    if (slot == no_file || find_memory_file(opened.temp_name) != slot || fault_injected(host_call::unlink))
        return;
    free_file(files[slot]);
    opened.temp = opened.temp_made = no_file;
}

void forget_open_files()
{
    opened.image = opened.temp = opened.image_read = opened.temp_made = no_file;
}
