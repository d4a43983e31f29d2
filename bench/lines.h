/* The result lines of the reference listers, as plovik-find prints them:
 * "PREFIX" and the archive's name, "--> (", the member text, ")". PREFIX
 * stands for the drive the archive's directory is searched as (C:\). */
#include <stdio.h>
#include <string.h>

static char line_head[4096];
static size_t line_head_length;

/* Begin the lines of one archive. */
static void start_lines(const char *prefix, const char *path) {
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    int n = snprintf(line_head, sizeof line_head, "%s%s--> (", prefix, name);
    line_head_length = n < 0 ? 0 : (size_t)n < sizeof line_head ? (size_t)n : sizeof line_head - 1;
}

/* A member line: its head, the member text in one or more parts, its end. */
static void put_head(void) {
    fwrite_unlocked(line_head, 1, line_head_length, stdout);
}
static void put_part(const void *p, size_t n) {
    fwrite_unlocked(p, 1, n, stdout);
}
static void end_line(void) {
    fwrite_unlocked(")\n", 1, 2, stdout);
}
