// Archive listings kept for the next search: a repeat listing with any
// pattern gives the lines a fresh listing gives, error lines too; an
// archive that changed is read again; stops and refused lines act as in a
// reading; nothing is kept while keeping is off or past the cap.
#include "archive_fixture.h"
#include "fixture.h"
#include "kernel_internal.h"

#include <map>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using fx::Bytes;

// What one listing gave: the items the list took (text with what follows
// its terminator, and handle), the boxes shown and the run flag after.
struct Listing {
    std::vector<std::pair<std::string, ULONG>> items;
    std::vector<std::string> boxes;
    SHORT fContinue = 0;
    bool operator==(const Listing &) const = default;
};

void PrintTo(const Listing &l, std::ostream *pos) {
    for (const auto &item : l.items)
        *pos << "\n  " << item.first << " [" << item.second << "]";
    for (const std::string &box : l.boxes)
        *pos << "\n  box: " << box;
    *pos << "\n  run flag " << l.fContinue;
}

// Members with names in either case, a directory, no extension, and
// bytes beyond ASCII that the archive's vote reads.
const char *const kapszNames[] = {"README.TXT", "notes.txt", "NOEXT", "A.B.C", "Lower.c", "\x8E\x84RGER.TXT"};

Bytes ZipOf(long cClaimed = -1) {
    std::vector<fx::ZipMember> members;
    for (const char *psz : kapszNames)
        members.push_back({std::string(psz)[0] == 'L' ? std::string("sub/") + psz : psz, "data"});
    // A name its archive declares otherwise: its line carries the declared text.
    members.push_back({"sub/\x8EL.TXT", "data", fx::UnicodePath("sub/\x8EL.TXT", "sub/\xC3\x96L.TXT")});
    return fx::ZipArchive(members, "", cClaimed);
}

Bytes LzhOf() {
    Bytes b;
    int i = 0;
    for (const char *psz : kapszNames) {
        fx::LzhMember m = {psz, "data"};
        b += i % 3 == 0 ? fx::LzhLevel0(m) : i % 3 == 1 ? fx::LzhLevel1(m) : fx::LzhLevel2(m);
        i++;
    }
    return b + Bytes(1, '\0');
}

// fDamaged: no end record but a record without its ArcMark.
Bytes ArcOf(bool fDamaged = false) {
    Bytes b;
    for (const char *psz : kapszNames)
        b += fx::ArcRecord(2, psz, "data");
    return b + (fDamaged ? Bytes("\x1B\x02garbage-garbage-garbage", 25) : fx::ArcEnd());
}

// fCut: cut inside the third member's data.
Bytes TarOf(bool fCut = false) {
    Bytes b;
    for (const char *psz : kapszNames)
        b += fx::TarMember(std::string(psz)[0] == 'L' ? std::string("sub/") + psz : psz,
                           std::string(700, 'x'));
    return fCut ? b.substr(0, 3 * 512 + 100) : b + fx::TarEnd();
}

// The same bytes in another order: an archive of the same size whose
// members are listed otherwise.
Bytes Reversed(const Bytes &b) {
    return Bytes(b.rbegin(), b.rend());
}

