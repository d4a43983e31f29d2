// The ARC and PAK walker on archives built byte by byte: member lines, end
// records, method-1 headers and the error lines of damaged files.
#include "archive_fixture.h"
#include "cursor.h"
#include "fixture.h"

#include <deque>
#include <string>

namespace {

using fx::ArcEnd;
using fx::ArcRecord;
using fx::Bytes;
using fx::Kind;
using fx::MemberLines;

// Checks which result lines an ARC or PAK file gives and where the header reader leaves its
// cursor. Table rows go from ArcDamageCases into ArcCases, which stores the bytes with Put, runs
// List on the path and compares all lines in order. The tests on ArcLister need what a row cannot
// hold: a pattern, a path with no file behind it, an overlong path, a stop in mid-walk or direct
// calls of ReadArcHeader. The stop goes through the global run flag fContinueSearch.
class ArcLister : public fx::ListerTest {};

struct ArcCase {
    // Only a pointer is kept, so the text must outlive the function that builds the rows.
    const char *pszWhat;
    Bytes bytes;
    std::vector<std::string> names; // member names listed, in order
    // The text in front of the path only, since each row runs on two paths.
    const char *pszError;           // nullptr: no error line
};

// Names the case in test output.
void PrintTo(const ArcCase &c, std::ostream *os) {
    *os << c.pszWhat;
}

class ArcCases : public fx::ListerTest, public ::testing::WithParamInterface<ArcCase> {};

TEST_P(ArcCases, GivesItsMembersAndErrorLine) {
    const ArcCase &c = GetParam();
    // The same bytes must give the same lines under either extension.
    for (const char *pszName : {"DL\\OLD.ARC", "DL\\OLD.PAK"}) {
        std::string path = Put(pszName, c.bytes);
        std::vector<std::string> expected = MemberLines(path, c.names);
        // The error line comes last: members found before the damage stay listed.
        if (c.pszError)
            expected.push_back(c.pszError + path);
        EXPECT_EQ(List(Kind::Arc, path), expected) << c.pszWhat;
    }
}

std::vector<ArcCase> ArcDamageCases() {
    Bytes two = ArcRecord(2, "README.DOC", "stored data") + ArcRecord(8, "NOTES.TXT", std::string(100, 'z'));
    // Input that runs out gives kArcNoHeader, a wrong byte where a record should begin gives
    // kArcBadMark. With 4 data bytes but a stated size of 2, the next record is looked for at 29 +
    // 2 = 31, which holds an "a".
    std::vector<ArcCase> cases = {
        {"end record", two + ArcEnd(), {"README.DOC", "NOTES.TXT"}, nullptr},
        {"bytes after the end record are not used",
         two + ArcEnd() + Bytes("garbage", 7),
         {"README.DOC", "NOTES.TXT"},
         nullptr},
        {"only the end record", ArcEnd(), {}, nullptr},
        {"empty file", Bytes(), {}, fx::kArcNoHeader},
        {"one byte", Bytes(1, '\x1A'), {}, fx::kArcNoHeader},
        {"no end record", two, {"README.DOC", "NOTES.TXT"}, fx::kArcNoHeader},
        {"first byte not the ArcMark", Bytes("PK\x03\x04", 4) + two, {}, fx::kArcBadMark},
        {"two foreign bytes", Bytes("MZ", 2), {}, fx::kArcBadMark},
        {"compressed size 0",
         ArcRecord(2, "EMPTY.TXT", "") + ArcRecord(2, "NEXT.TXT", "n") + ArcEnd(),
         {"EMPTY.TXT", "NEXT.TXT"},
         nullptr},
        {"compressed size past the end",
         ArcRecord(2, "A.TXT", "a") + ArcRecord(2, "FAR.TXT", "f", 0xFFFFFFF0),
         {"A.TXT", "FAR.TXT"},
         fx::kArcNoHeader},
        {"name field without a zero byte",
         ArcRecord(2, "ABCDEFGH.IJKLM", "x") + ArcEnd(),
         {"ABCDEFGH.IJKL"},
         nullptr},
        {"wrong size leads astray", ArcRecord(2, "A.TXT", "aaaa", 2) + ArcEnd(), {"A.TXT"}, fx::kArcBadMark},
        // Method 1 has the 25-byte header and must be stepped over whole.
        {"method 1 then more records",
         ArcRecord(1, "OLD1.TXT", "one") + ArcRecord(2, "NEW.TXT", "new") + ArcRecord(1, "OLD2.TXT", "") +
             ArcEnd(),
         {"OLD1.TXT", "NEW.TXT", "OLD2.TXT"},
         nullptr},
        {"method 1 last", ArcRecord(1, "ONLY.TXT", "only") + ArcEnd(), {"ONLY.TXT"}, nullptr},
        {"method 1 without the end record", ArcRecord(1, "ONLY.TXT", "x"), {"ONLY.TXT"}, fx::kArcNoHeader},
    };
    // Cut after 19 to 28 bytes the record is whole enough to be listed; cut
    // after 2 to 18 bytes its name or size is missing.
    Bytes last = ArcRecord(9, "LASTNAME.TXT", "");
    // Static because the returned rows point into these strings and are read after this function
    // has returned. A vector would move its strings when it grows and leave earlier pointers
    // dangling.
    static std::deque<std::string> cutWhats; // stays put as it grows
    // Stops at 28, one byte short of the 29-byte header. Mark, method, 13 name bytes and 4 size
    // bytes make 19, so a cut at 18 loses the last size byte.
    for (size_t cb = 2; cb < 29; cb++) {
        cutWhats.push_back("last record cut after " + std::to_string(cb) + " bytes");
        cases.push_back({cutWhats.back().c_str(), ArcRecord(2, "FIRST.TXT", "f") + last.substr(0, cb),
                         cb >= 19 ? std::vector<std::string>{"FIRST.TXT", "LASTNAME.TXT"}
                                  : std::vector<std::string>{"FIRST.TXT"},
                         fx::kArcNoHeader});
    }
    return cases;
}

// GoogleTest wants distinct test names within a suite, so each pszWhat must differ; the byte count
// does that for the cut records.
INSTANTIATE_TEST_SUITE_P(Cases, ArcCases, ::testing::ValuesIn(ArcDamageCases()),
                         [](const auto &tpi) { return fixture::CaseName(tpi.param.pszWhat); });

TEST_F(ArcLister, ListsOnlyMatchingMembersInEitherCaseOrWithExactLetters) {
    std::string path = Put("DL\\OLD.ARC", ArcRecord(2, "README.DOC", "r") + ArcRecord(3, "notes.txt", "n") +
                                              ArcRecord(9, "NOTES.TXT", "N") + ArcEnd());
    EXPECT_EQ(List(Kind::Arc, path, "*.TXT"),
              (std::vector<std::string>{"C:\\DL\\OLD.ARC--> (notes.txt)", "C:\\DL\\OLD.ARC--> (NOTES.TXT)"}));
    EXPECT_EQ(List(Kind::Arc, path, "README"), std::vector<std::string>{"C:\\DL\\OLD.ARC--> (README.DOC)"});
    // From here on letter case counts, so "*.TXT" no longer finds notes.txt.
    fx::ExactMemberCase exact;
    EXPECT_EQ(List(Kind::Arc, path, "*.TXT"), std::vector<std::string>{"C:\\DL\\OLD.ARC--> (NOTES.TXT)"});
    EXPECT_EQ(List(Kind::Arc, path, "README"), std::vector<std::string>{"C:\\DL\\OLD.ARC--> (README.DOC)"});
}

TEST_F(ArcLister, AnArchiveThatCannotBeOpenedGivesItsErrorLine) {
    EXPECT_EQ(List(Kind::Arc, "C:\\DL\\OLD.ARC"),
              std::vector<std::string>{"ArcFile Error - Unable to open - C:\\DL\\OLD.ARC"});
    // Storing X below it makes DIR.PAK a directory: the path exists but is no archive file.
    Put("DIR.PAK\\X", "x");
    EXPECT_EQ(List(Kind::Arc, "C:\\DIR.PAK"),
              std::vector<std::string>{fx::kArcOpen + std::string("C:\\DIR.PAK")});
}

TEST_F(ArcLister, CutsOverlongLinesAt259KeepingTheirStart) {
    std::string rel =
        std::string(100, 'A') + "\\" + std::string(100, 'B') + "\\" + std::string(40, 'C') + ".ARC";
    // The path has 3 + 100 + 1 + 100 + 1 + 44 = 249 characters. The member text adds 16, making
    // 265, so the line ends after "(MEMBE". The bytes "xy" stand where a mark is due and bring the
    // error line.
    std::string path = Put(rel, ArcRecord(2, "MEMBER.TXT", "m") + Bytes("xy", 2));
    std::vector<std::string> lines = List(Kind::Arc, path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (path + "--> (MEMBER.TXT)").substr(0, 259));
    EXPECT_EQ(lines[1], (fx::kArcBadMark + path).substr(0, 259));
}

TEST_F(ArcLister, AStopAfterARecordEndsTheWalkWithoutAnErrorLine) {
    // Without the stop the missing end record would give an error line.
    std::string path = Put("STOP.ARC", ArcRecord(2, "A.TXT", "") + ArcRecord(2, "B.TXT", ""));
    // The flag falls while the first line is being inserted, so the stop comes at the same point
    // in every run, before B.TXT is listed.
    plat::SetListInsertObserver(hwndResults_, [](HWND, const char *, size_t, ULONG) { fContinueSearch = 0; });
    WinSendMsg(hwndResults_, LM_DELETEALL, MPVOID, MPVOID);
    ListArcArchive("*.*", path.c_str(), hwndResults_);
    EXPECT_EQ(Lines(), MemberLines(path, {"A.TXT"}));
}

TEST_F(ArcLister, ReadArcHeaderLeavesTheCursorAtTheNextRecord) {
    Put("SEEK.ARC", ArcRecord(1, "OLD.TXT", "12345") + ArcRecord(2, "NEW.TXT", "678") + ArcEnd());
    FILE *pf = std::fopen(HostPath("SEEK.ARC").c_str(), "rb");
    ASSERT_NE(pf, nullptr);
    ARCCURSOR cur;
    // The limit is the exact file length, 64: a 25-byte header with 5 data bytes, a 29-byte header
    // with 3, and the 2-byte end record.
    SetCursor(&cur, pf, 0, 25 + 5 + 29 + 3 + 2);
    BYTE abHeader[CBARCHEADER];
    EXPECT_EQ(ReadArcHeader(&cur, abHeader), ARC_MEMBER);
    EXPECT_EQ(cur.off, 25u + 5);
    EXPECT_EQ(ReadArcHeader(&cur, abHeader), ARC_MEMBER);
    EXPECT_EQ(cur.off, 30u + 29 + 3);
    EXPECT_EQ(ReadArcHeader(&cur, abHeader), ARC_END);
    // The end record took the cursor to 64, its limit, so another call finds nothing to read.
    EXPECT_EQ(ReadArcHeader(&cur, abHeader), ARC_NOHEADER);
    std::fclose(pf);
}

TEST_F(ArcLister, ReadArcHeaderStopsTheCursorAtItsLimitForASizePastIt) {
    // 29 + 0xFFFFFFFF would wrap to 28 in 32 bits, behind the header just read; the cursor must
    // stop at 29, the end of the file, instead.
    Bytes record = ArcRecord(2, "BIG.TXT", "", 0xFFFFFFFFUL);
    Put("BIG.ARC", record);
    FILE *pf = std::fopen(HostPath("BIG.ARC").c_str(), "rb");
    ASSERT_NE(pf, nullptr);
    ARCCURSOR cur;
    SetCursor(&cur, pf, 0, record.size());
    BYTE abHeader[CBARCHEADER];
    EXPECT_EQ(ReadArcHeader(&cur, abHeader), ARC_MEMBER);
    EXPECT_EQ(cur.off, record.size());
    EXPECT_EQ(ReadArcHeader(&cur, abHeader), ARC_NOHEADER);
    std::fclose(pf);
}

} // namespace
