// Member-name matching: the 8.3 split, pieces between stars, "?" at the end
// of the text, exact letters, and parts longer than 8.3.
#include "fixture.h"
#include "search.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of a match table. The MatchWildcard test borrows it too, with a bare text in pszName
// that is not split at a dot.
struct NameCase {
    const char *pszName;
    const char *pszPattern;
    // 1 for a match and 0 for none. The tests compare the exact value, so another nonzero result
    // would fail.
    USHORT usExpected;
};

// Names the case in test output.
void PrintTo(const NameCase &c, std::ostream *os) {
    *os << c.pszName << " ~ " << c.pszPattern;
}

// The case's test name: its name and pattern, the wildcards and dots
// spelled out.
std::string NameCaseName(const ::testing::TestParamInfo<NameCase> &p) {
    // googletest needs test names that are unique within an instantiation, and "*", "?" and "."
    // cannot stand in one. Spelled out they still tell rows apart: "*.TXT" becomes " star  dot
    // TXT" before fixture::CaseName gets it. The last arm being a std::string turns the literals
    // of the other arms into strings as well.
    auto spelled = [](const char *psz) {
        std::string s;
        for (; *psz; psz++)
            s += *psz == '*'   ? " star "
                 : *psz == '?' ? " any "
                 : *psz == '.' ? " dot "
                               : std::string(1, *psz);
        return fixture::CaseName(s);
    };
    return spelled(p.param.pszName) + "_" + spelled(p.param.pszPattern);
}

// Carries no state of its own; it lets both instantiations below run the same test body.
class MatchFileNameTable : public ::testing::TestWithParam<NameCase> {};

// The rows fit a name split at its last dot and a pattern split at its first. "X.TAR.Z" matches
// "X*.Z" but not "X.*", since its name part is "X.TAR". "A.B.C" fails against itself, because
// "A.B" and "C" meet "A" and "B.C". A pattern without a dot leaves the extension free, so "README"
// takes "README.TXT", while "README." demands an empty one.
TEST_P(MatchFileNameTable, GivesTheListedResult) {
    const NameCase &c = GetParam();
    EXPECT_EQ(MatchFileName(c.pszName, c.pszPattern), c.usExpected)
        << "name \"" << c.pszName << "\" pattern \"" << c.pszPattern << "\"";
}

// The matcher's table of edge cases, row for row.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, MatchFileNameTable,
    ::testing::Values(NameCase{"README", "*.*", 1}, NameCase{"README.", "*.*", 1}, NameCase{".TXT", "*.*", 1},
                      NameCase{"A.B.C", "*.*", 1}, NameCase{"README.TXT", "*", 1},
                      NameCase{"README.TXT", "README", 1}, NameCase{"READ.ME", "README", 0},
                      NameCase{"NOTES.TXT", "NOTE", 0}, NameCase{"README.TXT", "README.", 0},
                      NameCase{"README", "README.", 1}, NameCase{"README", "*.TXT", 0},
                      NameCase{".TXT", ".TXT", 1}, NameCase{"TXT", ".TXT", 0}, NameCase{"A", "?", 1},
                      NameCase{"AB", "?", 0}, NameCase{"A.TXT", "?", 1}, NameCase{"A.TXT", "?.?", 0},
                      NameCase{"AB.TXT", "A?.T?T", 1}, NameCase{"ABC", "A*B*C", 1},
                      NameCase{"AXBYC", "A*B*C", 1}, NameCase{"AC", "A*B*C", 0}, NameCase{"ACB", "A*B*C", 0},
                      NameCase{"ABC.TXT", "A*B*C", 1}, NameCase{"REPORT", "REP*", 1},
                      NameCase{"REP", "REP*", 1}, NameCase{"RE", "REP*", 0}, NameCase{"A", "A*A", 1},
                      NameCase{"A", "A*A*", 1}, NameCase{"A", "*A*A*", 0}, NameCase{"AA", "*A*A*", 1},
                      NameCase{"XAXB", "*AB*", 0}, NameCase{"AAB", "*AB*", 1}, NameCase{"XAYBZ", "*A**B*", 1},
                      NameCase{"XAB", "*?B*", 1}, NameCase{"A", "A?*", 1}, NameCase{"X.TAR.Z", "*.Z", 1},
                      NameCase{"X.TAR.Z", "X*.Z", 1}, NameCase{"X.TAR.Z", "X.*", 0},
                      NameCase{"A.B.C", "A.B.C", 0}, NameCase{"A.B.C", "*.*.*", 0},
                      NameCase{"readme.txt", "*.TXT", 0}, NameCase{"readme.txt", "*.*", 1}),
    NameCaseName);

