// The conversion run from end to end: what a run prints, its exit status,
// and every file it leaves behind, byte for byte.
#include "cli/channel_table.h"
#include "harness.h"
#include "in_process_run.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace record_lines;
// The whole expected standard output of a successful KW/VR-22 run over node.ORX, compared for
// equality. It is the default for converted_case::out, so a case overrides it only when its header
// prints other model and firmware numbers.
const std::string success = converted_output("node.ORX");

// Puts the ending after every line, the last one included, so a text built here never ends in an
// unterminated line. Cases that need a cut or unterminated end append the extra bytes themselves.
// An empty list gives an empty string.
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

// The smallest full input has three sections, each closed by an end record: header and data, then
// the comm params record alone, then more data.
const std::string image = lf({header, data1, end, comm, end, data3, end});
// Differs from the image in two ways only: the comm params record is rewritten for the channel,
// and each line ends in CR LF whatever ending the input had.
const std::string converted = crlf({header, data1, end, comm_kw_vr_22, end, data3, end});

// A run that converts: the image holds `converted` and no QUARTZUP.TMP is left.
struct converted_case {
    std::string title;
    std::string input;
    std::string converted;
    // Set explicitly only by the FF FF header case, whose model line reads 255 and 255.
    std::string out = success;
};

// A run that stops: the image is unchanged, and QUARTZUP.TMP holds `temp`, or
// does not exist when `temp` is nullopt.
struct stopped_case {
    std::string title;
    std::string input;
    std::string out;
    // Without a value the file must not exist at all. An empty string would instead demand a file
    // of zero bytes, which is a different outcome.
    std::optional<std::string> temp = std::nullopt;
};

// A run over `input` as node.ORX prints `out`, ends with `status` and leaves
// exactly `files`.
void expect_run(const std::string &title, const std::string &input, const std::string &out, int status,
                const std::map<std::string, std::string> &files)
{
    SCOPED_TRACE(title);
    // A fresh directory for each run, so the snapshot below holds only the image and what this run
    // left behind.
    scratch_directory dir;
    write_file(dir / "node.ORX", input);
    // The channel is attached to -c and the file is named without its extension; the run still has
    // to find node.ORX.
    const run_result r = run_case(dir.path(), {"-cKW/VR-22", "node"});
    EXPECT_EQ(r.out, out);
    // Refusals are part of standard output, so standard error stays empty for stopped runs as well
    // as for conversions.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, status);
    // Compares the complete map of names and contents, so a leftover or missing QUARTZUP.TMP fails
    // the case just as a wrong byte does.
    EXPECT_EQ(snapshot(dir.path()), files);
}

void expect_converted(const converted_case &c)
{
    // The map has one entry, which is how a leftover temporary file is ruled out.
    expect_run(c.title, c.input, c.out, 0, {{"node.ORX", c.converted}});
}

void expect_stopped(const stopped_case &c)
{
    // The image is expected back exactly as it was written, with its original line ends, because a
    // stopped run must not replace it.
    std::map<std::string, std::string> files = {{"node.ORX", c.input}};
    if (c.temp)
        files["QUARTZUP.TMP"] = *c.temp;
    expect_run(c.title, c.input, c.out, 1, files);
}

