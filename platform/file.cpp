// Opening files named by drive paths for buffered raw reading.
#include "kernel_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

FILE *PlatformOpenFile(PCSZ pszPath, PCSZ pszMode) {
    if (!pszPath || !pszMode || (strcmp(pszMode, "r") != 0 && strcmp(pszMode, "rb") != 0)) {
        errno = EINVAL;
        return nullptr;
    }
    plat::kernel::ResolvedPath resolved;
    switch (plat::kernel::ResolvePath(pszPath, strlen(pszPath), resolved)) {
    case NO_ERROR:
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        errno = ENAMETOOLONG;
        return nullptr;
    default:
        errno = ENOENT;
        return nullptr;
    }
    // Non-blocking so that a FIFO or device found under the name is never
    // waited for; it is refused below without a byte being read.
    int fd = open(resolved.host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    if (err != 0) {
        close(fd);
        errno = err;
        return nullptr;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) {
        err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    FILE *pf = fdopen(fd, "rb");
    if (!pf) {
        err = errno;
        close(fd);
        errno = err;
    }
    return pf;
}
