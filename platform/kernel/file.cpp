// Opening files named by drive paths for buffered raw reading.
#include "kernel_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Bytes one read from the file takes at most into a stream's window: the
// whole of a small archive, or its end and central directory, in one read.
constexpr size_t kcbWindow = 64 * 1024;
// The stream's own buffer. The stream drops it at every seek and refills
// it from the window, so after a seek it is handed a little at first and
// more with every further read without a seek: stepping from header to
// header copies a few hundred bytes a step, a long read few large pieces.
constexpr size_t kcbStream = 16 * 1024;
constexpr size_t kcbFirstPiece = 256;

// An open file read through a window of its bytes: seeking only moves the
// position, and a read goes to the file only for bytes the window lacks.
struct WindowFile {
    int fd = -1;
    off64_t cbAtOpen = 0; // the size when opened, where SEEK_END counts from
    off64_t pos = 0;
    size_t cbPiece = kcbFirstPiece; // the most the next read hands over
    off64_t offWindow = 0;
    size_t cbWindow = 0; // bytes the last read delivered into the window
    char abWindow[kcbWindow];
    char abStream[kcbStream];
};

// One pread, retried when a signal interrupts it.
ssize_t ReadAt(int fd, char *pb, size_t cb, off64_t off) {
    ssize_t cbRead;
    do {
        cbRead = pread(fd, pb, cb, off);
    } while (cbRead < 0 && errno == EINTR);
    return cbRead;
}

// Where a window that must hold pos begins: at pos, or earlier when the file
// ends within one window from pos, so that the bytes before pos (an archive's
// directory before its end record) come with the same read.
off64_t WindowStart(const WindowFile &f, off64_t pos) {
    off64_t offEndWindow = f.cbAtOpen - static_cast<off64_t>(kcbWindow);
    if (pos < f.cbAtOpen && pos > offEndWindow) {
        return std::max<off64_t>(0, offEndWindow);
    }
    return pos;
}

// Hands the stream up to cb bytes from the position on; 0 at the end of
// the file, -1 with errno when the file cannot be read.
ssize_t ReadWindowFile(void *pv, char *pch, size_t cb) {
    WindowFile &f = *static_cast<WindowFile *>(pv);
    cb = std::min(cb, f.cbPiece);
    if (cb == 0) {
        return 0;
    }
    f.cbPiece = std::min(f.cbPiece * 2, kcbStream);
    if (f.pos < f.offWindow || f.pos >= f.offWindow + static_cast<off64_t>(f.cbWindow)) {
        off64_t offStart = WindowStart(f, f.pos);
        ssize_t cbRead = ReadAt(f.fd, f.abWindow, kcbWindow, offStart);
        if (cbRead < 0) {
            f.cbWindow = 0;
            return -1;
        }
        f.offWindow = offStart;
        f.cbWindow = static_cast<size_t>(cbRead);
        if (offStart + cbRead <= f.pos) {
            return 0; // the file ends at or before the position
        }
    }
    size_t ib = static_cast<size_t>(f.pos - f.offWindow);
    size_t cbCopy = std::min(cb, f.cbWindow - ib);
    memcpy(pch, f.abWindow + ib, cbCopy);
    f.pos += static_cast<off64_t>(cbCopy);
    return static_cast<ssize_t>(cbCopy);
}

// Moves the position; the file is not touched, and a position past its
// end makes the next read deliver nothing.
int SeekWindowFile(void *pv, off64_t *poff, int whence) {
    WindowFile &f = *static_cast<WindowFile *>(pv);
    off64_t offBase;
    switch (whence) {
    case SEEK_SET:
        offBase = 0;
        break;
    case SEEK_CUR:
        offBase = f.pos;
        break;
    case SEEK_END:
        offBase = f.cbAtOpen;
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    off64_t pos;
    if (__builtin_add_overflow(offBase, *poff, &pos) || pos < 0) {
        errno = EINVAL;
        return -1;
    }
    if (pos != f.pos) {
        f.pos = pos;
        f.cbPiece = kcbFirstPiece;
    }
    *poff = pos;
    return 0;
}

int CloseWindowFile(void *pv) {
    WindowFile *pf = static_cast<WindowFile *>(pv);
    int rc = close(pf->fd);
    delete pf;
    return rc;
}

// Opens a host file read-only; -1 with errno when it cannot be opened or is
// no regular file. Non-blocking, so that a FIFO or device found under the
// name is never waited for; it is refused without a byte being read, and a
// regular file ignores the flag. A file of a directory a walk holds open
// is opened relative to it, so that it lies on the walk's own file system.
int OpenRegularFile(const std::string &host, struct stat &st) {
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = plat::kernel::OpenFileOfWalk(host, kFlags);
    if (fd == plat::kernel::kNotInWalk) {
        fd = open(host.c_str(), kFlags);
    }
    if (fd < 0) {
        return -1;
    }
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    if (err != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace

namespace plat::kernel {

int OpenDriveFile(PCSZ pszPath, struct stat &st) {
    // The name is proved by opening it; only when that fails is it looked
    // up (perhaps in another case).
    size_t cchPath = strlen(pszPath);
    ResolvedPath resolved;
    int fd = -1;
    for (bool fTrustLast : {true, false}) {
        switch (ResolvePath(pszPath, cchPath, resolved, fTrustLast)) {
        case NO_ERROR:
            break;
        case ERROR_FILENAME_EXCED_RANGE:
            errno = ENAMETOOLONG;
            return -1;
        default:
            errno = ENOENT;
            return -1;
        }
        fd = OpenRegularFile(resolved.host, st);
        if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) {
            break;
        }
    }
    return fd;
}

FILE *OpenFileStream(int fd, off_t cbAtOpen) {
    WindowFile *pwf = new (std::nothrow) WindowFile;
    if (!pwf) {
        close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    pwf->fd = fd;
    pwf->cbAtOpen = cbAtOpen;
    cookie_io_functions_t io = {ReadWindowFile, nullptr, SeekWindowFile, CloseWindowFile};
    FILE *pf = fopencookie(pwf, "rb", io);
    if (!pf) {
        int err = errno;
        CloseWindowFile(pwf);
        errno = err;
        return nullptr;
    }
    // Fully buffered: an unbuffered stream would go to the window byte by
    // byte and take the lock of stdout each time.
    setvbuf(pf, pwf->abStream, _IOFBF, kcbStream);
    return pf;
}

} // namespace plat::kernel

FILE *PlatformOpenFile(PCSZ pszPath, PCSZ pszMode) {
    if (!pszPath || !pszMode || (strcmp(pszMode, "r") != 0 && strcmp(pszMode, "rb") != 0)) {
        errno = EINVAL;
        return nullptr;
    }
    struct stat st;
    int fd = plat::kernel::OpenDriveFile(pszPath, st);
    if (fd < 0) {
        return nullptr;
    }
    return plat::kernel::OpenFileStream(fd, st.st_size);
}