TEST(ConversionCases, LineEndsAndTextRules)
{
    const std::string long_line = std::string(":").append(299, '7');
    // The explicit length of 6 keeps the characters after the NUL; without it the string would
    // stop at ":12". The literal is split because "\034" would be read as one octal escape instead
    // of a NUL followed by 34.
    const std::string inner_nul(":12\0"
                                "34",
                                6);
    // In the checksum case the record's first eleven data bytes are replaced and the last five
    // kept. The data sum falls by 111 modulo 256, so the checksum must rise by 6F: a correct 66
    // becomes D5, and a wrong 00 becomes 6F, not a repaired value. The lower-case case shows the
    // same split: the kept bytes aad8619b91 stay in lower case while the new bytes and checksum
    // are in upper case. The FF FF header keeps checksum 34, which does not fit its bytes, and the
    // run still converts.
    const converted_case cases[] = {
        {"bare LF", image, converted},
        {"CR LF", crlf({header, data1, end, comm, end, data3, end}), converted},
        {"mixed line ends, stray carriage returns vanish",
         "\r" + header + "\n" + data1 + "\r\r\n" + end + "\r\n" + comm + "\n" + end + "\n" +
             data3.substr(0, 9) + "\r" + data3.substr(9) + "\n" + end + "\r\n",
         converted},
        {"a 300-character line is copied whole", lf({header, data1, end, comm, end, long_line, end}),
         crlf({header, data1, end, comm_kw_vr_22, end, long_line, end})},
        {"0x1A after the third end record", image + "\x1A" + data3 + "\n", converted},
        {"lines after the third end record are dropped", image + data3 + "\n" + end + "\n", converted},
        {"lower-case hex is upper-cased only where rewritten",
         lf({header, data1, end, ":10200000b07670eb940bd5335f973daad8619b9166", end, "abc", end}),
         crlf({header, data1, end, ":102000002E2E16091A2B2C000400FCaad8619b91D5", end, "abc", end})},
        {"a wrong checksum stays wrong by as much",
         lf({header, end, ":10200000B07670EB940BD5335F973DAAD8619B9100", end, end}),
         crlf({header, end, ":102000002E2E16091A2B2C000400FCAAD8619B916F", end, end})},
        {"header bytes FF FF pass", lf({":04000000FFFF447534", end, comm, end, end}),
         crlf({":04000000FFFF447534", end, comm_kw_vr_22, end, end}),
         "Orvane model number: 255,  Firmware version: 255\nSuccessfully updated file node.ORX to 20MHz "
         "operation on KW/VR-22 channel\n"},
        {"a NUL inside a line is copied with the line", lf({header, inner_nul, end, comm, end, end}),
         crlf({header, inner_nul, end, comm_kw_vr_22, end, end})},
        // The stray carriage return sends the line through the line-by-line path.
        {"a NUL inside a line read line by line",
         lf({header, inner_nul.substr(0, 5) + "\r" + inner_nul.substr(5), end, comm, end, end}),
         crlf({header, inner_nul, end, comm_kw_vr_22, end, end})},
        {"end-record look-alikes are copied as data",
         lf({header, ":00000001ff", end + " ", end, comm, end, end}),
         crlf({header, ":00000001ff", end + " ", end, comm_kw_vr_22, end, end})},
    };
    for (const auto &c : cases)
        expect_converted(c);
}

TEST(ConversionCases, LinesAroundThePieceLengthAreCopiedWhole)
{
    // 254 characters and a line feed make one piece; one more makes two.
    for (const std::size_t length : {253U, 254U, 255U, 256U, 509U, 510U}) {
        // CR LF makes the stored line one byte longer, so the same lengths meet the piece boundary
        // at a different byte of the input.
        for (const std::string ending : {"\n", "\r\n"}) {
            std::string line(length, 'A');
            // Overwrites the first character instead of adding one, so the line keeps exactly the
            // length under test.
            line[0] = ':';
            // The line stands in both the first and the third section, so copying is checked
            // before and after the comm params record.
            const std::string input = joined({header, line, end, comm, end, line, end}, ending);
            expect_converted({"a line of " + std::to_string(length) + " characters", input,
                              crlf({header, line, end, comm_kw_vr_22, end, line, end})});
        }
    }
}

TEST(ConversionCases, PieceThatReadsAsTheEndRecordEndsTheSection)
{
    // The second 255-character piece of this line is the end record.
    const std::string long_line = std::string(":").append(254, '7').append(end);
    for (const std::string ending : {"\n", "\r\n"}) {
        // The long line itself closes section 1, so the comm params record follows it directly. An
        // extra end record here would be taken for that record.
        expect_converted({"section 1", joined({header, long_line, comm, end, data3, end}, ending),
                          crlf({header, long_line, comm_kw_vr_22, end, data3, end})});
        // The long line closes section 3, so data3 and the last end record are dropped from the
        // output.
        expect_converted({"section 3", joined({header, end, comm, end, long_line, data3, end}, ending),
                          crlf({header, end, comm_kw_vr_22, end, long_line})});
    }
}

