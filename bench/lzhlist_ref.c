/* Reference LZH lister for the benchmark: steps from header to header
 * (levels 0, 1 and 2) through a read window and prints a line for each
 * member as plovik-find makes it, with the name from its last backslash.
 * Usage: lzhlist_ref PREFIX ARCHIVE... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include "lines.h"
#include "window.h"

static unsigned u16(const unsigned char *p) {
    return p[0] | (unsigned)p[1] << 8;
}
static uint32_t u32(const unsigned char *p) {
    return u16(p) | (uint32_t)u16(p + 2) << 16;
}

/* Print the line of a name from its last backslash on. */
static void put_name(const unsigned char *name, size_t n) {
    size_t from = 0;
    for (size_t i = 0; i < n; i++)
        if (name[i] == '\\')
            from = i + 1;
    put_head();
    put_part(name + from, n - from);
    end_line();
}

static struct window w;

/* List one archive; returns 0, or 1 when it cannot be opened. */
static int list_lzh(const char *prefix, const char *path) {
    w.fd = open(path, O_RDONLY | O_CLOEXEC);
    if (w.fd < 0)
        return 1;
    start_lines(prefix, path);
    w.start = 0;
    w.length = 0;
    off_t offset = 0;
    for (;;) {
        const unsigned char *h;
        size_t have = window_at(&w, offset, 22, &h);
        if (have < 22 || h[0] == 0)
            break;
        unsigned level = h[20];
        uint32_t packed = u32(h + 7);
        if (level == 0 || level == 1) {
            size_t size = (size_t)h[0] + 2, n = h[21];
            if (window_at(&w, offset, 22 + n, &h) < 22 + n)
                break;
            put_name(h + 22, n);
            offset += (off_t)size + packed;
        } else if (level == 2) {
            size_t total = u16(h);
            if (window_at(&w, offset, total, &h) < total || total < 26)
                break;
            size_t pos = 24, next = u16(h + 24);
            while (next >= 3 && pos + 2 + next <= total) {
                const unsigned char *e = h + pos + 2;
                if (e[0] == 0x01)
                    put_name(e + 1, next - 3);
                pos += next;
                next = u16(h + pos);
            }
            offset += (off_t)total + packed;
        } else {
            break;
        }
    }
    close(w.fd);
    return 0;
}

int main(int argc, char **argv) {
    static char out[1 << 16];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    int failures = 0;
    for (int i = 2; i < argc; i++)
        failures += list_lzh(argv[1], argv[i]);
    fflush(stdout);
    return failures ? 1 : 0;
}
