// The bounds of a drive for what a walk opens: the mount a file lies on,
// and where a link in a walked folder leads.
#include "listing.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace plat::kernel {
namespace {

std::atomic<bool> gfForgoOpenat2{false}; // tests: open as where the kernel has no openat2

// The mount id and device of an open file; false when statx cannot give the
// mount id (kernels before 5.8), so that only devices can be compared.
bool MountOf(int fd, uint64_t &idMount, dev_t &dev) {
    struct statx stx;
    if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &stx) != 0) {
        return false;
    }
    idMount = stx.stx_mnt_id;
    dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    return (stx.stx_mask & STATX_MNT_ID) != 0;
}

// The path the kernel gives an open file: where it lies now, every link
// resolved.
bool PathOfOpenFile(int fd, std::string &path) {
    char szLink[32];
    char achPath[PATH_MAX];
    std::snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd);
    ssize_t cch = readlink(szLink, achPath, sizeof achPath);
    if (cch <= 0 || static_cast<size_t>(cch) >= sizeof achPath || achPath[0] != '/') {
        return false;
    }
    path.assign(achPath, static_cast<size_t>(cch));
    return true;
}

// The drive's folder a listing lies in, every link of it resolved; false
// when the drive map has changed since the listing was opened.
bool DriveFolderOf(const Listing &l, std::string &folder) {
    std::shared_ptr<const DriveTable> pTable = CurrentDrives();
    if (l.iDrive < 0 || l.iDrive >= 26 || pTable->generation != l.generation ||
        !pTable->drives[l.iDrive].fMapped) {
        return false;
    }
    char *psz = realpath(pTable->drives[l.iDrive].root.c_str(), nullptr);
    if (!psz) {
        return false;
    }
    folder = psz;
    free(psz);
    return true;
}

// Whether path lies strictly inside folder (both without links and dots).
bool LiesInside(const std::string &path, const std::string &folder) {
    if (folder == "/") {
        return path.size() > 1;
    }
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

// Appends a relative path to an absolute one, its "." and ".." worked out
// by the text alone; false when ".." would climb above "/".
bool AppendPath(std::string &abs, const std::string &rel) {
    for (size_t i = 0; i < rel.size();) {
        size_t j = rel.find('/', i);
        if (j == std::string::npos) {
            j = rel.size();
        }
        std::string part = rel.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (abs == "/") {
                return false;
            }
            size_t iSlash = abs.rfind('/');
            abs.resize(iSlash == 0 ? 1 : iSlash);
            continue;
        }
        if (abs.back() != '/') {
            abs.push_back('/');
        }
        abs += part;
    }
    return true;
}

// Where the link name of an open directory points, relative to folder;
// false when its text leads out of it.
bool LinkTargetInside(int fdDir, const std::string &name, const std::string &folder, std::string &rel) {
    char achTarget[PATH_MAX];
    ssize_t cch = readlinkat(fdDir, name.c_str(), achTarget, sizeof achTarget);
    if (cch <= 0 || static_cast<size_t>(cch) >= sizeof achTarget) {
        return false;
    }
    std::string target(achTarget, static_cast<size_t>(cch));
    std::string abs = "/";
    if (target[0] != '/' && !PathOfOpenFile(fdDir, abs)) {
        return false;
    }
    if (!AppendPath(abs, target) || !LiesInside(abs, folder)) {
        return false;
    }
    rel = abs.substr(folder == "/" ? 1 : folder.size() + 1);
    return true;
}

// Opens a path relative to an open folder, never above it nor into another
// mount; where openat2 is missing, an open the caller checks afterwards.
int OpenBeneath(int fdFolder, const std::string &rel, int flags) {
    if (!Openat2Forgone()) {
        struct open_how how = {};
        how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
        int fd;
        do {
            fd = static_cast<int>(syscall(SYS_openat2, fdFolder, rel.c_str(), &how, sizeof how));
        } while (fd < 0 && errno == EAGAIN);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != E2BIG)) {
            return fd;
        }
    }
    return openat(fdFolder, rel.c_str(), flags | O_CLOEXEC);
}

} // namespace

bool Openat2Forgone() {
    return gfForgoOpenat2.load(std::memory_order_relaxed);
}

void ForgoOpenat2(bool fForgo) {
    gfForgoOpenat2 = fForgo;
}

bool OnSameMount(int fd, int fdOther, dev_t devOther) {
    uint64_t idMount = 0, idOther = 0;
    dev_t dev = 0, devSeen = 0;
    bool fIds = MountOf(fd, idMount, dev);
    if (fIds && MountOf(fdOther, idOther, devSeen)) {
        return idMount == idOther && dev == devOther;
    }
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == devOther;
}

int OpenLinkOnDrive(const Listing &parent, int fdParent, const std::string &name, int flags) {
    std::string folder, rel;
    if (!DriveFolderOf(parent, folder) || !LinkTargetInside(fdParent, name, folder, rel)) {
        errno = EXDEV;
        return -1;
    }
    int fdFolder = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fdFolder < 0) {
        return -1;
    }
    int fd = OpenBeneath(fdFolder, rel, flags);
    close(fdFolder);
    // What was opened is checked, whichever way: a link further on may have
    // led elsewhere since its text was read.
    std::string path;
    if (fd >= 0 && (!OnSameMount(fd, fdParent, parent.st.st_dev) || !PathOfOpenFile(fd, path) ||
                    !LiesInside(path, folder))) {
        close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

} // namespace plat::kernel