TEST(ConversionCases, RefusedHeadersCreateNoFile)
{
    // Model and firmware are the four hex digits after the first nine characters, so a header
    // needs 13 characters. A shorter one is refused before the model line is printed. A refusal
    // repeats the line with its own line feed, which is why the message for a header cut off by
    // the end of the input has none. The 13-character header is accepted, so this one case does
    // leave a copy, holding that header, before the input runs out.
    const stopped_case cases[] = {
        {"model 7", lf({":040000000709447534", end}),
         "Orvane model number: 7,  Firmware version: 9\nThis is not a 4475 .ORX file :040000000709447534\n"},
        {"firmware 6", crlf({":040000000806447534", end}),
         "Orvane model number: 8,  Firmware version: 6\nThis firmware version doesn't support 20MHz "
         "operation :040000000806447534\n"},
        {"model 7 and firmware 6: the model is judged first", lf({":040000000706447534", end}),
         "Orvane model number: 7,  Firmware version: 6\nThis is not a 4475 .ORX file :040000000706447534\n"},
        {"a header like the end record is too short", lf({end, end, comm, end, end}),
         "This is not a 4475 .ORX file :00000001FF\n"},
        {"12 characters at the end of the input", ":02000000080",
         "This is not a 4475 .ORX file :02000000080"},
        {"12 characters and a line feed", ":02000000080\n", "This is not a 4475 .ORX file :02000000080\n"},
        {"13 characters are enough", ":020000000807\n", model_line + "Error reading input file\n",
         ":020000000807\r\n"},
        {"an empty file", "", "Error reading input file\n"},
        {"0x1A as the first byte", "\x1A" + image, "Error reading input file\n"},
    };
    for (const auto &c : cases)
        expect_stopped(c);
}

TEST(ConversionCases, StopsLeaveTheImageAndTheLinesWrittenSoFar)
{
    // Everything already written when the comm params record is judged; a refused record adds
    // nothing to it.
    const std::string section1 = crlf({header, data1, end});
    // The copy when input runs out in section 3: the rewritten record, its end record and data3
    // are already there, but the image has not been replaced.
    const std::string cut_at_data3 = section1 + crlf({comm_kw_vr_22, end, data3});
    // Each expected copy shows how far the run got. A complete comm params line has 43 characters,
    // so the 42-character prefix lacks one checksum digit. A section of two records is noticed
    // only after the first was rewritten, so that record is in the copy. An end record without its
    // line feed is copied as it stands, without CR LF, but does not count as the end.
    const stopped_case cases[] = {
        {"comm params record of length 0F",
         lf({header, data1, end, ":0F200000B07670EB940BD5335F973DAAD8619B91", end, end}),
         model_line + "Invalid comm. params record :0F200000B07670EB940BD5335F973DAAD8619B91\n", section1},
        {"comm params record of length 11",
         lf({header, data1, end, ":11200000B07670EB940BD5335F973DAAD8619B916600", end, end}),
         model_line + "Invalid comm. params record :11200000B07670EB940BD5335F973DAAD8619B916600\n",
         section1},
        {"comm params record shorter than its length", lf({header, data1, end, comm.substr(0, 42), end, end}),
         model_line + "Invalid comm. params record " + comm.substr(0, 42) + "\n", section1},
        {"0x1A inside the comm params record",
         lf({header, data1, end}) + comm.substr(0, 20) + "\x1A" + comm.substr(20),
         model_line + "Invalid comm. params record " + comm.substr(0, 20), section1},
        {"a second section of two records", lf({header, data1, end, comm, data3, end, end}),
         model_line + "Expected EOF record " + data3 + "\n", section1 + comm_kw_vr_22 + "\r\n"},
        {"no third end record", lf({header, data1, end, comm, end, data3}),
         model_line + "Error reading input file\n", cut_at_data3},
        {"0x1A before the third end record", lf({header, data1, end, comm, end, data3}) + "\x1A" + end + "\n",
         model_line + "Error reading input file\n", cut_at_data3},
        // The end record lies in the next 64 KiB block, which is never read.
        {"0x1A ends the input, not only its block",
         lf({header, data1, end, comm, end, data3}) + "\x1A" + std::string(70000, '7') + "\n" + end + "\n",
         model_line + "Error reading input file\n", cut_at_data3},
        {"the end record without its line feed", lf({header, data1, end, comm, end, data3}) + end,
         model_line + "Error reading input file\n", cut_at_data3 + end},
        {"no first end record", lf({header, data1}), model_line + "Error reading input file\n",
         crlf({header, data1})},
        {"a line that begins with NUL", lf({header, data1, std::string(1, '\0') + "12", end}),
         model_line + "Error writing output file\n", crlf({header, data1})},
    };
    for (const auto &c : cases)
        expect_stopped(c);
}

