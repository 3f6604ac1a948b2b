#include "image/records.h"

#include "ascii_case.h"
#include "host/process_end.h"

#include <array>
#include <cstring>

namespace {
struct records_state {
    char line_buffer[line_buffer_size];
    std::size_t line_length;
    bool operator==(const records_state &) const = default;
};
records_state state;
// The names this program has always read them by.
char (&line_buffer)[line_buffer_size] = state.line_buffer;
std::size_t &line_length = state.line_length;
} // namespace

const char *current_line()
{
    return line_buffer;
}

std::size_t line_length_read()
{
    return line_length;
}

std::size_t line_text_length()
{
    return line_length > 0 && line_buffer[line_length - 1] == '\n' ? line_length - 1 : line_length;
}

bool read_next_line()
{
    line_length = read_text_line(line_buffer, line_capacity);
    line_buffer[line_length] = '\0';
    return line_length > 0;
}

void read_line()
{
    if (!read_next_line())
        fatal(read_error_message, nullptr);
}

bool line_is_writable()
{
    // A line that begins with a NUL byte is an empty string to the tool this
    // program replaces, which reported it as a failed write; callers know
    // that message for it, so it stays. Bytes after an inner NUL go out.
    return line_buffer[0] != '\0';
}

void write_line()
{
    if (!line_is_writable() || !buffer_text(line_buffer, line_length))
        fatal(write_error_message, nullptr);
}

void copy_plain_lines()
{
    if (!copy_plain_lines_until(plain_line_stops, line_capacity))
        fatal(write_error_message, nullptr);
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

// The value of each byte as a hex digit, no_digit for a byte that is none:
// a check reads every digit of an image, as fast as a conversion copies it.
constexpr std::uint8_t no_digit = 0xFF;
constexpr std::array<std::uint8_t, 256> hex_digit_values = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(no_digit);
    for (std::uint8_t digit = 0; digit < 10; ++digit)
        values[std::size_t{'0'} + digit] = digit;
    for (std::uint8_t digit = 0; digit < 6; ++digit)
        values[std::size_t{'A'} + digit] = values[std::size_t{'a'} + digit] =
            static_cast<std::uint8_t>(10 + digit);
    return values;
}();

bool add_to_checksum(record_checksum &checksum)
{
    const std::size_t length = line_text_length();
    std::size_t i = 0;
    if (!checksum.line_begun) {
        checksum.line_begun = true;
        checksum.is_record = length > 0 && line_buffer[0] == ':';
        i = 1;
    }
    if (checksum.is_record) {
        const std::size_t first = i;
        // Bytes are summed as the record holds them, high digit first.
        unsigned weight = checksum.digits % 2 == 0 ? 16 : 1;
        unsigned sum = checksum.sum;
        for (; i < length; ++i) {
            const unsigned value = hex_digit_values[static_cast<unsigned char>(line_buffer[i])];
            if (value == no_digit) {
                checksum.is_record = false;
                break;
            }
            sum += weight * value;
            weight ^= 16 ^ 1;
        }
        checksum.digits += i - first;
        checksum.sum = sum;
    }
    return length < line_length || line_length < line_capacity;
}

bool checksum_is_wrong(const record_checksum &checksum)
{
    return checksum.is_record && (checksum.digits % 2 != 0 || checksum.sum % 256 != 0);
}

bool is_end_record()
{
    return line_length == sizeof end_record - 1 && std::memcmp(line_buffer, end_record, line_length) == 0;
}

void hold_line(const char *text, std::size_t length)
{
    state = {};
    line_length = length < line_capacity ? length : line_capacity;
    std::memcpy(line_buffer, text, line_length);
}

void reset_records()
{
    state = {};
}

bool records_as_at_start()
{
    return state == records_state{};
}
