// Internals of the kernel services, shared by drives, find, file and
// threads sources and by their tests.
#ifndef PLOVIK_KERNEL_INTERNAL_H
#define PLOVIK_KERNEL_INTERNAL_H

#include "platform.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

namespace plat::kernel {

// One drive letter's host directory, as written in the map: nothing of it
// is looked at until a search goes there.
struct DriveRoot {
    bool fMapped = false;
    std::string root;
};

// An immutable snapshot of the drive map; a new one replaces it whole.
struct DriveTable {
    uint64_t generation = 0;
    std::array<DriveRoot, 26> drives;
};

// The map in force (read from the mount table on first use).
std::shared_ptr<const DriveTable> CurrentDrives();

// Hashes strings and the views of them alike, so that a set of strings can
// be asked about a view without a copy.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view sv) const { return std::hash<std::string_view>()(sv); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The folder that holds a path ("/" for "/proc" and for "/").
inline std::string_view ParentFolder(std::string_view path) {
    size_t iSlash = path.rfind('/');
    return iSlash == 0 || iSlash == std::string_view::npos ? std::string_view("/") : path.substr(0, iSlash);
}

// The mount points of the mount table: where another file system begins.
struct MountPoints {
    TextSet dirs;    // every mount point but "/"
    TextSet parents; // the folders that hold a mount point directly
    bool IsMountPoint(std::string_view path) const;
    bool HoldsMountPoint(std::string_view dir) const;
};

// The mount points a mount table lists (the table is only read).
MountPoints ReadMountPoints(const char *pszMountsFile);

// The machine's mount points, read again whenever the table has changed.
std::shared_ptr<const MountPoints> CurrentMountPoints();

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

// A pattern made ready to match many names as MatchOldName does: the
// common forms ("*", "*.*", "*.TXT") without the general matcher.
struct NamePattern {
    enum Kind { kAny, kSuffix, kGeneral } kind = kGeneral;
    std::string text; // the whole pattern, or the suffix of kSuffix
};
NamePattern CompilePattern(std::string_view pattern);
bool MatchPattern(const NamePattern &pattern, std::string_view name);

// Whether a pattern holds a wildcard ("*" or "?").
bool HasWildcards(std::string_view pattern);

// Opens a file that lies in a directory this thread's scans hold open,
// relative to that directory: never a mount point the scans know of, never
// across into another file system (a link is followed only to a file of
// the same mount inside the drive's folder). -1 with errno (EXDEV for
// another file system or a link that leads elsewhere); kNotInWalk
// when no open scan holds the file's folder.
constexpr int kNotInWalk = -2;
int OpenFileOfWalk(const std::string &host, int flags);

// Host directories read from disk by DosFindFirst so far (for tests of the
// second-scan cache).
long DirectoryReadCount();

// Host directories opened to be read so far, by scans and by the readers
// that read ahead of them (for tests of what a search reads).
long DirectoryOpenCount();

// The number of threads that read directories ahead of a search's
// traversal: 0 for none, -1 (the default) as the machine and the time
// reads take decide; a number forces that many on from a search's first read.
void SetReaders(int cReaders);

// Calls the thread's hook (DosSetFindWaitHook) before a scan may wait for
// the disk or for another thread, where it holds no lock.
void BeforeFindWait();

// Whether the process keeps what its searches read (DosSetFindKeep).
bool KeepingFinds();

// Whether what was read from a file system of this type (statfs's f_type)
// may be kept: not from network or FUSE file systems, whose clients cache
// attributes for seconds, so that a change may not show in the times.
bool KeepableFileSystem(long fType);

// The same for the file system an open file or directory lies on.
bool OnKeepableFileSystem(int fd);

// Whether a kept listing is checked against its directory before it
// answers (for tests: false trusts every kept listing unchecked).
void SetKeptValidation(bool fValidate);

// Makes kept listings compare the times of directories truncated to this
// many nanoseconds, as on a file system whose clock ticks that coarsely
// (for tests; 1 compares them exactly).
void SetKeptStampGrain(long nsGrain);

// How long before its read a directory must have last changed for its
// kept listing to be trusted (for tests; -1 restores the usual 3 s).
void SetKeptTrustAfter(int64_t ns);

// What the searches keep: bytes in all, folders, entries and the bytes of
// the entries' names, archives and their kept lines.
struct KeptSize {
    size_t cb = 0;
    size_t cFolders = 0;
    size_t cEntries = 0;
    size_t cbNames = 0;
    size_t cArchives = 0;
    size_t cLines = 0;
};
KeptSize QueryKept();

// Whether kept listings are checked before they answer (SetKeptValidation).
bool KeptValidation();

// Lets go of every archive listing kept (DosSetFindKeep(FALSE)).
void DropKeptArchives();
// Adds the kept archive listings to what QueryKept tells: archives, their
// lines and the bytes they take.
void AddKeptArchiveSizes(KeptSize &size);
// The most the kept archive listings may take, in bytes: an eighth of the
// machine's memory, 256 MiB at most; past it the least recently used are
// let go. 0 goes back to that; another value replaces it (for tests).
void SetKeptArchiveCap(size_t cb);
// How long before its listing an archive must last have changed for the
// listing to be kept: a change within the same tick of the clock that
// stamps files leaves its times as they were (3 s; less for tests).
void SetKeptArchiveMargin(long long nsMargin);

// Opens the regular file a drive path names, as PlatformOpenFile does, and
// takes its attributes off the open file; -1 with errno when it cannot.
int OpenDriveFile(PCSZ pszPath, struct stat &st);
// The stream PlatformOpenFile gives over a file opened so, of cbAtOpen
// bytes; it owns fd from now on, and closes it when it cannot be had.
FILE *OpenFileStream(int fd, off_t cbAtOpen);

// Tells the search in force how many walkers it will start
// (DosSetFindWalkers).
void AnnounceWalkers(int cWalkers);

// Starts a search whose run flag is pfContinue (null: none): threads
// started from now on walk for it, sharing one traversal of each drive.
void BeginSearch(const std::atomic<SHORT> *pfContinue);

// A thread's place in the search in force when it was started: taken by
// the starting thread, so that the search's traversals wait for a walker
// still starting, and handed to the thread as it runs.
struct Search;
struct Enrolment {
    std::shared_ptr<Search> search;
    int iWalker = -1;
};
Enrolment EnrolInSearch();

// Binds a thread as it runs to the search it was started in, and lets it
// go as the thread ends; the search ends with the last of them. A thread
// that could not be started gives its place back.
void JoinSearch(Enrolment e);
void LeaveSearch();
void ForgoEnrolment(Enrolment e);

// Makes every directory entry read from now on of unknown type, as file
// systems that give no types report them (for tests).
void HideEntryTypes(bool fHide);

// Entries a scan stat'd so far (for tests of what a scan asks the disk).
long EntryStatCount();

// Whether an open file lies on the same mount as the open file fdOther, of
// device devOther: their mount ids where the kernel gives them, so that a
// bind mount of the same file system is told apart; else their devices.
bool OnSameMount(int fd, int fdOther, dev_t devOther);

// Opens the link name of a walked directory where it leads, when that is a
// file of the same mount inside the drive's folder, relative or absolute;
// -1 with errno (EXDEV when it leads elsewhere).
struct Listing;
int OpenLinkOnDrive(const Listing &parent, int fdParent, const std::string &name, int flags);

// Whether opens are made as where the kernel has no openat2, and the switch
// that makes them so (for tests of that path).
bool Openat2Forgone();
void ForgoOpenat2(bool fForgo);

// The least the budget of decompressed bytes of one archive comes to,
// however small the archive (1 GiB; lower for tests).
void SetDecompressFloor(uint64_t cb);

} // namespace plat::kernel

#endif
