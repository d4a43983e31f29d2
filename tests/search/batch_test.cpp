// Member lines that reach the results list a batch at a time: the same
// items, handles, boxes and stops as lines sent one at a time, through the
// lister on its own, through a search's workers and through plovik-find.
#include "archive_fixture.h"
#include "cursor.h"
#include "fixture.h"

#include <chrono>
#include <thread>

namespace {

using fx::Bytes;
using fx::Kind;

// What one listing gave: the items the list took (text with what follows
// its terminator, and handle), the boxes shown and the run flag after.
struct Listing {
    std::vector<std::pair<std::string, ULONG>> items;
    std::vector<std::string> boxes;
    SHORT fContinue = 0;
};

// Names of every length up to a cut line, some with bytes beyond ASCII
// (so that the archive's names are voted on), cIn of them.
std::vector<std::string> ManyNames(size_t cIn) {
    std::vector<std::string> names;
    for (size_t i = 0; i < cIn; i++) {
        std::string name = "M" + std::to_string(i) + std::string((i * 37) % 240, 'A' + (char)(i % 26));
        if (i % 97 == 5)
            name += "\x81\x82";
        names.push_back(name + ".TXT");
    }
    return names;
}

Bytes ManyZip(size_t cIn, long cClaimed = -1) {
    std::vector<fx::ZipMember> members;
    for (const std::string &name : ManyNames(cIn))
        members.push_back({name.size() % 3 == 0 ? "DIR/" + name : name});
    return fx::ZipArchive(members, "", cClaimed);
}

Bytes ManyLzh(size_t cIn) {
    Bytes b;
    size_t i = 0;
    for (const std::string &name : ManyNames(cIn)) {
        // A level-0 header holds its name within 255 bytes.
        fx::LzhMember m{name.substr(0, 200), "data"};
        b += i % 3 == 0 ? fx::LzhLevel0(m) : i % 3 == 1 ? fx::LzhLevel1(m) : fx::LzhLevel2(m);
        i++;
    }
    return b + Bytes(1, '\0');
}

// No end record: the members, then the error line.
Bytes ManyArc(size_t cIn) {
    Bytes b;
    for (const std::string &name : ManyNames(cIn))
        b += fx::ArcRecord(2, name.substr(0, 12), "x");
    return b;
}

class BatchTest : public fx::ListerTest {
  protected:
    // Lists an archive with the list refusing from its cLimit-th item on
    // (-1: never; -2: every item, LIT_ERROR), gathering the lines in the
    // thread's batch or sending each alone; fnSeen sees every item.
    Listing ListWith(Kind kind, const std::string &path, bool fBatch, long cLimit,
                     const std::function<void(size_t)> &fnSeen = nullptr) {
        Listing l;
        WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
        plat::SetListBoxLimit(hwndResults_, cLimit == -2 ? -1 : cLimit);
        plat::SetListBoxFailAll(hwndResults_, cLimit == -2);
        plat::SetListInsertObserver(hwndResults_, [&](HWND, const char *pch, size_t cch, ULONG ulHandle) {
            l.items.emplace_back(std::string(pch, cch), ulHandle);
            if (fnSeen)
                fnSeen(l.items.size());
        });
        plat::SetMessageBoxHandler([&](const plat::MessageBoxCall &call) {
            l.boxes.push_back(call.text);
            return (USHORT)MBID_OK;
        });
        fContinueSearch = 1;
        if (fBatch)
            OpenResultBatch(hwndResults_);
        switch (kind) {
        case Kind::Zip:
            ListZipArchive("*.*", path.c_str(), hwndResults_);
            break;
        case Kind::Lzh:
            ListLzhArchive("*.*", path.c_str(), hwndResults_);
            break;
        case Kind::Arc:
            ListArcArchive("*.*", path.c_str(), hwndResults_);
            break;
        }
        if (fBatch)
            CloseResultBatch();
        l.fContinue = fContinueSearch.load();
        plat::SetListInsertObserver(hwndResults_, nullptr);
        plat::SetMessageBoxHandler(nullptr);
        plat::SetListBoxLimit(hwndResults_, -1);
        plat::SetListBoxFailAll(hwndResults_, false);
        return l;
    }
};

TEST_F(BatchTest, GivesTheItemsBoxesAndStopOfLinesSentOneByOne) {
    struct Archive {
        const char *pszWhat;
        Kind kind;
        std::string path;
        size_t cLines; // lines when nothing is refused
    };
    const Archive archives[] = {
        {"ZIP", Kind::Zip, Put("MANY.ZIP", ManyZip(1000)), 1000},
        {"ZIP, cut directory", Kind::Zip, Put("CUT.ZIP", ManyZip(300, 400)), 301},
        {"LZH, three levels", Kind::Lzh, Put("MANY.LZH", ManyLzh(1000)), 1000},
        {"ARC without end record", Kind::Arc, Put("MANY.ARC", ManyArc(1000)), 1001},
    };
    // Refusals at the first line, at a batch's edges, in the middle of one,
    // at the error line; -1 none, -2 every line.
    const long acLimits[] = {-1, -2, 0, 1, CBATCHLINES - 1, CBATCHLINES, CBATCHLINES + 1, 200, 300};
    for (const Archive &a : archives) {
        for (long cLimit : acLimits) {
            SCOPED_TRACE(std::string(a.pszWhat) + ", limit " + std::to_string(cLimit));
            Listing alone = ListWith(a.kind, a.path, false, cLimit);
            Listing batched = ListWith(a.kind, a.path, true, cLimit);
            if (cLimit == -1) {
                EXPECT_EQ(alone.items.size(), a.cLines);
            }
            EXPECT_EQ(batched.items, alone.items);
            EXPECT_EQ(batched.boxes, alone.boxes);
            EXPECT_EQ(batched.fContinue, alone.fContinue);
        }
    }
}

TEST_F(BatchTest, NoLineAfterAStopInTheMiddleOfABatch) {
    std::string path = Put("BIG.ZIP", ManyZip(5000));
    for (size_t cStop : {(size_t)1, (size_t)CBATCHLINES / 2, (size_t)CBATCHLINES + 3}) {
        Listing l = ListWith(Kind::Zip, path, true, -1, [&](size_t c) {
            if (c == cStop)
                fContinueSearch = 0;
        });
        EXPECT_EQ(l.items.size(), cStop);
        EXPECT_TRUE(l.boxes.empty());
    }
}

// Lines never wait on a read of the archive, which may wait on the disk, nor
// longer than the batch's time once more lines come.
TEST_F(BatchTest, WaitingLinesGoOutBeforeAReadAndOnceTheFirstHasWaited) {
    auto add = [&](int i) {
        std::string line = "C:\\A.ZIP--> (/" + std::to_string(i) + ")";
        AddResultLine(hwndResults_, line.c_str(), (ULONG)line.size(), MAKELINEINFO(LK_ZIP, 0, 8));
    };
    std::string path = Put("B.ARC", fx::ArcEnd());
    FILE *pfile = PlatformOpenFile(path.c_str(), "rb");
    ASSERT_NE(pfile, nullptr);
    ARCCURSOR cur;
    SetCursor(&cur, pfile, 0, 2);
    BYTE ab[2];
    OpenResultBatch(hwndResults_);
    for (int i = 0; i < 3; i++)
        add(i);
    EXPECT_TRUE(ReadCursor(&cur, ab, sizeof ab));
    EXPECT_EQ(Lines().size(), 3u);
    std::fclose(pfile);

    add(3);
    std::this_thread::sleep_for(std::chrono::milliseconds(MSBATCHWAIT + 10));
    for (int i = 4; i <= 19; i++)
        add(i);
    // The clock is read at the 16th line waiting: those 16 went on.
    EXPECT_EQ(Lines().size(), 19u);
    CloseResultBatch();
    EXPECT_EQ(Lines().size(), 20u);
    // Closed: a line goes alone, at once.
    AddResultLine(hwndResults_, "C:\\B.TXT", 8, MAKELINEINFO(LK_FILE, 0, 0));
    EXPECT_EQ(Lines().size(), 21u);
}

// The workers' lines, through the list's own path for other threads, and
// plovik-find's, which counts and prints what the list takes.
TEST(BatchSearch, SearchAndPlovikFindGiveTheListersLines) {
    fixture::TempTree tree;
    tree.File("A/MANY.ZIP", ManyZip(1000));
    tree.File("B/MANY.LZH", ManyLzh(700));
    fixture::DriveMap map({{'C', tree.Root()}});
    ASSERT_TRUE(map.Ok());
    fixture::SearchWindow window;
    ASSERT_TRUE(window.Ok());
    // The lines each lister sends one at a time.
    fContinueSearch = 1;
    ListZipArchive("*.*", "C:\\A\\MANY.ZIP", window.Results());
    std::vector<std::string> zip = window.Lines();
    WinSendMsg(window.Results(), LM_DELETEALL, MPVOID, MPVOID);
    ListLzhArchive("*.*", "C:\\B\\MANY.LZH", window.Results());
    std::vector<std::string> lzh = window.Lines();
    ASSERT_EQ(zip.size(), 1000u);
    ASSERT_EQ(lzh.size(), 700u);

    window.SetPattern("*.*");
    window.SelectDrives("C");
    window.SetCheck(IDC_ARCHIVES, true);
    window.SetCheck(IDR_ONLY, true);
    for (const char *pszKind : {"ZIP", "LZH"}) {
        window.SelectKinds({pszKind});
        EXPECT_EQ(window.Search(), 1);
        EXPECT_EQ(window.Lines(), pszKind[0] == 'Z' ? zip : lzh) << pszKind;
    }

    std::string drive = "C=" + tree.Root();
    fixture::ProgramRun run =
        fixture::RunProgram({PLOVIK_FIND, "-d", drive, "--raw-names", "-a", "ZIP", "-o", "*.*"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(fixture::OutputLines(run.out), zip);
    run = fixture::RunProgram(
        {PLOVIK_FIND, "-d", drive, "--raw-names", "-a", "ZIP", "--limit", "200", "-o", "*.*"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(fixture::OutputLines(run.out), std::vector<std::string>(zip.begin(), zip.begin() + 200));
    EXPECT_EQ(run.err, "Plovik: Too many files!  Narrow the search criteria!\n");
}

} // namespace
