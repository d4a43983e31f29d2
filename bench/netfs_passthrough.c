/* A slow network drive for the benchmark: a read-only FUSE file system that
 * shows a source folder as it is and waits a fixed delay (1 ms unless told)
 * in every operation it serves, as a drive a network away would. The
 * library's own options hold: -f stays in the foreground, -s serves one
 * request at a time (the default is up to ten threads, a thread for each
 * request waiting).
 * Usage: netfs_passthrough [--delay-us=N] SOURCE MOUNTPOINT [FUSE OPTIONS]
 * Built by bench/netfs.sh: cc -O2 -Wall -Wextra netfs_passthrough.c
 *   $(pkg-config --cflags --libs fuse3) */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

/* The source folder, opened once; every path is taken relative to it. */
static int g_source = -1;
static long g_delay_us = 1000;

/* Wait the delay of one operation, whatever signals cut it short. */
static void delay(void) {
    struct timespec ts = {g_delay_us / 1000000, (g_delay_us % 1000000) * 1000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

/* The path below the source for a path the kernel gives ("/a/b" -> "a/b",
 * "/" -> "."). */
static const char *relative(const char *path) {
    while (*path == '/') {
        path++;
    }
    return *path ? path : ".";
}

/* Attributes and names are kept by the kernel as long as the library's
 * defaults say (1 s), as a network file system keeps them for a while. */
static void *nf_init(struct fuse_conn_info *conn, struct fuse_config *cfg) {
    (void)conn;
    cfg->use_ino = 1;
    cfg->entry_timeout = 1.0;
    cfg->attr_timeout = 1.0;
    cfg->negative_timeout = 1.0;
    return NULL;
}

/* The attributes of a path: the lookup of every name goes through here. */
static int nf_getattr(const char *path, struct stat *st, struct fuse_file_info *fi) {
    (void)fi;
    delay();
    return fstatat(g_source, relative(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int nf_readlink(const char *path, char *buf, size_t size) {
    delay();
    if (size == 0) {
        return -EINVAL;
    }
    ssize_t cb = readlinkat(g_source, relative(path), buf, size - 1);
    if (cb < 0) {
        return -errno;
    }
    buf[cb] = '\0';
    return 0;
}

static int nf_access(const char *path, int mask) {
    delay();
    if (mask & W_OK) {
        return -EROFS;
    }
    return faccessat(g_source, relative(path), mask, 0) == 0 ? 0 : -errno;
}

static int nf_opendir(const char *path, struct fuse_file_info *fi) {
    delay();
    int fd = openat(g_source, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    DIR *dir = fdopendir(fd);
    if (!dir) {
        int err = errno;
        close(fd);
        return -err;
    }
    fi->fh = (uint64_t)(uintptr_t)dir;
    return 0;
}

/* The whole directory in one answer; the library hands it to the kernel in
 * as many pieces as its buffers take, each a request of its own. */
static int nf_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info *fi, enum fuse_readdir_flags flags) {
    (void)path;
    (void)offset;
    (void)flags;
    delay();
    DIR *dir = (DIR *)(uintptr_t)fi->fh;
    rewinddir(dir);
    struct dirent *de;
    while ((de = readdir(dir)) != NULL) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = de->d_ino;
        st.st_mode = (mode_t)DTTOIF(de->d_type);
        if (fill(buf, de->d_name, &st, 0, 0) != 0) {
            break;
        }
    }
    return 0;
}

static int nf_releasedir(const char *path, struct fuse_file_info *fi) {
    (void)path;
    delay();
    closedir((DIR *)(uintptr_t)fi->fh);
    return 0;
}

static int nf_open(const char *path, struct fuse_file_info *fi) {
    delay();
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        return -EROFS;
    }
    int fd = openat(g_source, relative(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    fi->fh = (uint64_t)fd;
    return 0;
}

static int nf_read(const char *path, char *buf, size_t size, off_t offset,
                   struct fuse_file_info *fi) {
    (void)path;
    delay();
    ssize_t cb = pread((int)fi->fh, buf, size, offset);
    return cb < 0 ? -errno : (int)cb;
}

static int nf_release(const char *path, struct fuse_file_info *fi) {
    (void)path;
    delay();
    close((int)fi->fh);
    return 0;
}

static int nf_statfs(const char *path, struct statvfs *st) {
    (void)path;
    delay();
    return fstatvfs(g_source, st) == 0 ? 0 : -errno;
}

static const struct fuse_operations g_ops = {
    .init = nf_init,
    .getattr = nf_getattr,
    .readlink = nf_readlink,
    .access = nf_access,
    .opendir = nf_opendir,
    .readdir = nf_readdir,
    .releasedir = nf_releasedir,
    .open = nf_open,
    .read = nf_read,
    .release = nf_release,
    .statfs = nf_statfs,
};

/* Takes --delay-us=N and SOURCE off the front of the arguments and hands
 * the rest (MOUNTPOINT and the library's options) to the library. */
int main(int argc, char *argv[]) {
    int first = 1;
    if (first < argc && strncmp(argv[first], "--delay-us=", 11) == 0) {
        char *end;
        g_delay_us = strtol(argv[first] + 11, &end, 10);
        if (*end != '\0' || g_delay_us < 0) {
            fprintf(stderr, "netfs_passthrough: bad delay %s\n", argv[first] + 11);
            return 2;
        }
        first++;
    }
    if (argc - first < 2) {
        fprintf(stderr, "usage: netfs_passthrough [--delay-us=N] SOURCE MOUNTPOINT [FUSE OPTIONS]\n");
        return 2;
    }
    g_source = open(argv[first], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_source < 0) {
        perror(argv[first]);
        return 1;
    }
    /* The library sees the program's name, then MOUNTPOINT and the rest,
     * read-only whatever it is told; the threads are the library's default
     * number, said outright since its own default is said to be invalid. */
    char *args[argc - first + 3];
    int n = 0;
    args[n++] = argv[0];
    for (int i = first + 1; i < argc; i++) {
        args[n++] = argv[i];
    }
    static char options[] = "-oro,fsname=netfs,subtype=passthrough,max_threads=10,max_idle_threads=10";
    args[n++] = options;
    args[n] = NULL;
    int rc = fuse_main(n, args, &g_ops, NULL);
    close(g_source);
    return rc;
}
