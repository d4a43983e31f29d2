/* Reference ARC lister for the benchmark: steps from record to record
 * through a read window (25-byte headers for method 1, 29 bytes otherwise)
 * and prints a line for each member as plovik-find makes it.
 * Usage: arclist_ref PREFIX ARCHIVE... */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include "lines.h"
#include "window.h"

static uint32_t u32(const unsigned char *p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static struct window w;

/* List one archive; returns 0, or 1 when it cannot be opened or is damaged. */
static int list_arc(const char *prefix, const char *path) {
    w.fd = open(path, O_RDONLY | O_CLOEXEC);
    if (w.fd < 0)
        return 1;
    start_lines(prefix, path);
    w.start = 0;
    w.length = 0;
    off_t offset = 0;
    int result = 1;
    for (;;) {
        const unsigned char *h;
        size_t have = window_at(&w, offset, 29, &h);
        if (have < 2 || h[0] != 0x1A)
            break;
        if (h[1] == 0) {
            result = 0;
            break;
        }
        size_t header = h[1] == 1 ? 25 : 29;
        if (have < header)
            break;
        size_t n = strnlen((const char *)h + 2, 13);
        put_head();
        put_part(h + 2, n);
        end_line();
        offset += (off_t)header + u32(h + 15);
    }
    close(w.fd);
    return result;
}

int main(int argc, char **argv) {
    static char out[1 << 16];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    int failures = 0;
    for (int i = 2; i < argc; i++)
        failures += list_arc(argv[1], argv[i]);
    fflush(stdout);
    return failures ? 1 : 0;
}
