/* A read window over one open file for the reference header steppers:
 * bytes at any offset through one pread of 8 KiB, reused while it covers
 * the next header. */
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { WINDOW_SIZE = 1 << 16 };

struct window {
    int fd;
    off_t start;
    size_t length;
    unsigned char bytes[WINDOW_SIZE];
};

/* Point at count bytes at offset, reading when the window does not hold
 * them; returns how many of them are available (fewer at the end). */
static size_t window_at(struct window *w, off_t offset, size_t count, const unsigned char **p) {
    if (offset < w->start || offset + (off_t)count > w->start + (off_t)w->length) {
        size_t want = count > 8192 ? count : 8192;
        if (want > WINDOW_SIZE)
            want = WINDOW_SIZE;
        ssize_t got = pread(w->fd, w->bytes, want, offset);
        w->start = offset;
        w->length = got > 0 ? (size_t)got : 0;
    }
    size_t have = (size_t)(w->start + (off_t)w->length - offset);
    *p = w->bytes + (offset - w->start);
    return have < count ? have : count;
}
