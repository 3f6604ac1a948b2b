#include "image/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void set_line(const std::string &text)
{
    hold_line(text.data(), text.size());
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

TEST(Records, HexBytesAreWrittenUpperCaseInPlace)
{
    set_line(":abcdef\n");
    put_hex_byte_at(3, 0x3A);
    EXPECT_STREQ(current_line(), ":ab3Aef\n");
    put_hex_byte_at(1, 0x0F);
    EXPECT_STREQ(current_line(), ":0F3Aef\n");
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

// A record's checksum is judged over the whole line, whatever pieces it
// comes in; a line that is no record (no colon first, a digit that is no
// hex digit) is not judged.
TEST(Records, ChecksumIsJudgedOnWholeRecords)
{
    const std::string long_record = ":" + std::string(300, '0') + "\n";
    const std::string long_wrong = ":" + std::string(299, '0') + "1" + "\n";
    const struct {
        std::string line;
        bool wrong;
    } cases[] = {
        {":00000001FF\n", false},
        {":00000001fe\n", true},
        {":10200000B07670EB940BD5335F973DAAD8619B9166\n", false},
        {":10200000B07670EB940BD5335F973DAAD8619B9167\n", true},
        {":00000001F\n", true},
        {"00000001FE\n", false},
        {":0000 0001FE\n", false},
        {":00000001FE", true},
        {long_record, false},
        {long_wrong, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 50));
        record_checksum checksum;
        bool ended = false;
        for (std::size_t at = 0; !ended; at += line_capacity) {
            set_line(c.line.substr(at, line_capacity));
            ended = add_to_checksum(checksum);
        }
        EXPECT_EQ(checksum_is_wrong(checksum), c.wrong);
    }
}

} // namespace