class KeptArchiveTest : public fx::ListerTest {
  protected:
    void SetUp() override {
        fx::ListerTest::SetUp();
        plat::kernel::SetKeptArchiveMargin(0);
        plat::kernel::SetKeptValidation(false);
        DosSetFindKeep(TRUE);
    }
    void TearDown() override {
        DosSetFindKeep(FALSE);
        plat::kernel::SetKeptValidation(true);
        plat::kernel::SetKeptArchiveMargin(3'000'000'000LL);
        plat::kernel::SetKeptArchiveCap(0);
        fx::ListerTest::TearDown();
    }

    // Lists an archive as the walk does, in a batch; the list refuses from
    // its cLimit-th item on (-1: never), and the search stops once
    // cStopAfter items were taken (0: never).
    Listing ListWith(PFNLISTARCHIVE pfnList, const std::string &path, const char *pszPattern,
                     long cLimit = -1, size_t cStopAfter = 0) {
        Listing l;
        WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
        plat::SetListBoxLimit(hwndResults_, cLimit);
        plat::SetListInsertObserver(hwndResults_, [&](HWND, const char *pch, size_t cch, ULONG ulHandle) {
            l.items.emplace_back(std::string(pch, cch), ulHandle);
            if (l.items.size() == cStopAfter)
                fContinueSearch = 0;
        });
        plat::SetMessageBoxHandler([&](const plat::MessageBoxCall &call) {
            l.boxes.push_back(call.text);
            return (USHORT)MBID_OK;
        });
        fContinueSearch = 1;
        int cFd = fx::OpenFdCount();
        OpenResultBatch(hwndResults_);
        pfnList(pszPattern, path.c_str(), hwndResults_);
        CloseResultBatch();
        EXPECT_EQ(fx::OpenFdCount(), cFd) << "a descriptor was left open by " << path;
        l.fContinue = fContinueSearch.load();
        plat::SetListInsertObserver(hwndResults_, nullptr);
        plat::SetMessageBoxHandler(nullptr);
        plat::SetListBoxLimit(hwndResults_, -1);
        fContinueSearch = 1;
        return l;
    }
    // A listing of what the file holds now, with nothing kept before or after.
    Listing Fresh(PFNLISTARCHIVE pfnList, const std::string &path, const char *pszPattern, long cLimit = -1,
                  size_t cStopAfter = 0) {
        DosSetFindKeep(FALSE);
        Listing l = ListWith(pfnList, path, pszPattern, cLimit, cStopAfter);
        DosSetFindKeep(TRUE);
        return l;
    }
    static size_t KeptArchives() { return plat::kernel::QueryKept().cArchives; }
};

// One archive of each kind with its lister, and what stands in its place
// after the first listing (bytes no lister reads as its kind): a second
// listing that still shows members was answered from what was kept.
struct KindCase {
    const char *pszWhat;
    PFNLISTARCHIVE pfnList;
    const char *pszName;
    Bytes bytes;
};

const KindCase kaKinds[] = {
    {"ZIP", ListZipArchive, "A.ZIP", ZipOf()},
    {"ZIP claiming more entries than it holds", ListZipArchive, "BAD.ZIP", ZipOf(9)},
    {"LZH of three header levels", ListLzhArchive, "A.LZH", LzhOf()},
    {"ARC", ListArcArchive, "A.ARC", ArcOf()},
    {"PAK", ListArcArchive, "A.PAK", ArcOf()},
    {"ARC with a damaged record", ListArcArchive, "BAD.ARC", ArcOf(true)},
    {"TAR", ListTarArchive, "A.TAR", TarOf()},
    {"TAR cut short", ListTarArchive, "CUT.TAR", TarOf(true)},
};

TEST_F(KeptArchiveTest, RepeatListingWithAnotherPatternGivesTheLinesOfAFreshOne) {
    struct Second {
        const char *pszPattern;
        bool fExact;
    };
    const Second aSeconds[] = {
        {"*.*", false}, {"N*", false}, {"N*", true}, {"*RGER.*", false}, {"\xC3\x96*", false}};
    for (const KindCase &k : kaKinds) {
        for (const Second &second : aSeconds) {
            SCOPED_TRACE(std::string(k.pszWhat) + ", then " + second.pszPattern +
                         (second.fExact ? " exact" : ""));
            std::string path = Put(k.pszName, k.bytes);
            Listing first = Fresh(k.pfnList, path, "*.TXT");
            fMemberCaseExact = second.fExact;
            Listing then = Fresh(k.pfnList, path, second.pszPattern);
            fMemberCaseExact = FALSE;
            if (std::string(second.pszPattern) == "*.*") {
                ASSERT_FALSE(then.items.empty());
            }
            // Kept while listed: the list gets only what a fresh listing gives.
            EXPECT_EQ(ListWith(k.pfnList, path, "*.TXT"), first);
            EXPECT_EQ(KeptArchives(), 1u);
            Put(k.pszName, Bytes(k.bytes.size(), 'J'));
            fMemberCaseExact = second.fExact;
            EXPECT_EQ(ListWith(k.pfnList, path, second.pszPattern), then);
            fMemberCaseExact = FALSE;
            DosSetFindKeep(FALSE);
            DosSetFindKeep(TRUE);
        }
    }
}

// Waits until a file written now gets a change time after that of the
// file at host: the clock that stamps files ticks coarsely.
void WaitForLaterStamp(const std::string &host) {
    struct stat st, stProbe;
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    std::string probe = host + ".probe";
    for (;;) {
        ASSERT_TRUE(fx::WriteFile(probe, "x"));
        ASSERT_EQ(stat(probe.c_str(), &stProbe), 0);
        if (stProbe.st_ctim.tv_sec != st.st_ctim.tv_sec || stProbe.st_ctim.tv_nsec != st.st_ctim.tv_nsec)
            break;
    }
    std::remove(probe.c_str());
}

// Each change must make the archive be read again: with the kept lines
// trusted unchecked, the old lines come back instead.
TEST_F(KeptArchiveTest, ChangedArchiveIsListedAgain) {
    struct Change {
        const char *pszWhat;
        std::function<void(const std::string &host, const Bytes &bytes)> fnChange;
    };
    auto fnRewriteKeepingTimes = [](const std::string &host, const Bytes &bytes) {
        struct stat st, stAfter;
        ASSERT_EQ(stat(host.c_str(), &st), 0);
        ASSERT_TRUE(fx::WriteFile(host, Reversed(bytes)));
        timespec at[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), at, 0), 0);
        ASSERT_EQ(stat(host.c_str(), &stAfter), 0);
        ASSERT_EQ(stAfter.st_ino, st.st_ino);
        ASSERT_EQ(stAfter.st_size, st.st_size);
        ASSERT_EQ(stAfter.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
    };
    const Change aChanges[] = {
        {"rewritten in place, same size, old mtime", fnRewriteKeepingTimes},
        {"replaced by another file renamed onto it",
         [](const std::string &host, const Bytes &bytes) {
             ASSERT_TRUE(fx::WriteFile(host + ".new", Reversed(bytes)));
             ASSERT_EQ(std::rename((host + ".new").c_str(), host.c_str()), 0);
         }},
        {"a member added",
         [](const std::string &host, const Bytes &bytes) {
             ASSERT_TRUE(fx::WriteFile(host, fx::ArcRecord(2, "MORE.TXT", "data") + bytes));
         }},
    };
    for (bool fValidate : {true, false}) {
        plat::kernel::SetKeptValidation(fValidate);
        for (const Change &c : aChanges) {
            SCOPED_TRACE(std::string(c.pszWhat) + (fValidate ? "" : ", unchecked"));
            Bytes bytes = ArcOf();
            std::string path = Put("C.ARC", bytes);
            Listing before = Fresh(ListArcArchive, path, "*.*");
            EXPECT_EQ(ListWith(ListArcArchive, path, "*.*"), before);
            ASSERT_EQ(KeptArchives(), 1u);
            WaitForLaterStamp(HostPath("C.ARC"));
            c.fnChange(HostPath("C.ARC"), bytes);
            Listing again = ListWith(ListArcArchive, path, "*.*");
            Listing after = Fresh(ListArcArchive, path, "*.*");
            ASSERT_NE(after, before);
            EXPECT_EQ(again, fValidate ? after : before);
        }
    }
}

