// An image past 4 GiB converts byte for byte. Built for 32 bits without
// 64-bit file offsets, the program refuses such an image at open ("Can't
// open file") or stops its copy at 2 GiB ("Error writing output file"). The
// image is made of real records, section 3 many times over: a sparse tail
// would be refused as NULs long before the copy reached 4 GiB.
#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// True when the stream holds `expected` next.
bool holds_next(std::ifstream &in, const std::string &expected, std::string &buffer)
{
    buffer.resize(expected.size());
    return in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) && buffer == expected;
}

TEST(LargeFiles, ImagePast4GiBConvertsByteForByte)
{
    const image_parts input = parts_of(fixture("large.ORX"));
    const image_parts converted = parts_of(fixture("large_KW-VR-22.ORX"));
    const std::uintmax_t wanted = (std::uintmax_t{4} << 30) + (std::uintmax_t{64} << 20);
    const std::uintmax_t repeats = (wanted - input.head.size()) / input.section3.size() + 1;
    const std::uintmax_t input_size = input.head.size() + repeats * input.section3.size() + input.end.size();
    const std::uintmax_t output_size =
        converted.head.size() + repeats * converted.section3.size() + converted.end.size();

    scratch_directory dir;
    // The image and its copy side by side, and some room to spare.
    const std::uintmax_t room = fs::space(dir.path()).available;
    if (room < input_size + output_size + (std::uintmax_t{1} << 30))
        GTEST_SKIP() << "the image and its copy need " << ((input_size + output_size) >> 20) << " MiB, "
                     << fs::temp_directory_path().string() << " has " << (room >> 20) << " MiB free";
    {
        std::ofstream out(dir / "node.orx", std::ios::binary);
        out << input.head;
        for (std::uintmax_t i = 0; i < repeats; ++i)
            out << input.section3;
        out << input.end;
        ASSERT_TRUE(out.flush()) << "cannot write the image";
    }
    ASSERT_EQ(fs::file_size(dir / "node.orx"), input_size);

    const run_result r = run_in(dir.path(), {"-cKW/VR-22", "node"});
    EXPECT_EQ(r.out, converted_output("node.ORX"));
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(dir / "QUARTZUP.TMP"));
    ASSERT_EQ(fs::file_size(dir / "node.orx"), output_size);
    std::ifstream in(dir / "node.orx", std::ios::binary);
    std::string buffer;
    ASSERT_TRUE(holds_next(in, converted.head, buffer)) << "sections 1 and 2 differ";
    for (std::uintmax_t i = 0; i < repeats; ++i)
        ASSERT_TRUE(holds_next(in, converted.section3, buffer)) << "copy " << i << " of section 3 differs";
    ASSERT_TRUE(holds_next(in, converted.end, buffer)) << "the last end record differs";
    EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof()) << "bytes after the last end record";
}

} // namespace
