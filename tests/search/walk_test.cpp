// The directory walk run directly on the test thread, over trees made in a
// temporary folder mapped as drive C:.
#include "fixture.h"

#include "archive.h"

#include <sys/stat.h>

namespace {

using fixture::DrivePath;
using fixture::EndsWith;

class WalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(map_.Ok());
        ASSERT_TRUE(window_.Ok());
        fContinueSearch = 1;
    }
    void TearDown() override {
        fContinueSearch = 0;
        EXPECT_EQ(plat::OpenScanCount(), 0);
    }

    // Runs one walk and returns what it put in the results list.
    std::vector<std::string> Walk(const char *pszSpec, const char *pszMemberPattern,
                                  USHORT *pusResult = nullptr) {
        USHORT usResult = FindFiles(pszSpec, FILE_NORMAL, window_.Results(), pszMemberPattern);
        if (pusResult)
            *pusResult = usResult;
        return window_.Lines();
    }

    fixture::TempTree tree_;
    fixture::DriveMap map_{{{'C', tree_.Root()}}};
    fixture::SearchWindow window_;
};

std::set<std::string> AsSet(const std::vector<std::string> &v) {
    return {v.begin(), v.end()};
}

TEST_F(WalkTest, ListsMatchingFilesInPreOrder) {
    for (const char *psz : {"A.TXT", "B.DAT", "DOC/README.TXT", "DOC/NOTES.DAT", "DOC/OLD/X.TXT",
                            "DOC/OLD/Y.TXT", "DOC/NEW/Z.TXT", "SRC/MAIN.TXT", "SRC/LIB/DEEP/W.TXT",
                            "SRC/LIB/DEEP/V.TXT", "NOMATCH/SUB/U.TXT", "NOMATCH/N.DAT", "ZZ/LAST.TXT"})
        tree_.File(psz);
    tree_.Dir("EMPTY");

    struct Case {
        const char *pszSpec;
        std::string under; // drive path the expected files lie below
    };
    for (const Case &c : {Case{"C:\\*.TXT", "C:\\"}, Case{"C:\\DOC\\*.TXT", "C:\\DOC\\"},
                          Case{"C:\\NOMATCH\\*.TXT", "C:\\NOMATCH\\"}}) {
        SCOPED_TRACE(c.pszSpec);
        WinSendMsg(window_.Results(), LM_DELETEALL, MPVOID, MPVOID);
        USHORT usResult = 0;
        std::vector<std::string> lines = Walk(c.pszSpec, "", &usResult);
        std::set<std::string> expected;
        for (const std::string &s :
             fixture::ListFiles(tree_.Root(), 'C', [](auto &n) { return EndsWith(n, ".TXT"); }))
            if (s.compare(0, c.under.size(), c.under) == 0)
                expected.insert(s);
        EXPECT_EQ(AsSet(lines), expected);
        EXPECT_EQ(lines.size(), expected.size()) << "a file listed twice";
        EXPECT_EQ(fixture::PreOrderError(lines), "");
        EXPECT_EQ(usResult, 1);
    }
}

TEST_F(WalkTest, MissingDirectoryGivesNothingAndGoesOn) {
    tree_.File("A.TXT");
    USHORT usResult = 0;
    EXPECT_TRUE(Walk("C:\\NODIR\\*.TXT", "", &usResult).empty());
    EXPECT_EQ(usResult, 1);
}

TEST_F(WalkTest, EntersOnlyPlainDirectoriesAndListsOnlyNormalFiles) {
    tree_.File("SHOWN.TXT");
    tree_.File("READONLY.TXT");
    ASSERT_EQ(chmod(tree_.Path("READONLY.TXT").c_str(), 0444), 0);
    tree_.File("REAL/IN.TXT");
    tree_.File(".HIDDEN.TXT");
    tree_.File(".DOTDIR/UNDER.TXT");
    ASSERT_EQ(mkfifo(tree_.Path("FIFO.TXT").c_str(), 0644), 0);
    tree_.Symlink("REAL", "LINK");  // a directory by another name
    tree_.Symlink("..", "REAL/UP"); // a loop if it were entered

    std::vector<std::string> lines = Walk("C:\\*.TXT", "");
    EXPECT_EQ(AsSet(lines), (std::set<std::string>{"C:\\SHOWN.TXT", "C:\\READONLY.TXT", "C:\\REAL\\IN.TXT"}));
    EXPECT_EQ(lines.size(), 3u);
}