// A file whose times are too new to tell a change within their tick is
// read again each time, and kept once they are old enough.
TEST_F(KeptArchiveTest, ArchiveChangedJustBeforeItsListingIsNotKept) {
    plat::kernel::SetKeptValidation(true);
    std::string path = Put("NEW.ZIP", ZipOf());
    plat::kernel::SetKeptArchiveMargin(3'600'000'000'000LL);
    ListWith(ListZipArchive, path, "*.*");
    EXPECT_EQ(KeptArchives(), 0u);
    plat::kernel::SetKeptArchiveMargin(0);
    ListWith(ListZipArchive, path, "*.*");
    EXPECT_EQ(KeptArchives(), 1u);
}

// A refused line and a stop end a repeat listing where they end a reading:
// the same items, boxes and run flag; and neither reading is kept.
TEST_F(KeptArchiveTest, RefusedLineAndStopEndAReplayAsTheyEndAReading) {
    struct End {
        const char *pszWhat;
        long cLimit;
        size_t cStopAfter;
    };
    const End aEnds[] = {
        {"refused at the first line", 0, 0}, {"refused at the third", 2, 0},
        {"refused at the error line", 6, 0}, {"stopped after the first line", -1, 1},
        {"stopped after the fourth", -1, 4},
    };
    std::string path = Put("END.ARC", ArcOf(true));
    for (const End &e : aEnds) {
        SCOPED_TRACE(e.pszWhat);
        Listing fresh = Fresh(ListArcArchive, path, "*.*", e.cLimit, e.cStopAfter);
        ASSERT_EQ(fresh.fContinue, 0);
        // A reading that a refusal or a stop ended is not kept.
        EXPECT_EQ(ListWith(ListArcArchive, path, "*.*", e.cLimit, e.cStopAfter), fresh);
        EXPECT_EQ(KeptArchives(), 0u);
        ListWith(ListArcArchive, path, "*.*");
        ASSERT_EQ(KeptArchives(), 1u);
        Put("END.ARC", Bytes(ArcOf(true).size(), 'J'));
        EXPECT_EQ(ListWith(ListArcArchive, path, "*.*", e.cLimit, e.cStopAfter), fresh);
        Put("END.ARC", ArcOf(true));
        DosSetFindKeep(FALSE);
        DosSetFindKeep(TRUE);
    }
}