// Surplus "?" past the end of the text match with fMustEnd 1; parts longer
// than 8.3 are compared whole, never cut; empty names and patterns.
INSTANTIATE_TEST_SUITE_P(
    Decided, MatchFileNameTable,
    ::testing::Values(NameCase{"A", "A?", 1}, NameCase{"README", "????????", 1},
                      NameCase{"README.TX", "*.???", 1}, NameCase{"README.TXT", "???", 0},
                      NameCase{"READMEX", "??????", 0}, NameCase{"ARCHIVE.GZIP", "*.GZIP", 1},
                      NameCase{"ARCHIVE.GZIP", "*.GZI", 0}, NameCase{"INDEX.HTM", "*.HTML", 0},
                      NameCase{"INDEX.HTML", "*.HTM", 0}, NameCase{"INDEX.HTML", "*.H*L", 1},
                      NameCase{"INDEX.HTML", "*.HTM?", 1}, NameCase{"", "*.*", 1}, NameCase{"", "*", 1},
                      NameCase{"", "", 1}, NameCase{"A", "", 0}, NameCase{".", ".", 1},
                      NameCase{"A.", "*.", 1}, NameCase{"A.B", "*.", 0}, NameCase{"A.TXT", ".", 0}),
    NameCaseName);

TEST(MatchFileName, ComparesNamePartsLongerThanTheBuffersWhole) {
    // With the Q added, the name part is 301 characters long, far beyond the eight of 8.3.
    std::string base(300, 'N');
    std::string name = base + "Q.EXTENSION";
    EXPECT_EQ(MatchFileName(name.c_str(), "*Q.EXTENSION"), 1);
    // A star in each part: the name part must begin with N and end in Q, and the extension need
    // only begin with EXT.
    EXPECT_EQ(MatchFileName(name.c_str(), "N*Q.EXT*"), 1);
    // Cut to 65 characters the name part would no longer end in Q.
    EXPECT_EQ(MatchFileName(name.c_str(), "*N.*"), 0);
    std::string exact = base + "Q";
    // A pattern longer than 11 characters is compared whole too.
    EXPECT_EQ(MatchFileName((exact + ".C").c_str(), (exact + ".C").c_str()), 1);
    // The pattern has 300 N and the name 300 N and a Q, so only the last character of the name
    // part decides.
    EXPECT_EQ(MatchFileName((exact + ".C").c_str(), (base + ".C").c_str()), 0);
    // 301 "?" cover the 301 characters one for one, the Q included.
    EXPECT_EQ(MatchFileName((exact + ".C").c_str(), (std::string(301, '?') + ".C").c_str()), 1);
}

TEST(MatchFileName, ReadsNeitherTextBeyondItsTerminatorAndChangesNeither) {
    // The array holds more text after the first terminator. It is writable, so a split that put a
    // terminator at the dot would leave "NOTES" and fail the comparison below.
    char achName[] = "NOTES.TXT\0GARBAGE";
    char achPattern[] = "*.TXT\0*";
    EXPECT_EQ(MatchFileName(achName, achPattern), 1);
    EXPECT_STREQ(achName, "NOTES.TXT");
    EXPECT_STREQ(achPattern, "*.TXT");
}

struct LiteralCase {
    const char *pszText;
    const char *pszPiece;
    // 1 when the text must end where the piece does, 0 when it may go on: "AB" against "ABC" gives
    // 1 with 0, and 0 with 1.
    USHORT fMustEnd;
    USHORT usExpected;
};

TEST(MatchLiteral, WalksPieceAndTextPlaceByPlace) {
    const LiteralCase cases[] = {
        {"", "", 0, 1},      {"", "", 1, 1},         {"A", "", 0, 1},        {"A", "", 1, 0},
        {"ABC", "AB", 0, 1}, {"ABC", "AB", 1, 0},    {"AB", "AB", 1, 1},     {"AB", "ABC", 0, 0},
        {"A", "A??", 0, 1},  {"A", "A??", 1, 1},     {"A", "A?B", 0, 0},     {"a", "A", 0, 0},
        {"XY", "??", 1, 1},  {"XYZ", "??", 1, 0},    {"", "?", 1, 1},        {"", "A", 0, 0},
        {"\xE9", "?", 1, 1}, {"\xE9", "\xE9", 1, 1}, {"\xE9", "\xC9", 1, 0}, {"AB", "?B", 1, 1},
    };
    for (const LiteralCase &c : cases)
        EXPECT_EQ(MatchLiteral(c.pszText, c.pszPiece, c.fMustEnd), c.usExpected)
            << "text \"" << c.pszText << "\" piece \"" << c.pszPiece << "\" fMustEnd " << c.fMustEnd;
}

TEST(MatchWildcard, HeadTailAndMiddlePiecesAreIndependent) {
    const NameCase cases[] = {
        {"", "", 1},
        {"A", "", 0},
        {"", "*", 1},
        {"", "**", 1},
        {"", "*A", 0},
        {"ABA", "A*A", 1},
        {"AB", "A*A", 0},
        {"ABAB", "*B*B", 1},
        {"AB", "*B*B", 1},
        {"ABCABD", "*AB*D", 1},
        {"ABC", "A*?*C", 1},
        {"AC", "A*??*C", 1},
        {"XABYAB", "*AB*AB*", 1},
        {"XAB", "*AB*AB*", 0},
        {"ABC", "*ABC*", 1},
        {"AB", "*ABC*", 0},
        {"AAAB", "*AB", 1},
        {"ABAC", "*A*AC", 1},
        {"AAC", "*A*AC", 1},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(MatchWildcard(c.pszName, c.pszPattern), c.usExpected)
            << "text \"" << c.pszName << "\" pattern \"" << c.pszPattern << "\"";
}

} // namespace
