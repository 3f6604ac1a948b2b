/*
 * Checks how hex bytes are read and written and how the end record is recognised. The functions
 * under test work on the shared line_buffer and line_length, so set_line must fill both before
 * each case.
 */
#include "image/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void set_line(const std::string &text)
{
    // Clearing the whole buffer removes the previous case's text and ends the new one with a NUL,
    // provided the text is shorter than the buffer.
    std::memset(line_buffer, 0, sizeof line_buffer);
    std::memcpy(line_buffer, text.data(), text.size());
    line_length = text.size();
}

// Every row fits one sum: each character less '0', letters A to F a further 7 less, high times 16
// plus low, modulo 256. "G0" gives 0x17 * 16 = 0x170, kept as 0x70.
TEST(Records, HexDigitsAreReadWithoutValidation)
{
    const struct {
        std::string digits;
        unsigned value;
    } cases[] = {
        {"3A", 0x3A},
        {"3a", 0x3A},
        {"00", 0x00},
        {"FF", 0xFF},
        {"ff", 0xFF},
        {"G0", 0x70},
        {"0\n", 0xDA},
        {"g1", 0x71},
        {"  ", 0xF0},
        {"\xFF\xFF", 0xBF},
        // Only a to z fold: not the bytes after z, nor Latin-1 letters.
        {"{{", 0xFB},
        {"\x7F\x7F", 0x3F},
        {"\xE1\xE1", 0xC1},
    };
    for (const auto &c : cases) {
        set_line(c.digits);
        EXPECT_EQ(hex_byte_at(0), c.value) << "digits \"" << c.digits << "\"";
    }
}

// Offsets count from the colon at 0, so offset 3 replaces "cd" and leaves its neighbours alone.
TEST(Records, HexBytesAreWrittenUpperCaseInPlace)
{
    set_line(":abcdef\n");
    put_hex_byte_at(3, 0x3A);
    EXPECT_STREQ(line_buffer, ":ab3Aef\n");
    put_hex_byte_at(1, 0x0F);
    EXPECT_STREQ(line_buffer, ":0F3Aef\n");
}

TEST(Records, OnlyTheExactLineIsTheEndRecord)
{
    const struct {
        std::string line;
        bool end;
    } cases[] = {
        {":00000001FF\n", true}, {":00000001ff\n", false}, {":00000001FF \n", false},
        {":00000001FF", false},  {":0000001FF\n", false},
    };
    for (const auto &c : cases) {
        set_line(c.line);
        EXPECT_EQ(is_end_record(), c.end) << "line \"" << c.line << "\"";
    }
}

} // namespace
