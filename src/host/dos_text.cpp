#include "host/dos_text.h"

#include "host/files.h"
#include "host/interrupts.h"

#include <cstring>

// Large enough to cost few system calls, small enough to stay in the cache.
constexpr std::size_t block_size = std::size_t{64} * 1024;
constexpr char end_of_file_mark = 0x1A;

namespace {
struct text_input {
    char block[block_size];
    std::size_t position;
    std::size_t length;
    // The first carriage return in the block that no line feed follows, as
    // far as it was looked for; block + length when there is none.
    const char *stray_cr;
    bool at_end;
    bool failed;
};
struct text_output {
    char block[block_size];
    std::size_t length;
};
text_input input;
text_output output;
} // namespace

// The first carriage return in [p, end) that no line feed follows, or `end`.
// One at the last byte counts, since what follows it is not read yet. The
// chunks have a fixed length so that the compiler can vectorize the pass.
static const char *first_stray_cr(const char *p, const char *end)
{
    // A bare-LF block has no carriage return at all: one quick search says so.
    p = static_cast<const char *>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
    if (p == nullptr)
        return end;
    constexpr std::ptrdiff_t chunk = 256;
    for (; end - p > chunk; p += chunk) {
        unsigned char found = 0;
        for (std::ptrdiff_t i = 0; i < chunk; ++i) {
            const unsigned char carriage_return = p[i] == '\r' ? 0xFF : 0;
            const unsigned char line_feed_next = p[i + 1] == '\n' ? 0xFF : 0;
            found |= static_cast<unsigned char>(carriage_return & ~line_feed_next);
        }
        if (found != 0)
            break;
    }
    for (; p < end; ++p)
        if (*p == '\r' && (p + 1 == end || p[1] != '\n'))
            return p;
    return end;
}

// Reads the next block behind the `keep` bytes from the current position,
// which move to the front. False at the end of the input or after a read
// error, with the kept bytes still there to read.
static bool refill_input(std::size_t keep)
{
    std::memmove(input.block, input.block + input.position, keep);
    input.position = 0;
    input.length = keep;
    if (input.at_end)
        return false;
    const long count = read_image_file(input.block + keep, block_size - keep);
    if (count <= 0) {
        input.at_end = true;
        input.failed = count < 0;
        return false;
    }
    char *const fresh = input.block + keep;
    input.length = keep + static_cast<std::size_t>(count);
    const void *mark = std::memchr(fresh, end_of_file_mark, static_cast<std::size_t>(count));
    if (mark != nullptr) {
        input.length = static_cast<std::size_t>(static_cast<const char *>(mark) - input.block);
        input.at_end = true;
    }
    input.stray_cr = first_stray_cr(input.block, input.block + input.length);
    return true;
}

std::size_t read_text_line(char *line, std::size_t capacity)
{
    std::size_t stored = 0;
    while (stored < capacity) {
        if (input.position == input.length && !refill_input(0))
            break;
        const char *start = input.block + input.position;
        std::size_t span = input.length - input.position;
        if (span > capacity - stored)
            span = capacity - stored;
        const void *feed = std::memchr(start, '\n', span);
        if (feed != nullptr)
            span = static_cast<std::size_t>(static_cast<const char *>(feed) - start) + 1;
        input.position += span;
        for (const char *end = start + span; start < end;) {
            const void *found = std::memchr(start, '\r', static_cast<std::size_t>(end - start));
            const char *stop = found != nullptr ? static_cast<const char *>(found) : end;
            const std::size_t piece = static_cast<std::size_t>(stop - start);
            std::memcpy(line + stored, start, piece);
            stored += piece;
            start = stop == end ? end : stop + 1;
        }
        if (feed != nullptr)
            break;
    }
    return input.failed ? 0 : stored;
}

static bool put_bytes(const char *data, std::size_t length)
{
    while (length > 0) {
        if (output.length == block_size) {
            // Between two blocks of the copy: a safe point.
            stop_if_interrupted();
            if (!flush_text())
                return false;
        }
        std::size_t room = block_size - output.length;
        if (room > length)
            room = length;
        std::memcpy(output.block + output.length, data, room);
        output.length += room;
        data += room;
        length -= room;
    }
    return true;
}

// Puts out `text` and a CR LF: the step a bare-LF file takes for every line.
static bool put_line(const char *text, std::size_t length)
{
    if (block_size - output.length < length + 2)
        return put_bytes(text, length) && put_bytes("\r\n", 2);
    char *out = output.block + output.length;
    std::memcpy(out, text, length);
    out[length] = '\r';
    out[length + 1] = '\n';
    output.length += length + 2;
    return true;
}

// Every early stop only hands the rest to the line-by-line path, which gives
// the same bytes: being cautious here never changes the output. Each line
// costs one search for its line feed; the one pass per block that found the
// first stray carriage return rules out the rest. A line cut by the block's
// end moves to the front of the next block, so that the run goes on there.
bool copy_plain_lines_until(const line_stops &stops, std::size_t capacity)
{
    const char *p = input.block + input.position;
    const char *end = input.block + input.length;
    const char *pending = p; // lines already in CR LF form, not yet put out
    // The line-by-line path may have taken the stray one: look for the next.
    if (p < end && input.stray_cr < p)
        input.stray_cr = first_stray_cr(p, end);
    for (;;) {
        std::size_t span = static_cast<std::size_t>(end - p);
        if (span > capacity + 1)
            span = capacity + 1;
        const char *feed = static_cast<const char *>(std::memchr(p, '\n', span));
        if (feed == nullptr) {
            const std::size_t tail = static_cast<std::size_t>(end - p);
            if (tail > capacity || input.at_end)
                break;
            if (!put_bytes(pending, static_cast<std::size_t>(p - pending)))
                return false;
            input.position = static_cast<std::size_t>(p - input.block);
            const bool more = refill_input(tail);
            p = pending = input.block;
            end = input.block + input.length;
            if (!more)
                break;
            continue;
        }
        if (*p == stops.stopping_first_byte || input.stray_cr < feed)
            break;
        const bool has_cr = feed > p && feed[-1] == '\r';
        const std::size_t text_length = static_cast<std::size_t>(feed - p) - (has_cr ? 1 : 0);
        if (text_length + 1 > capacity)
            break;
        if (text_length + 1 == stops.length && std::memcmp(p, stops.line, text_length) == 0)
            break;
        if (!has_cr) {
            if ((p != pending && !put_bytes(pending, static_cast<std::size_t>(p - pending))) ||
                !put_line(p, text_length))
                return false;
            pending = feed + 1;
        }
        p = feed + 1;
    }
    input.position = static_cast<std::size_t>(p - input.block);
    return put_bytes(pending, static_cast<std::size_t>(p - pending));
}

bool buffer_text(const char *text, std::size_t length)
{
    const char *end = text + length;
    while (text < end) {
        const void *found = std::memchr(text, '\n', static_cast<std::size_t>(end - text));
        if (found == nullptr)
            return put_bytes(text, static_cast<std::size_t>(end - text));
        const char *feed = static_cast<const char *>(found);
        if (!put_line(text, static_cast<std::size_t>(feed - text)))
            return false;
        text = feed + 1;
    }
    return true;
}

bool flush_text()
{
    const std::size_t length = output.length;
    output.length = 0;
    return length == 0 || write_temp_file(output.block, length);
}

void reset_text_buffers()
{
    input.position = input.length = 0;
    input.stray_cr = input.block;
    input.at_end = input.failed = false;
    output.length = 0;
}
