#include "image/records.h"

#include "ascii_case.h"
#include "cli/command_line.h"

#include <cstring>

char line_buffer[line_buffer_size];
std::size_t line_length;

std::size_t line_text_length()
{
    return line_length > 0 && line_buffer[line_length - 1] == '\n' ? line_length - 1 : line_length;
}

void read_line()
{
    line_length = read_text_line(line_buffer, line_capacity);
    line_buffer[line_length] = '\0';
    if (line_length == 0)
        fatal("Error reading input file\n", nullptr);
}

void write_line()
{
    // A line that begins with a NUL byte is an empty string to the tool this
    // program replaces, which reported it as a failed write; callers know
    // that message for it, so it stays. Bytes after an inner NUL go out.
    if (line_buffer[0] == '\0' || !buffer_text(line_buffer, line_length))
        fatal("Error writing output file\n", nullptr);
}

void copy_plain_lines()
{
    if (!copy_plain_lines_until(plain_line_stops, line_capacity))
        fatal("Error writing output file\n", nullptr);
}

// Digits are not validated: any character yields a value by the same rule,
// so an image that the tool this program replaces converted converts to the
// same bytes here, and one it refused is refused.
static unsigned digit_value(char digit)
{
    const char c = upper_ascii(digit);
    const unsigned code = static_cast<unsigned char>(c);
    return c >= 'A' && c <= 'F' ? code - 0x37U : code - 0x30U;
}

std::uint8_t hex_byte_at(std::size_t position)
{
    return static_cast<std::uint8_t>(16U * digit_value(line_buffer[position]) +
                                     digit_value(line_buffer[position + 1]));
}

void put_hex_byte_at(std::size_t position, std::uint8_t value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    line_buffer[position] = digits[value >> 4];
    line_buffer[position + 1] = digits[value & 0x0F];
}

bool is_end_record()
{
    return line_length == sizeof end_record - 1 && std::memcmp(line_buffer, end_record, line_length) == 0;
}