TEST_F(KeptArchiveTest, NothingIsKeptWhileKeepingIsOffAndTurningItOffLetsAllGo) {
    std::string path = Put("A.ZIP", ZipOf());
    ListWith(ListZipArchive, path, "*.*");
    ListWith(ListTarArchive, Put("A.TAR", TarOf()), "*.*");
    EXPECT_EQ(KeptArchives(), 2u);
    EXPECT_GT(plat::kernel::QueryKept().cLines, 0u);
    DosSetFindKeep(FALSE);
    EXPECT_EQ(plat::kernel::QueryKept().cb, 0u);
    ListWith(ListZipArchive, path, "*.*");
    EXPECT_EQ(KeptArchives(), 0u);
    EXPECT_EQ(plat::kernel::QueryKept().cLines, 0u);
}

// Past the cap the least recently used listing goes: the one answered last
// stays.
TEST_F(KeptArchiveTest, CapLetsTheLeastRecentlyUsedGo) {
    std::string apath[3] = {Put("A.ZIP", ZipOf()), Put("B.ZIP", ZipOf()), Put("C.ZIP", ZipOf())};
    ListWith(ListZipArchive, apath[0], "*.*");
    size_t cbOne = plat::kernel::QueryKept().cb;
    ASSERT_GT(cbOne, 0u);
    plat::kernel::SetKeptArchiveCap(cbOne * 2 + cbOne / 2);
    ListWith(ListZipArchive, apath[1], "*.*");
    ListWith(ListZipArchive, apath[0], "*.*"); // answered: now the most recent
    ListWith(ListZipArchive, apath[2], "*.*");
    EXPECT_EQ(KeptArchives(), 2u);
    EXPECT_LE(plat::kernel::QueryKept().cb, cbOne * 2 + cbOne / 2);
    for (const char *psz : {"A.ZIP", "B.ZIP", "C.ZIP"})
        Put(psz, Bytes(ZipOf().size(), 'J'));
    EXPECT_FALSE(ListWith(ListZipArchive, apath[0], "*.*").items.empty());
    EXPECT_FALSE(ListWith(ListZipArchive, apath[2], "*.*").items.empty());
    // B went: read again, the bytes hold no archive.
    EXPECT_TRUE(ListWith(ListZipArchive, apath[1], "*.*").items.size() == 1u);
    // A listing larger than the cap is not kept at all.
    plat::kernel::SetKeptArchiveCap(cbOne / 2);
    DosSetFindKeep(FALSE);
    DosSetFindKeep(TRUE);
    ListWith(ListZipArchive, Put("D.ZIP", ZipOf()), "*.*");
    EXPECT_EQ(KeptArchives(), 0u);
}

} // namespace

