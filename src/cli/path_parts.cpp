/*
 * Splits a typed path into drive, directory, name and extension, and merges such parts into one
 * path again. find_parts only marks spans in the caller's text; split_path copies them, cut to the
 * DOS widths, into the shared state that split_parts exposes. merge_typed_path bypasses that state
 * and leaves its parts uncut. Both merges end in merge_spans, which supplies missing separators
 * and tells whether everything fitted.
 */
#include "cli/path_parts.h"

#include <cstring>

namespace {
path_parts state;
} // namespace

namespace {
struct text_span {
    const char *text;
    std::size_t length;
};
// The four parts of a path, where they lie in the text it was split from.
struct path_spans {
    text_span drive;
    text_span directory;
    text_span name;
    text_span extension;
};
} // namespace

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

static bool is_dot_name(const char *text, std::size_t length)
{
    return (length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.');
}

static const char *after_blanks(const char *argument)
{
    while (*argument == ' ')
        ++argument;
    return argument;
}

static text_span span(const char *from, const char *to)
{
    return {from, static_cast<std::size_t>(to - from)};
}

// The parts of the first `length` characters of `argument`, none cut.
static path_spans find_parts(const char *argument, std::size_t length)
{
    const char *end = argument + length;
    const char *rest = argument;
    if (length >= 2 && argument[1] == ':')
        rest += 2;

    const char *component = rest;
    for (const char *p = rest; p < end; ++p)
        if (is_separator(*p))
            component = p + 1;

    // The last dot of the last component begins the extension, so dots in directory names do not
    // count: C:\A.B\F.G.X gives C:, \A.B\, F.G and .X. Without a dot this stays at the end and the
    // extension is empty.
    const char *dot = end;
    for (const char *p = component; p < end; ++p)
        if (*p == '.')
            dot = p;

    // "." and ".." name directories, never a file: they go to the directory part.
    const char *name = component;
    // The second test catches a dot name that stands before the extension's dot: "..X" gives the
    // directory ".", an empty name and the extension ".X".
    if (is_dot_name(component, static_cast<std::size_t>(end - component)))
        name = dot = end;
    else if (is_dot_name(component, static_cast<std::size_t>(dot - component)))
        name = dot;
    return {span(argument, rest), span(rest, name), span(name, dot), span(dot, end)};
}

// Keeps the first `width` characters of `part` in `stored`.
static void store_part(char *stored, std::size_t width, text_span part)
{
    const std::size_t length = part.length < width ? part.length : width;
    std::memcpy(stored, part.text, length);
    stored[length] = '\0';
}

void split_path(const char *argument)
{
    argument = after_blanks(argument);
    const path_spans found = find_parts(argument, strnlen(argument, path_width));
    store_part(state.path_drive, drive_width, found.drive);
    store_part(state.path_directory, directory_width, found.directory);
    store_part(state.path_name, name_width, found.name);
    store_part(state.path_extension, extension_width, found.extension);
}

const path_parts &split_parts()
{
    return state;
}

void reset_path_parts()
{
    state = {};
}

bool path_parts_as_at_start()
{
    return state == path_parts{};
}

namespace {
// Writes into a buffer of `size` bytes, and remembers whether all of it fitted.
struct path_writer {
    char *out;
    std::size_t room; // bytes left before the NUL's
    bool fitted = true;

    void put(const char *text, std::size_t length)
    {
        // Text that is too long is cut to the room left, after which later calls add nothing, so
        // the NUL's byte stays free even when the path does not fit.
        if (length > room) {
            fitted = false;
            length = room;
        }
        std::memcpy(out, text, length);
        out += length;
        room -= length;
    }
};
} // namespace

static bool merge_spans(char *result, std::size_t size, const path_spans &parts)
{
    path_writer writer{result, size - 1};
    if (parts.drive.length > 0) {
        // Just the first character is taken and the colon added here, so "C" and "C:" merge alike.
        writer.put(parts.drive.text, 1);
        writer.put(":", 1);
    }
    const text_span directory = parts.directory;
    writer.put(directory.text, directory.length);
    // "DIR" and "F" need the backslash to become DIR\F; an empty directory gets none, which keeps
    // C:F from turning into C:\F.
    if (directory.length > 0 && !is_separator(directory.text[directory.length - 1]))
        writer.put("\\", 1);
    writer.put(parts.name.text, parts.name.length);
    if (parts.extension.length > 0) {
        if (parts.extension.text[0] != '.')
            writer.put(".", 1);
        writer.put(parts.extension.text, parts.extension.length);
    }
    *writer.out = '\0';
    return writer.fitted;
}

static text_span part_of(const char *part, std::size_t width)
{
    return {part, strnlen(part, width)};
}

void merge_path(dos_path &result, const char *drive, const char *directory, const char *name,
                const char *extension)
{
    // An extension without its dot gets one, within the same width.
    const std::size_t extension_room = *extension == '.' ? extension_width : extension_width - 1;
    // The result can go unchecked: the widths 2 + 65 + 8 + 4 and one added backslash make 80
    // characters, just what a dos_path holds before its NUL.
    merge_spans(result, sizeof result,
                {part_of(drive, drive_width), part_of(directory, directory_width), part_of(name, name_width),
                 part_of(extension, extension_room)});
}

bool merge_typed_path(long_path &result, const char *argument, const char *name, const char *extension)
{
    argument = after_blanks(argument);
    path_spans parts = find_parts(argument, std::strlen(argument));
    if (name != nullptr)
        parts.name = {name, std::strlen(name)};
    parts.extension = {extension, std::strlen(extension)};
    return merge_spans(result, sizeof result, parts);
}

const char *typed_extension(const char *argument)
{
    argument = after_blanks(argument);
    // The extension runs to the argument's own NUL, so its start already is a complete string; it
    // points into `argument` and lives only as long.
    return find_parts(argument, std::strlen(argument)).extension.text;
}