TEST_F(WalkTest, StopDeepInTheWalkUnwindsEveryLevel) {
    tree_.File("ROOT.TXT");
    tree_.File("L1/L2/L3/L4/L5/STOP.TXT");
    tree_.File("L1/L2/L3/L4/L5/L6/AFTER.TXT");
    for (const char *psz : {"L1/L2/L3/L4/S4.TXT", "L1/L2/S2/S.TXT", "L1/M1/M.TXT", "M0/M.TXT", "N0/N.TXT"})
        tree_.File(psz);

    int cScansAtStop = -1;
    plat::SetListInsertObserver(window_.Results(), [&](HWND, const char *psz, size_t) {
        if (EndsWith(psz, "\\STOP.TXT")) {
            cScansAtStop = plat::OpenScanCount();
            fContinueSearch = 0;
        }
    });
    USHORT usResult = 1;
    std::vector<std::string> lines = Walk("C:\\*.TXT", "", &usResult);

    EXPECT_EQ(usResult, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "C:\\L1\\L2\\L3\\L4\\L5\\STOP.TXT");
    // The directory scans of the five levels above and the file scan of L5.
    EXPECT_GE(cScansAtStop, 6);
    EXPECT_EQ(plat::OpenScanCount(), 0);

    // A walk begun after the stop does nothing at all.
    WinSendMsg(window_.Results(), LM_DELETEALL, MPVOID, MPVOID);
    EXPECT_TRUE(Walk("C:\\*.TXT", "", &usResult).empty());
    EXPECT_EQ(usResult, 0);
}

TEST_F(WalkTest, PathsLongerThan259AreNeitherListedNorCut) {
    // C: plus 130 levels of "\D" reaches 262 characters. The file F.TXT and
    // the pattern *.TXT have the same length, so levels 0 to 125 are entered
    // and their F.TXT listed; level 126 and below are never entered.
    const int cLevels = 130;
    std::string rel;
    for (int i = 0; i <= cLevels; i++) {
        tree_.File(rel + "F.TXT");
        rel += "D/";
    }
    // At level 124 the directory is entered but a 16-character name makes a
    // path of 267 characters; a 255-character name makes 258 at the root and
    // 261 in AB.
    std::string relDeep;
    for (int i = 0; i < 124; i++)
        relDeep += "D/";
    tree_.File(relDeep + "LONGERNAME12.TXT");
    // DD below level 124 is entered (its search spec has 259 characters),
    // but that of DD\XYZ would have 263: cut to 259 it would end in "\*" and
    // list X, whose path has 259 characters.
    tree_.File(relDeep + "DD/XYZ/X");
    std::string longName = std::string(251, 'N') + ".TXT";
    tree_.File(longName);
    tree_.File("AB/" + longName);

    std::vector<std::string> lines = Walk("C:\\*.TXT", "");

    std::set<std::string> expected;
    std::string path = "C:";
    for (int i = 0; i <= 125; i++) {
        expected.insert(path + "\\F.TXT");
        path += "\\D";
    }
    expected.insert("C:\\" + longName);
    EXPECT_EQ(AsSet(lines), expected);
    for (const std::string &line : lines) {
        EXPECT_LE(line.size(), 259u);
        std::string host;
        struct stat st;
        EXPECT_TRUE(plat::ResolveDrivePath(line.c_str(), host) && stat(host.c_str(), &st) == 0 &&
                    S_ISREG(st.st_mode))
            << line << " names no file";
    }
}

TEST_F(WalkTest, ArchiveSearchHandsFilesToTheListersTheSearchSpecNames) {
    // Empty files: not ZIP archives, and LZH archives without members.
    for (const char *psz : {"BAD.ZIP", "OLD.ZIP/X.LZH", "old.zip/Y.LZH", "PLAIN.LZH", "X.PAK/A.ARC"})
        tree_.File(psz);
    const std::string noEnd = "ZipFile Error -  No \"End-of-Central-Directory\" record!";
    const std::string noHeader = "ArcFile Error - Unable to read header - ";
    struct Case {
        const char *pszSpec;
        const char *pszMember;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"C:\\*.ZIP", "*.TXT", {noEnd + "C:\\BAD.ZIP"}},
        // The search spec of the directory OLD.ZIP contains ".ZIP": its LZH files go
        // to the ZIP lister too; the test is case-sensitive.
        {"C:\\*.LZH", "*.TXT", {noEnd + "C:\\OLD.ZIP\\X.LZH"}},
        // Below a directory named X.PAK an ARC archive goes to the ARC lister twice.
        {"C:\\*.ARC", "*.TXT", {noHeader + "C:\\X.PAK\\A.ARC", noHeader + "C:\\X.PAK\\A.ARC"}},
        // Without a member pattern the archives are listed as plain files.
        {"C:\\*.ZIP", "", {"C:\\BAD.ZIP"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pszSpec + std::string(" / ") + c.pszMember);
        WinSendMsg(window_.Results(), LM_DELETEALL, MPVOID, MPVOID);
        EXPECT_EQ(Walk(c.pszSpec, c.pszMember), c.lines);
    }
}

} // namespace
