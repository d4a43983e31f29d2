/* Reference ZIP lister for the benchmark: per archive one read of the tail
 * (end record and comment), one read of the central directory, and a line
 * for each member on stdout, as plovik-find makes it: the stored name with
 * "/" put after its directory part. No checks beyond staying in bounds.
 * Usage: ziplist_ref PREFIX ARCHIVE... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include "lines.h"

enum { END_RECORD = 22, MAX_COMMENT = 65535 };

static unsigned u16(const unsigned char *p) {
    return p[0] | (unsigned)p[1] << 8;
}
static uint32_t u32(const unsigned char *p) {
    return u16(p) | (uint32_t)u16(p + 2) << 16;
}

static unsigned char tail[END_RECORD + MAX_COMMENT];
static unsigned char *dir;
static size_t dir_cap;

/* List one archive's members; returns 0, or 1 when it is not readable as ZIP. */
static int list_zip(const char *prefix, const char *path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < END_RECORD) {
        close(fd);
        return 1;
    }
    size_t want = st.st_size < (off_t)sizeof tail ? (size_t)st.st_size : sizeof tail;
    ssize_t got = pread(fd, tail, want, st.st_size - (off_t)want);
    if (got < END_RECORD) {
        close(fd);
        return 1;
    }
    const unsigned char *end = NULL;
    for (ssize_t i = got - END_RECORD; i >= 0; i--) {
        if (memcmp(tail + i, "PK\5\6", 4) == 0) {
            end = tail + i;
            break;
        }
    }
    if (!end) {
        close(fd);
        return 1;
    }
    uint32_t size = u32(end + 12), offset = u32(end + 16);
    if (size > dir_cap) {
        free(dir);
        dir_cap = size;
        dir = malloc(dir_cap);
        if (!dir) {
            dir_cap = 0;
            close(fd);
            return 1;
        }
    }
    got = pread(fd, dir, size, offset);
    close(fd);
    start_lines(prefix, path);
    if (got < 0)
        return 1;
    size_t pos = 0, have = (size_t)got;
    while (pos + 46 <= have && memcmp(dir + pos, "PK\1\2", 4) == 0) {
        size_t name = u16(dir + pos + 28), extra = u16(dir + pos + 30), comment = u16(dir + pos + 32);
        if (pos + 46 + name > have)
            break;
        const unsigned char *stored = dir + pos + 46;
        size_t cut = name;
        while (cut > 0 && stored[cut - 1] != '/')
            cut--;
        put_head();
        put_part(stored, cut);
        put_part("/", 1);
        put_part(stored + cut, name - cut);
        end_line();
        pos += 46 + name + extra + comment;
    }
    return 0;
}

int main(int argc, char **argv) {
    static char out[1 << 16];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    int failures = 0;
    for (int i = 2; i < argc; i++)
        failures += list_zip(argv[1], argv[i]);
    fflush(stdout);
    free(dir);
    return failures ? 1 : 0;
}
