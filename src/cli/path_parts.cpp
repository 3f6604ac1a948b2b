/*
 * Cuts a DOS path into drive, directory, name and extension, and joins such parts again.
 * split_path moves pointers through its argument and stores the pieces in four shared buffers,
 * which the next call overwrites; merge_path reads only the parts it is handed.
 */
#include "cli/path_parts.h"

#include <cstring>

char path_drive[drive_width + 1];
char path_directory[directory_width + 1];
char path_name[name_width + 1];
char path_extension[extension_width + 1];

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

static bool is_dot_name(const char *text, std::size_t length)
{
    return (length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.');
}

// Keeps the first `width` characters of text[0, length) in `part`.
static void store_part(char *part, std::size_t width, const char *text, std::size_t length)
{
    // The buffer must hold width + 1 bytes; a length of zero stores an empty string.
    if (length > width)
        length = width;
    std::memcpy(part, text, length);
    part[length] = '\0';
}

void split_path(const char *argument)
{
    while (*argument == ' ')
        ++argument;
    // Characters past the 80th are ignored, so an overlong path can lose its name or extension
    // here.
    const std::size_t length = strnlen(argument, path_width);
    const char *end = argument + length;

    const char *rest = argument;
    if (length >= 2 && argument[1] == ':')
        rest += 2;
    store_part(path_drive, drive_width, argument, static_cast<std::size_t>(rest - argument));

    const char *component = rest;
    for (const char *p = rest; p < end; ++p)
        if (is_separator(*p))
            component = p + 1;

    // The search starts at the last component, so A.B\FILE has no extension and dot stays at end.
    // C:\IMG\DISK.V2.ORX splits into C:, \IMG\, DISK.V2 and .ORX.
    const char *dot = end;
    for (const char *p = component; p < end; ++p)
        if (*p == '.')
            dot = p;

    // "." and ".." name directories, never a file: they go to the directory part.
    const char *name = component;
    if (is_dot_name(component, static_cast<std::size_t>(end - component)))
        name = dot = end;
    else if (is_dot_name(component, static_cast<std::size_t>(dot - component)))
        name = dot;

    store_part(path_directory, directory_width, rest, static_cast<std::size_t>(name - rest));
    store_part(path_name, name_width, name, static_cast<std::size_t>(dot - name));
    store_part(path_extension, extension_width, dot, static_cast<std::size_t>(end - dot));
}

void merge_path(dos_path &result, const char *drive, const char *directory, const char *name,
                const char *extension)
{
    // The longest result is 2 + 65 + 1 + 8 + 4 = 80 characters, which exactly fills a dos_path
    // with its NUL. A wider part needs a larger path_width.
    char *out = result;
    if (*drive != '\0') {
        *out++ = drive[0];
        *out++ = ':';
    }
    const std::size_t directory_length = strnlen(directory, directory_width);
    std::memcpy(out, directory, directory_length);
    out += directory_length;
    // A directory such as .. or one cut at 65 characters can lack its last separator; without one
    // the name would run into it.
    if (directory_length > 0 && !is_separator(directory[directory_length - 1]))
        *out++ = '\\';
    const std::size_t name_length = strnlen(name, name_width);
    std::memcpy(out, name, name_length);
    out += name_length;
    if (*extension != '\0') {
        std::size_t extension_room = extension_width;
        if (*extension != '.') {
            *out++ = '.';
            // The added dot uses one of the four places, which leaves three characters.
            --extension_room;
        }
        const std::size_t extension_length = strnlen(extension, extension_room);
        std::memcpy(out, extension, extension_length);
        out += extension_length;
    }
    *out = '\0';
}