TEST(ConversionCases, EveryChannelWritesItsBytes)
{
    // As a user may type each name; the success line shows the table's own.
    const char *const typed[] = {
        "kw qa 14",      "KW/QA-3300",    "kw/vr-22", "HM-22",  "KW/BD962-07", "KW/BD962-14", "KW/BD962-460",
        "KW/BD962-3300", "KW/BD962-6600", "ZJ-14",    "ZJ-460", "zj-3300",     "ZJ/6600",
    };
    // Stops the build when a channel is added without a name here, before the loop could read past
    // the end of typed. A wrong order still compiles and shows up as a failed comparison.
    static_assert(sizeof typed / sizeof typed[0] == channel_count, "one name for every channel");
    for (int row = 0; row < channel_count; ++row) {
        scratch_directory dir;
        write_file(dir / "node.ORX", fixture("small_crlf.ORX"));
        // Here the channel is an argument of its own after -c, the other spelling besides the
        // attached one used by expect_run.
        const run_result r = run_case(dir.path(), {"-c", typed[row], "node"});
        EXPECT_EQ(r.out, converted_output("node.ORX", channel_table[row].name));
        EXPECT_EQ(r.status, 0);
        // The output line alone would not show a row whose name is right but whose bytes belong to
        // another channel, so the file is compared too.
        EXPECT_EQ(read_file(dir / "node.ORX"), converted_for(row)) << "row " << row;
    }
}

// The large image with its first line lengthened by `shift` characters, so
// that every block boundary of the input and of the output moves.
std::string shifted(const std::string &image_text, std::size_t shift, const std::string &ending)
{
    // Appended piece by piece: GCC 12 warns falsely about a chain of +.
    std::string text = header;
    // The added characters form a record of their own after the header. A shift of 2 with a bare
    // LF inserts ":55" and a line feed, four bytes; a shift of 0 still inserts the colon and the
    // ending.
    text.append(ending).append(":").append(shift, '5').append(ending);
    // Skips the header and its line end, which were already written above. The image must
    // therefore start with the header followed by this same ending, or the cut would fall in the
    // wrong place.
    return text.append(image_text, header.size() + ending.size());
}

TEST(ConversionCases, LargeImagesAcrossBlockBoundaries)
{
    const std::string large_lf = fixture("large.ORX");
    std::string large_crlf;
    // Builds the CR LF input from the bare LF fixture, so both kinds carry the same records and
    // share one expected result.
    for (const char c : large_lf)
        large_crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string converted_large = fixture("large_KW-VR-22.ORX");
    // CR LF: boundaries between CR and LF. Bare LF: a shift for every place
    // a line can take in the output block, so that some carriage return
    // added for a line falls on the block's last byte.
    const struct {
        std::string title;
        // Points at the strings above instead of copying a large image into the table; both
        // outlive the loops.
        const std::string *input;
        std::string ending;
        std::size_t shifts;
    } kinds[] = {{"CR LF", &large_crlf, "\r\n", 3}, {"bare LF", &large_lf, "\n", 44}};
    for (const auto &kind : kinds) {
        for (std::size_t shift = 0; shift < kind.shifts; ++shift) {
            const std::string &input = *kind.input;
            scratch_directory dir;
            // The input is shifted with its own line ending, while the expected text below is
            // shifted by the same amount with CR LF, since that is what the output uses.
            write_file(dir / "node.ORX", shifted(input, shift, kind.ending));
            const run_result r = run_case(dir.path(), {"-cKW/VR-22", "node"});
            EXPECT_EQ(r.out, success) << kind.title << ", shift " << shift;
            // EXPECT_TRUE on the comparison keeps a failure from printing two large images; the
            // kind and shift are enough to repeat it.
            EXPECT_TRUE(read_file(dir / "node.ORX") == shifted(converted_large, shift, "\r\n"))
                << kind.title << ", shift " << shift;
        }
    }
}

TEST(Conversion, LargeImageAndASecondRunChangeNothingMore)
{
    scratch_directory dir;
    write_file(dir / "node.ORX", fixture("large.ORX"));
    // The second pass takes the first one's result as its input. The record already holds the
    // channel's bytes, so rewriting it changes neither data nor checksum, and the same file is
    // expected twice.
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
    // Works on a copy, because a conversion replaces the image it is given and would otherwise
    // overwrite the bundled sample.
    write_file(dir / "sample.ORX", read_file(fs::path(examples_directory) / "sample.ORX"));
    const run_result r = run_in(dir.path(), {"-cKW/VR-22", "sample"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "sample.ORX"), read_file(fs::path(examples_directory) / "sample-KW-VR-22.ORX"));
}

