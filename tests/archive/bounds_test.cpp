// Resource bounds: no allocation of a lister is sized by a count or length
// the file cannot hold, none passes the listers' caps, and the walk's
// memory does not grow with the number of files it visits.
#include "archive_fixture.h"
#include "fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLOVIK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PLOVIK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define PLOVIK_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLOVIK_THREAD_SANITIZED 1
#endif
#endif

namespace {

// Allocations are watched only on a thread that asks for it. Their sizes
// go to a fixed array: the hook runs inside malloc and must not allocate.
thread_local bool tlsWatching = false;
constexpr size_t kcMaxBlocks = 1 << 14;
size_t gacbBlocks[kcMaxBlocks];
std::atomic<size_t> gcBlocks{0};

void NoteAllocation(size_t cb) {
    if (!tlsWatching)
        return;
    size_t i = gcBlocks.fetch_add(1);
    if (i < kcMaxBlocks)
        gacbBlocks[i] = cb;
}

} // namespace

#ifdef PLOVIK_SANITIZED
// The sanitizers own malloc; they report each block to a hook.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*pfnMalloc)(const volatile void *, size_t),
                                                         void (*pfnFree)(const volatile void *));
namespace {
void OnMalloc(const volatile void *, size_t cb) {
    NoteAllocation(cb);
}
void OnFree(const volatile void *) {}
const int gfHooked = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
} // namespace
#else
// Every malloc of the process, the listers' and the C library's own, comes
// here first; the C library's allocator does the work.
extern "C" void *__libc_malloc(size_t cb);
extern "C" void *malloc(size_t cb) noexcept {
    NoteAllocation(cb);
    return __libc_malloc(cb);
}
#endif