namespace {

// The worker a line of a search came from: the walk's own ("") or the
// lister of the kind its archive's ending names.
std::string WorkerOf(const std::string &line) {
    size_t iArrow = line.find("-->");
    bool fError = line.find("File Error - ") != std::string::npos;
    if (iArrow == std::string::npos && !fError)
        return "";
    std::string path = iArrow != std::string::npos ? line.substr(0, iArrow) : line;
    return path.substr(path.rfind('.') + 1);
}

std::map<std::string, std::vector<std::string>> ByWorker(const std::vector<std::string> &lines) {
    std::map<std::string, std::vector<std::string>> by;
    for (const std::string &line : lines)
        by[WorkerOf(line)].push_back(line);
    return by;
}

// A repeat "Also" search through the workers, checked as the dialog
// checks: each worker's lines, in its order, as a fresh search gives them.
TEST(KeptArchiveSearch, RepeatAlsoSearchGivesEachWorkersLinesInOrder) {
    fixture::TempTree tree;
    for (const char *pszDir : {"", "one/", "one/two/"}) {
        std::string dir = tree.Root() + "/" + pszDir;
        ASSERT_TRUE(fx::WriteFile(dir + "A.ZIP", ZipOf()));
        ASSERT_TRUE(fx::WriteFile(dir + "BAD.ZIP", ZipOf(9)));
        ASSERT_TRUE(fx::WriteFile(dir + "A.LZH", LzhOf()));
        ASSERT_TRUE(fx::WriteFile(dir + "A.ARC", ArcOf(true)));
        ASSERT_TRUE(fx::WriteFile(dir + "A.PAK", ArcOf()));
        ASSERT_TRUE(fx::WriteFile(dir + "A.TAR", TarOf()));
        ASSERT_TRUE(fx::WriteFile(dir + "NOTES.TXT", "text"));
    }
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());
    plat::kernel::SetKeptArchiveMargin(0);
    auto search = [](const char *pszPattern, BOOL fKeep) {
        DosSetFindKeep(fKeep);
        fixture::SearchWindow window;
        EXPECT_TRUE(window.Ok());
        window.SetPattern(pszPattern);
        window.SelectDrives("C");
        window.SetCheck(IDC_ARCHIVES, true);
        window.SetCheck(IDR_ALSO, true);
        window.SelectKinds({"ZIP", "LZH", "ARC", "PAK", "TAR"});
        EXPECT_EQ(window.Search(), 6);
        return ByWorker(window.Lines());
    };
    auto fresh1 = search("*.TXT", FALSE);
    auto fresh2 = search("N*", FALSE);
    ASSERT_EQ(fresh1.size(), 6u);
    EXPECT_EQ(search("*.TXT", TRUE), fresh1);
    EXPECT_EQ(plat::kernel::QueryKept().cArchives, 18u);
    EXPECT_EQ(search("N*", TRUE), fresh2);
    EXPECT_EQ(search("*.TXT", TRUE), fresh1);
    DosSetFindKeep(FALSE);
    plat::kernel::SetKeptArchiveMargin(3'000'000'000LL);
}

} // namespace