TEST(Conversion, OutputThatCannotBeWrittenLeavesTheStatusAndTheFiles)
{
    if (windows_host)
        GTEST_SKIP() << "no /dev/full on Windows, and no signal ends a run there";
    // The status follows what happened to the files, not whether the messages arrived: the
    // conversion still ends with 0, and the two requests that convert nothing end with 1 and leave
    // the image alone.
    const struct {
        std::string title;
        std::vector<std::string> arguments;
        int status;
        std::string image_after;
    } requests[] = {
        {"a conversion", {"-cKW/VR-22", "node"}, 0, converted},
        {"the usage text", {"node"}, 1, image},
        {"a refusal", {"-cKW/VR-22", "node", "extra"}, 1, image},
    };
    for (const output_sink sink : {output_sink::reader_gone, output_sink::full_device}) {
        for (const auto &request : requests) {
            SCOPED_TRACE(request.title +
                         (sink == output_sink::reader_gone ? " to a pipe nobody reads" : " to /dev/full"));
            scratch_directory dir;
            write_file(dir / "node.ORX", image);
            run_options options;
            options.directory = dir.path();
            options.output = sink;
            const run_result r = run_quartzup(request.arguments, options);
            // The lost output is not reported on standard error either.
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, request.status);
            // The extra parentheses keep the commas inside the braces from being taken as
            // separators between macro arguments.
            EXPECT_EQ(snapshot(dir.path()),
                      (std::map<std::string, std::string>{{"node.ORX", request.image_after}}));
        }
    }
}

// A standard stream the caller closed is the number the next open takes:
// the image or the copy would receive the messages. Each run leaves the
// files exactly as it would with every stream open.
TEST(Conversion, ClosedStandardStreamsNeverReachAFile)
{
    if (windows_host)
        GTEST_SKIP() << "Windows hands no descriptor number to a file that takes a stream's place";
    if (wrapped_runs())
        GTEST_SKIP() << "the wrapper, not the program, would meet the closed streams";
    std::string old_firmware = image;
    // The first match is in the header, where 08 is the model and 07 the firmware. Changing it to
    // 06 makes the run stop at the header, before a copy exists.
    old_firmware.replace(old_firmware.find("0807"), 4, "0806");
    std::string short_comm = image;
    // Only the length byte changes, from 10 to 0F, while the text keeps its length. The run
    // therefore stops at this record, after section 1 was written.
    short_comm.replace(short_comm.find(":10200000"), 3, ":0F");
    // The end record has 11 characters and its CR LF two more, so 13 takes the text up to and
    // including the first section's last line end.
    const std::string section_1 = converted.substr(0, converted.find(":00000001FF") + 13);
    const struct {
        std::string title;
        // Shell redirections that close streams before the program starts. POSIX gives an open the
        // lowest free number: with only standard output closed, the first file opened would become
        // descriptor 1, and with input closed as well, the second one would. Closing different
        // sets thus puts different files in the path of the messages.
        std::string closed;
        std::string image_before;
        std::vector<std::string> arguments;
        int status;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"a surplus argument", ">&-", image, {"-cKW/VR-22", "node", "extra"}, 1, {{"node.ORX", image}}},
        {"old firmware", ">&-", old_firmware, {"-cKW/VR-22", "node"}, 1, {{"node.ORX", old_firmware}}},
        {"a cut comm params record",
         "<&- >&-",
         short_comm,
         {"-cKW/VR-22", "node"},
         1,
         {{"node.ORX", short_comm}, {"QUARTZUP.TMP", section_1}}},
        {"a conversion", "<&- >&- 2>&-", image, {"-cKW/VR-22", "node"}, 0, {{"node.ORX", converted}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title + " with " + c.closed);
        scratch_directory dir;
        write_file(dir / "node.ORX", c.image_before);
        run_options options;
        options.directory = dir.path();
        // The shell receives the program as $0 and its arguments as "$@", quoted so that each
        // stays whole. With exec the program replaces the shell, so the status checked below is
        // the program's own.
        options.prefix = {"sh", "-c", "exec \"$0\" \"$@\" " + c.closed};
        const run_result r = run_quartzup(c.arguments, options);
        // Every case closes standard output, so nothing can be captured; the status and the files
        // carry the whole check.
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(snapshot(dir.path()), c.after);
    }
}

} // namespace