namespace {

using fx::Bytes;
using fx::Kind;

// Overwrites bytes of b at off with the little-endian value v of cb bytes.
Bytes Patched(Bytes b, size_t off, uint64_t v, size_t cb) {
    for (size_t i = 0; i < cb; i++)
        b[off + i] = (char)((v >> (8 * i)) & 0xFF);
    return b;
}

// A small sound archive of each kind: what a listing takes whatever the
// archive holds (the stream and its buffers, the ZIP end buffer, paths and
// lines) shows in the listing of one of these.
Bytes SoundArchive(Kind kind) {
    switch (kind) {
    case Kind::Zip:
        return fixture::ZipBytes({"A.TXT"});
    case Kind::Lzh:
        return fx::LzhLevel0({"A.TXT", "a"}) + Bytes(1, '\0');
    case Kind::Arc:
        break;
    }
    return fx::ArcRecord(2, "A.TXT", "a") + fx::ArcEnd();
}

class BoundsTest : public fx::ListerTest {
  protected:
    // The lines of one listing, and the sizes of the blocks it took.
    std::vector<std::string> ListWatched(Kind kind, const std::string &path, std::vector<size_t> &blocks,
                                         const char *pszPattern = "*.*") {
        // The list holds a line already, so that its own store is there.
        WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
        WinSendMsg(hwndResults_, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP("first"));
        int cFds = fx::OpenFdCount();
        void (*pfnList)(PCSZ, PCSZ, HWND) = kind == Kind::Zip   ? ListZipArchive
                                            : kind == Kind::Lzh ? ListLzhArchive
                                                                : ListArcArchive;
        gcBlocks = 0;
        tlsWatching = true;
        pfnList(pszPattern, path.c_str(), hwndResults_);
        tlsWatching = false;
        size_t c = gcBlocks;
        EXPECT_LE(c, kcMaxBlocks) << "more blocks than the watch keeps";
        blocks.assign(gacbBlocks, gacbBlocks + std::min(c, kcMaxBlocks));
        EXPECT_EQ(fx::OpenFdCount(), cFds) << "a descriptor was left open";
        std::vector<std::string> lines = Lines();
        lines.erase(lines.begin());
        return lines;
    }
    // Lists the file at rel, and gives the sizes of the blocks that listing
    // took beyond those of a listing of a sound archive under the same name.
    std::vector<std::string> ListForExtraBlocks(Kind kind, const std::string &rel,
                                                const std::function<void()> &fnPut,
                                                std::vector<size_t> &extra, const char *pszPattern = "*.*") {
        std::vector<size_t> base, blocks;
        std::string path = Put(rel, SoundArchive(kind));
        ListWatched(kind, path, base, pszPattern);
        EXPECT_FALSE(base.empty()) << "no allocation was seen: the watch does not work";
        fnPut();
        std::vector<std::string> lines = ListWatched(kind, path, blocks, pszPattern);
        std::multiset<size_t> inBase(base.begin(), base.end());
        extra.clear();
        for (size_t cb : blocks) {
            auto it = inBase.find(cb);
            if (it != inBase.end())
                inBase.erase(it);
            else
                extra.push_back(cb);
        }
        return lines;
    }
    // A sparse file of cbFile bytes with bytes at its end.
    void PutSparse(const std::string &name, uint64_t cbFile, const Bytes &tail) {
        int fd = open(HostPath(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, (off_t)cbFile), 0);
        EXPECT_EQ(pwrite(fd, tail.data(), tail.size(), (off_t)(cbFile - tail.size())), (ssize_t)tail.size());
        close(fd);
    }
};

size_t Largest(const std::vector<size_t> &v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Blocks a few texts long: paths and lines.
constexpr size_t kcbSmall = 1024;

struct ClaimCase {
    const char *pszName;
    Kind kind;
    Bytes bytes;
    std::vector<std::string> texts; // member lines, by their text in parentheses
    const char *pszError;           // the error line's message, or null
};

std::vector<ClaimCase> ClaimCases() {
    std::vector<ClaimCase> cases;
    fx::ZipLayout z = fx::ZipBody({{"A.TXT", "a"}});
    size_t offName = z.offDirectory + 28; // name, extra and comment lengths
    cases.push_back({"ZipCountOfEveryEntry", Kind::Zip, fx::ZipEndRecord(0xFFFF, 0, 0), {}, fx::kBadDir});
    cases.push_back({"ZipNameExtraAndCommentOf64KiBEach",
                     Kind::Zip,
                     Patched(Patched(Patched(z.bytes, offName, 0xFFFF, 2), offName + 2, 0xFFFF, 2),
                             offName + 4, 0xFFFF, 2) +
                         fx::ZipEndRecord(1, z.cbDirectory, z.offDirectory),
                     {},
                     fx::kBadDir});
    cases.push_back({"ZipDirectoryFarPastTheEnd",
                     Kind::Zip,
                     z.bytes + fx::ZipEndRecord(1, z.cbDirectory, 0xFFFFFFF0),
                     {},
                     fx::kBadDir});
    cases.push_back({"Zip64CountOfTwoToTheSixtyFour",
                     Kind::Zip,
                     z.bytes + fx::Zip64Trailer(UINT64_MAX, UINT64_MAX, z.offDirectory, z.bytes.size()) +
                         fx::ZipEndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
                     {"/A.TXT"},
                     fx::kBadDir});
    Bytes lzh2 = fx::LzhLevel2({"A.TXT", "a"});
    cases.push_back({"LzhHeaderOf64KiB", Kind::Lzh, Patched(lzh2, 0, 0xFFFF, 2), {}, nullptr});
    cases.push_back({"LzhExtendedHeaderOf64KiB", Kind::Lzh, Patched(lzh2, 24, 0xFFFF, 2), {}, nullptr});
    cases.push_back({"LzhLevel3ExtendedHeaderOf4GiB",
                     Kind::Lzh,
                     Patched(fx::LzhLevel3({"A.TXT", "a"}), 28, 0xFFFFFFFF, 4),
                     {},
                     nullptr});
    cases.push_back({"LzhNameLongerThanItsHeader",
                     Kind::Lzh,
                     Patched(fx::LzhLevel0({"A.TXT", "a"}), 21, 255, 1),
                     {},
                     nullptr});
    // Level 1's packed size counts its extended headers, so a name extension
    // may reach that far, but no further than the file.
    cases.push_back({"LzhLevel1PackedSizeOf4GiB",
                     Kind::Lzh,
                     Patched(fx::LzhLevel1({"A.TXT", "a"}, true, "B"), 7, 0xFFFFFFFF, 4),
                     {"A.TXT"},
                     nullptr});
    cases.push_back(
        {"ArcPackedSizeOf4GiB",
         Kind::Arc,
         fx::ArcRecord(2, "A.TXT", "a", 0xFFFFFFFF) + fx::ArcRecord(2, "B.TXT", "b") + fx::ArcEnd(),
         {"A.TXT"},
         fx::kArcNoHeader});
    return cases;
}

class ClaimedSizes : public BoundsTest, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(ClaimedSizes, AllocateNoMoreThanTheFileHolds) {
    const ClaimCase &c = GetParam();
    std::string rel = std::string("CLAIM.") + (c.kind == Kind::Zip   ? "ZIP"
                                               : c.kind == Kind::Lzh ? "LZH"
                                                                     : "ARC");
    std::vector<size_t> extra;
    std::vector<std::string> lines = ListForExtraBlocks(
        c.kind, rel, [&] { Put(rel, c.bytes); }, extra);
    std::string path = "C:\\" + rel;
    std::vector<std::string> expected = fx::MemberLines(path, c.texts);
    if (c.pszError)
        expected.push_back(c.pszError + path);
    EXPECT_EQ(lines, expected);
    EXPECT_LE(Largest(extra), std::max(c.bytes.size() + 1, kcbSmall));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClaimedSizes, ::testing::ValuesIn(ClaimCases()),
                         [](const ::testing::TestParamInfo<ClaimCase> &p) {
                             return std::string(p.param.pszName);
                         });

struct TailCase {
    const char *pszName;
    uint64_t cbFile;
    uint64_t offDirectory;
    bool fZip64;
};

class FarDirectory : public BoundsTest, public ::testing::WithParamInterface<TailCase> {};

// A central directory far before the end of a (sparse) file is read one
// header at a time: zeros where it should be give the "Bad" line, and no
// block grows with the distance, at 4 GiB or at 256 MiB and one byte.
TEST_P(FarDirectory, TailsOfAnySizeAreReadInBoundedMemory) {
    const TailCase &c = GetParam();
    Bytes tail = c.fZip64 ? fx::Zip64Trailer(1, 46, c.offDirectory, c.cbFile - 22 - 76) +
                                fx::ZipEndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
                          : fx::ZipEndRecord(1, 46, c.offDirectory);
    std::vector<size_t> extra;
    std::vector<std::string> lines = ListForExtraBlocks(
        Kind::Zip, "FAR.ZIP", [&] { PutSparse("FAR.ZIP", c.cbFile, tail); }, extra);
    EXPECT_EQ(lines, std::vector<std::string>{fx::kBadDir + std::string("C:\\FAR.ZIP")});
    EXPECT_LE(Largest(extra), kcbSmall);
    std::remove(HostPath("FAR.ZIP").c_str());
}

constexpr uint64_t k4GiB = 1ULL << 32;
constexpr uint64_t k256MiB = 256ULL << 20;

INSTANTIATE_TEST_SUITE_P(Cases, FarDirectory,
                         ::testing::Values(TailCase{"Exactly4GiB", k4GiB + 4096, 4096, false},
                                           TailCase{"OneByteMoreThan4GiB", k4GiB + 4097, 4096, false},
                                           TailCase{"OneByteLessThan4GiB", k4GiB + 4095, 4096, false},
                                           TailCase{"Zip64Exactly4GiB", 3 * k4GiB, 2 * k4GiB, true},
                                           TailCase{"Zip64DirectoryAtTheStart", 3 * k4GiB, 0, true},
                                           TailCase{"Exactly256MiB", k256MiB + 4096, 4096, false},
                                           TailCase{"OneByteMoreThan256MiB", k256MiB + 4097, 4096, false}),
                         [](const ::testing::TestParamInfo<TailCase> &p) {
                             return std::string(p.param.pszName);
                         });

// A directory that really passes 256 MiB is listed whole, and no block
// grows with it: 2,100 headers whose extra fields and comments of 64 KiB
// each are sparse stretches of the file. Three of the names match, the
// first, one in the middle and the last, so that the results list's own
// store stays small.
TEST_F(BoundsTest, ADirectoryLargerThan256MiBIsListedWhole) {
    const int cEntries = 2100;
    std::vector<std::string> texts;
    std::vector<size_t> extra;
    uint64_t cbDirectory = 0;
    auto fnPut = [&] {
        int fd = open(HostPath("WIDE.ZIP").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < cEntries; i++) {
            bool fMatch = i == 0 || i == cEntries / 2 || i == cEntries - 1;
            std::string dir = "D" + std::to_string(i % 7) + "/";
            std::string name = "M" + std::to_string(i) + (fMatch ? ".TXT" : ".DAT");
            Bytes header =
                Patched(Patched(fx::ZipCentralHeader({dir + name, ""}, 0), 30, 0xFFFF, 2), 32, 0xFFFF, 2);
            ASSERT_EQ(pwrite(fd, header.data(), header.size(), (off_t)cbDirectory), (ssize_t)header.size());
            cbDirectory += header.size() + 2 * 0xFFFF;
            if (fMatch)
                texts.push_back(dir + "/" + name);
        }
        Bytes rec = fx::ZipEndRecord(cEntries, cbDirectory, 0);
        ASSERT_EQ(pwrite(fd, rec.data(), rec.size(), (off_t)cbDirectory), (ssize_t)rec.size());
        close(fd);
    };
    std::vector<std::string> lines = ListForExtraBlocks(Kind::Zip, "WIDE.ZIP", fnPut, extra, "*.TXT");
    ASSERT_GT(cbDirectory, 256ULL << 20);
    EXPECT_EQ(lines, fx::MemberLines("C:\\WIDE.ZIP", texts));
    EXPECT_LE(Largest(extra), kcbSmall);
    std::remove(HostPath("WIDE.ZIP").c_str());
}

// The peak resident size of plovik-find listing the four archives of
// root\D.ZIP with all four archive workers, each of which hands its file
// to the ZIP lister as well; gives the lines found.
long ZipDirectoryPeakKb(const std::string &root, std::vector<std::string> &lines) {
    fixture::ProgramRun run = fixture::RunProgram({PLOVIK_FIND, "--drive", "C=" + root, "--archives",
                                                   "ZIP,LZH,ARC,PAK", "--only", "--errors=stdout", "*.*"});
    EXPECT_EQ(run.err, "");
    lines = fixture::OutputLines(run.out);
    return run.kbMaxRss;
}

// Four sparse archives of 256 MiB whose end records put the directory at
// offset 0, listed at once, take no more memory than four sound ones.
TEST(ZipMemory, StaysBoundedByTheWorkNotByWhatTheFilesClaim) {
#ifdef PLOVIK_SANITIZED
    GTEST_SKIP() << "a sanitizer's quarantine and shadow grow with every block freed";
#endif
    const char *apszNames[] = {"A.ZIP", "A.LZH", "A.ARC", "A.PAK"};
    fixture::TempTree sound, claiming;
    for (const char *pszName : apszNames) {
        sound.File(std::string("D.ZIP/") + pszName, fixture::ZipBytes({"M.TXT"}));
        std::string host = claiming.Path(std::string("D.ZIP/") + pszName);
        std::filesystem::create_directories(claiming.Path("D.ZIP"));
        int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const uint64_t cbFile = 256ULL << 20;
        Bytes rec = fx::ZipEndRecord(1, cbFile - 22, 0);
        ASSERT_EQ(ftruncate(fd, (off_t)cbFile), 0);
        ASSERT_EQ(pwrite(fd, rec.data(), rec.size(), (off_t)(cbFile - rec.size())), (ssize_t)rec.size());
        close(fd);
    }
    std::vector<std::string> soundLines, claimingLines;
    long kbSound = ZipDirectoryPeakKb(sound.Root(), soundLines);
    long kbClaiming = ZipDirectoryPeakKb(claiming.Root(), claimingLines);
    RecordProperty("PeakKbSound", std::to_string(kbSound));
    RecordProperty("PeakKbClaiming", std::to_string(kbClaiming));
    for (const char *pszName : apszNames) {
        std::string path = std::string("C:\\D.ZIP\\") + pszName;
        EXPECT_NE(std::find(soundLines.begin(), soundLines.end(), path + "--> (/M.TXT)"), soundLines.end())
            << path;
        EXPECT_NE(std::find(claimingLines.begin(), claimingLines.end(), fx::kBadDir + path),
                  claimingLines.end())
            << path;
    }
    EXPECT_GT(kbSound, 0);
    EXPECT_LE(kbClaiming - kbSound, 4096)
        << "peak " << kbSound << " KiB over sound archives, " << kbClaiming << " KiB over claiming ones";
}

/* ---- The walk over many files ------------------------------------------------ */

// Makes cDirs directories of cFiles empty files each below root, in
// groups of 100 directories.
void MakeTree(const std::string &root, int cDirs, int cFiles) {
    for (int d = 0; d < cDirs; d++) {
        std::string dir = root + "/G" + std::to_string(d / 100) + "/D" + std::to_string(d % 100);
        std::filesystem::create_directories(dir);
        for (int f = 0; f < cFiles; f++) {
            int fd = open((dir + "/F" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            close(fd);
        }
    }
}

// The peak resident size of plovik-find walking a tree with all five
// workers; the pattern matches nothing, so the results list stays empty and
// only the walk's own memory counts.
long WalkPeakKb(const std::string &root) {
    fixture::ProgramRun run = fixture::RunProgram(
        {PLOVIK_FIND, "--drive", "C=" + root, "--archives", "ZIP,LZH,ARC,PAK", "--limit", "1", "*.NONE"});
    EXPECT_EQ(run.status, 1) << run.err; // no line found
    EXPECT_EQ(run.out, "");
    return run.kbMaxRss;
}

// 200,000 files in 2,000 directories, each visited by five workers, take no
// more memory than 2,000 files in 20 directories: the walk keeps one
// directory's entries per level and worker, nothing per file or directory
// visited.
TEST(WalkMemory, StaysBoundedOverTwoHundredThousandFiles) {
#ifdef PLOVIK_SANITIZED
    GTEST_SKIP() << "a sanitizer's quarantine and shadow grow with every block freed";
#endif
    fixture::TempTree small, large;
    MakeTree(small.Root(), 20, 100);
    MakeTree(large.Root(), 2000, 100);
    long kbSmall = WalkPeakKb(small.Root());
    long kbLarge = WalkPeakKb(large.Root());
    RecordProperty("PeakKbSmall", std::to_string(kbSmall));
    RecordProperty("PeakKbLarge", std::to_string(kbLarge));
    EXPECT_GT(kbSmall, 0);
    EXPECT_LE(kbLarge - kbSmall, 2048)
        << "peak " << kbSmall << " KiB over 2,000 files, " << kbLarge << " KiB over 200,000";
}

} // namespace
