// The conversion run from end to end: what a run prints, its exit status,
// and every file it leaves behind, byte for byte.
#include "harness.h"
#include "test_paths.h"

#include <gtest/gtest.h>

namespace {

const std::string header = ":040000000807447534";
const std::string data1 = ":100100004420823CFDE6F1C26B30F90EC7DD01E40C";
const std::string end = ":00000001FF";
const std::string comm = ":10200000B07670EB940BD5335F973DAAD8619B9166";
const std::string comm_kw_vr_22 = ":102000002E2E16091A2B2C000400FCAAD8619B91D5";
const std::string data3 = ":10400000FFC911F57CCED458BBBF2CE03753C9BDD6";
const std::string success = converted_output("node.ORX");
const std::string no_file = "<none>";

std::string joined(const std::vector<std::string> &lines, const std::string &ending)
{
    std::string text;
    for (const auto &line : lines)
        text += line + ending;
    return text;
}
std::string crlf(const std::vector<std::string> &lines)
{
    return joined(lines, "\r\n");
}
std::string lf(const std::vector<std::string> &lines)
{
    return joined(lines, "\n");
}

const std::string image = lf({header, data1, end, comm, end, data3, end});
const std::string converted = crlf({header, data1, end, comm_kw_vr_22, end, data3, end});

struct conversion_case {
    std::string title;
    std::string input;
    std::string out;
    int status;
    std::string image_after; // no_file when the image is gone
    std::string temp_after;  // no_file when there is no QUARTZUP.TMP
};

std::string file_or_none(const fs::path &path)
{
    return fs::exists(fs::symlink_status(path)) ? read_file(path) : no_file;
}

void run_case(const conversion_case &c)
{
    SCOPED_TRACE(c.title);
    scratch_directory dir;
    write_file(dir / "node.ORX", c.input);
    const run_result r = run_in(dir.path(), {"-cKW/VR-22", "node"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(file_or_none(dir / "node.ORX"), c.image_after == "=" ? c.input : c.image_after);
    EXPECT_EQ(file_or_none(dir / "QUARTZUP.TMP"), c.temp_after);
    EXPECT_EQ(snapshot(dir.path()).size(), c.temp_after == no_file ? 1U : 2U);
}

TEST(Conversion, LineEndsAndTextRules)
{
    const std::string long_line = ":" + std::string(299, '7');
    const conversion_case cases[] = {
        {"bare LF", image, success, 0, converted, no_file},
        {"CR LF", crlf({header, data1, end, comm, end, data3, end}), success, 0, converted, no_file},
        {"mixed line ends, stray carriage returns vanish",
         "\r" + header + "\n" + data1 + "\r\r\n" + end + "\r\n" + comm + "\n" + end + "\n" +
             data3.substr(0, 9) + "\r" + data3.substr(9) + "\n" + end + "\r\n",
         success, 0, converted, no_file},
        {"a 300-character line is copied whole", lf({header, data1, end, comm, end, long_line, end}), success,
         0, crlf({header, data1, end, comm_kw_vr_22, end, long_line, end}), no_file},
        {"0x1A after the third end record", image + "\x1A" + data3 + "\n", success, 0, converted, no_file},
        {"lines after the third end record are dropped", image + data3 + "\n" + end + "\n", success, 0,
         converted, no_file},
        {"lower-case hex is upper-cased only where rewritten",
         lf({header, data1, end, ":10200000b07670eb940bd5335f973daad8619b9166", end, "abc", end}), success, 0,
         crlf({header, data1, end, ":102000002E2E16091A2B2C000400FCaad8619b91D5", end, "abc", end}), no_file},
        {"a wrong checksum stays wrong by as much",
         lf({header, end, ":10200000B07670EB940BD5335F973DAAD8619B9100", end, end}), success, 0,
         crlf({header, end, ":102000002E2E16091A2B2C000400FCAAD8619B916F", end, end}), no_file},
        {"header bytes FF FF pass", lf({":04000000FFFF447534", end, comm, end, end}),
         "Orvane model number: 255,  Firmware version: 255\nSuccessfully updated file node.ORX to 20MHz "
         "operation on KW/VR-22 channel\n",
         0, crlf({":04000000FFFF447534", end, comm_kw_vr_22, end, end}), no_file},
        {"a NUL inside a line is copied with the line",
         lf({header,
             std::string(":12\0"
                         "34",
                         6),
             end, comm, end, end}),
         success, 0,
         crlf({header,
               std::string(":12\0"
                           "34",
                           6),
               end, comm_kw_vr_22, end, end}),
         no_file},
        {"end-record look-alikes are copied as data",
         lf({header, ":00000001ff", end + " ", end, comm, end, end}), success, 0,
         crlf({header, ":00000001ff", end + " ", end, comm_kw_vr_22, end, end}), no_file},
    };
    for (const auto &c : cases)
        run_case(c);
}

TEST(Conversion, LinesAroundThePieceLengthAreCopiedWhole)
{
    // 254 characters and a line feed make one piece; one more makes two.
    for (const std::size_t length : {253U, 254U, 255U, 256U, 509U, 510U}) {
        for (const std::string ending : {"\n", "\r\n"}) {
            std::string line(length, 'A');
            line[0] = ':';
            const std::string input = joined({header, line, end, comm, end, line, end}, ending);
            run_case({"a line of " + std::to_string(length) + " characters", input, success, 0,
                      crlf({header, line, end, comm_kw_vr_22, end, line, end}), no_file});
        }
    }
}

TEST(Conversion, PieceThatReadsAsTheEndRecordEndsTheSection)
{
    // The second 255-character piece of this line is the end record.
    const std::string long_line = ":" + std::string(254, '7') + end;
    for (const std::string ending : {"\n", "\r\n"}) {
        run_case({"section 1", joined({header, long_line, comm, end, data3, end}, ending), success, 0,
                  crlf({header, long_line, comm_kw_vr_22, end, data3, end}), no_file});
        run_case({"section 3", joined({header, end, comm, end, long_line, data3, end}, ending), success, 0,
                  crlf({header, end, comm_kw_vr_22, end, long_line}), no_file});
    }
}

TEST(Conversion, RefusedHeadersCreateNoFile)
{
    const conversion_case cases[] = {
        {"model 7", lf({":040000000709447534", end}),
         "Orvane model number: 7,  Firmware version: 9\nThis is not a 4475 .ORX file :040000000709447534\n",
         1, "=", no_file},
        {"firmware 6", crlf({":040000000806447534", end}),
         "Orvane model number: 8,  Firmware version: 6\nThis firmware version doesn't support 20MHz "
         "operation :040000000806447534\n",
         1, "=", no_file},
        {"a header like the end record is too short", lf({end, end, comm, end, end}),
         "This is not a 4475 .ORX file :00000001FF\n", 1, "=", no_file},
        {"12 characters at the end of the input", ":02000000080", "This is not a 4475 .ORX file :02000000080",
         1, "=", no_file},
        {"13 characters are enough", ":020000000807\n", model_line + "Error reading input file\n", 1, "=",
         "\r\n"},
        {"an empty file", "", "Error reading input file\n", 1, "=", no_file},
        {"0x1A as the first byte", "\x1A" + image, "Error reading input file\n", 1, "=", no_file},
    };
    for (auto c : cases) {
        if (c.temp_after == "\r\n")
            c.temp_after = ":020000000807\r\n";
        run_case(c);
    }
}

TEST(Conversion, StopsLeaveTheImageAndTheLinesWrittenSoFar)
{
    const std::string section1 = crlf({header, data1, end});
    const conversion_case cases[] = {
        {"comm params record of length 0F",
         lf({header, data1, end, ":0F200000B07670EB940BD5335F973DAAD8619B91", end, end}),
         model_line + "Invalid comm. params record :0F200000B07670EB940BD5335F973DAAD8619B91\n", 1, "=",
         section1},
        {"comm params record shorter than its length", lf({header, data1, end, comm.substr(0, 42), end, end}),
         model_line + "Invalid comm. params record " + comm.substr(0, 42) + "\n", 1, "=", section1},
        {"0x1A inside the comm params record",
         lf({header, data1, end}) + comm.substr(0, 20) + "\x1A" + comm.substr(20),
         model_line + "Invalid comm. params record " + comm.substr(0, 20), 1, "=", section1},
        {"a second section of two records", lf({header, data1, end, comm, data3, end, end}),
         model_line + "Expected EOF record " + data3 + "\n", 1, "=", section1 + comm_kw_vr_22 + "\r\n"},
        {"no third end record", lf({header, data1, end, comm, end, data3}),
         model_line + "Error reading input file\n", 1, "=", section1 + crlf({comm_kw_vr_22, end, data3})},
        {"0x1A before the third end record", lf({header, data1, end, comm, end, data3}) + "\x1A" + end + "\n",
         model_line + "Error reading input file\n", 1, "=", section1 + crlf({comm_kw_vr_22, end, data3})},
        {"the end record without its line feed", lf({header, data1, end, comm, end, data3}) + end,
         model_line + "Error reading input file\n", 1, "=",
         section1 + crlf({comm_kw_vr_22, end, data3}) + end},
        {"no first end record", lf({header, data1}), model_line + "Error reading input file\n", 1, "=",
         crlf({header, data1})},
        {"a line that begins with NUL", lf({header, data1, std::string(1, '\0') + "12", end}),
         model_line + "Error writing output file\n", 1, "=", crlf({header, data1})},
    };
    for (const auto &c : cases)
        run_case(c);
}

TEST(Conversion, EveryChannelWritesItsBytes)
{
    for (int row = 0; row < 13; ++row) {
        scratch_directory dir;
        write_file(dir / "node.ORX", fixture("small_crlf.ORX"));
        const std::string names[] = {"kw qa 14",      "KW/QA-3300",  "kw/vr-22",     "HM-22",
                                     "KW/BD962-07",   "KW/BD962-14", "KW/BD962-460", "KW/BD962-3300",
                                     "KW/BD962-6600", "ZJ-14",       "ZJ-460",       "zj-3300",
                                     "ZJ/6600"};
        const char *shown[] = {"KW/QA-14",    "KW/QA-3300",   "KW/VR-22",      "HM-22",         "KW/BD962-07",
                               "KW/BD962-14", "KW/BD962-460", "KW/BD962-3300", "KW/BD962-6600", "ZJ-14",
                               "ZJ-460",      "ZJ-3300",      "ZJ-6600"};
        const run_result r = run_in(dir.path(), {"-c", names[row], "node"});
        EXPECT_EQ(r.out, converted_output("node.ORX", shown[row]));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir / "node.ORX"), converted_for(row)) << "row " << row;
    }
}

TEST(Conversion, LargeImageWithCrLfAcrossBlocks)
{
    std::string input;
    for (const char c : fixture("large.ORX"))
        input += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::size_t shift : {0U, 1U, 2U}) {
        // Moves every block boundary, so that some fall between CR and LF.
        const std::string data = ":" + std::string(shift, '5');
        const std::string shifted = header + "\r\n" + data + "\r\n" + input.substr(header.size() + 2);
        scratch_directory dir;
        write_file(dir / "node.ORX", shifted);
        const run_result r = run_in(dir.path(), {"-cKW/VR-22", "node"});
        EXPECT_EQ(r.out, success);
        const std::string converted_large = fixture("large_KW-VR-22.ORX");
        EXPECT_TRUE(read_file(dir / "node.ORX") ==
                    header + "\r\n" + data + "\r\n" + converted_large.substr(header.size() + 2))
            << "shift " << shift;
    }
}

TEST(Conversion, LargeImageAndASecondRunChangeNothingMore)
{
    scratch_directory dir;
    write_file(dir / "node.ORX", fixture("large.ORX"));
    for (int pass = 0; pass < 2; ++pass) {
        const run_result r = run_in(dir.path(), {"-cKW/VR-22", "node"});
        EXPECT_EQ(r.out, success);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(dir / "node.ORX"), fixture("large_KW-VR-22.ORX")) << "pass " << pass;
        EXPECT_EQ(snapshot(dir.path()).size(), 1U);
    }
}

TEST(Conversion, BundledSampleConvertsAsTheReadmeShows)
{
    scratch_directory dir;
    write_file(dir / "sample.ORX", read_file(fs::path(examples_directory) / "sample.ORX"));
    const run_result r = run_in(dir.path(), {"-cKW/VR-22", "sample"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "sample.ORX"), read_file(fs::path(examples_directory) / "sample-KW-VR-22.ORX"));
}

} // namespace
