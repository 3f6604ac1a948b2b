/* The floor quartzup is measured against: the least that a correct
 * conversion must do. It reads the image in 64 KiB blocks, finds each
 * line's LF with one search and looks at the byte before it, writes a block
 * that is CR LF throughout as it was read and gives a bare-LF line its CR;
 * then it fsyncs the copy, deletes the image, renames the copy and fsyncs
 * the directory. The one rewritten record is left out: it costs nothing.
 *
 *     floor IMAGE COPY      (COPY in the same directory as IMAGE)
 */
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { block_size = 64 * 1024 };

static char block[block_size];
static char converted[2 * block_size];

static void fail(const char *what)
{
    perror(what);
    exit(1);
}

static void write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t count = write(fd, data, size);
        if (count <= 0)
            fail("write");
        data += count;
        size -= (size_t)count;
    }
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: floor IMAGE COPY\n");
        return 2;
    }
    int in = open(argv[1], O_RDONLY);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (in < 0 || out < 0)
        fail("open");
    char before = 0; /* the byte before the block */
    for (;;) {
        ssize_t count = read(in, block, block_size);
        if (count < 0)
            fail("read");
        if (count == 0)
            break;
        const char *end = block + count;
        const char *p = block;
        const char *pending = block; /* read, not yet copied */
        size_t length = 0;
        int added = 0;
        for (const char *feed; (feed = memchr(p, '\n', (size_t)(end - p))) != NULL; p = feed + 1) {
            if ((feed > block ? feed[-1] : before) == '\r')
                continue;
            memcpy(converted + length, pending, (size_t)(feed - pending));
            length += (size_t)(feed - pending);
            converted[length++] = '\r';
            converted[length++] = '\n';
            pending = feed + 1;
            added = 1;
        }
        if (!added) {
            write_all(out, block, (size_t)count);
        } else {
            memcpy(converted + length, pending, (size_t)(end - pending));
            write_all(out, converted, length + (size_t)(end - pending));
        }
        before = end[-1];
    }
    if (fsync(out) != 0 || close(out) != 0 || close(in) != 0)
        fail("fsync");
    if (unlink(argv[1]) != 0 || rename(argv[2], argv[1]) != 0)
        fail("replace");
    int directory = open(dirname(argv[1]), O_RDONLY | O_DIRECTORY);
    if (directory < 0 || fsync(directory) != 0 || close(directory) != 0)
        fail("fsync directory");
    return 0;
}
