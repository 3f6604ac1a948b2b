// The fast path for plain lines against the line-by-line path, on random
// text spread over several blocks: the same bytes must come out, and every
// line that the program must look at (the end record, a line that begins
// with NUL, a line cut into pieces) must reach the line-by-line path.
#include "harness.h"

#include "host/dos_text.h"
#include "host/files.h"
#include "image/records.h"
#include "image/run.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The stop rules and the capacity of the conversion's own copy.
const std::string end_record(plain_line_stops.line, plain_line_stops.length);
constexpr std::size_t capacity = line_capacity;

std::string random_text(std::mt19937 &random)
{
    const std::string ending = random() % 2 == 0 ? "\r\n" : "\n";
    std::string text;
    while (text.size() < 200000) {
        const auto kind = random() % 100;
        std::size_t length = 1 + random() % 60;
        if (kind < 3)
            length = 250 + random() % 12;
        else if (kind < 4)
            length = 300 + random() % 300;
        std::string line(length, 'A');
        for (char &c : line) {
            const auto odd = random() % 1000;
            c = odd == 0 ? '\r' : odd == 1 ? '\0' : static_cast<char>('0' + random() % 40);
        }
        if (kind == 10)
            line = end_record.substr(0, end_record.size() - 1);
        else if (kind == 11)
            line[0] = '\0';
        text += line + (kind == 12 ? std::string(random() % 2 == 0 ? "\r\n" : "\n") : ending);
    }
    return text;
}

// What the lines passed through the text buffers give; `fast` lets the fast
// path take what it may first. `looked_at` counts the lines that had to
// reach the line-by-line path.
std::string copied(const fs::path &dir, const std::string &text, bool fast, int &looked_at)
{
    write_file(dir / "in.ORX", text);
    const std::string in = (dir / "in.ORX").string();
    const std::string out = (dir / "out.TMP").string();
    fs::remove(dir / "out.TMP");
    reset_run();
    if (open_image_file(in.c_str(), nullptr, image_use::convert) != image_lookup::opened ||
        !create_temp_file(out.c_str()))
        throw std::runtime_error("cannot open the test files");
    looked_at = 0;
    char line[capacity + 1];
    for (;;) {
        if (fast && !copy_plain_lines_until(plain_line_stops, capacity))
            throw std::runtime_error("write failed");
        const std::size_t length = read_text_line(line, capacity);
        if (length == 0)
            break;
        const std::string seen(line, length);
        if (seen == end_record || seen[0] == plain_line_stops.stopping_first_byte || seen.back() != '\n')
            ++looked_at;
        if (!buffer_text(line, length))
            throw std::runtime_error("write failed");
    }
    if (!flush_text() || !finish_temp_file() || !close_image_file())
        throw std::runtime_error("cannot finish the test files");
    release_and_make_rename_durable();
    return read_file(dir / "out.TMP");
}

TEST(DosText, FastPathGivesWhatTheLineByLinePathGives)
{
    std::mt19937 random(20261222);
    scratch_directory dir;
    for (int round = 0; round < 60; ++round) {
        const std::string text = random_text(random);
        int slow_looked_at = 0;
        int fast_looked_at = 0;
        const std::string slow = copied(dir.path(), text, false, slow_looked_at);
        const std::string fast = copied(dir.path(), text, true, fast_looked_at);
        EXPECT_TRUE(fast == slow) << "round " << round;
        EXPECT_EQ(fast_looked_at, slow_looked_at) << "round " << round;
    }
}

} // namespace
