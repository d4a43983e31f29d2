// Internals of the kernel services, shared by drives, find, file and
// threads sources and by their tests.
#ifndef PLOVIK_KERNEL_INTERNAL_H
#define PLOVIK_KERNEL_INTERNAL_H

#include "platform.h"

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plat::kernel {

// One drive letter's host directory and the device of that directory.
struct DriveRoot {
    bool fMapped = false;
    std::string root;
    bool fDevKnown = false;
    dev_t dev = 0;
};

// An immutable snapshot of the drive map; a new one replaces it whole.
struct DriveTable {
    uint64_t generation = 0;
    std::array<DriveRoot, 26> drives;
};

// The map in force (read from the mount table on first use).
std::shared_ptr<const DriveTable> CurrentDrives();

// The device of a drive's root directory; false when it cannot be stat'd.
bool DriveRootDevice(const DriveRoot &drive, dev_t &dev);

// A drive path turned into a host path.
struct ResolvedPath {
    std::string host;
    std::shared_ptr<const DriveTable> table;
    int iDrive = -1; // 0 = A:
};

// Resolves pch[0..cch) (a drive path such as C:\DOC or C:) component by
// component; NO_ERROR, ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_DRIVE or
// ERROR_PATH_NOT_FOUND (a component that cannot be written on the host).
// With fTrustLast the last component is taken as written, unchecked: for a
// caller that opens the result at once and, when that fails, calls again
// without it.
USHORT ResolvePath(const char *pch, size_t cch, ResolvedPath &resolved, bool fTrustLast = false);

// Whether a name matches a pattern the way the old file systems matched:
// case-insensitive, "*" any run, "?" one character, "X.*" (and "X.") also
// matching "X" without a dot.
bool MatchOldName(std::string_view pattern, std::string_view name);

// Host directories read from disk by DosFindFirst so far (for tests of the
// second-scan cache).
long DirectoryReadCount();

} // namespace plat::kernel

#endif
